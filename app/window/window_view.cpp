// The main window's state: what the panes' handlers change (search, filter, order, selection,
// period and range, the map pane, the sidebar and the strips).
#include "window/main_window_state.h"

#include <algorithm>

#include "update/update_texts.h"
#include "view/map_controller.h"
#include "window/end_texts.h"

namespace oq {

// The width in use: the width being dragged if a drag is under way, else the stored setting,
// capped by the limit from setWindowWidth. For example, a stored 320 with a limit of 280 gives
// 280.
double MainWindowState::sidebarWidth() const {
  return std::min(dragWidth_.value_or(settings().sidebarWidth), sidebarMax_);
}

// This only changes the cap, and it sends no notify; sidebarWidth applies the new limit on its
// next read.
void MainWindowState::setWindowWidth(double width) { sidebarMax_ = Settings::sidebarLimitFor(width); }

// Call this before dragSidebar, which measures the pointer's movement from the width and x
// position recorded here.
void MainWindowState::startSidebarDrag(double globalX) {
  dragStartWidth_ = sidebarWidth();
  dragStartX_ = globalX;
}

void MainWindowState::dragSidebar(double globalX) {
  // For example, a start width of 300, a start x of 500 and a pointer at 560 give 360, before the
  // clamp and the cap.
  dragWidth_ = std::min(Settings::clampSidebar(dragStartWidth_ + globalX - dragStartX_), sidebarMax_);
  notify();
}

// The setting is written once, when the drag ends, not on each move; if the pointer never moved,
// nothing is stored.
void MainWindowState::endSidebarDrag() {
  if (!dragWidth_) return;
  const double width = *dragWidth_;
  dragWidth_.reset();
  notify();
  settings_.update(settings().copyWith({.sidebarWidth = width}));
}

void MainWindowState::setSearch(const std::string& text) {
  search_ = text;
  // The daily bars are rebuilt from the new state at once, as they are after a filter or selection
  // change.
  daily_ = dailyBars(nowMs());
  notify();
}

void MainWindowState::clearSearch() { setSearch(""); }

void MainWindowState::setFilter(const TrafficFilter& filter) {
  filter_ = filter;
  daily_ = dailyBars(nowMs());
  notify();
}

void MainWindowState::showEverything() { setFilter(TrafficFilter{}); }

// A change of order only notifies; the daily bars are not rebuilt.
void MainWindowState::setOrder(const ListOrder& order) {
  order_ = order;
  notify();
}

void MainWindowState::selectApp(const std::optional<std::string>& key) {
  selectedApp_ = key;
  // Choosing an app drops any operator chosen before.
  selectedOperator_.reset();
  daily_ = dailyBars(nowMs());
  notify();
}

void MainWindowState::selectOperator(const std::string& appKey, const std::string& label) {
  selectedApp_ = appKey;
  selectedOperator_ = label;
  daily_ = dailyBars(nowMs());
  notify();
}

void MainWindowState::clearSelection() { selectApp(std::nullopt); }

// A new period drops any picked range, then reloads before listeners are told.
void MainWindowState::choosePeriod(Period period) {
  period_ = period;
  range_.reset();
  refresh();
  notify();
}

void MainWindowState::pickRange(const std::optional<HistoryRange>& range) {
  range_ = range;
  refresh();
  notify();
}

void MainWindowState::selectFromMap(const std::string& key, const std::optional<std::string>& busiest) {
  hoverKey_ = key;
  // This toggles: picking the app that is already selected clears the selection, and no busiest
  // app clears it too. With "a" selected, busiest "a" gives none and busiest "b" gives "b".
  selectedApp_ = busiest == selectedApp_ ? std::nullopt : busiest;
  selectedOperator_.reset();
  // The history strip follows the new selection at the next refresh.
  notify();
}

void MainWindowState::setHoverKey(const std::optional<std::string>& key) {
  // The same key again does nothing, so repeated hovers over one key send no notify.
  if (key == hoverKey_) return;
  hoverKey_ = key;
  notify();
}

void MainWindowState::toggleTable() {
  showTable_ = !showTable_;
  // The hover belonged to the pane being left, so it is cleared.
  hoverKey_.reset();
  notify();
}

void MainWindowState::tapTableColumn(CountryColumn column) {
  tableSort_ = tableSort_.tap(column);
  notify();
}

void MainWindowState::dismissEnding() {
  ending_.reset();
  notify();
}

void MainWindowState::dismissUpdate() {
  update_.reset();
  notify();
}

void MainWindowState::dismissNotice() {
  notice_.reset();
  notify();
}

void MainWindowState::dismissWarning(const std::string& key) {
  const auto found = std::find_if(warnings_.begin(), warnings_.end(), [&](const FileWarning& w) { return w.key == key; });
  if (found == warnings_.end()) return;
  // The dismissed text is remembered so that warn with the same text for this key does not show
  // the warning again.
  dismissedWarnings_[key] = found->text;
  warnings_.erase(found);
  notify();
}

// Returns true only when the list changed and listeners were notified. No text clears the key's
// warning and its dismissal. The same text as shown returns false, and a new text replaces it. An
// absent warning whose text matches the dismissed one stays hidden.
bool MainWindowState::warn(const std::string& key, const std::optional<std::string>& text) {
  const auto found = std::find_if(warnings_.begin(), warnings_.end(), [&](const FileWarning& w) { return w.key == key; });
  if (!text) {
    // Recovered: the next failure shows again, whatever it says.
    dismissedWarnings_.erase(key);
    if (found == warnings_.end()) return false;
    warnings_.erase(found);
  } else if (found != warnings_.end()) {
    if (found->text == *text) return false;
    found->text = *text;
  } else {
    const auto dismissed = dismissedWarnings_.find(key);
    if (dismissed != dismissedWarnings_.end() && dismissed->second == *text) return false;
    warnings_.push_back({key, *text});
  }
  notify();
  return true;
}

void MainWindowState::openSettings() {
  // Once disposed, no signal is sent.
  if (!disposed_) Q_EMIT settingsRequested();
}

std::optional<std::string> MainWindowState::endingText() const {
  if (!ending_) return std::nullopt;
  return endQuestion(*ending_);
}

std::optional<std::string> MainWindowState::updateText() const {
  if (!update_) return std::nullopt;
  return update::newerOutText(*update_);
}

}  // namespace oq
