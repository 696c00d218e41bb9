// The whole window offscreen, over a fake platform and an hour of canned traffic through the real
// live feed and window state: every pane by its key, the sidebar's drag and its limits, the title
// bar on the window channel, the search shortcut, the strips, the settings dialog, and pictures of
// the window in both themes for a person to look at.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "canned_hour.h"
#include "format/number_format.h"
#include "main/main_window.h"
#include "main/map_pane.h"
#include "main/ostrel_quillan_app.h"
#include "main/settings_dialog.h"
#include "main/window_body.h"
#include "main/window_strips.h"
#include "platform/linux/linux_services.h"
#include "ui/app_list.h"
#include "ui/app_list_model.h"
#include "ui/country_table.h"
#include "ui/focus_ring.h"
#include "ui/history_strip.h"
#include "ui/list_animations.h"
#include "ui/modal_overlay.h"
#include "ui/panel_controls.h"
#include "ui/paragraph_text.h"
#include "ui/period_menu.h"
#include "ui/popup_menu.h"
#include "ui/search_field.h"
#include "ui/summary_parts.h"
#include "ui/selection_banner.h"
#include "ui/sidebar_handle.h"
#include "ui/title_bar.h"
#include "ui/title_quillan.h"
#include "ui/toolbar.h"
#include "ui/view_switch.h"
#include "view/ostrel_map.h"
#include "other_user.h"
#include "temp_folder.h"
#include "widget_fixture.h"
#include "widget_test_app.h"
#include "window_fixture.h"

namespace oq::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kCountriesFile = std::string(OQ_BUILD_DIR) + "/share/ostrelquillan/countries.bin";

// The window's platform, whose window service is the real one on the test's hub, so that the
// title bar's gestures can be read on the window channel.
class ChannelWindowPlatform : public WindowPlatform {
 public:
  ChannelWindowPlatform(std::string root, ChannelHub& hub) : WindowPlatform(std::move(root)), channelWindow(hub) {}
  AppWindow& appWindow() override { return channelWindow; }
  LinuxAppWindow channelWindow;
};

class MainWindowTest : public WindowFixture {
 protected:
  static void SetUpTestSuite() { ensureWidgetApp(); }

  void SetUp() override {
    WindowFixture::SetUp();
    writeCannedDatabase(platform->files.candidates.front());
  }

  void TearDown() override {
    root.reset();
    WindowFixture::TearDown();
  }

  WindowDeps cannedDeps() {
    WindowDeps d = deps();
    d.operatorsText = [] { return cannedOperators(); };
    d.loadCountries = []() -> std::shared_ptr<const map::CountryData> {
      if (!std::filesystem::exists(kCountriesFile)) return nullptr;
      return std::make_shared<const map::CountryData>(map::CountryData::loadFile(kCountriesFile));
    };
    return d;
  }

  MainWindow& open(QSize size = QSize(1440, 900), ThemeMode theme = ThemeMode::light) {
    settings->update(settings->settings().copyWith({.themeMode = theme}));
    root = std::make_unique<OstrelQuillanApp>(*settings, nullptr);
    window = new MainWindow(*settings, cannedDeps(), nullptr, QString::fromStdString(kCountriesFile));
    root->setHome(window);
    root->resize(size);
    root->show();
    window->start();
    EXPECT_TRUE(processEventsUntil([this] { return !window->state().starting(); }, std::chrono::seconds(20)));
    drainEvents();
    return *window;
  }

  // An hour of samples, one a minute, then five a second apart; the window redraws once at the end.
  void playHour() {
    for (int step = 0; step < 60; ++step) {
      now += 60'000;
      sample(cannedSample(step));
    }
    for (int step = 60; step < 65; ++step) {
      now += 1'000;
      sample(cannedSample(step));
    }
    drainEvents();
  }

  // Two earlier days and today, each with its own traffic: two days ago curl sent to an operator
  // based in the home region (Rheinhost) and wget to one based in the US (Northwind); yesterday only
  // wget; today only wget. Returns the local midnights of the three days, oldest first.
  std::vector<int64_t> playThreeDays() {
    const std::vector<int64_t> days = localDayStarts(3, kStart);
    const auto seconds = [&](int64_t from, const Sample& flows) {
      now = from + 3'600'000;
      for (int i = 0; i < 5; ++i) {
        now += 1'000;
        sample(flows);
      }
    };
    seconds(days[0], {flow("curl", 40, "192.0.9.10", 90'000, 1'000),
                      flow("wget", 41, "192.0.2.10", 10'000, 1'000)});
    seconds(days[1], {flow("wget", 41, "192.0.2.10", 20'000, 1'000)});
    seconds(days[2], {flow("wget", 41, "192.0.2.10", 10'000, 1'000)});
    drainEvents();
    return days;
  }

  QWidget* find(const char* name) { return child<QWidget>(*root, name); }

  std::unique_ptr<OstrelQuillanApp> root;
  MainWindow* window = nullptr;
};

TEST_F(MainWindowTest, EveryPaneIsThereWithAnHourOfTraffic) {
  open();
  playHour();
  for (const char* name : {"toolbar", "toolbar-title", "window-title", "window-close", "window-minimize",
                           "window-maximize", "help-button", "view-switch", "view-location", "view-jurisdiction",
                           "search-field", "filter-button", "settings-button", "body", "sidebar", "app-list",
                           "map-pane", "map", "map-pane-buttons", "summary-pane", "sidebar-handle", "history-strip"}) {
    SCOPED_TRACE(name);
    QWidget* widget = find(name);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
  }
  EXPECT_FALSE(window->strips()->isVisible()) << "no message";
  EXPECT_NE(child<TitleQuillan>(*root, "title-quillan"), nullptr);
  // Every sample went to the menu bar as its payload of 22 keys.
  ASSERT_FALSE(platform->meter->pushes.empty());
  EXPECT_EQ(platform->meter->pushes.back().size(), 22u);
  EXPECT_NE(platform->meter->pushes.back()["latestOperator"], "");
  EXPECT_FALSE(find("country-table")->isVisible());

  // The hour's applications are all in the list, and the panes sit where the layout puts them.
  EXPECT_EQ(window->inputs().onScreen->size(), kCannedApps.size());
  EXPECT_EQ(window->body()->appList()->inputs().apps->size(), kCannedApps.size());
  EXPECT_GE(window->inputs().mapData.destinations.size(), 20u);
  const auto at = [this](const char* name) { return find(name)->geometry(); };
  EXPECT_EQ(find("toolbar")->geometry(), QRect(0, 0, 1440, 52));
  EXPECT_EQ(at("sidebar"), QRect(0, 0, 480, 900 - 52 - 164));
  EXPECT_EQ(at("map-pane"), QRect(480, 0, 1440 - 480 - 320, 900 - 52 - 164));
  EXPECT_EQ(at("summary-pane"), QRect(1120, 0, 320, 900 - 52 - 164));
  EXPECT_EQ(at("sidebar-handle"), QRect(477, 0, 6, 900 - 52 - 164));
  EXPECT_EQ(at("history-strip"), QRect(0, 900 - 164, 1440, 164));
  EXPECT_NEAR(window->toolbar()->viewSwitch()->geometry().center().x(), (480 + 1120) / 2, 1);
}

TEST_F(MainWindowTest, FiveQuietSecondsBringRatesPulsesAndTheMenuBarToZero) {
  open();
  playHour();
  auto* map = dynamic_cast<map::OstrelMap*>(find("map"));
  ASSERT_NE(map, nullptr);
  auto* out = dynamic_cast<RateTile*>(find("summary-live-out"));
  ASSERT_NE(out, nullptr);
  const QString zero = QString::fromStdString(formatBytes(0) + "/s");
  ASSERT_TRUE(map->pulseClockRunning());
  ASSERT_NE(out->value(), zero);

  // Paints of the whole map (a widget over it repaints the part of the map under it).
  struct PaintSpy : QObject {
    int paints = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Paint) {
        paints += static_cast<QPaintEvent*>(event)->rect() == static_cast<QWidget*>(object)->rect();
      }
      return false;
    }
  } mapPaints;
  map->installEventFilter(&mapPaints);

  // The source sends an empty sample for every second in which nothing moved.
  for (int quiet = 1; quiet <= 5; ++quiet) {
    now += 1'000;
    sample({});
    QTest::qWait(20);
    if (quiet < 5) {
      EXPECT_NE(out->value(), zero) << "the window still holds seconds that moved: " << quiet;
    }
  }
  EXPECT_EQ(out->value(), zero);
  EXPECT_EQ(dynamic_cast<RateTile*>(find("summary-live-in"))->value(), zero);
  EXPECT_FALSE(map->pulseClockRunning()) << "no pulse runs while nothing moves";
  const nlohmann::ordered_json& payload = platform->meter->pushes.back();
  EXPECT_EQ(payload["rateOut"], "0.0 KB/s");
  EXPECT_EQ(payload["rateIn"], "0.0 KB/s");
  for (const auto& bar : payload["bars"]) {
    EXPECT_EQ(bar["home"], 0.0);
    EXPECT_EQ(bar["external"], 0.0);
  }
  EXPECT_TRUE(payload["apps"].empty()) << "the dropdown lists no busy application";

  // Further quiet seconds change nothing and send nothing.
  const size_t pushes = platform->meter->pushes.size();
  for (int quiet = 0; quiet < 10; ++quiet) sample({});
  drainEvents();
  EXPECT_EQ(platform->meter->pushes.size(), pushes);
  EXPECT_FALSE(map->pulseClockRunning());

  // A rebuild for a change elsewhere in the window leaves the map, whose data stays the same, as
  // it was painted.
  const int paintsWhileMoving = mapPaints.paints;
  EXPECT_GT(paintsWhileMoving, 0);
  settings->update(settings->settings().copyWith({.rowShows = RowShows::numbers}));
  QTest::qWait(50);  // long enough for a repaint to come
  EXPECT_FALSE(window->body()->appList()->inputs().barsAllowed) << "the window was built again";
  EXPECT_EQ(mapPaints.paints, paintsWhileMoving);
  map->removeEventFilter(&mapPaints);
}

TEST_F(MainWindowTest, SidebarDragKeepsWithinItsLimitsAndSavesOnce) {
  open();
  QWidget* handle = find("sidebar-handle");
  QSignalSpy saved(settings.get(), &SettingsStore::changed);
  const auto drag = [&](int by) {
    const QPoint start(3, 100);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(by / 2, 0));
    QTest::mouseMove(handle, start + QPoint(by, 0));
    window->rebuild();
  };
  struct Case {
    int by;
    int width;
  };
  // 480 wide at the start; 1440 wide leaves room for 600 at most; 336 at least.
  for (const Case& c : std::vector<Case>{{60, 540}, {400, 600}, {-1000, 336}}) {
    SCOPED_TRACE(c.by);
    const int before = saved.count();
    drag(c.by);
    EXPECT_EQ(find("sidebar")->width(), c.width);
    EXPECT_EQ(window->toolbar()->inset(), c.width) << "the title follows the sidebar";
    EXPECT_EQ(saved.count(), before) << "nothing is saved while dragging";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(3 + c.by, 100));
    drainEvents();
    EXPECT_EQ(saved.count(), before + 1);
    EXPECT_EQ(settings->settings().sidebarWidth, c.width);
    EXPECT_EQ(SettingsStore::load(settings->path())->settings().sidebarWidth, c.width) << "on disk";
  }

  // A narrower window lowers the limit: 1100 wide leaves 440.
  settings->update(settings->settings().copyWith({.sidebarWidth = 600}));
  root->resize(1100, 800);
  drainEvents();
  EXPECT_EQ(find("sidebar")->width(), 440);
  drag(100);
  EXPECT_EQ(find("sidebar")->width(), 440);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(103, 100));
}

TEST_F(MainWindowTest, HistoryStripHeightFollowsTheWindowHeight) {
  open(QSize(1440, 900));
  for (const auto& [height, strip] : std::vector<std::pair<int, int>>{{900, 164}, {899, 130}, {760, 130}, {759, 104}}) {
    SCOPED_TRACE(height);
    root->resize(1440, height);
    drainEvents();
    EXPECT_EQ(find("history-strip")->height(), strip);
    EXPECT_EQ(window->historyStrip()->inputs().height, strip);
  }
}

TEST_F(MainWindowTest, TitleBarGesturesAndButtonsGoOnTheWindowChannel) {
  FakeHostEnd windowHost(hub, kWindowChannel);
  auto channelPlatform = std::make_unique<ChannelWindowPlatform>(folder.path().string(), hub);
  channelPlatform->files.candidates = platform->files.candidates;
  channelPlatform->sources = std::move(platform->sources);
  platform = std::move(channelPlatform);
  open();
  QWidget* gap = find("toolbar-left-gap");
  QTest::mousePress(gap, Qt::LeftButton, {}, QPoint(10, 20));
  QTest::mouseMove(gap, QPoint(60, 20));
  QTest::mouseRelease(gap, Qt::LeftButton, {}, QPoint(60, 20));
  QTest::mouseDClick(find("toolbar-right-gap"), Qt::LeftButton, {}, QPoint(10, 20));
  click(find("window-minimize"));
  click(find("window-maximize"));
  click(find("window-close"));
  ASSERT_TRUE(processEventsUntil([&] { return windowHost.calls.size() >= 6; }));
  std::vector<std::string> sent = windowHost.methods();
  std::erase(sent, "isFullScreen");  // the state's question at start-up
  EXPECT_EQ(sent, (std::vector<std::string>{"drag", "doubleClick", "minimize", "toggleMaximize", "close"}));

  // The host's full-screen news moves the title to the window's edge.
  EXPECT_TRUE(windowHost.call("fullScreen", true).isValue());
  drainEvents();
  EXPECT_TRUE(window->toolbar()->title()->fullScreen());
  EXPECT_FALSE(find("window-close")->isVisible());
}

TEST_F(MainWindowTest, CtrlFSearchesAndEscapeClears) {
  open();
  playHour();
  QLineEdit* input = child<QLineEdit>(*root, "search-input");
  window->setFocus();
  QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(input->hasFocus());
  QTest::keyClicks(input, "firefox");
  drainEvents();
  EXPECT_EQ(window->state().search(), "firefox");
  ASSERT_EQ(window->inputs().onScreen->size(), 1u);
  EXPECT_EQ(window->inputs().onScreen->front().app.name, "firefox");

  // Ctrl+F again selects the whole text, so typing replaces it.
  window->setFocus();
  QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(input->selectedText(), "firefox");
  QTest::keyClick(input, Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(input->text(), "");
  EXPECT_EQ(window->state().search(), "");
  EXPECT_EQ(window->inputs().onScreen->size(), kCannedApps.size());
  EXPECT_FALSE(input->hasFocus()) << "the keyboard goes back to the window";
}

TEST_F(MainWindowTest, ASelectionHiddenBySearchShowsNoBanner) {
  open();
  playHour();
  window->state().selectApp("slack");
  drainEvents();
  SelectionBanner* banner = child<SelectionBanner>(*root, "selection-banner");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->name(), "slack");
  EXPECT_EQ(window->inputs().selectionRows->size(), 1u);

  window->state().setSearch("firefox");
  drainEvents();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(window->inputs().selectionRows->size(), 1u) << "the summary shows every row on screen";
  EXPECT_EQ(window->inputs().selectionRows->front().app.key, "firefox");
  EXPECT_EQ(window->state().selectedApp(), "slack") << "the state keeps the selection";

  window->state().clearSearch();
  drainEvents();
  EXPECT_TRUE(banner->isVisible());
  click(child<QWidget>(*root, "selection-banner-clear"));
  drainEvents();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(window->state().selectedApp(), std::nullopt);
}

TEST_F(MainWindowTest, StripsShowWhatTheStateHoldsAndGoWhenDismissed) {
  platform->files.candidates = {folder.file("missing.mmdb")};
  open();
  QWidget* error = window->strips()->strip(QStringLiteral("strip-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(static_cast<ErrorStrip*>(error)->message(), MainWindowState::kNoDatabase);
  EXPECT_EQ(error->findChild<QWidget*>(QStringLiteral("strip-dismiss")), nullptr) << "it cannot be dismissed";

  updateAnswer = update::NewerOut{"9.0.0", QUrl("https://updates.example.org/9.0.0")};
  window->state().checkForUpdates();
  ASSERT_TRUE(processEventsUntil([&] { return window->strips()->strip(QStringLiteral("strip-update")) != nullptr; }));
  auto* update = static_cast<MessageStrip*>(window->strips()->strip(QStringLiteral("strip-update")));
  EXPECT_TRUE(update->message().startsWith("Ostrel Quillan 9.0.0 is out")) << update->message().toStdString();
  ASSERT_NE(update->actionButton(), nullptr);
  error = window->strips()->strip(QStringLiteral("strip-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(processEventsUntil([&] { return update->y() < error->y(); })) << "the release comes before the error";
  click(update->dismissButton());
  drainEvents();
  EXPECT_EQ(window->strips()->strip(QStringLiteral("strip-update")), nullptr);
  EXPECT_NE(window->strips()->strip(QStringLiteral("strip-error")), nullptr);
}

TEST_F(MainWindowTest, SettingsDialogOpensOnceEditsAndReopens) {
  open();
  click(find("settings-button"));
  drainEvents();
  platform->meter->onOpenSettings();  // the host's "openSettings" while it shows
  click(find("settings-button"));
  drainEvents();
  EXPECT_EQ(root->findChildren<ModalOverlay*>().size(), 1u);
  SettingsDialog* dialog = window->settingsDialog();
  ASSERT_TRUE(dialog->isOpen());
  EXPECT_EQ(dialog->panel()->size(), QSize(560, 620));

  click(child<QWidget>(*dialog->panel(), "settings-theme-dark"));
  drainEvents();
  EXPECT_EQ(settings->settings().themeMode, ThemeMode::dark);
  EXPECT_EQ(SettingsStore::load(settings->path())->settings().themeMode, ThemeMode::dark);

  QTest::keyClick(dialog->overlay(), Qt::Key_Escape);
  drainEvents();
  EXPECT_FALSE(dialog->isOpen());
  click(find("settings-button"));
  drainEvents();
  ASSERT_TRUE(dialog->isOpen());
  EXPECT_EQ(dialog->panel()->inputs().settings.themeMode, ThemeMode::dark) << "it shows what was saved";
  const auto open = root->findChildren<ModalOverlay*>();
  EXPECT_EQ(std::count_if(open.begin(), open.end(), [](ModalOverlay* o) { return !o->isDismissed(); }), 1);
}

// Each sequence of picks in the open dialog ends with every pick in the file: a pick never writes
// back a value the dialog saw when it opened.
TEST_F(MainWindowTest, TheOpenDialogWritesEveryPickOverWhatIsStored) {
  struct Sequence {
    const char* name;
    std::function<void(MainWindowTest&, QWidget& panel)> steps;
    std::function<void(const Settings& saved)> check;
    std::vector<std::string> lastRules;  // the rows of the last rules push, when it matters
  };
  const std::vector<Sequence> sequences = {
      {"Dark, then Rows show Numbers",
       [](MainWindowTest&, QWidget& panel) {
         click(child<QWidget>(panel, "settings-theme-dark"));
         drainEvents();
         click(child<QWidget>(panel, "settings-rows-numbers"));
       },
       [](const Settings& saved) {
         EXPECT_EQ(saved.themeMode, ThemeMode::dark);
         EXPECT_EQ(saved.rowShows, RowShows::numbers);
       },
       {"Chat", "Firefox"}},
      {"unblock in the blocked list, then Motion Never",
       [](MainWindowTest&, QWidget& panel) {
         click(child<QWidget>(panel, "settings-blocked-list"));
         drainEvents();
         auto* list = child<QWidget>(*panel.window(), "blocked-list");
         const auto rows = list->findChildren<QWidget*>(QStringLiteral("blocked-row"));
         ASSERT_EQ(rows.size(), 2u);  // Chat, Firefox
         click(child<QWidget>(*rows[1], "blocked-unblock"));
         drainEvents();
         click(child<QWidget>(*list, "blocked-done"));
         drainEvents();
         click(child<QWidget>(panel, "settings-motion-never"));
       },
       [](const Settings& saved) {
         EXPECT_EQ(saved.blockedApps, (std::set<std::string>{"Chat"}));
         EXPECT_EQ(saved.mapMotion, MapMotion::never);
       },
       {"Chat"}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    settings->update(Settings{}.copyWith({.blockedApps = std::set<std::string>{"Chat", "Firefox"}}));
    open();
    filterIs("filtering");
    click(find("settings-button"));
    drainEvents();
    SettingsDialog* dialog = window->settingsDialog();
    ASSERT_TRUE(dialog->isOpen());
    sequence.steps(*this, *dialog->panel());
    drainEvents();
    sequence.check(SettingsStore::load(settings->path())->settings());
    sequence.check(dialog->panel()->inputs().settings);
    EXPECT_EQ(filterHost.argumentsOf("setBlocked").back()["rows"], nlohmann::ordered_json(sequence.lastRules));
    root.reset();
    window = nullptr;
    drainEvents();
  }
}

// What changes elsewhere while the dialog is open shows in it at once, and the filter's rules follow
// every change of the blocked rows.
TEST_F(MainWindowTest, TheOpenDialogFollowsChangesMadeElsewhere) {
  settings->update(Settings{}.copyWith({.blockedApps = std::set<std::string>{"Chat"}}));
  open();
  filterIs("filtering");
  click(find("settings-button"));
  drainEvents();
  SettingsPanel* panel = window->settingsDialog()->panel();
  const auto countNote = [&] { return child<ParagraphText>(*panel, "settings-blocked-count")->text().toStdString(); };
  const auto lastRules = [&] { return filterHost.argumentsOf("setBlocked").back()["rows"]; };
  EXPECT_EQ(countNote(), "1 process is marked blocked.");

  // An ask panel's Block.
  questionsHost.answers["alert"] = [](const MethodCall&, MethodResult result) { result.success("block"); };
  EXPECT_TRUE(questionsHost.call("ask", {{"row", "Zoom"}, {"remoteIp", kUsOperatorIp}, {"port", 443}}).isValue());
  ASSERT_TRUE(processEventsUntil([&] { return questionsHost.argumentsOf("answer").size() == 1; }));
  drainEvents();
  EXPECT_EQ(countNote(), "2 processes are marked blocked.");
  EXPECT_EQ(lastRules(), nlohmann::ordered_json::array({"Chat", "Zoom"}));

  // A second window over the same settings unblocks one.
  MainWindowState other(*settings, deps());
  other.unblock("Chat");
  drainEvents();
  EXPECT_EQ(countNote(), "1 process is marked blocked.");
  EXPECT_EQ(lastRules(), nlohmann::ordered_json::array({"Zoom"})) << "pushed though this window did not change it";

  // The theme picked in the panel is highlighted, and a later pick keeps Zoom blocked.
  auto* theme = child<SegmentedControl>(*panel, "settings-theme");
  EXPECT_EQ(theme->current(), 0) << "Light";
  click(child<QWidget>(*panel, "settings-theme-dark"));
  drainEvents();
  EXPECT_EQ(theme->current(), 1) << "Dark";
  settings->update(settings->settings().copyWith({.themeMode = ThemeMode::system}));
  drainEvents();
  EXPECT_EQ(theme->current(), 2) << "System, set elsewhere";
  click(child<QWidget>(*panel, "settings-retention-days7"));
  drainEvents();
  const Settings saved = SettingsStore::load(settings->path())->settings();
  EXPECT_EQ(saved.blockedApps, (std::set<std::string>{"Zoom"}));
  EXPECT_EQ(saved.themeMode, ThemeMode::system);
  EXPECT_EQ(saved.retention, Retention::days7);
  EXPECT_EQ(lastRules(), nlohmann::ordered_json::array({"Zoom"}));
}

// The message strip under a key, when one shows.
MessageStrip* stripOf(MainWindow& window, const char* key) {
  return static_cast<MessageStrip*>(window.strips()->strip(QString::fromLatin1(key)));
}

// A history file the program cannot write shows in the window once, with the file and what to do;
// the history saved before is still shown, and nothing of it is changed.
TEST_F(MainWindowTest, AHistoryThatCannotBeWrittenIsShownOnceAndKeptAsItWas) {
  struct Case {
    const char* name;
    bool rootOnly;  // only root can make a folder belong to somebody else
    std::function<void(const std::string& folder, const std::string& file)> restrict;
    const char* why;  // what the strip gives as the reason
  };
  const std::string support = platform->paths().supportDir();
  const std::string folderCannot = "the folder " + support + " cannot be written (Permission denied)";
  const Case cases[] = {
      {"a read-only history file", false, [](const std::string&, const std::string& file) { ::chmod(file.c_str(), 0444); },
       "readonly database"},
      {"a read-only data folder", false, [](const std::string& data, const std::string&) { ::chmod(data.c_str(), 0555); },
       folderCannot.c_str()},
      {"a data folder owned by another user", true,
       [](const std::string& data, const std::string& file) {
         ::chmod(data.c_str(), 0755);
         ::chmod(file.c_str(), 0644);
       },
       folderCannot.c_str()},
  };
  const std::string file = platform->paths().historyFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::geteuid() != 0) continue;
    {
      std::filesystem::remove_all(support);
      auto store = HistoryStore::open(file);
      HistoryChanges earlier{.minuteStarts = {kStart - 60'000}};
      earlier.minuteRecords.push_back({kStart - 60'000, "mail", kUsDestination, 4000, 300});
      earlier.apps.push_back({TrafficApp{"mail", "mail", {}}, kStart - 30'000});
      ASSERT_TRUE(store->apply(earlier));
    }
    const std::string saved = testing::readFile(file);
    c.restrict(support, file);
    std::vector<std::filesystem::path> others;
    if (c.rootOnly) others = {support, file};
    testing::ActAsNobody nobody(folder.path(), others);
    open();
    playHour();

    MessageStrip* strip = stripOf(*window, MainWindowState::kHistoryStrip);
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(strip->warning());
    const std::string text = strip->message().toStdString();
    EXPECT_THAT(text, HasSubstr("History is not being saved: " + file + " cannot be written ("));
    EXPECT_THAT(text, HasSubstr(c.why));
    EXPECT_THAT(text, Not(HasSubstr("aside")));
    EXPECT_THAT(text, HasSubstr("The history saved before is shown"));
    EXPECT_THAT(text, HasSubstr("then restart Ostrel Quillan."));
    EXPECT_NE(std::find_if(window->state().rows().begin(), window->state().rows().end(),
                           [](const AppTraffic& row) { return row.app.key == "mail"; }),
              window->state().rows().end())
        << "the history saved before";
    click(find("settings-button"));
    drainEvents();
    EXPECT_THAT(child<ParagraphText>(*window->settingsDialog()->panel(), "settings-history-note")->text().toStdString(),
                HasSubstr("cannot be saved in"));
    window->settingsDialog()->overlay()->dismiss();

    // Once: the minute's save changes nothing on screen, and a dismissed strip stays away.
    saveTick();
    drainEvents();
    EXPECT_EQ(stripOf(*window, MainWindowState::kHistoryStrip), strip);
    click(strip->dismissButton());
    drainEvents();
    saveTick();
    drainEvents();
    EXPECT_EQ(stripOf(*window, MainWindowState::kHistoryStrip), nullptr);

    root.reset();
    window = nullptr;
    drainEvents();
    EXPECT_TRUE(testing::readFile(file) == saved) << "what was saved is kept as it was";
    for (const char* companion : {"-wal", "-shm"}) {
      EXPECT_FALSE(std::filesystem::exists(file + companion)) << companion << " left behind";
    }
    auto source = std::make_unique<FakeFlowSource>();
    source_ = source.get();
    platform->sources.push_back(std::move(source));
    now = kStart;
  }
  std::filesystem::permissions(support, std::filesystem::perms::owner_all);
}

// A settings file of another version: what this build knows of it is in use (the blocked app stays
// blocked), the strip says so once, and the first change is saved only with the file kept as it was;
// when no copy can be kept, the change is not saved and the file stays as it is.
TEST_F(MainWindowTest, ASettingsFileOfAnotherVersionIsUsedShownAndKeptBeforeTheFirstChange) {
  const std::string path = folder.file("settings.json");
  const std::string newer = R"({"version": 2, "blockedApps": ["keptapp"], "retentionDays": 7, "cloudSync": true})";
  for (const bool copyPossible : {true, false}) {
    SCOPED_TRACE(copyPossible ? "kept aside" : "no copy possible");
    testing::writeFile(path, newer);
    if (!copyPossible) testing::takeEveryAsideName(path, ".other-version-");
    settings = SettingsStore::load(path);
    open(QSize(1440, 900), ThemeMode::system);
    playHour();
    EXPECT_EQ(window->state().settings().blockedApps, (std::set<std::string>{"keptapp"}));
    ASSERT_FALSE(filterHost.argumentsOf("setBlocked").empty());
    EXPECT_EQ(filterHost.argumentsOf("setBlocked").back()["rows"], nlohmann::ordered_json::array({"keptapp"}))
        << "the filter keeps blocking it";
    MessageStrip* strip = stripOf(*window, MainWindowState::kSettingsStrip);
    ASSERT_NE(strip, nullptr);
    const std::string text = strip->message().toStdString();
    EXPECT_THAT(text, HasSubstr("written by another version of Ostrel Quillan (version 2)"));

    click(find("settings-button"));
    drainEvents();
    click(child<QWidget>(*window->settingsDialog()->panel(), "settings-retention-days30"));
    drainEvents();
    window->settingsDialog()->overlay()->dismiss();
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("settings.json.other-version-") && testing::readFile(entry.path()) == newer) {
        copies.push_back(name);
      }
    }
    if (copyPossible) {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_THAT(text, HasSubstr("kept as " + copies[0]));
      const Settings saved = readSettings(path).settings;
      EXPECT_EQ(saved.blockedApps, (std::set<std::string>{"keptapp"}));
      EXPECT_EQ(saved.retention, Retention::days30);
    } else {
      EXPECT_TRUE(copies.empty());
      EXPECT_THAT(text, HasSubstr("changes are not saved"));
      EXPECT_EQ(testing::readFile(path), newer) << "the file stays as it was";
      EXPECT_EQ(window->state().settings().retention, Retention::days30) << "the change holds in memory";
    }
    root.reset();
    window = nullptr;
    drainEvents();
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with("settings.json")) std::filesystem::remove(entry.path());
    }
    auto source = std::make_unique<FakeFlowSource>();
    source_ = source.get();
    platform->sources.push_back(std::move(source));
    now = kStart;
  }
}

// A disk that fills up after the history opened: the failed save shows once, with the file and what
// to do, and the history is saved once there is room again.
TEST_F(MainWindowTest, ADiskThatFillsUpIsShownOnceAndTheHistoryIsSavedWhenThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of its own needs root";
  const std::string support = platform->paths().supportDir();
  std::filesystem::create_directories(support);
  // 2 MiB: room for the schema and for the hour once the filler goes, none while it is there.
  if (::mount("tmpfs", support.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a small disk here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{support};
  open();
  // Whatever room the schema left is taken.
  {
    std::ofstream filler(support + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  playHour();
  saveTick();
  drainEvents();
  MessageStrip* strip = stripOf(*window, MainWindowState::kHistoryStrip);
  ASSERT_NE(strip, nullptr);
  const std::string text = strip->message().toStdString();
  EXPECT_THAT(text, HasSubstr("History could not be saved (database or disk is full)."));
  EXPECT_THAT(text, HasSubstr("The file is " + platform->paths().historyFile() + ": free some space"));
  click(find("settings-button"));
  drainEvents();
  EXPECT_THAT(child<ParagraphText>(*window->settingsDialog()->panel(), "settings-history-note")->text().toStdString(),
              HasSubstr("the latest save failed"));
  window->settingsDialog()->overlay()->dismiss();
  saveTick();
  drainEvents();
  EXPECT_EQ(stripOf(*window, MainWindowState::kHistoryStrip), strip) << "shown once";

  std::filesystem::remove(support + "/filler");
  saveTick();
  drainEvents();
  EXPECT_EQ(stripOf(*window, MainWindowState::kHistoryStrip), nullptr)
      << stripOf(*window, MainWindowState::kHistoryStrip)->message().toStdString();
  root.reset();
  window = nullptr;
  drainEvents();
  EXPECT_FALSE(onDisk().minutes.empty()) << "the hour went into the file once there was room";
}

// An IP database in the data folder that cannot be read is passed by for the shipped one, so
// monitoring goes on, and the window names the file and why; with no usable database at all, the
// live-data error says so.
TEST_F(MainWindowTest, AnIpDatabaseThatCannotBeReadIsNamedAndPassedBy) {
  const std::string shipped = platform->files.candidates.front();
  const std::string user = platform->paths().supportDir() + "/ipinfo_lite.mmdb";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const Case cases[] = {
      {"garbage", [&] { testing::writeFile(user, std::string(40'000, '\x5a')); },
       "it is damaged or not an IP database (metadata marker not found)"},
      {"half a file",
       [&] {
         const std::string whole = testing::readFile(shipped);
         testing::writeFile(user, whole.substr(0, whole.size() / 2));
       },
       "it is damaged or not an IP database (metadata marker not found)"},
      {"empty", [&] { testing::writeFile(user, ""); }, "it is empty"},
  };
  platform->files.candidates = {user, shipped};
  std::filesystem::create_directories(platform->paths().supportDir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    open();
    EXPECT_EQ(window->state().error(), std::nullopt);
    ASSERT_NE(window->state().feed(), nullptr);
    sample(cannedSample(0));
    drainEvents();
    EXPECT_FALSE(window->state().live().empty()) << "monitoring goes on";
    MessageStrip* strip = stripOf(*window, MainWindowState::kDatabaseStrip);
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->message().toStdString(), "The IP database " + user + " was not used: " + c.why +
                                                  ". Monitoring goes on with " + shipped +
                                                  "; replace or remove that file to use your own.");
    root.reset();
    window = nullptr;
    drainEvents();
    auto source = std::make_unique<FakeFlowSource>();
    source_ = source.get();
    platform->sources.push_back(std::move(source));
  }

  // Nothing else to fall back on: the error names the file.
  platform->files.candidates = {user};
  open();
  EXPECT_EQ(window->state().error(), "The IP database " + user +
                                         " cannot be used: it is empty. Run scripts/setup.sh and build again to "
                                         "make this build's own.");
  EXPECT_EQ(window->state().feed(), nullptr);
}

// A history file of somebody else's is set aside, and the window says so once.
TEST_F(MainWindowTest, AHistorySetAsideIsToldInTheWindow) {
  std::filesystem::create_directories(platform->paths().supportDir());
  testing::writeFile(platform->paths().historyFile(), "not a history, and long enough to be looked at" + std::string(200, '.'));
  open();
  MessageStrip* strip = stripOf(*window, MainWindowState::kHistoryStrip);
  ASSERT_NE(strip, nullptr);
  EXPECT_THAT(strip->message().toStdString(),
              ::testing::MatchesRegex("The old history was set aside as history\\.sqlite\\.broken-[0-9T]+ because .*"));
  click(strip->dismissButton());
  playHour();
  saveTick();
  drainEvents();
  EXPECT_EQ(stripOf(*window, MainWindowState::kHistoryStrip), nullptr) << "once";
}

// Pictures of the files' warnings under the toolbar (an unreadable settings file, a history set
// aside, an empty IP database) and of the settings dialog over them, in both themes, under
// build/screenshots/.
TEST_F(MainWindowTest, FileWarningsAndSettingsPicturesInBothThemes) {
  const std::string user = platform->paths().supportDir() + "/ipinfo_lite.mmdb";
  platform->files.candidates = {user, platform->files.candidates.front()};
  for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
    const bool dark = theme == ThemeMode::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    std::filesystem::create_directories(platform->paths().supportDir());
    testing::writeFile(user, "");
    testing::writeFile(platform->paths().historyFile(), "not a history, and long enough to be looked at" + std::string(200, '.'));
    testing::writeFile(folder.file("settings.json"), R"({"version": 1, "blockedApps": ["Mail")");
    settings = SettingsStore::load(folder.file("settings.json"));
    open(QSize(1440, 900), theme);
    playHour();
    for (const char* key : {MainWindowState::kSettingsStrip, MainWindowState::kHistoryStrip, MainWindowState::kDatabaseStrip}) {
      ASSERT_NE(stripOf(*window, key), nullptr) << key;
    }
    const OstrelTheme& colours = OstrelTheme::forDark(dark);
    QImage image = renderWidget(*root);
    saveScreenshot(image, dark ? "window-file-warnings-dark" : "window-file-warnings-light");
    const QPoint inStrip = stripOf(*window, MainWindowState::kHistoryStrip)->mapTo(root.get(), QPoint(4, 4));
    EXPECT_TRUE(sameColour(image.pixelColor(inStrip), colours.warningFill));

    click(find("settings-button"));
    drainEvents();
    saveScreenshot(renderWidget(*root), dark ? "settings-over-warnings-dark" : "settings-over-warnings-light");
    root.reset();
    window = nullptr;
    drainEvents();
    std::filesystem::remove_all(platform->paths().supportDir());
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with("settings.json.")) std::filesystem::remove(entry.path());
    }
    auto source = std::make_unique<FakeFlowSource>();
    source_ = source.get();
    platform->sources.push_back(std::move(source));
    now = kStart;
  }
}

TEST_F(MainWindowTest, MapPaneSwitchesToTheCountryTableAndBack) {
  if (!std::filesystem::exists(kCountriesFile)) GTEST_SKIP() << "no countries.bin in this build";
  open();
  playHour();
  ASSERT_TRUE(processEventsUntil([&] { return window->state().countries() != nullptr; }, std::chrono::seconds(20)));
  click(find("map-table-toggle"));
  drainEvents();
  EXPECT_TRUE(find("country-table")->isVisible());
  EXPECT_FALSE(find("map")->isVisible());
  const auto& rows = *window->body()->mapPane()->inputs().tableRows;
  EXPECT_EQ(rows.size(), 20u) << "one row per server country of the hour";
  // A column tapped sorts the table; the banner of a selection leaves room above it.
  click(find("country-head-sent"));
  drainEvents();
  EXPECT_EQ(window->state().tableSort().column, CountryColumn::sent);
  const auto& sorted = *window->body()->mapPane()->inputs().tableRows;
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const CountryRow& a, const CountryRow& b) { return a.sent > b.sent; }));
  window->state().selectApp("firefox");
  drainEvents();
  EXPECT_EQ(window->body()->mapPane()->table()->inputs().topInset, MapPane::kTableTopInset);
  saveScreenshot(renderWidget(*root), "window-table-light");
  click(find("map-table-toggle"));
  drainEvents();
  EXPECT_TRUE(find("map")->isVisible());
  EXPECT_FALSE(find("country-table")->isVisible());
}

// The window as a person sees it with the period menu open: the window and, over it, the menu's
// own window where it opened.
QImage withPeriodMenu(QWidget& root) {
  auto* period = root.findChild<PeriodMenu*>(QStringLiteral("period-menu"));
  EXPECT_NE(period, nullptr);
  if (!period) return renderWidget(root);
  QTest::qWait(ListAnimations::kMoveMs + 100);  // rows that moved in a re-sort reach their places
  period->open();
  drainEvents();
  PopupMenu* menu = period->openMenu();
  QImage image = renderWidget(root);
  if (menu) {
    QPainter painter(&image);
    painter.drawImage(root.mapFromGlobal(menu->pos()), menu->grab().toImage());
    painter.end();
    menu->close();
  }
  drainEvents();
  return image;
}

// Pictures of the whole window with an hour of traffic, under build/screenshots/: as it opens, and
// with an application of a long name selected, the legend in bytes and the period menu open, at
// the default size and at the smallest.
TEST_F(MainWindowTest, PicturesInBothThemes) {
  if (!std::filesystem::exists(kCountriesFile)) GTEST_SKIP() << "no countries.bin in this build";
  for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
    const bool dark = theme == ThemeMode::dark;
    const QString name = dark ? "dark" : "light";
    SCOPED_TRACE(name.toStdString());
    if (window) {
      root.reset();
      window = nullptr;
      drainEvents();
      // A fresh history: the second picture shows the same hour.
      for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(platform->paths().historyFile() + end);
      now = kStart;
      auto source = std::make_unique<FakeFlowSource>();
      source_ = source.get();
      platform->sources.push_back(std::move(source));
    }
    open(QSize(1440, 900), theme);
    playHour();
    map::OstrelMap* map = window->body()->mapPane()->mapWidget();
    ASSERT_TRUE(processEventsUntil([&] { return map->countriesLoaded(); }, std::chrono::seconds(20)));
    window->state().selectApp(std::nullopt);
    window->rebuild();
    const QImage image = renderWidget(*root);
    saveScreenshot(image, "window-" + name);
    // A probe of each band: the toolbar, the sidebar, the summary and the history strip.
    const OstrelTheme& colours = OstrelTheme::forDark(dark);
    EXPECT_TRUE(sameColour(image.pixelColor(700, 2), colours.surfaceAlt));
    EXPECT_TRUE(sameColour(image.pixelColor(700, 51), colours.border));
    EXPECT_TRUE(sameColour(image.pixelColor(479, 300), colours.border)) << "the sidebar's edge";

    window->state().selectApp("signal-desktop");
    window->rebuild();
    click(find("summary-unit-bytes"));
    drainEvents();
    saveScreenshot(withPeriodMenu(*root), "window-selected-" + name);
    // The smallest window the host allows.
    root->resize(1100, 700);
    drainEvents();
    saveScreenshot(withPeriodMenu(*root), "window-smallest-" + name);
    EXPECT_EQ(find("history-strip")->height(), 104);
  }
}

// In the smallest window the selection banner keeps clear of the map's caption and its zoom
// buttons, 8 px at least; at the default size it stays centred at the top.
TEST_F(MainWindowTest, TheSelectionBannerKeepsClearOfTheMapsCaptionAndButtons) {
  open(QSize(1100, 700));
  playHour();
  window->state().selectApp("signal-desktop");
  window->rebuild();
  drainEvents();
  QWidget* pane = find("map-pane");
  QWidget* banner = find("selection-banner");
  ASSERT_TRUE(banner->isVisible());
  const QRect placed(banner->mapTo(pane, QPoint()), banner->size());
  for (const char* name : {"map-caption", "map-zoom-buttons"}) {
    QWidget* overlay = find(name);
    ASSERT_TRUE(overlay->isVisible()) << name;
    const QRect other(overlay->mapTo(pane, QPoint()), overlay->size());
    EXPECT_FALSE(placed.intersects(other.adjusted(-8, -8, 8, 8))) << name;
  }
  EXPECT_GE(placed.left(), 0);
  EXPECT_LE(placed.right(), pane->width());
  EXPECT_GT(placed.top(), MapPane::kBannerTop) << "too narrow between them: under both";

  // At the default size it fits between them, at its place near the top.
  root->resize(1440, 900);
  drainEvents();
  EXPECT_EQ(banner->y(), MapPane::kBannerTop);
  EXPECT_NEAR(banner->x() + banner->width() / 2.0, pane->width() / 2.0, 1.0) << "centred";
}

// The dropdown's sentence and split bar tell where today's sent data went, whatever period or day
// the window shows: all of it to a US-based operator, also with the whole history on screen (which
// went mostly to the home region), a day that went only there, or a day without any of it.
TEST_F(MainWindowTest, TheDropdownTellsOfTodayWhateverTheWindowShows) {
  open();
  const std::vector<int64_t> days = playThreeDays();
  const QColor us = OstrelTheme::forDark(false).usOperators;
  struct Case {
    const char* name;
    std::optional<HistoryRange> range;
  };
  const Case cases[] = {
      {"Show All", std::nullopt},
      {"two days ago, mostly to the home region", HistoryRange{days[0], days[1]}},
      {"yesterday, nothing today's", HistoryRange{days[1], days[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->state().pickRange(c.range);
    now += 1'000;
    sample({flow("wget", 41, "192.0.2.10", 10'000, 1'000)});
    drainEvents();
    const nlohmann::ordered_json& payload = platform->meter->pushes.back();
    EXPECT_EQ(payload["sentence"], "Today, 100.00% of what you sent went to US-based operators.");
    ASSERT_EQ(payload["split"].size(), 1u);
    EXPECT_EQ(payload["split"][0]["fraction"], 1.0);
    EXPECT_EQ(payload["split"][0]["argb"], us.rgba());
  }
}

// A selected application that the picked day does not hold is not shown, and the history strip
// then counts every application as the list, the summary and the totals do: the picked day's bar
// holds what the totals say was sent that day.
TEST_F(MainWindowTest, ASelectionThePickedDayHidesIsHiddenOnTheStripToo) {
  open();
  const std::vector<int64_t> days = playThreeDays();
  window->state().selectApp("curl");
  drainEvents();
  const auto strip = [this] { return window->historyStrip()->inputs(); };
  ASSERT_EQ(strip().selectionLabel, "curl");
  EXPECT_EQ(strip().days[strip().days.size() - 3].bytesOut, 450'000) << "curl's two days ago";
  EXPECT_EQ(strip().days[strip().days.size() - 2].bytesOut, 0) << "curl sent nothing yesterday";

  window->state().pickRange(HistoryRange{days[1], days[2]});
  drainEvents();
  EXPECT_FALSE(find("selection-banner")->isVisible());
  EXPECT_EQ(strip().selectionLabel, std::nullopt);
  EXPECT_EQ(strip().sentTotal, 100'000) << "wget's yesterday";
  EXPECT_EQ(strip().days[strip().days.size() - 2].bytesOut, strip().sentTotal) << "the picked day's bar";
  EXPECT_EQ(strip().days[strip().days.size() - 3].bytesOut, 500'000) << "every application two days ago";

  // A day that holds it shows it again, on the strip too.
  window->state().pickRange(HistoryRange{days[0], days[1]});
  drainEvents();
  EXPECT_TRUE(find("selection-banner")->isVisible());
  EXPECT_EQ(strip().sentTotal, 450'000);
  EXPECT_EQ(strip().days[strip().days.size() - 3].bytesOut, 450'000);
}

// Nothing over the map covers anything else, in either view, at the sizes the window allows and
// with the list at its narrowest and widest: the legend, the view's caption, the zoom buttons and
// the pane's buttons ("Export" and the table switch) stay 8 px apart inside the pane.
TEST_F(MainWindowTest, NothingOverTheMapCoversAnythingElse) {
  if (!std::filesystem::exists(kCountriesFile)) GTEST_SKIP() << "no countries.bin in this build";
  open(QSize(1100, 700));
  playHour();
  ASSERT_TRUE(processEventsUntil([&] { return window->body()->mapPane()->mapWidget()->countriesLoaded(); },
                                 std::chrono::seconds(20)));
  QWidget* pane = find("map-pane");
  const auto placed = [&](const char* name) {
    QWidget* widget = find(name);
    EXPECT_TRUE(widget->isVisible()) << name;
    return QRect(widget->mapTo(pane, QPoint()), widget->size());
  };
  for (const QSize size : {QSize(1100, 700), QSize(1100, 900), QSize(1440, 700), QSize(1440, 900)}) {
    for (const double sidebar : {336.0, 600.0}) {
      for (const char* view : {"view-location", "view-jurisdiction"}) {
        SCOPED_TRACE(
            QString("%1x%2, list %3, %4").arg(size.width()).arg(size.height()).arg(sidebar).arg(view).toStdString());
        settings->update(settings->settings().copyWith({.sidebarWidth = sidebar}));
        root->resize(size);
        click(find(view));
        drainEvents();
        const std::pair<const char*, QRect> overlays[] = {
            {"map-legend", placed("map-legend")},       {"map-caption", placed("map-caption")},
            {"map-zoom-buttons", placed("map-zoom-buttons")}, {"map-pane-buttons", placed("map-pane-buttons")}};
        for (size_t i = 0; i < std::size(overlays); ++i) {
          EXPECT_TRUE(pane->rect().contains(overlays[i].second)) << overlays[i].first;
          for (size_t j = i + 1; j < std::size(overlays); ++j) {
            const QRect clear = overlays[j].second.adjusted(-8, -8, 8, 8);
            EXPECT_FALSE(overlays[i].second.intersects(clear)) << overlays[i].first << " and " << overlays[j].first;
          }
        }
      }
    }
  }
}

// The keyboard goes through the window's controls in the order they are laid out, and each shows
// that it has the focus with a ring in the selection accent; Return and Space press what has it.
TEST_F(MainWindowTest, TabGoesThroughTheControlsInTheirOrderAndShowsWhereItIs) {
  if (!std::filesystem::exists(kCountriesFile)) GTEST_SKIP() << "no countries.bin in this build";
  open();
  playHour();
  ASSERT_TRUE(processEventsUntil([&] { return window->body()->mapPane()->mapWidget()->countriesLoaded(); },
                                 std::chrono::seconds(20)));
  window->setFocus();
  drainEvents();
  auto* ring = child<FocusRing>(*root, "focus-ring");
  ASSERT_NE(ring, nullptr);
  std::vector<std::string> order;
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    drainEvents();
    QWidget* stop = QApplication::focusWidget();
    ASSERT_NE(stop, nullptr);
    const std::string name = stop->objectName().toStdString();
    if (!order.empty() && name == order.front()) break;
    order.push_back(name);
    SCOPED_TRACE(name);
    if (name == "search-input") {
      EXPECT_EQ(ring->target(), nullptr) << "the search field marks the focus itself";
      continue;
    }
    ASSERT_EQ(ring->target(), stop);
    // The ring's top edge in the accent, half-way along, in the picture of the window.
    const QImage image = renderWidget(*root);
    const QRect around(ring->mapTo(root.get(), QPoint()), ring->size());
    const QColor accent = OstrelTheme::forDark(false).selectionAccent;
    bool seen = false;
    for (int y = around.top(); y < around.top() + 5 && !seen; ++y) {
      seen = sameColour(image.pixelColor(around.center().x(), y), accent, 40);
    }
    EXPECT_TRUE(seen);
  }
  // Title bar, search, list, map, summary; the strip's "Live" is no stop while it is live.
  EXPECT_EQ(order, (std::vector<std::string>{"help-button", "view-location", "view-jurisdiction", "search-input",
                                             "filter-button", "settings-button", "period-menu", "app-list-rows",
                                             "map-zoom-in", "map-zoom-out", "map-table-export", "map-table-toggle",
                                             "summary-unit-percent", "summary-unit-bytes"}));

  // Return or Space presses what has the focus.
  struct Press {
    const char* name;
    Qt::Key key;
    std::function<bool()> done;
  };
  const Press presses[] = {
      {"view-jurisdiction", Qt::Key_Return, [&] { return window->state().listView() == map::MapView::jurisdiction; }},
      {"view-location", Qt::Key_Space, [&] { return window->state().listView() == map::MapView::location; }},
      {"summary-unit-bytes", Qt::Key_Return,
       [&] { return child<QAbstractButton>(*root, "summary-unit-bytes")->isChecked(); }},
      {"map-table-toggle", Qt::Key_Return, [&] { return window->state().showTable(); }},
      {"app-list-rows", Qt::Key_Return, [&] { return window->state().selectedApp().has_value(); }},
  };
  for (const Press& press : presses) {
    SCOPED_TRACE(press.name);
    // The map takes no new view while it flips to another.
    ASSERT_TRUE(processEventsUntil([&] { return window->state().map().toView() == window->state().map().view(); }));
    QWidget* stop = find(press.name);
    stop->setFocus(Qt::TabFocusReason);
    QTest::keyClick(stop, press.key);
    EXPECT_TRUE(processEventsUntil(press.done));
  }
}

}  // namespace
}  // namespace oq::test
