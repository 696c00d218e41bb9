/*
 * Builds the window's widgets around a MainWindowState it owns, connects their signals to the
 * state's handlers, and recomputes every pane's inputs from the state. State changes, settings
 * changes, resizes and the desktop's animation setting all go through scheduleRebuild, which folds
 * them into one rebuild at the next turn of the event loop. rebuild refreshes facts_ and inputs_,
 * which the map-tap and table-export handlers read afterwards. The window also orders Tab by
 * section and layout, and follows the nearest ThemeScope ancestor for the map's and menus'
 * colours.
 */
#include "main/main_window.h"

#include <algorithm>
#include <vector>

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "main/map_pane.h"
#include "main/settings_dialog.h"
#include "main/window_body.h"
#include "main/window_strips.h"
#include "model/tables/map_data_builder.h"
#include "platform/ostrel_platform.h"
#include "settings/settings_store.h"
#include "ui/app_list.h"
#include "ui/filter_menu.h"
#include "ui/focus_ring.h"
#include "ui/history_strip.h"
#include "ui/search_field.h"
#include "ui/sidebar_handle.h"
#include "ui/summary_pane.h"
#include "ui/theme_scope.h"
#include "ui/title_bar.h"
#include "ui/title_quillan.h"
#include "ui/toolbar.h"
#include "ui/view_switch.h"
#include "view/map_controller.h"
#include "window/main_window_state.h"

namespace oq {

MainWindow::MainWindow(SettingsStore& settings, WindowDeps deps, QWidget* parent, const QString& countriesPath,
                       TimerSource* timers)
    : QWidget(parent), state_(std::make_unique<MainWindowState>(settings, std::move(deps))) {
  setObjectName(QStringLiteral("main-window"));
  setAutoFillBackground(false);
  // The window holds the keyboard when no control does (its shortcuts work), but Tab passes it by.
  setFocusPolicy(Qt::ClickFocus);

  OstrelPlatform& platform = state_->platform();
  // With no timers given, the mascot runs on TimerSource::events(); it is made without a parent
  // and handed to the toolbar.
  auto* mascot = new TitleQuillan(nullptr, timers ? *timers : TimerSource::events());
  toolbar_ = new Toolbar(platform.appWindow(), mascot, this);
  strips_ = new WindowStrips(this);
  body_ = new WindowBody(state_->map(), countriesPath, this);
  history_ = new HistoryStrip(this);
  history_->setObjectName(QStringLiteral("history-strip"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar_);
  column->addWidget(strips_);
  // Stretch factor 1: the body takes whatever height the toolbar, the strips and the history strip
  // leave.
  column->addWidget(body_, 1);
  column->addWidget(history_);

  // Parented to the window, so Qt deletes it with the window; no pointer to it is kept.
  new FocusRing(this);
  settings_ = std::make_unique<SettingsDialog>(*state_, this);
  wireToolbar();
  wireBody();
  // Both the state's and the settings' changes only schedule, so a burst of changes costs one
  // rebuild.
  connect(state_.get(), &MainWindowState::changed, this, &MainWindow::scheduleRebuild);
  connect(state_.get(), &MainWindowState::settingsRequested, this, [this] { settings_->open(); });
  connect(&settings, &SettingsStore::changed, this, &MainWindow::scheduleRebuild);
  if (DesktopAppearance* appearance = platform.desktopAppearance()) {
    appearance->watchAnimations([this](bool) { scheduleRebuild(); }, this);
  }
  // Runs at once so inputs_ is filled before any handler dereferences its shared rows, such as a
  // map tap reading onScreen.
  rebuild();
}

MainWindow::~MainWindow() {
  // The dialog was built on *state_, so it goes before the state is disposed.
  settings_.reset();
  // The panes go first (the map holds the state's controller); then the state saves and lets go of
  // everything.
  delete body_;
  body_ = nullptr;
  state_->dispose();
}

void MainWindow::start() {
  state_->start();
  // Deferred, so whatever start changes is shown in one rebuild.
  scheduleRebuild();
}

void MainWindow::wireToolbar() {
  // The lambdas below hold the state by reference; each connection has this window as its context,
  // so they end with the window.
  MainWindowState& state = *state_;
  SearchField* search = toolbar_->search();
  search->installFocusShortcut(this);
  connect(search, &SearchField::textChanged, this, [&state](const QString& text) { state.setSearch(text.toStdString()); });
  connect(search, &SearchField::clearRequested, this, [this, search, &state] {
    search->clear();
    state.clearSearch();
    // Gives the keyboard back to the window, where its shortcuts work.
    setFocus(Qt::OtherFocusReason);
  });
  connect(toolbar_->filterMenu(), &FilterMenu::changed, this,
          [&state](const TrafficFilter& filter) { state.setFilter(filter); });
  toolbar_->settingsButton()->setOnPressed([&state] { state.openSettings(); });
  connect(toolbar_->viewSwitch(), &ViewSwitch::flipRequested, this,
          [&state](map::MapView view) { state.map().flip(view); });
}

void MainWindow::wireBody() {
  MainWindowState& state = *state_;
  AppList* list = body_->appList();
  connect(list, &AppList::orderChanged, this, [&state](const ListOrder& order) { state.setOrder(order); });
  connect(list, &AppList::appSelected, this,
          [&state](const std::optional<std::string>& key) { state.selectApp(key); });
  connect(list, &AppList::operatorSelected, this,
          [&state](const std::string& app, const std::string& label) { state.selectOperator(app, label); });
  connect(list, &AppList::periodChosen, this, [&state](Period period) { state.choosePeriod(period); });
  connect(list, &AppList::exportRequested, this, [&state] { state.exportPeriod(); });
  connect(list, &AppList::processAction, this,
          [&state](const AppTraffic& app, ProcessAction action) { state.onProcessAction(app, action); });
  // A signal-to-signal connection: the list's request fires the search field's clearRequested,
  // which runs the handler above: clear the field, clear the search, focus the window.
  connect(list, &AppList::clearSearchRequested, toolbar_->search(), &SearchField::clearRequested);
  connect(list, &AppList::showEverythingRequested, this, [&state] { state.showEverything(); });

  MapPane* pane = body_->mapPane();
  connect(pane, &MapPane::hovered, this, [&state](const std::optional<std::string>& key) { state.setHoverKey(key); });
  connect(pane, &MapPane::tapped, this, [this, &state](const std::string& key) {
    // Picks the busiest app in the tapped country from the on-screen rows of the last rebuild,
    // under the current map view.
    state.selectFromMap(key, busiestAppAt(key, *inputs_.onScreen, state.map().view()));
  });
  connect(pane, &MapPane::sortTapped, this, [&state](CountryColumn column) { state.tapTableColumn(column); });
  connect(pane, &MapPane::toggleTable, this, [&state] { state.toggleTable(); });
  connect(pane, &MapPane::exportTable, this, [this, &state] {
    // The table as it would show now, whether or not it is on screen.
    state.exportCountries(tableRows(facts_, inputs_));
  });
  connect(pane, &MapPane::selectionCleared, this, [&state] { state.clearSelection(); });

  SidebarHandle* handle = body_->handle();
  connect(handle, &SidebarHandle::dragStarted, this, [&state](double x) { state.startSidebarDrag(x); });
  connect(handle, &SidebarHandle::dragged, this, [&state](double x) { state.dragSidebar(x); });
  connect(handle, &SidebarHandle::dragEnded, this, [&state] { state.endSidebarDrag(); });

  connect(history_, &HistoryStrip::rangeChosen, this,
          [&state](const std::optional<HistoryRange>& range) { state.pickRange(range); });
}

int MainWindow::historyHeightFor(int windowHeight) {
  // For example, a height of 900 or more gives 164, 760 to 899 gives 130, and anything lower, such
  // as 759, gives 104.
  if (windowHeight >= 900) return 164;
  if (windowHeight >= 760) return 130;
  return 104;
}

bool MainWindow::reduceMotion() const {
  const DesktopAppearance* appearance = state_->platform().desktopAppearance();
  // With no desktop appearance, animations count as on, so the map-motion setting alone decides
  // through reducesMotion.
  return reducesMotion(state_->settings().mapMotion, appearance ? appearance->animationsEnabled() : true);
}

void MainWindow::scheduleRebuild() {
  // Only the first call before the timer fires queues a rebuild; later ones return here.
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // A direct rebuild() in the meantime clears the flag, so the queued one does nothing; with
    // this window as its context, the timer does not fire after the window is gone.
    if (rebuildPending_) rebuild();
  });
}

void MainWindow::rebuild() {
  // Cleared first, so a change raised while rebuilding schedules one more rebuild rather than
  // being lost.
  rebuildPending_ = false;
  MainWindowState& state = *state_;
  const Settings& settings = state.settings();
  const OstrelTheme& theme = OstrelTheme::of(this);
  state.setMenuTheme(theme);
  state.setWindowWidth(width());

  // facts_ is a snapshot of the state; inputs_ is derived from it once here, and every pane below
  // reads the same inputs_.
  WindowFacts& facts = facts_;
  facts.rows = state.sharedRows();
  facts.live = state.sharedLive();
  facts.search = state.search();
  facts.filter = state.filter();
  facts.view = state.listView();
  facts.selectedApp = state.selectedApp();
  facts.selectedOperator = state.selectedOperator();
  facts.homeCountry = state.homeCountry();
  facts.vpnCountry = state.vpnCountry();
  facts.countries = state.countries();
  facts.tableSort = state.tableSort();
  inputs_ = windowInputs(facts);
  const double sidebar = state.sidebarWidth();

  // Toolbar.
  toolbar_->setInset(sidebar);
  toolbar_->title()->setFullScreen(state.fullScreen());
  toolbar_->viewSwitch()->setCurrent(state.map().toView());
  toolbar_->search()->setText(QString::fromStdString(state.search()));
  toolbar_->filterMenu()->setFilter(state.filter());
  toolbar_->filterMenu()->setView(state.listView());

  rebuildStrips();

  // Body.
  body_->setSidebarWidth(sidebar);
  AppListInputs list;
  list.apps = inputs_.onScreen;
  list.order = state.order();
  list.now = state.feedClock();
  // RowShows::bars turns numbers off, RowShows::numbers turns bars off, and any other value allows
  // both.
  list.numbersAllowed = settings.rowShows != RowShows::bars;
  list.barsAllowed = settings.rowShows != RowShows::numbers;
  list.resortKey = ResortKey{state.range(), settings.showLocal};
  list.selectedApp = state.selectedApp();
  list.selectedOperator = state.selectedOperator();
  list.view = state.listView();
  list.period = state.period();
  list.heldMs = state.heldMs();
  list.blocked = state.blockedShown();
  // Counts every row the state holds, not only the rows on screen.
  list.total = static_cast<int>(state.rows().size());
  list.search = state.search();
  // Filtered means any difference from a default TrafficFilter.
  list.filtered = state.filter() != TrafficFilter{};
  body_->appList()->setInputs(std::move(list));

  MapPaneInputs pane;
  pane.showTable = state.showTable();
  pane.mapData = inputs_.mapData;
  pane.reduceMotion = reduceMotion();
  pane.hoverLabel = hoverLabel(state.hoverKey());
  // Table rows are worked out only while the table shows; otherwise the pane keeps the empty
  // vector MapPaneInputs starts with.
  if (pane.showTable) pane.tableRows = std::make_shared<const std::vector<CountryRow>>(tableRows(facts, inputs_));
  pane.view = state.listView();
  pane.tableSort = state.tableSort();
  pane.selectionLabel = inputs_.selectionLabel;
  body_->mapPane()->setInputs(std::move(pane));
  body_->summary()->setInputs(*inputs_.selectionRows, *inputs_.selectionLive, state.period(), inputs_.selectionLabel);

  // History strip.
  const int historyHeight = historyHeightFor(height());
  history_->setFixedHeight(historyHeight);
  HistoryStripInputs strip;
  strip.days = state.daily();
  strip.period = state.period();
  strip.search = state.search();
  strip.filter = state.filter();
  strip.range = state.range();
  strip.height = historyHeight;
  strip.selectionLabel = inputs_.selectionLabel;
  strip.periodFromMs = state.periodFromMs();
  // The selection's bytes out are shown as sent and its bytes in as received.
  strip.sentTotal = inputs_.selectionTotals.out;
  strip.receivedTotal = inputs_.selectionTotals.in;
  strip.sidebarWidth = sidebar;
  history_->setInputs(std::move(strip));

  settings_->refresh();
}

void MainWindow::rebuildStrips() {
  MainWindowState& state = *state_;
  std::vector<StripSpec> strips;
  // Strips are listed in this order: the ending, the update, the notice, each file warning, then
  // the error.
  if (const std::optional<Ending>& ending = state.ending()) {
    const bool kill = ending->action == ProcessAction::kill;
    strips.push_back({QStringLiteral("strip-ending"), true, QString::fromStdString(state.endingText().value_or("")),
                      StripAction{kill ? QStringLiteral("Kill") : QStringLiteral("Quit"),
                                  [&state, app = ending->app, action = ending->action] { state.endProcess(app, action); }},
                      QString(), [&state] { state.dismissEnding(); }});
  }
  if (state.update()) {
    strips.push_back({QStringLiteral("strip-update"), false, QString::fromStdString(state.updateText().value_or("")),
                      StripAction{QStringLiteral("Download"), [&state] { state.download(); }},
                      QStringLiteral("new_releases"), [&state] { state.dismissUpdate(); }});
  }
  if (const std::optional<std::string>& notice = state.notice()) {
    strips.push_back({QStringLiteral("strip-notice"), false, QString::fromStdString(*notice), std::nullopt,
                      QStringLiteral("info_outline"), [&state] { state.dismissNotice(); }});
  }
  for (const FileWarning& warning : state.warnings()) {
    // The warning's key serves both as the strip's name and as the key passed when it is
    // dismissed.
    strips.push_back({QString::fromStdString(warning.key), true, QString::fromStdString(warning.text), std::nullopt,
                      QString(), [&state, key = warning.key] { state.dismissWarning(key); }});
  }
  if (const std::optional<std::string>& error = state.error()) {
    // This strip gets an empty dismiss action.
    strips.push_back({QStringLiteral("strip-error"), true, QString::fromStdString(*error), std::nullopt, QString(), {}});
  }
  strips_->setStrips(std::move(strips));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The state learns the new width now; the panes catch up at the next turn of the loop.
  state_->setWindowWidth(width());
  scheduleRebuild();
}

bool MainWindow::event(QEvent* event) {
  // A new parent can mean a different themed ancestor, so the theme is looked up again on
  // reparenting and on showing.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) followTheme();
  // The window takes the keyboard when it opens, unless something in it already has it.
  if (event->type() == QEvent::Show && !window()->focusWidget()) setFocus(Qt::OtherFocusReason);
  return QWidget::event(event);
}

std::vector<QWidget*> MainWindow::tabStops() const {
  // Indexes into this array are the section numbers; a widget outside every section gets index 6
  // and sorts last.
  const QWidget* const sections[] = {toolbar_, strips_, body_->sidebar(), body_->mapPane(), body_->summary(), history_};
  const auto sectionOf = [&sections](const QWidget* widget) {
    for (size_t i = 0; i < std::size(sections); ++i) {
      if (sections[i]->isAncestorOf(widget)) return static_cast<int>(i);
    }
    return static_cast<int>(std::size(sections));
  };
  struct Stop {
    QWidget* widget;
    int section;
    QRect at;  // in the window
  };
  std::vector<Stop> stops;
  for (QWidget* widget : findChildren<QWidget*>()) {
    // Skipped: widgets Tab does not stop at, disabled or hidden ones, ones that pass focus to a
    // proxy, and ones in another top-level window.
    if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() || !widget->isVisibleTo(this) ||
        widget->focusProxy() || widget->window() != window()) {
      continue;
    }
    stops.push_back({widget, sectionOf(widget), QRect(widget->mapTo(this, QPoint()), widget->size())});
  }
  // By section, then top to bottom in rows (controls whose heights overlap stand in one row, as
  // the whole toolbar does), each row left to right.
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
    return a.section != b.section ? a.section < b.section : a.at.top() < b.at.top();
  });
  // Rows grow while the next stop starts above the row's lowest bottom. For example, A spans 0–20,
  // B starts at 15 and reaches 40, and C starts at 35: all three join one row, because the bottom
  // moved to 40. A stop starting at 41 begins the next row.
  for (size_t first = 0; first < stops.size();) {
    size_t end = first + 1;
    int bottom = stops[first].at.bottom();
    while (end < stops.size() && stops[end].section == stops[first].section &&
           (stops[first].section == 0 || stops[end].at.top() <= bottom)) {
      bottom = std::max(bottom, stops[end].at.bottom());
      ++end;
    }
    const auto row = stops.begin() + static_cast<std::ptrdiff_t>(first);
    std::stable_sort(row, row + static_cast<std::ptrdiff_t>(end - first),
                     [](const Stop& a, const Stop& b) { return a.at.left() < b.at.left(); });
    first = end;
  }
  std::vector<QWidget*> widgets;
  widgets.reserve(stops.size());
  for (const Stop& stop : stops) widgets.push_back(stop.widget);
  return widgets;
}

bool MainWindow::focusNextPrevChild(bool next) {
  const std::vector<QWidget*> stops = tabStops();
  // Returning false tells Qt no stop was found.
  if (stops.empty()) return false;
  QWidget* now = window()->focusWidget();
  const auto at = std::find(stops.begin(), stops.end(), now);
  size_t to = 0;
  if (at == stops.end()) {
    // If focus is on none of the stops, Tab goes to the first one and Shift+Tab to the last.
    to = next ? 0 : stops.size() - 1;
  } else {
    const size_t from = static_cast<size_t>(at - stops.begin());
    // Wraps around: with 5 stops, Shift+Tab from index 0 gives (0 + 5 - 1) % 5 = 4, and Tab from 4
    // gives 0.
    to = next ? (from + 1) % stops.size() : (from + stops.size() - 1) % stops.size();
  }
  stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void MainWindow::followTheme() {
  // The nearest themed ancestor; its fades reach the map and the menu bar's colours.
  ThemeScope* scope = nullptr;
  for (QWidget* up = parentWidget(); up && !scope; up = up->parentWidget()) scope = qobject_cast<ThemeScope*>(up);
  // The same scope means the connection is already in place; themeScope_ is a QPointer, so a
  // deleted scope reads as null here.
  if (scope == themeScope_) return;
  disconnect(themeConnection_);
  themeScope_ = scope;
  if (scope) {
    themeConnection_ = connect(scope, &ThemeScope::themeChanged, this, [this] { applyTheme(OstrelTheme::of(this)); });
  }
  // Applied at once as well, so a new scope, or none, takes effect without waiting for a
  // themeChanged signal.
  applyTheme(OstrelTheme::of(this));
}

void MainWindow::applyTheme(const OstrelTheme& theme) {
  body_->mapPane()->setMapTheme(theme.map);
  state_->setMenuTheme(theme);
}

}  // namespace oq
