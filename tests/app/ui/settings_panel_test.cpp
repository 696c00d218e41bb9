// The settings dialog's content and the blocked list, offscreen, wired as the window wires them:
// changes go to a settings store on disk, unblocking goes on to the filter control.
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "channel/method_channel.h"
#include "filter/filter_control.h"
#include "platform/channel_names.h"
#include "settings/settings_store.h"
#include "ui/blocked_list.h"
#include "ui/modal_overlay.h"
#include "ui/panel_controls.h"
#include "ui/settings_panel.h"
#include "ui/settings_texts.h"
#include "ui/paragraph_text.h"
#include "qt_test_app.h"
#include "widget_fixture.h"

namespace oq {
namespace {

using test::child;
using test::click;

// Each test gets a fresh temporary folder and a store that starts from default Settings and writes
// settings.json there. A click then travels from the panel to the store, into the file and back to
// the panel.
class SettingsPanelTest : public ::testing::Test {
 protected:
  // A widget application must exist before any QWidget is built, once for the whole suite.
  static void SetUpTestSuite() { test::ensureWidgetApp(); }

  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // The edit test relies on these defaults: none of its six choices may be set before its click.
    store = std::make_unique<SettingsStore>(path(), Settings{});
  }

  std::string path() const { return folder.filePath(QStringLiteral("settings.json")).toStdString(); }

  // Rebuilt from the store on every call, so the panel always gets the stored values. blockedCount
  // is the size of the blocked set, and filterStatus copies the fixture's `filter`. Tests
  // therefore change `filter` and then pass inputs() to setInputs.
  SettingsPanelInputs inputs() const {
    SettingsPanelInputs in;
    in.settings = store->settings();
    in.blockedApps = store->settings().blockedApps;
    in.blockedCount = static_cast<int>(in.blockedApps.size());
    // The version and monitoring text are fixed here so that the look test can read them back from
    // the panel.
    in.version = "1.0.4 (13)";
    in.monitoringSource = "this computer, through nettop";
    in.filterStatus = filter;
    in.dataFolder = "~/.local/share/OstrelQuillan";
    return in;
  }

  // The panel in its dialog over a window-sized scope, following the store as the window does.
  void open(bool dark = false) {
    scope = test::themedScope(dark, QSize(900, 700));
    openPanel();
    scope->show();
  }

  void openPanel() {
    panel = new SettingsPanel(inputs());
    // The overlay is parented to the scope, so the panel's raw pointer stays valid as long as the
    // scope does. Dismissing the overlay removes the panel.
    new ModalOverlay(scope.get(), panel, SettingsPanel::kMaxSize);
    // Together with the next connection this closes the loop. Without it, the panel would keep its
    // old inputs and the segment check in the edit test would fail.
    QObject::connect(panel, &SettingsPanel::settingsChanged, store.get(), &SettingsStore::update);
    QObject::connect(store.get(), &SettingsStore::changed, panel, [this] { panel->setInputs(inputs()); });
  }

  // Visibility is relative to the panel, so hidden sections and questions are found even when the
  // panel sits deep inside the overlay.
  bool shows(const char* name) { return child<QWidget>(*panel, name)->isVisibleTo(panel); }

  QTemporaryDir folder;
  std::unique_ptr<SettingsStore> store;
  // The default is a working filter, so the blocking section shows. Tests clear or replace it
  // before calling open() or setInputs.
  std::optional<FilterStatus> filter = FilterStatus{FilterState::filtering, "", true};
  std::unique_ptr<ThemeScope> scope;
  SettingsPanel* panel = nullptr;
};

TEST_F(SettingsPanelTest, EditsEverySettingAtOnceAndSavesIt) {
  open();
  // Inside the 900×700 scope, the overlay is expected to give the panel 560×620.
  EXPECT_EQ(panel->size(), QSize(560, 620));
  struct Edit {
    const char* segment;
    std::function<bool(const Settings&)> took;
  };
  const std::vector<Edit> edits = {
      {"settings-theme-dark", [](const Settings& s) { return s.themeMode == ThemeMode::dark; }},
      {"settings-motion-never", [](const Settings& s) { return s.mapMotion == MapMotion::never; }},
      {"settings-rows-bars", [](const Settings& s) { return s.rowShows == RowShows::bars; }},
      {"settings-retention-days7", [](const Settings& s) { return s.retention == Retention::days7; }},
      {"settings-show-local-on", [](const Settings& s) { return s.showLocal; }},
      {"settings-block-new-off", [](const Settings& s) { return !s.blockNewApps; }},
  };
  QSignalSpy saved(store.get(), &SettingsStore::changed);
  // Each click must flip its setting from the default, store it in memory and in the file, and
  // leave that segment shown as current.
  for (const Edit& edit : edits) {
    EXPECT_FALSE(edit.took(store->settings())) << edit.segment;
    click(child<QWidget>(*panel, edit.segment));
    EXPECT_TRUE(edit.took(store->settings())) << edit.segment;
    EXPECT_TRUE(edit.took(readSettingsFile(path()))) << edit.segment << " is in the file";
    // A segment's parent is its SegmentedControl, whose current() index must point back at the
    // clicked segment.
    auto* control = qobject_cast<SegmentedControl*>(child<QWidget>(*panel, edit.segment)->parentWidget());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->segment(control->current())->objectName(), edit.segment) << "the panel shows the stored value";
  }
  // Six clicks, six saves: each change emits `changed` exactly once.
  EXPECT_EQ(saved.count(), 6);
  click(child<QWidget>(*panel, "settings-theme-dark"));
  EXPECT_EQ(saved.count(), 6) << "the current option changes nothing";
  click(child<QWidget>(*panel, "settings-theme-system"));
  EXPECT_EQ(store->settings().themeMode, ThemeMode::system);
  EXPECT_EQ(readSettingsFile(path()), store->settings());
}

// Two questions are covered here: resetting history and forgetting known processes. Both must be
// confirmed, and cancel emits nothing.
TEST_F(SettingsPanelTest, ResetsAskFirst) {
  open();
  QSignalSpy exported(panel, &SettingsPanel::exportBeforeResetRequested);
  QSignalSpy reset(panel, &SettingsPanel::resetHistoryRequested);
  QSignalSpy forgot(panel, &SettingsPanel::resetKnownRequested);
  EXPECT_FALSE(shows("settings-reset-delete"));
  click(child<QWidget>(*panel, "settings-reset-history"));
  EXPECT_TRUE(panel->confirmingReset());
  EXPECT_TRUE(shows("settings-reset-delete"));
  EXPECT_FALSE(shows("settings-reset-history"));
  click(child<QWidget>(*panel, "settings-reset-export"));
  EXPECT_EQ(exported.count(), 1);
  EXPECT_TRUE(panel->confirmingReset()) << "exporting keeps the question";
  click(child<QWidget>(*panel, "settings-reset-delete"));
  EXPECT_EQ(reset.count(), 1);
  EXPECT_FALSE(panel->confirmingReset());
  click(child<QWidget>(*panel, "settings-reset-history"));
  click(child<QWidget>(*panel, "settings-reset-cancel"));
  EXPECT_EQ(reset.count(), 1);
  EXPECT_TRUE(shows("settings-reset-history"));

  click(child<QWidget>(*panel, "settings-reset-known"));
  EXPECT_TRUE(panel->confirmingKnown());
  // The question is found by its exact text among the visible paragraphs, because its wording
  // changes with the setting.
  const auto questionShown = [&](const std::string& text) {
    for (auto* paragraph : panel->findChildren<ParagraphText*>()) {
      if (paragraph->text() == QString::fromStdString(text) && paragraph->isVisibleTo(panel)) return true;
    }
    return false;
  };
  EXPECT_TRUE(questionShown(forgetKnownQuestion(true)));
  // With the question open, turning block-new-apps off goes through the store and back into the
  // panel's inputs, which rewords the question.
  click(child<QWidget>(*panel, "settings-block-new-off"));
  EXPECT_TRUE(questionShown(forgetKnownQuestion(false))) << "the question follows the setting";
  click(child<QWidget>(*panel, "settings-known-reset"));
  EXPECT_EQ(forgot.count(), 1);
  EXPECT_FALSE(panel->confirmingKnown());
  click(child<QWidget>(*panel, "settings-reset-known"));
  click(child<QWidget>(*panel, "settings-known-cancel"));
  EXPECT_EQ(forgot.count(), 1);
  EXPECT_FALSE(panel->confirmingKnown());
}

TEST_F(SettingsPanelTest, BlockingFollowsTheFilter) {
  // With no filter status, the panel must hide the whole blocking section.
  filter.reset();
  open();
  EXPECT_FALSE(shows("settings-blocking")) << "no filter control: no blocking section";

  struct Case {
    FilterState state;
    const char* button;  // the one shown, or none
  };
  // Each state shows at most one of the three buttons. Error offers install, as notInstalled does,
  // and approval or reboot offer none.
  for (const Case& c : std::vector<Case>{{FilterState::notInstalled, "settings-filter-install"},
                                         {FilterState::error, "settings-filter-install"},
                                         {FilterState::disabled, "settings-filter-enable"},
                                         {FilterState::filtering, "settings-filter-disable"},
                                         {FilterState::awaitingApproval, nullptr},
                                         {FilterState::needsReboot, nullptr}}) {
    // The detail text is set to "no permission", and the status sentence must match
    // FilterStatus::sentence exactly.
    filter = FilterStatus{c.state, "no permission", true};
    panel->setInputs(inputs());
    EXPECT_TRUE(shows("settings-blocking"));
    EXPECT_EQ(child<ParagraphText>(*panel, "settings-filter-status")->text().toStdString(), filter->sentence());
    for (const char* name : {"settings-filter-install", "settings-filter-enable", "settings-filter-disable"}) {
      // A null button makes this false for all three names, so nothing may show.
      EXPECT_EQ(shows(name), c.button && std::string(name) == c.button) << name << " for " << nameOf(c.state);
    }
  }
  filter = FilterStatus{FilterState::filtering, "", true};
  panel->setInputs(inputs());
  auto* disable = child<PanelButton>(*panel, "settings-filter-disable");
  EXPECT_TRUE(disable->danger());
  QSignalSpy off(panel, &SettingsPanel::disableFilterRequested);
  click(disable);
  EXPECT_EQ(off.count(), 1);

  EXPECT_FALSE(shows("settings-blocked-count")) << "nothing blocked";
  // Only the store is updated here, and the `changed` connection is what refreshes the count.
  store->update(store->settings().copyWith({.blockedApps = std::set<std::string>{"zoom"}}));
  EXPECT_EQ(child<ParagraphText>(*panel, "settings-blocked-count")->text(), "1 process is marked blocked.");
}

// The window's unblock: the setting first, then the rules to the filter.
struct Unblocker {
  SettingsStore& store;
  FilterControl& control;
  // Copies the set and erases the row; if the row is absent, the erase changes nothing. It saves
  // the result and then sends the store's own saved set to the filter. Reading after update means
  // the filter gets exactly what was stored, including rows blocked meanwhile.
  void operator()(const std::string& row) const {
    std::set<std::string> blocked = store.settings().blockedApps;
    blocked.erase(row);
    store.update(store.settings().copyWith({.blockedApps = blocked}));
    control.setBlocked(store.settings().blockedApps, std::vector<std::string>{}, store.settings().blockNewApps);
  }
};

TEST_F(SettingsPanelTest, UnblockingFromTheBlockedListReachesTheFilter) {
  // The host side of the filter channel records every call and answers success, so FilterControl's
  // calls can be checked on their arrival.
  ChannelHub hub;
  std::vector<MethodCall> hostCalls;
  MethodChannel host(std::string(kFilterChannel), ChannelSide::host, hub);
  host.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    hostCalls.push_back(call);
    result.success();
  });
  FilterControl control(hub);
  // Three rows are blocked before opening, so the list shows them. Their letter case differs on
  // purpose, to test the sort order.
  store->update(store->settings().copyWith({.blockedApps = std::set<std::string>{"zoom", "Arc", "bluetooth"}}));
  open();
  QObject::connect(panel, &SettingsPanel::unblockRequested, panel, Unblocker{*store, control});

  click(child<QWidget>(*panel, "settings-blocked-list"));
  auto* list = scope->findChild<BlockedList*>("blocked-list");
  ASSERT_NE(list, nullptr);
  // "Arc" comes before "bluetooth" only if case is ignored; a plain byte order would put "Arc"
  // first for another reason, but would put "Code" or "Zoom" wrongly.
  EXPECT_EQ(list->apps(), (std::vector<std::string>{"Arc", "bluetooth", "zoom"})) << "letter case ignored";
  auto* overlay = qobject_cast<ModalOverlay*>(list->parentWidget());
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->parentWidget(), scope.get()) << "over the whole window, not inside the settings";
  QSignalSpy closed(overlay, &ModalOverlay::closed);

  // Finds the visible row whose accessible name is the app, and clicks its unblock button. If no
  // row matches, the test fails.
  const auto unblock = [&](const QString& row) {
    for (QWidget* line : list->findChildren<QWidget*>(QStringLiteral("blocked-row"))) {
      if (line->accessibleName() == row && line->isVisibleTo(list)) return click(child<QWidget>(*line, "blocked-unblock"));
    }
    ADD_FAILURE() << "no row " << row.toStdString();
  };
  // "curl" is blocked after the list opened. It must reach the filter with the next unblock, but
  // must not appear in the open list.
  store->update(store->settings().copyWith({.blockedApps = std::set<std::string>{"zoom", "Arc", "bluetooth", "curl"}}));
  unblock(QStringLiteral("bluetooth"));
  EXPECT_EQ(store->settings().blockedApps, (std::set<std::string>{"Arc", "curl", "zoom"}));
  EXPECT_EQ(readSettingsFile(path()).blockedApps, store->settings().blockedApps);
  // The channel call arrives through the event loop, so events are processed until the host has
  // seen one.
  ASSERT_TRUE(test::processEventsUntil([&] { return !hostCalls.empty(); }));
  EXPECT_EQ(hostCalls.back().method, "setBlocked");
  EXPECT_EQ(hostCalls.back().arguments["rows"], ChannelValue::parse(R"(["Arc", "curl", "zoom"])"));
  EXPECT_EQ(list->apps(), (std::vector<std::string>{"Arc", "zoom"})) << "a row blocked meanwhile shows next time";

  unblock(QStringLiteral("Arc"));
  unblock(QStringLiteral("zoom"));
  EXPECT_TRUE(list->apps().empty());
  EXPECT_TRUE(child<QWidget>(*list, "blocked-empty")->isVisibleTo(list));
  EXPECT_EQ(closed.count(), 0) << "the dialog stays open";
  click(child<QWidget>(*list, "blocked-done"));
  EXPECT_EQ(closed.count(), 1);
  // The list disappears only after events are processed, and the settings panel under it must
  // remain.
  ASSERT_TRUE(test::processEventsUntil([&] { return scope->findChild<BlockedList*>() == nullptr; }));
  EXPECT_NE(scope->findChild<SettingsPanel*>(), nullptr) << "the settings stay open under it";
}

TEST_F(SettingsPanelTest, CloseAndDoneAskTheWindowToClose) {
  open();
  QSignalSpy close(panel, &SettingsPanel::closeRequested);
  click(child<QWidget>(*panel, "settings-close"));
  click(child<QWidget>(*panel, "settings-done"));
  // Both controls only emit closeRequested; closing is left to whoever listens.
  EXPECT_EQ(close.count(), 2);
  EXPECT_EQ(child<QWidget>(*panel, "settings-close")->toolTip(), "Close");
}

// Closing discards the open questions; the next opening shows what was saved.
TEST_F(SettingsPanelTest, OpensAgainWithTheSavedChoicesAndNoQuestionOpen) {
  open();
  click(child<QWidget>(*panel, "settings-theme-dark"));
  click(child<QWidget>(*panel, "settings-reset-history"));
  click(child<QWidget>(*panel, "settings-reset-known"));
  auto* overlay = qobject_cast<ModalOverlay*>(panel->parentWidget());
  ASSERT_NE(overlay, nullptr);
  // Dismissing with both questions open checks that neither question survives into the next panel.
  overlay->dismiss();
  ASSERT_TRUE(test::processEventsUntil([&] { return scope->findChild<SettingsPanel*>() == nullptr; }));

  // The store is loaded anew from the file, so the dark theme shown next must come from disk, not
  // from memory.
  store = SettingsStore::load(path());
  openPanel();
  auto* theme = qobject_cast<SegmentedControl*>(child<QWidget>(*panel, "settings-theme-dark")->parentWidget());
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->segment(theme->current())->objectName(), "settings-theme-dark") << "read back from the file";
  EXPECT_FALSE(panel->confirmingReset());
  EXPECT_FALSE(panel->confirmingKnown());
  EXPECT_TRUE(shows("settings-reset-history"));
  // Reopening adds exactly one panel, so none is left over from before.
  EXPECT_EQ(scope->findChildren<SettingsPanel*>().size(), 1u);
}

// The parameter picks the theme: false for light, true for dark.
class SettingsPanelLook : public SettingsPanelTest, public ::testing::WithParamInterface<bool> {};

// The panel paints in the window's theme, follows a change of it, and shows the facts it is given.
TEST_P(SettingsPanelLook, PaintsInTheThemeAndPictures) {
  const bool dark = GetParam();
  filter = FilterStatus{FilterState::disabled, "", true};
  store->update(store->settings().copyWith({.blockedApps = std::set<std::string>{"zoom", "steam", "Code"}}));
  open(dark);
  SettingsPanelInputs in = inputs();
  // A history notice is given only here, so that it appears in the screenshots.
  in.historyNotice = "history.sqlite could not be read, so it was renamed and recording started afresh.";
  panel->setInputs(in);
  const OstrelTheme& theme = OstrelTheme::forDark(dark);
  const QPoint origin = panel->mapTo(scope.get(), QPoint(0, 0));
  QImage image = test::renderWidget(*scope);
  // The point is fixed relative to the panel's origin in the scope, so it keeps working after a
  // theme change.
  const QPoint plain = origin + QPoint(300, 30);  // in the title bar, between the title and Close
  EXPECT_TRUE(test::sameColour(image.pixelColor(plain), theme.surface));
  // The corner (5,5) lies outside the panel. It must show the overlay's barrier colour blended
  // over the theme's surface.
  EXPECT_TRUE(test::sameColour(image.pixelColor(5, 5), test::over(QColor::fromRgba(ModalOverlay::kBarrier), theme.surface)));
  EXPECT_EQ(child<ThemedText>(*panel, "settings-version")->text(), "1.0.4 (13)");
  EXPECT_EQ(child<ParagraphText>(*panel, "settings-monitoring")->text(), "this computer, through nettop");
  test::saveScreenshot(image, QStringLiteral("settings-panel-%1").arg(dark ? "dark" : "light"));

  // Scrolled to its end, with both questions open.
  click(child<QWidget>(*panel, "settings-reset-history"));
  click(child<QWidget>(*panel, "settings-reset-known"));
  auto* scroll = panel->findChild<QAbstractScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // Events are processed first, so the opened questions are laid out and the scroll range includes
  // them before it is moved to the end.
  QCoreApplication::processEvents();
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  test::saveScreenshot(test::renderWidget(*scope), QStringLiteral("settings-panel-%1-end").arg(dark ? "dark" : "light"));

  click(child<QWidget>(*panel, "settings-blocked-list"));
  test::saveScreenshot(test::renderWidget(*scope), QStringLiteral("blocked-list-%1").arg(dark ? "dark" : "light"));

  click(scope->findChild<QWidget*>(QStringLiteral("blocked-done")));
  ASSERT_TRUE(test::processEventsUntil([&] { return scope->findChild<BlockedList*>() == nullptr; }));
  // The blocked list must be gone first. The theme is then flipped on the scope alone, and the
  // sampled pixel must follow without reopening the panel.
  scope->setTheme(OstrelTheme::forDark(!dark));
  image = test::renderWidget(*scope);
  EXPECT_TRUE(test::sameColour(image.pixelColor(plain), OstrelTheme::forDark(!dark).surface))
      << "a theme change reaches the panel at once";
}

// The blocking section where only an administrator can help, or only the installed copy works:
// the host's detail completes the sentence, and the button leads to the explanation.
TEST_P(SettingsPanelLook, TheFilterSectionSaysWhatAnAdministratorDoesAndWhereTheInstalledCopyIs) {
  const bool dark = GetParam();
  store->update(store->settings().copyWith({.blockedApps = std::set<std::string>{"zoom"}}));
  // Each case pairs a screenshot name with a status. The third field is true only for the approval
  // case.
  const std::vector<std::pair<const char*, FilterStatus>> cases = {
      {"no-service",
       {FilterState::notInstalled,
        "An administrator installs it by running \u201Csudo scripts/install-system.sh\u201D in Ostrel Quillan's source "
        "folder, or starts an installed one with \u201Csudo systemctl start ostrelquillan-system\u201D.",
        false}},
      {"other-copy", {FilterState::notInApplications, "/usr/local/bin/ostrelquillan", false}},
      {"approval", {FilterState::awaitingApproval, "", true}},
  };
  open(dark);
  for (const auto& [name, status] : cases) {
    filter = status;
    panel->setInputs(inputs());
    auto* sentence = child<ParagraphText>(*panel, "settings-filter-status");
    EXPECT_EQ(sentence->text().toStdString(), status.sentence()) << name;
    // Only notInstalled shows the install button among these three cases.
    EXPECT_EQ(shows("settings-filter-install"), status.state == FilterState::notInstalled) << name;
    QWidget* section = child<QWidget>(*panel, "settings-blocking");
    // Events are processed so the section is laid out at its new height before it is rendered
    // alone.
    QCoreApplication::processEvents();
    test::saveScreenshot(test::renderWidget(*section),
                         QStringLiteral("settings-filter-%1-%2").arg(name, dark ? "dark" : "light"));
  }
}

// Runs every look test once per theme, named by test::themeName.
INSTANTIATE_TEST_SUITE_P(Themes, SettingsPanelLook, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
