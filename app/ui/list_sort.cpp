/*
 * Orders the app list. sortedIds ranks applications by name or by a numeric key, and ListSortState
 * decides when to rank them again so that rows stay put between sorts. arrange drops applications
 * that moved no bytes and lets shouldResort compare the inputs with those of the last sort. It
 * then replays the stored key order ids_ and appends newcomers at the end. The caller sets the
 * held row and the hover flag and supplies the time, and these are what keep the order still.
 */
#include "ui/list_sort.h"

#include <algorithm>

#include "text/unicode.h"
#include "ui/sent_to_chip.h"

namespace oq {

namespace {

// The sort key of the "Sent to" column: outside places by their share first, then mixed
// applications by how little stayed home, then home-only, then local-only ones.
std::optional<double> sentToKey(const AppTraffic& app, map::MapView view) {
  // No chip means no key, so the application sorts after every keyed one.
  const std::optional<SentToChip> chip = SentToChip::of(app, view);
  if (!chip) return std::nullopt;
  switch (chip->kind) {
    case ChipKind::local: return 0.0;
    case ChipKind::home: return 1.0;
    // External and mixed meet at 3 and spread by share. An external share of 0.4 gives 3.4 and a
    // mixed share of 0.25 gives 2.75, so largest first runs external, mixed, home, local.
    case ChipKind::external: return 3.0 + chip->share;
    case ChipKind::mixed: return 3.0 - chip->share;
  }
  return std::nullopt;
}

std::optional<double> keyOf(const AppTraffic& app, const std::optional<SortColumn>& column, map::MapView view) {
  // No column is the default order, by current rate.
  if (!column) return app.rate;
  switch (*column) {
    case SortColumn::out: return static_cast<double>(app.bytesOut);
    case SortColumn::inbound: return static_cast<double>(app.bytesIn);
    case SortColumn::sentTo: return sentToKey(app, view);
    case SortColumn::name: break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> sortedIds(const std::vector<const AppTraffic*>& apps, const ListOrder& order,
                                   map::MapView view) {
  struct Entry {
    const AppTraffic* app;
    std::string lower;
    std::optional<double> key;
  };
  const bool byName = order.column == SortColumn::name;
  std::vector<Entry> entries;
  entries.reserve(apps.size());
  for (const AppTraffic* app : apps) {
    // The lowercase copy is made only for the name order, and the key only for the other orders.
    entries.push_back(byName ? Entry{app, text::toLowerCase(app->app.name), std::nullopt}
                             : Entry{app, {}, keyOf(*app, order.column, view)});
  }
  if (byName) {
    std::stable_sort(entries.begin(), entries.end(), [&order](const Entry& a, const Entry& b) {
      // Swapping the operands reverses both the case-insensitive comparison and the as-written
      // tie-break, so Z to A stays consistent.
      const Entry& first = order.descending ? b : a;
      const Entry& second = order.descending ? a : b;
      if (first.lower != second.lower) return first.lower < second.lower;
      return first.app->app.name < second.app->app.name;
    });
  } else {
    // The default order is always largest first.
    const bool largestFirst = !order.column || order.descending;
    std::stable_sort(entries.begin(), entries.end(), [largestFirst](const Entry& a, const Entry& b) {
      // Keyed entries come first in either direction. When both lack a key or their keys tie,
      // names decide, A to Z. For example, descending keys 5, none, 5 on apps named b, c, a give
      // a, b, c.
      if (a.key.has_value() != b.key.has_value()) return a.key.has_value();
      if (a.key && *a.key != *b.key) return largestFirst ? *a.key > *b.key : *a.key < *b.key;
      return a.app->app.name < b.app->app.name;
    });
  }
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const Entry& entry : entries) ids.push_back(entry.app->app.key);
  return ids;
}

bool ListSortState::shouldResort(const SortInputs& inputs, int64_t nowMs) const {
  if (!sorted_) return true;
  const SortInputs& last = *sorted_;
  // Search and filter change which rows are listed, so they re-sort even while a menu is open.
  if (inputs.search != last.search || inputs.filtered != last.filtered) return true;
  // A held row blocks every other reason to re-sort.
  if (heldId_) return false;
  if (inputs.order != last.order || inputs.period != last.period || inputs.resortKey != last.resortKey) return true;
  if (inputs.order.column == SortColumn::sentTo && inputs.view != last.view) return true;
  // A chosen column re-sorts only on the changes above, never on time.
  if (inputs.order.column) return false;
  // The default order follows the rates. Sorted at 10000 ms, it re-sorts at 11000 but not at
  // 10999, and never while hovered.
  return !hover_ && nowMs - sortedAtMs_ >= kSettleMs;
}

std::vector<const AppTraffic*> ListSortState::arrange(const std::vector<AppTraffic>& apps, const SortInputs& inputs,
                                                      int64_t nowMs) {
  std::vector<const AppTraffic*> listed;
  listed.reserve(apps.size());
  for (const AppTraffic& app : apps) {
    // The rows point into `apps`, so they stay valid only while the caller keeps that vector
    // unchanged.
    if (app.bytesOut + app.bytesIn > 0) listed.push_back(&app);
  }
  if (heldId_ && std::none_of(listed.begin(), listed.end(), [this](const AppTraffic* app) {
        return app->app.key == *heldId_;
      })) {
    // The held row has gone from the list, so the hold ends.
    heldId_.reset();
  }
  if (shouldResort(inputs, nowMs)) {
    ids_ = sortedIds(listed, inputs.order, inputs.view);
    sorted_ = inputs;
    sortedAtMs_ = nowMs;
  }

  // byKey_ holds views of the keys of this call's applications only; clearing it first means views
  // from earlier calls are never looked up.
  byKey_.clear();
  for (const AppTraffic* app : listed) byKey_.emplace(app->app.key, app);
  std::vector<const AppTraffic*> rows;
  rows.reserve(listed.size());
  for (const std::string& id : ids_) {
    const auto found = byKey_.find(id);
    // Keys in ids_ whose application is no longer listed are skipped but kept in ids_.
    if (found == byKey_.end() || !found->second) continue;
    rows.push_back(found->second);
    found->second = nullptr;  // drawn once, even if a key were listed twice
  }
  // Applications listed now but missing from ids_ go to the bottom. Adding them to ids_ keeps them
  // there until the next sort.
  for (const AppTraffic* app : listed) {
    const auto found = byKey_.find(app->app.key);
    if (found == byKey_.end() || !found->second) continue;
    rows.push_back(app);
    found->second = nullptr;
    ids_.push_back(app->app.key);
  }
  return rows;
}

}  // namespace oq
