// The main window's state: what the user does to an application row, the exports, the resets,
// blocking, and the update check's answer.
#include <algorithm>

#include <QPointer>

#include "export/csv_export.h"
#include "export/save_csv.h"
#include "filter/filter_control.h"
#include "history/history_store.h"
#include "platform/ostrel_platform.h"
#include "platform/process_control.h"
#include "update/update_texts.h"
#include "window/end_texts.h"
#include "window/main_window_state.h"

namespace oq {

// Quit and kill both only open the confirmation through askToEnd; nothing is ended until
// endProcess. Block and unblock act on the row key.
void MainWindowState::onProcessAction(const AppTraffic& app, ProcessAction action) {
  switch (action) {
    case ProcessAction::exportRows: return exportOne(app);
    case ProcessAction::copyDestinations: return copyDestinations(app);
    case ProcessAction::showOnly: return selectApp(app.app.key);
    case ProcessAction::showInFolder: return reveal(app);
    case ProcessAction::quit:
    case ProcessAction::kill: return askToEnd(app, action);
    case ProcessAction::block: return setBlocked(app.app.key, true);
    case ProcessAction::unblock: return setBlocked(app.app.key, false);
  }
}

ProcessControl* MainWindowState::processes() const { return platform_.processControl(); }

EndPlan MainWindowState::planEnd(const AppTraffic& app) const {
  // Gathers the row's own pids plus those of every live row with the same key, so processes
  // started since the row was sampled are included. Without process control the plan is a default
  // EndPlan.
  std::vector<int> ids(app.app.pids.begin(), app.app.pids.end());
  for (const AppTraffic& row : *live_) {
    if (row.app.key == app.app.key) ids.insert(ids.end(), row.app.pids.begin(), row.app.pids.end());
  }
  ProcessControl* control = processes();
  return control ? control->planEnd(ids, app.app.name) : EndPlan{};
}

void MainWindowState::askToEnd(const AppTraffic& app, ProcessAction action) {
  // Storing the pending Ending and notifying lets the view show the question with this plan;
  // endProcess does not reuse it.
  ending_ = Ending{app, action, planEnd(app)};
  notify();
}

void MainWindowState::endProcess(const AppTraffic& app, ProcessAction action) {
  const bool hard = action == ProcessAction::kill;
  // Made afresh: whatever ran when the question was asked may be gone now.
  const EndPlan plan = planEnd(app);
  // The question is closed before ending starts, so it disappears even if the result arrives much
  // later.
  ending_.reset();
  notify();
  const std::string name = app.app.name;
  // Name and plan are captured by value because the report may run after `app` is gone. A disposed
  // window ignores it, and endNotice may return no text, in which case no notice is shown.
  auto report = [this, name, plan](const ProcessControl::Ended& ended) {
    if (disposed_) return;
    if (auto text = endNotice(name, plan, ended.signalled, ended.outcome)) {
      notice_ = std::move(text);
      notify();
    }
  };
  ProcessControl* control = processes();
  if (!control) {
    // Without process control the report still runs later, with a default Ended, so the user gets
    // a notice the same way as after a real attempt.
    callLater(this, [report] { report({}); });
    return;
  }
  control->end(plan, name, hard, report, this);
}

void MainWindowState::reveal(const AppTraffic& app) {
  if (app.app.pids.empty()) return;
  const std::string& name = app.app.name;
  // The first pid in the set's order stands for the application; a pid whose path cannot be found
  // is reported only on the console.
  const int pid = *app.app.pids.begin();
  ProcessControl* control = processes();
  const std::optional<std::string> path = control ? control->pathOf(pid) : std::nullopt;
  if (!path) {
    deps_.console("could not reveal " + name + ": process " + std::to_string(pid) + " is gone");
    return;
  }
  // Success needs no feedback; an error goes to the console prefixed with the application name.
  control->reveal(*path, [] {},
                  [this, name](const std::string& error) { deps_.console("could not reveal " + name + ": " + error); },
                  this);
}

void MainWindowState::copyDestinations(const AppTraffic& app) {
  std::vector<std::pair<TrafficDestination, ByteCounts>> entries(app.destinations.begin(), app.destinations.end());
  // Largest first; equal totals keep the row's own order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second.total() > b.second.total(); });
  // The clipboard text is the application name on its own line, then one tab-separated line per
  // destination: country, headquarters country or "--", label, bytes out, bytes in.
  std::string text = app.app.name + "\n";
  for (const auto& [destination, bytes] : entries) {
    text += destination.country + "\t" + destination.hqCountry.value_or("--") + "\t" + destination.label + "\t" +
            std::to_string(bytes.out) + "\t" + std::to_string(bytes.in) + "\n";
  }
  deps_.setClipboard(text);
}

// The saved path is not used. On error the console gets `failure` followed by the error text; the
// caller's prefix names what was being exported.
void MainWindowState::saveRows(std::string text, const char* stem, std::string failure) {
  saveCsv(
      platform_.fileSaver(), std::move(text), stem, [](const std::optional<std::string>&) {},
      [this, failure = std::move(failure)](const std::string& error) { deps_.console(failure + error); }, this,
      nowMs());
}

void MainWindowState::exportOne(const AppTraffic& app) {
  const std::string failure = "export of " + app.app.name + " failed: ";
  try {
    // Takes the shown period's rows and keeps only those whose appId equals this row's key. Errors
    // from the history or the CSV builder are logged with the same prefix.
    std::vector<HistoryRow> rows = history_.rows(period_, nowMs());
    std::erase_if(rows, [&](const HistoryRow& row) { return row.appId != app.app.key; });
    saveRows(historyCsv(rows), kExportStem, failure);
  } catch (const std::exception& e) {
    deps_.console(failure + e.what());
  }
}

void MainWindowState::exportPeriod() {
  try {
    saveRows(historyCsv(history_.rows(period_, nowMs())), kExportStem, "export failed: ");
  } catch (const std::exception& e) {
    deps_.console(std::string("export failed: ") + e.what());
  }
}

void MainWindowState::exportCountries(const std::vector<CountryRow>& tableRows) {
  try {
    saveRows(countryTableCsv(tableRows, listView_), kCountriesExportStem, "export of the country table failed: ");
  } catch (const std::exception& e) {
    deps_.console(std::string("export of the country table failed: ") + e.what());
  }
}

void MainWindowState::exportBeforeReset() {
  try {
    // Always exports Period::all, whatever period is shown, so everything about to be cleared is
    // saved.
    saveRows(historyCsv(history_.rows(Period::all, nowMs())), kExportStem, "export before reset failed: ");
  } catch (const std::exception& e) {
    deps_.console(std::string("export before reset failed: ") + e.what());
  }
}

void MainWindowState::resetHistory() {
  // The order matters: the history and known senders are cleared first, so pushRules sends the
  // filter an empty known set before the store is reset and the rows are emptied.
  history_.clear();
  // Resetting the history also forgets which applications are known.
  newSenders_.forget();
  pushRules();
  if (historyStore_) historyStore_->reset();
  showHistoryState();
  rows_ = std::make_shared<const Rows>();
  // live_ points at the same empty rows, so planEnd and other live lookups find nothing until the
  // next sample.
  live_ = rows_;
  // The strip's bars stay until the next refresh.
  notify();
}

void MainWindowState::resetKnown() {
  newSenders_.forget();
  if (historyStore_) historyStore_->forgetSenders();
  showHistoryState();
  pushRules();
  notify();
}

void MainWindowState::setBlocked(const std::string& row, bool blocked) {
  // Only blocking needs a running filter. Unblocking always proceeds, even with no filter.
  if (blocked && (!filterControl_ || filterControl_->status().state != FilterState::filtering)) {
    // Nothing is marked blocked until the filter runs: lead the user there instead.
    if (filterControl_) filterControl_->askForFilter();
    return;
  }
  std::set<std::string> rows = blockedForFilter();
  if (blocked) {
    rows.insert(row);
  } else {
    rows.erase(row);
  }
  // An unblocked row counts as known from now on; that goes into the same push as the new set.
  if (!blocked) rememberAllowed(row);
  // Compared before the settings update, which replaces blockedForFilter's source. For example,
  // unblocking a row that was not blocked leaves `changed` false, so pushRules sends the newly
  // remembered row itself.
  const bool changed = rows != blockedForFilter();
  settings_.update(settings().copyWith({.blockedApps = std::move(rows)}));
  // A changed set reached the filter through the settings' listener.
  if (!changed) pushRules();
}

void MainWindowState::checkForUpdates(std::function<void()> done) {
  // The QPointer reports whether this object still exists when the answer arrives, since the
  // callback captures `this` without a context.
  const QPointer<MainWindowState> self(this);
  deps_.checkForUpdate(
      [this, self, done = std::move(done)](const update::UpdateAnswer& answer) {
        if (self && !disposed_) {
          // A newer release is kept for the download offer. Any other answer sets a notice, and
          // UpToDate also drops an earlier offer.
          if (const auto* newer = std::get_if<update::NewerOut>(&answer)) {
            update_ = *newer;
          } else {
            if (std::holds_alternative<update::UpToDate>(answer)) update_.reset();
            notice_ = update::answerNotice(answer, deps_.releasePage.value_or(QUrl()));
          }
          notify();
        }
        // The host waits for the check to end, whatever became of the window.
        if (done) done();
      },
      nullptr);
}

void MainWindowState::download() {
  // The offer is cleared before the browser opens, so it can be followed once. Only a failed open
  // brings back a notice naming the URL.
  if (!update_) return;
  const std::string url = update_->download.toString().toStdString();
  update_.reset();
  notify();
  platform_.urlOpener().open(
      url,
      [this, url](bool opened) {
        if (opened || disposed_) return;
        notice_ = update::browserFailedText(url);
        notify();
      },
      this);
}

// The user's request: it gets its explanation like a Block.
void MainWindowState::installFilter() {
  // Installing, like enabling, goes through askForFilter; the filter control decides what to
  // explain.
  if (filterControl_) filterControl_->askForFilter();
}

void MainWindowState::enableFilter() {
  if (filterControl_) filterControl_->askForFilter();
}

void MainWindowState::disableFilter() {
  // Disabling needs no explanation, so it goes straight to the filter control.
  if (filterControl_) filterControl_->disable();
}

}  // namespace oq
