#pragma once
// The app list's order and when it changes. The list re-sorts at once when the search or the
// filter changes, when the user picks another order, period or range, and otherwise at most once
// a second and never while the pointer rests on it or a row's menu is open, so that rows do not
// jump under the user's hand. Applications that start moving bytes meanwhile are added at the
// bottom. No Qt: the caller hands in the time from a monotonic clock.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/grouping.h"
#include "history/traffic_history.h"
#include "model/traffic.h"
#include "ui/list_columns.h"

namespace oq {

// What else re-sorts the list at once: the range picked on the history strip and whether local
// traffic is shown.
struct ResortKey {
  std::optional<HistoryRange> range;
  bool showLocal = false;
  bool operator==(const ResortKey&) const = default;
};

// The inputs the order depends on.
struct SortInputs {
  ListOrder order;
  Period period = Period::all;
  ResortKey resortKey;
  map::MapView view = map::MapView::location;
  std::string search;
  bool filtered = false;
  bool operator==(const SortInputs&) const = default;
};

// The keys of the applications in the order of the column: names A to Z (case-insensitive first,
// then as written) or reversed; every other order by a key, largest first for the default order
// and for a descending column, with applications without a key last and equal keys by name.
std::vector<std::string> sortedIds(const std::vector<const AppTraffic*>& apps, const ListOrder& order,
                                   map::MapView view);

class ListSortState {
 public:
  // The least time between two re-sorts of the default order.
  static constexpr int64_t kSettleMs = 1000;

  // The applications to list (those that moved bytes), in the order to draw them now; re-sorts
  // first when the rules above say so. `nowMs` is a monotonic time: a step of the wall clock
  // neither freezes nor rushes the order.
  std::vector<const AppTraffic*> arrange(const std::vector<AppTraffic>& apps, const SortInputs& inputs,
                                         int64_t nowMs);

  // The pointer is over the list.
  void setHover(bool hover) { hover_ = hover; }
  bool hover() const { return hover_; }
  // A row's menu is open; the order holds until it closes or its row goes away.
  void hold(const std::string& key) { heldId_ = key; }
  void release() { heldId_.reset(); }
  const std::optional<std::string>& heldId() const { return heldId_; }

  const std::vector<std::string>& ids() const { return ids_; }

 private:
  bool shouldResort(const SortInputs& inputs, int64_t nowMs) const;

  std::vector<std::string> ids_;
  std::optional<SortInputs> sorted_;  // the inputs of the last sort
  int64_t sortedAtMs_ = 0;
  bool hover_ = false;
  std::optional<std::string> heldId_;
  std::unordered_map<std::string_view, const AppTraffic*> byKey_;  // reused between calls
};

}  // namespace oq
