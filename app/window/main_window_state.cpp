// The main window's state: construction, start-up, the live loop, saving and disposal.
#include "window/main_window_state.h"

#include <QPointer>

#include "filter/filter_control.h"
#include "filter/filter_questions.h"
#include "geometry/country_data.h"
#include "history/history_store.h"
#include "live/live_feed.h"
#include "live/nettop_source.h"
#include "platform/ostrel_platform.h"
#include "platform/route_table.h"
#include "view/map_controller.h"
#include "window/storage_texts.h"

namespace oq {
namespace {

const SharedRows& noRows() {
  static const SharedRows empty = std::make_shared<const Rows>();
  return empty;
}

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

}  // namespace

MainWindowState::MainWindowState(SettingsStore& settings, WindowDeps deps, QObject* parent)
    : QObject(parent),
      settings_(settings),
      deps_(deps.withDefaults()),
      platform_(*deps_.platform),
      map_(std::make_unique<map::MapController>()),
      rows_(noRows()),
      live_(noRows()),
      listView_(map_->view()) {
  readHomeCountry();
  // Nothing is deleted by age before the wall clock has shown it keeps pace.
  history_.setPruning(false, 0);
  // Made with the window, so that the host's "openSettings" works before any traffic arrives.
  menuBar_ = platform_.statusMeter([this] { openSettings(); });
}

MainWindowState::~MainWindowState() { dispose(); }

void MainWindowState::notify() {
  if (!disposed_) Q_EMIT changed();
}

void MainWindowState::readHomeCountry() { homeCountry_ = deps_.homeCountry(); }

void MainWindowState::start() {
  if (started_ || disposed_) return;
  started_ = true;
  // 1. The country outlines, on their own.
  callLater(this, [this] { loadCountries(); });
  // 2. The map.
  connect(map_.get(), &map::MapController::changed, this, &MainWindowState::onMap);
  // 3. The window channel, then one question whether the window is in full screen.
  platform_.appWindow().listen([this](bool value) { onFullScreen(value); },
                               [this](std::function<void()> done) { checkForUpdates(std::move(done)); });
  askFullScreen();
  // 4. The settings.
  connect(&settings_, &SettingsStore::changed, this, &MainWindowState::onSettings);
  warn(kSettingsStrip, settings_.notice());
  // 5. The history.
  history_.setRetention(daysOf(settings().retention), checkedNowMs());
  loadHistory();
  refresh();
  // 6. The save timer.
  saveTimer_ = deps_.every(kSaveInterval, [this] { saveHistory(); });
  // 7. The exit request.
  platform_.lifecycle().listen([this](std::function<void()> allow) { exitRequested(std::move(allow)); });
  // 8. The filter.
  filterControl_ = std::make_unique<FilterControl>(*deps_.hub);
  connect(filterControl_.get(), &FilterControl::changed, this, &MainWindowState::notify);
  askOnLaunchConnection_ = connect(filterControl_.get(), &FilterControl::changed, this, &MainWindowState::askOnLaunch);
  updateOnceConnection_ =
      connect(filterControl_.get(), &FilterControl::changed, this, &MainWindowState::updateFilterOnce);
  filterControl_->refresh();
  pushRules();
  // 9. The questions.
  questions_ = std::make_unique<FilterQuestions>([this](const NewAppQuestion& question) { onAsk(question); },
                                                 *deps_.hub);
  questions_->start();
  // 10. The live feed.
  startFeed();
}

void MainWindowState::loadCountries() {
  try {
    countries_ = deps_.loadCountries();
  } catch (const std::exception& e) {
    deps_.console(std::string("the country outlines could not be read: ") + e.what());
    return;
  }
  notify();
}

void MainWindowState::askFullScreen() {
  platform_.appWindow().isFullScreen(
      [this](std::optional<bool> answer) {
        if (disposed_ || !answer || *answer == fullScreen_) return;
        fullScreen_ = *answer;
        notify();
      },
      [](const std::string&) {}, this);
}

void MainWindowState::onFullScreen(bool value) {
  if (disposed_) return;
  fullScreen_ = value;
  notify();
}

void MainWindowState::startFeed() {
  error_.reset();
  starting_ = true;
  notify();
  try {
    // The first database that can be read; one found before it that cannot is named, and passed by.
    std::optional<std::string> mmdb;
    std::optional<std::pair<std::string, std::string>> refused;
    for (const std::string& candidate : platform_.paths().mmdbCandidates()) {
      if (!LiveFeed::findMmdb({candidate})) continue;
      if (std::optional<std::string> why = LiveFeed::whyUnusable(candidate)) {
        if (!refused) refused.emplace(candidate, std::move(*why));
        continue;
      }
      mmdb = candidate;
      break;
    }
    warn(kDatabaseStrip, refused && mmdb ? std::optional(ipDatabaseRefused(refused->first, refused->second, *mmdb))
                                         : std::nullopt);
    if (!mmdb) {
      error_ = refused ? ipDatabaseUnusable(refused->first, refused->second) : kNoDatabase;
    } else {
      const std::string operators = deps_.operatorsText();
      feed_ = LiveFeed::start(*mmdb, operators, platform_.flowSource());
      connect(feed_.get(), &LiveFeed::traffic, this, [this](const Rows& sample) { ingest(sample); });
      connect(feed_.get(), &LiveFeed::error, this, [this](const QString& message) {
        error_ = message.toStdString();
        notify();
      });
      // Reading again clears the error at once, also while nothing moves and no list comes.
      connect(feed_.get(), &LiveFeed::resumed, this, [this] {
        if (!error_) return;
        error_.reset();
        notify();
      });
    }
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  starting_ = false;
  notify();
}

std::optional<int64_t> MainWindowState::feedClock() const {
  if (!feed_) return std::nullopt;
  return feed_->clock();
}

void MainWindowState::ingest(const Rows& sample) {
  if (disposed_) return;
  const int64_t now = checkedNowMs();
  history_.record(sample, now);
  announceNewSenders(sample);
  error_.reset();
  live_ = keepLive(sample);
  refresh(live_);
  readHomeCountry();
  notify();
  pushMenuBar(sample);
  probeVpn();
}

SharedRows MainWindowState::keepLive(const Rows& sample) {
  // A copy into a buffer that nobody else holds any more reuses its storage, which spares most of
  // the allocations of a large sample. A buffer someone still holds is never changed.
  live_.reset();
  for (std::shared_ptr<Rows>& buffer : liveBuffers_) {
    if (buffer && buffer.use_count() == 1) {
      *buffer = sample;
      return buffer;
    }
  }
  std::shared_ptr<Rows>& oldest = liveBuffers_[nextLiveBuffer_];
  nextLiveBuffer_ = (nextLiveBuffer_ + 1) % liveBuffers_.size();
  oldest = std::make_shared<Rows>(sample);
  return oldest;
}

void MainWindowState::refresh(const SharedRows& live) {
  const int64_t now = nowMs();
  Rows rows = range_ ? history_.queryRange(*range_, *live) : history_.query(period_, now, *live);
  rowsShowLocal_ = settings().showLocal;
  if (!rowsShowLocal_) rows = withoutLocal(std::move(rows));
  rows_ = std::make_shared<const Rows>(std::move(rows));
  daily_ = dailyBars(now);
}

std::vector<HistoryDay> MainWindowState::dailyBars(int64_t now) const {
  // The strip describes what the rest of the window shows: a selection that the rows on screen
  // (the period or day, the search and the filter) do not hold counts as none.
  const bool everyRow = isBlank(search_) && filter_ == TrafficFilter{};
  const SharedTraffic onScreen = everyRow ? rows_ : searchAndFilter(rows_, search_, filter_, listView_);
  if (selectedApp_ && selectionShows(*onScreen, *selectedApp_, selectedOperator_)) {
    return history_.daily(std::unordered_set<std::string>{*selectedApp_}, daysOf(settings().retention), now,
                          selectedOperator_, listView_);
  }
  std::optional<std::unordered_set<std::string>> apps;
  if (!everyRow) {
    apps.emplace();
    for (const AppTraffic& row : *onScreen) apps->insert(row.app.key);
  }
  return history_.daily(apps, daysOf(settings().retention), now, std::nullopt, listView_);
}

void MainWindowState::announceNewSenders(const Rows& sample) {
  if (asksNew()) return;
  for (const NewSender& sender : newSenders_.check(sample)) {
    const std::string& row = sender.app.key;
    if (historyStore_) {
      historyStore_->addSender(row);
      showHistoryState();
    }
    const NewSenderNotice notice = newSenderNotice(sender);
    platform_.notifications().show("new-sender-" + row, notice.title, notice.body);
  }
}

void MainWindowState::setMenuTheme(const OstrelTheme& theme) { menuTheme_ = theme; }

void MainWindowState::pushMenuBar(const Rows& sample) {
  if (!menuTheme_ || !menuBar_ || !deps_.menuBarPayload) return;
  const std::set<std::string> blocked = blockedShown();
  // The dropdown tells where today's data went, whichever period or day the window shows.
  const int64_t now = nowMs();
  Rows today(1);
  today.front().destinations = history_.destinationTotals(HistoryRange{localDayStarts(1, now).front(), now + 1});
  menuBar_->push(deps_.menuBarPayload(MenuBarInputs{blocked, sample, today, *menuTheme_, listView_}));
}

void MainWindowState::probeVpn() {
  if (probingVpn_) return;
  probingVpn_ = true;
  readVpnServer(
      platform_,
      [this](const std::optional<std::string>& server) {
        probingVpn_ = false;
        if (disposed_) return;
        std::optional<std::string> country;
        if (server && feed_) country = feed_->countryOf(*server);
        if (country == vpnCountry_) return;
        vpnCountry_ = std::move(country);
        notify();
      },
      this);
}

void MainWindowState::loadHistory() {
  std::string failure;
  historyStore_ = deps_.openHistory(platform_.paths().historyFile(), &failure);
  if (historyStore_) {
    history_.restore(historyStore_->load(), nowMs());
    newSenders_ = NewSenders(historyStore_->senders());
  }
  if (!historyStore_ || !historyStore_->writable()) historyOpenFailure_ = failure;
  showHistoryState();
}

void MainWindowState::saveHistory() {
  if (!historyStore_) return;
  checkedNowMs();  // also when nothing moves, what is past the retention goes once the clock is trusted
  const std::optional<std::string> before = historyStore_->notice();
  oq::saveHistory(history_, *historyStore_);
  // The strip's change redraws the window, and so does the notice the settings panel shows.
  if (!showHistoryState() && historyStore_->notice() != before) notify();
}

HistoryKept MainWindowState::historyKept() const {
  if (!historyStore_ || !historyStore_->writable()) return HistoryKept::notSaved;
  return historyStore_->saveFailed() ? HistoryKept::saveFailing : HistoryKept::saved;
}

bool MainWindowState::showHistoryState() {
  const std::string file = platform_.paths().historyFile();
  if (historyKept() == HistoryKept::notSaved) {
    return warn(kHistoryStrip, historyNotSavedWarning(file, historyOpenFailure_, historyStore_ != nullptr));
  }
  if (historyStore_->saveFailed()) return warn(kHistoryStrip, historySaveWarning(file, historyStore_->notice().value_or("")));
  // The notice of a file set aside or of a failed read, as the store says it.
  return warn(kHistoryStrip, historyStore_->notice());
}

void MainWindowState::exitRequested(std::function<void()> allow) {
  auto save = [this, allow = std::move(allow)] {
    if (!disposed_) saveHistory();  // disposing saved it
    if (allow) allow();
  };
  // What moved since the last sample is read once more, so that a quit right after a burst keeps
  // all of it.
  if (feed_ && !disposed_) feed_->lastSample(std::move(save));
  else save();
}

void MainWindowState::onSettings() {
  const int days = daysOf(settings().retention);
  if (days != history_.retentionDays()) {
    history_.setRetention(days, checkedNowMs());
    refresh();
  } else if (settings().showLocal != rowsShowLocal_) {
    // Showing or hiding local traffic changes the rows on screen at once, not at the next sample.
    refresh();
  }
  notify();
  const bool askNewSwitchedOn = blockNew() && pushedAskNew_ == false;
  // The rules follow the ask-new switch and the blocked rows, wherever they were changed.
  if (!pushedAskNew_ || blockNew() != *pushedAskNew_ || !pushedBlocked_ || blockedForFilter() != *pushedBlocked_) {
    pushRules();
  }
  // Asking about new apps needs the filter as blocking does: lead the user there.
  if (askNewSwitchedOn && filterControl_ && filterControl_->status().state != FilterState::filtering) {
    filterControl_->askForFilter();
  }
}

void MainWindowState::onMap() {
  const map::MapView view = map_->toView();
  if (view == listView_) return;
  listView_ = view;
  daily_ = dailyBars(nowMs());
  notify();
}

void MainWindowState::askOnLaunch() {
  if (!filterControl_ || filterControl_->status().state == FilterState::unknown) return;
  disconnect(askOnLaunchConnection_);
  // What only an administrator can do waits, quietly, until the user asks for something that
  // needs the filter; the settings explain it meanwhile.
  if (needsAdministrator(filterControl_->status())) return;
  filterControl_->askForFilter();
}

void MainWindowState::updateFilterOnce() {
  if (!filterControl_ || filterControl_->status().state != FilterState::filtering) return;
  disconnect(updateOnceConnection_);
  filterControl_->update();
}

void MainWindowState::dispose() {
  if (disposed_) return;
  saveTimer_.reset();
  disposed_ = true;  // from here on nothing announces a change
  saveHistory();
  if (started_) platform_.lifecycle().stopListening();
  if (filterControl_) filterControl_->dispose();
  if (questions_) questions_->dispose();
  if (historyStore_) historyStore_->close();
  if (menuBar_) menuBar_->dispose();
  if (feed_) {
    feed_->disconnect(this);
    feed_->stop();
  }
  if (started_) {
    map_->disconnect(this);
    platform_.appWindow().stopListening();
    settings_.disconnect(this);
  }
  map_->dispose();
}

// ---- Derived values ----

int64_t MainWindowState::nowMs() const { return deps_.nowMs(); }

int64_t MainWindowState::checkedNowMs() {
  const int64_t now = nowMs();
  history_.setPruning(clockTrust_.note(now, deps_.ownClockMs()), now);
  return now;
}

bool MainWindowState::asksNew() const {
  return blockNew() && filterControl_ && filterControl_->status().state == FilterState::filtering;
}

std::optional<FilterStatus> MainWindowState::filterStatus() const {
  if (!filterControl_) return std::nullopt;
  return filterControl_->status();
}

std::set<std::string> MainWindowState::blockedShown() const {
  const FilterState state = filterControl_ ? filterControl_->status().state : FilterState::unknown;
  return blockedOnScreen(blockedForFilter(), state);
}

std::string MainWindowState::monitoringSource() const {
  if (error_) return kNotReading;
  if (starting_) return "starting";
  return NettopSource::monitoringLine().toStdString();
}

std::optional<int64_t> MainWindowState::heldMs() const {
  const std::optional<int64_t> oldest = history_.oldestMs();
  if (!oldest) return std::nullopt;
  return nowMs() - *oldest;
}

std::optional<int64_t> MainWindowState::periodFromMs() const {
  const std::optional<int64_t> length = durationMsOf(period_);
  if (!length) return std::nullopt;
  return nowMs() - *length;
}

std::optional<std::string> MainWindowState::historyNotice() const {
  if (!historyStore_) return std::nullopt;
  return historyStore_->notice();
}

}  // namespace oq
