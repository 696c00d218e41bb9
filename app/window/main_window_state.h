#pragma once
// The main window's state: App's controller. It owns the traffic history and its store, the live
// feed, the memory of new senders, the filter control, the question listener, the menu-bar meter,
// the map controller and the save timer, and holds every view choice of the window (period,
// search, filter, selection, sidebar, messages). The window's layout reads it, calls its handlers,
// and redraws on changed(); the state never draws.
//
// Everything runs on App's one event loop. The clock, the save timer, the platform and the
// channels come in through WindowDeps, so the whole state machine runs on canned samples.
//
// Life: construct, then start() once (the start-up order below); destruction (or dispose()) saves
// the history before the live feed stops. Work that finishes after disposal changes nothing.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <QObject>

#include "filter/filter_status.h"
#include "filter/question_rules.h"
#include "geometry/grouping.h"
#include "history/traffic_history.h"
#include "history/wall_clock.h"
#include "live/new_senders.h"
#include "model/process_ending.h"
#include "model/tables/country_rows.h"
#include "model/tables/traffic_filter.h"
#include "settings/settings_store.h"
#include "ui/list_columns.h"
#include "ui/list_texts.h"
#include "ui/ostrel_theme.h"
#include "update/update_check.h"
#include "window/storage_texts.h"
#include "window/window_deps.h"

namespace oq {

class FilterControl;
class FilterQuestions;
class HistoryStore;
class LiveFeed;
class ProcessControl;
class StatusMeter;

namespace map {
class MapController;
}

// A quit or kill question on screen: the row whose menu was opened, the action, and the plan
// made when it was asked (its texts come from it).
struct Ending {
  AppTraffic app;
  ProcessAction action = ProcessAction::quit;
  EndPlan plan;
};

// A file the program keeps or reads that failed it (the settings, the history, the IP database):
// what failed, the file and what to do. Each shows in its own strip, under its key, until dismissed.
struct FileWarning {
  std::string key;  // the strip's object name
  std::string text;
};

using Rows = std::vector<AppTraffic>;
using SharedRows = std::shared_ptr<const Rows>;

class MainWindowState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSaveInterval{60'000};
  static constexpr const char* kNoDatabase =
      "ipinfo_lite.mmdb not found: the IP database this build makes is missing from share/ostrelquillan. Run "
      "scripts/setup.sh and build again, or put an IPinfo Lite file in the data folder (tools/data/fetch_ipinfo.sh "
      "with your IPINFO_TOKEN).";
  static constexpr const char* kNotReading = "not reading \u2014 see the message in the window";
  // The keys of the files' warnings.
  static constexpr const char* kSettingsStrip = "strip-settings-file";
  static constexpr const char* kHistoryStrip = "strip-history";
  static constexpr const char* kDatabaseStrip = "strip-ip-database";
  static constexpr const char* kExportStem = "ostrel-quillan";
  static constexpr const char* kCountriesExportStem = "ostrel-quillan-countries";

  // Construction only: the home country, the map controller, the history, an empty memory of
  // senders, the menu-bar meter (its "openSettings" works from now on). Nothing is started.
  explicit MainWindowState(SettingsStore& settings, WindowDeps deps = {}, QObject* parent = nullptr);
  ~MainWindowState() override;

  // Start-up, in this order: the country outlines (on the next turn of the event loop), the map
  // listener, the window channel and the full-screen question, the settings listener, the
  // history (retention, load, first refresh), the 60-second save timer, the exit request, the
  // filter control (state query, rules push), the question listener, and the live feed.
  void start();
  // Saves, stops and lets go of everything, in the order that keeps the history: the timer, a
  // last save, the exit listener, filter and questions, the store, the meter, the feed, the map
  // and window listeners, the settings listener. Idempotent; the destructor calls it.
  void dispose();
  bool disposed() const { return disposed_; }

  // ---- What the window shows (read on every changed()) ----
  OstrelPlatform& platform() const { return platform_; }
  SettingsStore& settingsStore() const { return settings_; }
  const Settings& settings() const { return settings_.settings(); }
  const std::string& homeCountry() const { return homeCountry_; }
  const std::optional<std::string>& vpnCountry() const { return vpnCountry_; }
  bool probingVpn() const { return probingVpn_; }
  map::MapController& map() const { return *map_; }
  // The live feed once it runs; its clock is the list's "now".
  LiveFeed* feed() const { return feed_.get(); }
  std::optional<int64_t> feedClock() const;
  // The live-data error under the toolbar, until the next list or until the source reads again.
  const std::optional<std::string>& error() const { return error_; }
  bool starting() const { return starting_; }
  TrafficHistory& history() { return history_; }
  // The history rows of the period or range on screen (local traffic left out unless shown).
  const Rows& rows() const { return *rows_; }
  const SharedRows& sharedRows() const { return rows_; }
  // The latest live sample.
  const Rows& live() const { return *live_; }
  const SharedRows& sharedLive() const { return live_; }
  Period period() const { return period_; }
  const std::optional<HistoryRange>& range() const { return range_; }
  const ListOrder& order() const { return order_; }
  const std::optional<std::string>& selectedApp() const { return selectedApp_; }
  const std::optional<std::string>& selectedOperator() const { return selectedOperator_; }
  const std::optional<std::string>& hoverKey() const { return hoverKey_; }
  const std::string& search() const { return search_; }
  const TrafficFilter& filter() const { return filter_; }
  // The view the list, its bars and the history strip use: the map's target view.
  map::MapView listView() const { return listView_; }
  // The history strip's bars.
  const std::vector<HistoryDay>& daily() const { return daily_; }
  bool showTable() const { return showTable_; }
  const CountrySort& tableSort() const { return tableSort_; }
  // The country outlines, absent until loaded (or when they cannot be).
  const map::CountryData* countries() const { return countries_.get(); }
  bool fullScreen() const { return fullScreen_; }
  FilterControl* filterControl() const { return filterControl_.get(); }
  // The filter's state, absent without a filter control.
  std::optional<FilterStatus> filterStatus() const;
  const std::optional<Ending>& ending() const { return ending_; }
  // The strips: the quit or kill question's text, a newer release, an information notice.
  std::optional<std::string> endingText() const;
  const std::optional<update::NewerOut>& update() const { return update_; }
  std::optional<std::string> updateText() const;
  const std::optional<std::string>& notice() const { return notice_; }
  // The files' warnings on screen, in the order they came.
  const std::vector<FileWarning>& warnings() const { return warnings_; }
  // The history store's latest notice (the settings panel shows it).
  std::optional<std::string> historyNotice() const;
  // Whether what is recorded survives quitting.
  HistoryKept historyKept() const;
  HistoryStore* historyStore() const { return historyStore_.get(); }
  const NewSenders& newSenders() const { return newSenders_; }

  // ---- Derived ----
  int64_t nowMs() const;
  // Whether the history may delete what is older than the retention: the wall clock has kept pace
  // with the program's own clock long enough (see WallClockTrust).
  bool wallClockTrusted() const { return clockTrust_.trusted(); }
  bool blockNew() const { return settings().blockNewApps; }
  // Ask-new is on and the filter filters: the filter asks about new applications itself.
  bool asksNew() const;
  const std::set<std::string>& blockedForFilter() const { return settings().blockedApps; }
  // The blocked rows while the filter filters, else none.
  std::set<std::string> blockedShown() const;
  // The settings panel's Monitoring line.
  std::string monitoringSource() const;
  // From the oldest moment the history holds until now; absent while it holds nothing.
  std::optional<int64_t> heldMs() const;
  // The period's start, absent for Show All.
  std::optional<int64_t> periodFromMs() const;
  // The sidebar's width now: the width being dragged, else the setting; never above the limit.
  double sidebarWidth() const;
  double sidebarMax() const { return sidebarMax_; }
  bool draggingSidebar() const { return dragWidth_.has_value(); }

  // ---- The layout's handlers ----
  // The theme of every build; the menu-bar payload is sent only once one was given.
  void setMenuTheme(const OstrelTheme& theme);
  // The widest the sidebar may be, from the window's width at every layout.
  void setWindowWidth(double width);
  void startSidebarDrag(double globalX);
  void dragSidebar(double globalX);
  // Stores the width dragged to in the settings, once per drag.
  void endSidebarDrag();
  void setSearch(const std::string& text);
  void clearSearch();
  void setFilter(const TrafficFilter& filter);
  void showEverything();
  void setOrder(const ListOrder& order);
  void selectApp(const std::optional<std::string>& key);
  void selectOperator(const std::string& appKey, const std::string& label);
  // Clears the selected application and operator (the banner's clear).
  void clearSelection();
  void choosePeriod(Period period);
  // A span picked on the history strip, or none.
  void pickRange(const std::optional<HistoryRange>& range);
  // A tap on the map: `busiest` is the busiest on-screen application at the key (absent when
  // none). Selects it, or clears the selection when it already was the one selected.
  void selectFromMap(const std::string& key, const std::optional<std::string>& busiest);
  void setHoverKey(const std::optional<std::string>& key);
  void toggleTable();
  void tapTableColumn(CountryColumn column);
  // Dismissing a strip.
  void dismissEnding();
  void dismissUpdate();
  void dismissNotice();
  // A dismissed warning stays away until its file fails again in another way, or after recovering.
  void dismissWarning(const std::string& key);
  // The toolbar's Settings button and the host's "openSettings": asks for settingsRequested().
  void openSettings();

  // ---- The user's actions ----
  // The row menu of the application list.
  void onProcessAction(const AppTraffic& app, ProcessAction action);
  // The quit or kill question for a row.
  void askToEnd(const AppTraffic& app, ProcessAction action);
  // The question strip's action: ends the processes of the question's row with a fresh plan.
  void endProcess(const AppTraffic& app, ProcessAction action);
  void reveal(const AppTraffic& app);
  void copyDestinations(const AppTraffic& app);
  void exportOne(const AppTraffic& app);
  // The list's export of the period on screen (of the period, also while a range is picked).
  void exportPeriod();
  // The country table as the map pane would show it now, computed afresh by the layout.
  void exportCountries(const std::vector<CountryRow>& tableRows);
  void exportBeforeReset();
  void resetHistory();
  void resetKnown();
  void setBlocked(const std::string& row, bool blocked);
  void unblock(const std::string& row) { setBlocked(row, false); }
  void rememberAllowed(const std::string& row);
  // The update strip's "Download".
  void download();
  // The settings panel's filter buttons; nothing without a filter control.
  void installFilter();
  void enableFilter();
  void disableFilter();

  // ---- Host calls and listeners (public for the host's channels and for tests) ----
  // The host's Help command; `done` runs once the answer is in.
  void checkForUpdates(std::function<void()> done = {});
  // The exit request: saves the history, then allows the exit.
  void exitRequested(std::function<void()> allow = {});
  // Saves the history's changes (every 60 seconds, on the exit request and at disposal); changes
  // that could not be written go into the next save.
  void saveHistory();
  // A question of the filter; returns at once.
  void onAsk(const NewAppQuestion& question);
  // Sends the rule set to the filter, or holds it while a question is open.
  void pushRules();
  // One live sample.
  void ingest(const Rows& sample);
  size_t questionsWaiting() const { return askQueue_.size(); }
  bool asking() const { return asking_; }
  bool rulesHeld() const { return rulesHeld_; }
  const std::optional<bool>& pushedAskNew() const { return pushedAskNew_; }

 Q_SIGNALS:
  // Something the window shows changed; emitted once per live sample.
  void changed();
  // Show the settings dialog, or bring the one that is open forward: there is never a second.
  void settingsRequested();

 private:
  void notify();
  // The wall clock now, after a look at whether it can still be trusted; the history prunes by age
  // only while it can.
  int64_t checkedNowMs();
  // Shows the text under the key, or takes the key's warning away when there is none. True when
  // that changed what the window shows (it then announced the change).
  bool warn(const std::string& key, const std::optional<std::string>& text);
  void readHomeCountry();
  void loadCountries();
  void askFullScreen();
  void onFullScreen(bool value);
  void onSettings();
  void onMap();
  void loadHistory();
  // Puts what became of the history file in its strip (or takes the strip away); true when that
  // changed the window.
  bool showHistoryState();
  void startFeed();
  SharedRows keepLive(const Rows& sample);
  void refresh(const SharedRows& live);
  void refresh() { refresh(live_); }
  std::vector<HistoryDay> dailyBars(int64_t now) const;
  void announceNewSenders(const Rows& sample);
  void pushMenuBar(const Rows& sample);
  void probeVpn();
  void askOnLaunch();
  void updateFilterOnce();

  // Questions.
  void askNext();
  void decide(const NewAppQuestion& question, std::function<void()> done);
  void answerQuestion(const std::string& row, bool allow);

  // Actions.
  ProcessControl* processes() const;
  EndPlan planEnd(const AppTraffic& app) const;
  void saveRows(std::string text, const char* stem, std::string failure);

  SettingsStore& settings_;
  WindowDeps deps_;
  OstrelPlatform& platform_;

  std::string homeCountry_;
  std::optional<std::string> vpnCountry_;
  bool probingVpn_ = false;
  std::optional<double> dragWidth_;
  double dragStartWidth_ = 0.0;
  double dragStartX_ = 0.0;
  double sidebarMax_ = 600.0;
  std::unique_ptr<map::MapController> map_;
  std::unique_ptr<LiveFeed> feed_;
  std::optional<std::string> error_;
  TrafficHistory history_;
  WallClockTrust clockTrust_;
  Period period_ = Period::all;
  bool starting_ = true;
  SharedRows rows_;
  bool rowsShowLocal_ = false;  // whether rows_ holds local traffic
  SharedRows live_;
  std::array<std::shared_ptr<Rows>, 2> liveBuffers_;  // the storage live_ is copied into
  size_t nextLiveBuffer_ = 0;
  ListOrder order_;
  std::optional<std::string> selectedApp_;
  std::optional<std::string> selectedOperator_;
  std::optional<std::string> hoverKey_;
  std::string search_;
  TrafficFilter filter_;
  map::MapView listView_;
  std::optional<HistoryRange> range_;
  std::vector<HistoryDay> daily_;
  bool showTable_ = false;
  CountrySort tableSort_;
  std::shared_ptr<const map::CountryData> countries_;
  bool fullScreen_ = false;
  std::unique_ptr<FilterControl> filterControl_;
  std::optional<Ending> ending_;
  std::optional<std::string> notice_;
  std::vector<FileWarning> warnings_;
  std::map<std::string, std::string> dismissedWarnings_;  // the text last dismissed, by key
  std::optional<update::NewerOut> update_;
  std::unique_ptr<StatusMeter> menuBar_;
  std::optional<OstrelTheme> menuTheme_;
  std::unique_ptr<HistoryStore> historyStore_;
  std::string historyOpenFailure_;  // why the history file could not be opened for writing
  std::unique_ptr<QObject> saveTimer_;
  NewSenders newSenders_;
  std::unique_ptr<FilterQuestions> questions_;
  std::deque<NewAppQuestion> askQueue_;
  bool asking_ = false;
  bool draining_ = false;  // askNext is taking questions off the queue
  bool rulesHeld_ = false;
  std::optional<bool> pushedAskNew_;
  std::optional<std::set<std::string>> pushedBlocked_;  // the blocked rows of the last rules push

  QMetaObject::Connection askOnLaunchConnection_;
  QMetaObject::Connection updateOnceConnection_;
  bool started_ = false;
  bool disposed_ = false;
};

}  // namespace oq
