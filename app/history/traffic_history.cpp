/*
 * Keeps traffic totals in memory as time buckets: record() adds each sample's bytes to the current
 * minute bucket, and rollUp() folds minute buckets older than a day into hour buckets and, with
 * pruning on, drops hour buckets past the retention. Each app and destination pair is interned
 * once as a small key, so buckets hold only key ids and byte counts. Queries per app, per
 * destination and per local day keep sums of all but the newest minute bucket in memos, checked
 * against generation counters that changes to settled buckets bump. Unsaved changes are marked as
 * dirty starts, apps and prune horizons, handed out by takeChanges() and given back by putBack().
 */
#include "history/traffic_history.h"

#include <algorithm>
#include <ctime>

namespace oq {
namespace {

// t - (t mod span) with a non-negative remainder.
int64_t floorTo(int64_t t, int64_t span) {
  // A negative t gives a negative remainder, so span is added back: floorTo(-1, 60000) is -60000,
  // not 0, while floorTo(125000, 60000) is 120000.
  const int64_t r = t % span;
  return t - (r < 0 ? r + span : r);
}

int64_t sumOf(int64_t a, int64_t b) {
  // addCapped works on the copy, so both arguments stay as they were.
  addCapped(a, b);
  return a;
}

// Multiplies by a fixed odd 64-bit constant and keeps the top 32 bits of the wrapped product, so
// consecutive key ids spread over the table; callers mask the result to the table size.
size_t slotOf(uint32_t key) { return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ULL) >> 32); }

}  // namespace

const HistorySnapshot HistorySnapshot::empty{};

std::string_view labelOf(Period period) {
  switch (period) {
    case Period::all: return "Show All";
    case Period::days30: return "Last 30 Days";
    case Period::week: return "Last Week";
    case Period::days3: return "Last 3 Days";
    case Period::hours24: return "Last 24 Hours";
    case Period::hours5: return "Last 5 Hours";
    case Period::hour: return "Last Hour";
    case Period::minutes10: return "Last 10 Minutes";
    // minutes2, and any value outside the listed ones, falls out of the switch to the last return.
    case Period::minutes2: break;
  }
  return "Last 2 Minutes";
}

std::optional<int64_t> durationMsOf(Period period) {
  switch (period) {
    // Absent means no lower bound; bucketsFor then starts from 0.
    case Period::all: return std::nullopt;
    case Period::days30: return 30 * kDayMs;
    case Period::week: return 7 * kDayMs;
    case Period::days3: return 3 * kDayMs;
    case Period::hours24: return kDayMs;
    case Period::hours5: return 5 * kHourMs;
    case Period::hour: return kHourMs;
    case Period::minutes10: return 10 * kMinuteMs;
    case Period::minutes2: break;
  }
  return 2 * kMinuteMs;
}

std::string HistoryRange::toString() const {
  return "HistoryRange(" + std::to_string(fromMs) + ", " + std::to_string(toMs) + ")";
}

size_t HistoryRangeHash::operator()(const HistoryRange& range) const noexcept {
  const std::hash<int64_t> h;
  const size_t seed = h(range.fromMs);
  // The seed is shifted both ways and mixed with the second hash, so swapping fromMs and toMs
  // usually changes the result.
  return seed ^ (h(range.toMs) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

bool HistoryChanges::isEmpty() const {
  // collect fills records only together with their starts, so checking the starts covers the
  // records.
  return !cleared && !pruneMinutesBefore && !pruneHoursBefore && minuteStarts.empty() &&
         hourStarts.empty() && apps.empty();
}

std::vector<int64_t> localDayStarts(int days, int64_t nowMs) {
  std::vector<int64_t> starts;
  if (days <= 0) return starts;
  // Flooring before dividing rounds times before 1970 down to the whole second as well.
  const std::time_t now = static_cast<std::time_t>(floorTo(nowMs, 1000) / 1000);
  std::tm today{};
  localtime_r(&now, &today);
  starts.reserve(static_cast<size_t>(days));
  // Oldest first: for three days the list is midnight two days ago, yesterday's and today's.
  for (int i = days - 1; i >= 0; --i) {
    std::tm day{};
    day.tm_year = today.tm_year;
    day.tm_mon = today.tm_mon;
    // A day of zero or below is carried by mktime into the previous month: the 1st minus 2 becomes
    // that month's second-to-last day.
    day.tm_mday = today.tm_mday - i;
    day.tm_isdst = -1;  // the calendar decides, so days with a clock change get 23 or 25 hours
    // Hours, minutes and seconds stay zero, so each start is local midnight.
    starts.push_back(static_cast<int64_t>(std::mktime(&day)) * 1000);
  }
  return starts;
}

void TrafficHistory::Bucket::add(uint32_t key, int64_t out, int64_t in) {
  // Grows when one more entry would fill over half the slots, so a probe always meets an empty
  // slot; sizes go 16, 32, 64, powers of two as the mask needs, and every entry is placed again.
  if ((entries.size() + 1) * 2 > slots.size()) {
    slots.assign(std::max<size_t>(16, slots.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (size_t n = 0; n < entries.size(); ++n) {
      size_t i = slotOf(entries[n].key) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      // A slot holds its entry's index plus one, keeping 0 for empty.
      slots[i] = static_cast<uint32_t>(n + 1);
    }
  }
  const size_t mask = slots.size() - 1;
  // Linear probing from the key's home slot: an empty slot means the key is new, a slot with the
  // same key means its bytes are summed in.
  for (size_t i = slotOf(key) & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots[i];
    if (slot == 0) {
      entries.push_back({key, out, in});
      slots[i] = static_cast<uint32_t>(entries.size());
      return;
    }
    Entry& entry = entries[slot - 1];
    if (entry.key == key) {
      addCapped(entry.out, out);
      addCapped(entry.in, in);
      return;
    }
  }
}

// Apps get consecutive indices in the order first seen; the index is the app's position in
// appIds_.
uint32_t TrafficHistory::appIndexFor(std::string_view appId) {
  if (const auto it = appIndex_.find(appId); it != appIndex_.end()) return it->second;
  const auto index = static_cast<uint32_t>(appIds_.size());
  appIds_.emplace_back(appId);
  appIndex_.emplace(appIds_.back(), index);
  return index;
}

uint32_t TrafficHistory::keyFor(std::string_view appId, std::string_view country,
                                std::optional<std::string_view> hqCountry, std::string_view label) {
  // The buffer is reused, so looking up an existing key allocates nothing.
  keyText_.clear();
  auto put = [this](std::string_view text) {
    const auto size = static_cast<uint32_t>(text.size());
    // Each field is written as its length's raw bytes then its text, so the pairs "ab","c" and
    // "a","bc" give different keys.
    keyText_.append(reinterpret_cast<const char*>(&size), sizeof size).append(text);
  };
  put(appId);
  put(country);
  keyText_.push_back(hqCountry ? '+' : '-');  // absent headquarters differ from every text
  if (hqCountry) put(*hqCountry);
  put(label);
  if (const auto it = keyIds_.find(std::string_view(keyText_)); it != keyIds_.end()) return it->second;
  const auto id = static_cast<uint32_t>(keys_.size());
  TrafficDestination destination{std::string(country),
                                 hqCountry ? std::optional<std::string>(*hqCountry) : std::nullopt, std::string(label)};
  // Whether the destination is local or in the EEA is settled once per key here, so daily() reads
  // flags instead of testing countries per entry; a local destination is never home in either
  // view.
  const bool local = destination.isLocalNetwork();
  const bool homeByLocation = !local && isEea(destination.country);
  const bool homeByJurisdiction = !local && destination.hqCountry && isEea(*destination.hqCountry);
  keys_.push_back({appIndexFor(appId), std::move(destination), local, homeByLocation, homeByJurisdiction});
  keyIds_.emplace(keyText_, id);
  return id;
}

// Finds the bucket that starts at startMs, or inserts it in order: the last one while time only
// moves forward, anywhere when the wall clock stepped back.
TrafficHistory::Bucket& TrafficHistory::bucketAt(std::vector<Bucket>& list, int64_t startMs) {
  // The common case appends: with buckets at 10:00 and 10:01, a sample at 10:02 adds one at the
  // end without a search.
  if (list.empty() || list.back().startMs < startMs) {
    list.push_back(Bucket{startMs, {}, {}});
    return list.back();
  }
  if (list.back().startMs == startMs) return list.back();
  // A binary search keeps the list sorted by start, which the range lookups depend on.
  const auto it = std::lower_bound(list.begin(), list.end(), startMs,
                                   [](const Bucket& b, int64_t start) { return b.startMs < start; });
  if (it != list.end() && it->startMs == startMs) return *it;
  return *list.insert(it, Bucket{startMs, {}, {}});
}

// The minute bucket a sample goes to; anything but the newest bucket unsettles the kept answers.
TrafficHistory::Bucket& TrafficHistory::minuteBucket(int64_t startMs) {
  // Read before bucketAt, which may append the bucket and make it the newest.
  const bool newest = minutes_.empty() || minutes_.back().startMs <= startMs;
  Bucket& bucket = bucketAt(minutes_, startMs);
  // Older buckets are inside the memos, so changing one must bump the generation; the newest is
  // always summed afresh.
  if (!newest) ++minuteGeneration_;
  return bucket;
}

void TrafficHistory::record(const std::vector<AppTraffic>& sample, int64_t nowMs) {
  const int64_t minute = floorTo(nowMs, kMinuteMs);
  Bucket& bucket = minuteBucket(minute);
  for (const AppTraffic& t : sample) {
    const std::string& key = t.app.key;
    // The latest sample's app details replace earlier ones.
    apps_[key] = t.app;
    if (!t.lastSentTo.empty()) lastSentTo_[key] = t.lastSentTo;
    if (!t.lastReceivedFrom.empty()) lastReceivedFrom_[key] = t.lastReceivedFrom;
    bool counted = false;
    // The sample's own bytes, so every byte is recorded once, when its sample comes. A count
    // below zero moved nothing.
    const size_t own = std::min(t.sampleBytes.size(), t.destinations.size());
    for (size_t i = 0; i < own; ++i) {
      const int64_t out = std::max<int64_t>(t.sampleBytes[i].out, 0);
      const int64_t in = std::max<int64_t>(t.sampleBytes[i].in, 0);
      if (out == 0 && in == 0) continue;
      // The i-th byte count is paired with the i-th destination; entries past the shorter list are
      // ignored.
      bucket.add(keyFor(key, t.destinations.nth(i)->first), out, in);
      counted = true;
    }
    // Only an app that moved bytes gets a new last-event time and is marked for saving; a sample
    // of zeros leaves both alone.
    if (counted) {
      lastEvent_[key] = nowMs;
      dirtyMinutes_.insert(minute);
      dirtyApps_.insert(key);
    }
  }
  // Rolling up after every sample keeps minute buckets from reaching past a day.
  rollUp(nowMs);
}

void TrafficHistory::setRetention(int days, int64_t nowMs) {
  if (days == retentionDays_) return;
  retentionDays_ = days;
  rollUp(nowMs);
}

void TrafficHistory::setPruning(bool on, int64_t nowMs) {
  if (on == pruning_) return;
  pruning_ = on;
  // Turning pruning off drops nothing, so only turning it on needs a roll-up.
  if (on) rollUp(nowMs);
}

void TrafficHistory::rollUp(int64_t nowMs) {
  const int64_t horizon = nowMs - kDayMs;
  size_t gone = 0;
  // Minute buckets are sorted by start, so the old ones form a prefix: at noon, every minute
  // bucket starting before noon the day before moves into the hour bucket of its hour.
  for (; gone < minutes_.size() && minutes_[gone].startMs < horizon; ++gone) {
    const Bucket& minute = minutes_[gone];
    const int64_t hour = floorTo(minute.startMs, kHourMs);
    Bucket& target = bucketAt(hours_, hour);
    for (const Entry& e : minute.entries) target.add(e.key, e.out, e.in);
    // The horizon tells the store to delete the moved minutes; the hour bucket they joined is
    // marked dirty so it is rewritten.
    pruneMinutesBefore_ = horizon;
    dirtyHours_.insert(hour);
  }
  if (gone > 0) {
    minutes_.erase(minutes_.begin(), minutes_.begin() + static_cast<std::ptrdiff_t>(gone));
    ++minuteGeneration_;
    ++hourGeneration_;
  }

  if (!pruning_) return;
  // The multiplication is done in int64; with 30 days, hour buckets starting more than 720 hours
  // before now are dropped.
  const int64_t hourHorizon = nowMs - int64_t{retentionDays_} * 24 * kHourMs;
  gone = 0;
  while (gone < hours_.size() && hours_[gone].startMs < hourHorizon) ++gone;
  if (gone > 0) {
    hours_.erase(hours_.begin(), hours_.begin() + static_cast<std::ptrdiff_t>(gone));
    pruneHoursBefore_ = hourHorizon;
    ++hourGeneration_;
  }
}

std::array<TrafficHistory::Span, 2> TrafficHistory::bucketsFor(Period period, int64_t nowMs) const {
  const auto duration = durationMsOf(period);
  const int64_t from = duration ? nowMs - *duration : 0;
  // A bucket counts whole when any of it lies after from: at 10:07:30 over two minutes, from is
  // 10:05:30 and the 10:05 bucket, ending at 10:06, is included.
  auto firstAfter = [from](const std::vector<Bucket>& list, int64_t span) {
    return static_cast<size_t>(
        std::partition_point(list.begin(), list.end(),
                             [&](const Bucket& b) { return b.startMs + span <= from; }) -
        list.begin());
  };
  // Each span ends at its list's end, so the newest minute bucket is always included.
  return {Span{&hours_, firstAfter(hours_, kHourMs), hours_.size(), kHourMs},
          Span{&minutes_, firstAfter(minutes_, kMinuteMs), minutes_.size(), kMinuteMs}};
}

std::array<TrafficHistory::Span, 2> TrafficHistory::bucketsInRange(HistoryRange range) const {
  auto within = [range](const std::vector<Bucket>& list, int64_t span) {
    // An empty or reversed range gives empty spans.
    if (range.toMs <= range.fromMs) return Span{&list, 0, 0, span};
    const auto begin = std::partition_point(list.begin(), list.end(), [&](const Bucket& b) {
      return b.startMs + span <= range.fromMs;
    });
    // Buckets overlapping the range at either end are included whole.
    const auto end = std::partition_point(begin, list.end(),
                                          [&](const Bucket& b) { return b.startMs < range.toMs; });
    return Span{&list, static_cast<size_t>(begin - list.begin()), static_cast<size_t>(end - list.begin()), span};
  };
  return {within(hours_, kHourMs), within(minutes_, kMinuteMs)};
}

std::vector<AppTraffic> TrafficHistory::query(Period period, int64_t nowMs,
                                              const std::vector<AppTraffic>& live) const {
  return aggregate(bucketsFor(period, nowMs), live);
}

std::vector<AppTraffic> TrafficHistory::queryRange(HistoryRange range,
                                                   const std::vector<AppTraffic>& live) const {
  return aggregate(bucketsInRange(range), live);
}

DestinationTotals TrafficHistory::destinationTotals(HistoryRange range) const {
  const auto [hours, minutes] = bucketsInRange(range);
  // As in aggregate: the newest minute bucket is summed afresh, the rest is kept.
  const size_t settledTo = minutes.end == minutes_.size() && minutes.end > minutes.begin ? minutes.end - 1 : minutes.end;
  const auto add = [this](DestinationTotals& totals, const Bucket& bucket) {
    for (const Entry& e : bucket.entries) {
      // Totals are per destination, across all apps.
      ByteCounts& sum = totals[keys_[e.key].destination];
      addCapped(sum.out, e.out);
      addCapped(sum.in, e.in);
    }
  };
  // The memo is reused only when both generations and all four bounds match.
  if (!totalsMemo_ || totalsMemo_->hourGeneration != hourGeneration_ ||
      totalsMemo_->minuteGeneration != minuteGeneration_ || totalsMemo_->hoursFrom != hours.begin ||
      totalsMemo_->hoursTo != hours.end || totalsMemo_->minutesFrom != minutes.begin ||
      totalsMemo_->minutesTo != settledTo) {
    TotalsMemo memo{hourGeneration_, minuteGeneration_, hours.begin, hours.end, minutes.begin, settledTo, {}};
    for (size_t b = hours.begin; b < hours.end; ++b) add(memo.totals, hours_[b]);
    for (size_t b = minutes.begin; b < settledTo; ++b) add(memo.totals, minutes_[b]);
    totalsMemo_ = std::move(memo);
  }
  // A copy, so adding the newest bucket leaves the memo as it was.
  DestinationTotals totals = totalsMemo_->totals;
  for (size_t b = settledTo; b < minutes.end; ++b) add(totals, minutes_[b]);
  return totals;
}

std::vector<AppTraffic> TrafficHistory::aggregate(const std::array<Span, 2>& spans,
                                                  const std::vector<AppTraffic>& live) const {
  const Span& hours = spans[0];
  const Span& minutes = spans[1];
  // The newest minute bucket, when asked for, is summed afresh; the rest comes from the memo.
  const size_t settledTo = minutes.end == minutes_.size() && minutes.end > minutes.begin ? minutes.end - 1 : minutes.end;
  if (!queryMemo_ || queryMemo_->hourGeneration != hourGeneration_ ||
      queryMemo_->minuteGeneration != minuteGeneration_ || queryMemo_->hoursFrom != hours.begin ||
      queryMemo_->hoursTo != hours.end || queryMemo_->minutesFrom != minutes.begin ||
      queryMemo_->minutesTo != settledTo) {
    // Sum per key, remembering the order in which keys first appear, then group by app.
    std::vector<ByteCounts> sums(keys_.size());
    std::vector<uint8_t> seen(keys_.size(), 0);
    std::vector<uint32_t> order;
    auto walk = [&](const std::vector<Bucket>& list, size_t from, size_t to) {
      for (size_t b = from; b < to; ++b) {
        for (const Entry& e : list[b].entries) {
          if (!seen[e.key]) {
            seen[e.key] = 1;
            order.push_back(e.key);
          }
          addCapped(sums[e.key].out, e.out);
          addCapped(sums[e.key].in, e.in);
        }
      }
    };
    walk(hours_, hours.begin, hours.end);
    walk(minutes_, minutes.begin, settledTo);
    QueryMemo memo{hourGeneration_, minuteGeneration_, hours.begin, hours.end, minutes.begin, settledTo, {}, {}};
    // groupOf maps an app index to its group's position, -1 for none; groups follow the order keys
    // first appear.
    memo.groupOf.assign(appIds_.size(), -1);
    for (const uint32_t key : order) {
      const uint32_t app = keys_[key].app;
      if (memo.groupOf[app] < 0) {
        memo.groupOf[app] = static_cast<int32_t>(memo.groups.size());
        memo.groups.push_back({app, {}, {}});
      }
      Group& group = memo.groups[static_cast<size_t>(memo.groupOf[app])];
      // A key is one app and destination pair, so each destination enters its app's group once.
      group.destinations.emplace(keys_[key].destination, sums[key]);
      addCapped(group.total.out, sums[key].out);
      addCapped(group.total.in, sums[key].in);
    }
    queryMemo_ = std::move(memo);
  }

  std::vector<Group> groups = queryMemo_->groups;
  // Apps first seen after the memo was built lie past its groupOf, so it is widened with -1.
  std::vector<int32_t> groupOf = queryMemo_->groupOf;
  groupOf.resize(appIds_.size(), -1);
  for (size_t b = settledTo; b < minutes.end; ++b) {
    for (const Entry& e : minutes_[b].entries) {
      const KeyInfo& key = keys_[e.key];
      if (groupOf[key.app] < 0) {
        groupOf[key.app] = static_cast<int32_t>(groups.size());
        groups.push_back({key.app, {}, {}});
      }
      Group& group = groups[static_cast<size_t>(groupOf[key.app])];
      // try_emplace, since the newest bucket may add to a destination the memo already holds.
      auto it = group.destinations.try_emplace(key.destination).first;
      addCapped(it.value().out, e.out);
      addCapped(it.value().in, e.in);
      addCapped(group.total.out, e.out);
      addCapped(group.total.in, e.in);
    }
  }

  // The views point into live's keys, which stay in place for the whole call.
  std::unordered_map<std::string_view, const AppTraffic*> liveRows;
  for (const AppTraffic& row : live) liveRows.emplace(row.app.key, &row);

  std::vector<AppTraffic> result;
  result.reserve(groups.size());
  for (Group& group : groups) {
    const std::string& appId = appIds_[group.app];
    const auto app = apps_.find(appId);
    // Apps without stored details, or whose capped total is zero, give no row.
    if (app == apps_.end() || sumOf(group.total.out, group.total.in) == 0) continue;
    const auto liveIt = liveRows.find(appId);
    const AppTraffic* liveRow = liveIt == liveRows.end() ? nullptr : liveIt->second;

    AppTraffic row;
    row.app = app->second;
    row.bytesOut = group.total.out;
    row.bytesIn = group.total.in;
    // Without a live row the bars are six zeros.
    row.sentBars = liveRow ? liveRow->sentBars : std::vector<int64_t>(6, 0);
    row.receivedBars = liveRow ? liveRow->receivedBars : std::vector<int64_t>(6, 0);
    row.destinations = std::move(group.destinations);
    const auto lastEvent = lastEvent_.find(appId);
    row.lastActiveMs = lastEvent == lastEvent_.end() ? 0 : lastEvent->second;
    auto latest = [&](const DestinationBytes* fromLive,
                      const std::unordered_map<std::string, DestinationBytes>& remembered) {
      // Live latest destinations win when present, else those remembered by record(), else none.
      if (fromLive && !fromLive->empty()) return *fromLive;
      const auto it = remembered.find(appId);
      return it == remembered.end() ? DestinationBytes{} : it->second;
    };
    row.lastSentTo = latest(liveRow ? &liveRow->lastSentTo : nullptr, lastSentTo_);
    row.lastReceivedFrom = latest(liveRow ? &liveRow->lastReceivedFrom : nullptr, lastReceivedFrom_);
    if (liveRow) {
      row.lastSentMs = liveRow->lastSentMs;
      row.lastReceivedMs = liveRow->lastReceivedMs;
      row.rate = liveRow->rate;
    }
    result.push_back(std::move(row));
  }
  return result;
}

std::vector<HistoryRow> TrafficHistory::rows(Period period, int64_t nowMs) const {
  std::vector<HistoryRow> result;
  // One row per bucket entry, hours first; the sort below orders them.
  for (const Span& span : bucketsFor(period, nowMs)) {
    for (size_t b = span.begin; b < span.end; ++b) {
      const Bucket& bucket = (*span.buckets)[b];
      for (const Entry& e : bucket.entries) {
        const KeyInfo& key = keys_[e.key];
        const std::string& appId = appIds_[key.app];
        const auto app = apps_.find(appId);
        result.push_back({bucket.startMs, span.spanMs, appId,
                          app == apps_.end() ? appId : app->second.name, key.destination, e.out, e.in});
      }
    }
  }
  // Newest start first, then the larger total, then the app name; the stable sort keeps full ties
  // in bucket order.
  std::stable_sort(result.begin(), result.end(), [](const HistoryRow& a, const HistoryRow& b) {
    if (a.startMs != b.startMs) return a.startMs > b.startMs;
    const int64_t totalA = sumOf(a.bytesOut, a.bytesIn);
    const int64_t totalB = sumOf(b.bytesOut, b.bytesIn);
    if (totalA != totalB) return totalA > totalB;
    return a.appName < b.appName;
  });
  return result;
}

std::vector<HistoryDay> TrafficHistory::daily(const std::optional<std::unordered_set<std::string>>& apps,
                                              int days, int64_t nowMs,
                                              const std::optional<std::string>& label,
                                              map::MapView view) const {
  std::vector<int64_t> starts = localDayStarts(days, nowMs);
  if (starts.empty()) return {};

  // How a key counts: 0 not at all, 1 in the totals, 2 in the totals and as home.
  std::vector<uint8_t> appCounts(appIds_.size(), 1);
  // Without an app set every app counts; with one, only the apps in it.
  if (apps) {
    for (size_t a = 0; a < appIds_.size(); ++a) appCounts[a] = apps->contains(appIds_[a]) ? 1 : 0;
  }
  auto howCounts = [&](uint32_t k) -> uint8_t {
    const KeyInfo& key = keys_[k];
    // Local destinations, filtered-out apps and other labels count for nothing.
    if (key.local || !appCounts[key.app] || (label && key.destination.label != *label)) return 0;
    return (view == map::MapView::location ? key.homeByLocation : key.homeByJurisdiction) ? 2 : 1;
  };
  auto addBucket = [&](std::vector<HistoryDay>& result, const Bucket& bucket, auto&& counts) {
    // upper_bound finds the first day starting after the bucket, and the day before it takes the
    // bucket: with days Mon, Tue, Wed, a bucket at Tue 13:00 goes to Tue, one at Wed 23:00 to Wed,
    // and one on Sunday is dropped. A bucket over midnight counts whole to the day it starts in.
    const auto after = std::upper_bound(starts.begin(), starts.end(), bucket.startMs);
    if (after == starts.begin()) return;  // before the first day
    HistoryDay& day = result[static_cast<size_t>(after - starts.begin() - 1)];
    for (const Entry& e : bucket.entries) {
      const uint8_t how = counts(e.key);
      if (how == 0) continue;
      addCapped(day.bytesOut, e.out);
      addCapped(day.bytesIn, e.in);
      if (how == 2) {
        addCapped(day.homeOut, e.out);
        addCapped(day.homeIn, e.in);
      }
    }
  };

  // The settled buckets' counts are kept while the buckets and the question stay the same.
  const size_t settledTo = settledMinutes();
  // The day starts are compared too, so passing midnight rebuilds the memo, as does a change of
  // apps, label or view.
  if (!dailyMemo_ || dailyMemo_->hourGeneration != hourGeneration_ ||
      dailyMemo_->minuteGeneration != minuteGeneration_ || dailyMemo_->minutesTo != settledTo ||
      dailyMemo_->starts != starts || dailyMemo_->apps != apps || dailyMemo_->label != label ||
      dailyMemo_->view != view) {
    // Per-key counts are worked out once for the memo pass; the unsettled minutes use howCounts
    // directly.
    std::vector<uint8_t> counts(keys_.size());
    for (uint32_t k = 0; k < keys_.size(); ++k) counts[k] = howCounts(k);
    auto countsOf = [&](uint32_t k) { return counts[k]; };
    std::vector<HistoryDay> settled;
    settled.reserve(starts.size());
    for (const int64_t start : starts) settled.push_back({start, 0, 0, 0, 0});
    for (const Bucket& bucket : hours_) addBucket(settled, bucket, countsOf);
    for (size_t b = 0; b < settledTo; ++b) addBucket(settled, minutes_[b], countsOf);
    dailyMemo_ = DailyMemo{hourGeneration_, minuteGeneration_, settledTo, starts, apps, label, view,
                           std::move(settled)};
  }
  std::vector<HistoryDay> result = dailyMemo_->days;
  // The minutes past the settled ones are added to a copy on every call.
  for (size_t b = settledTo; b < minutes_.size(); ++b) addBucket(result, minutes_[b], howCounts);
  return result;
}

std::optional<int64_t> TrafficHistory::oldestMs() const {
  // Hour buckets hold what rolled out of the minutes, so when there are any, the first is taken as
  // the oldest.
  if (!hours_.empty()) return hours_.front().startMs;
  if (!minutes_.empty()) return minutes_.front().startMs;
  return std::nullopt;
}

void TrafficHistory::clear() {
  minutes_.clear();
  hours_.clear();
  keys_.clear();
  keyIds_.clear();
  appIds_.clear();
  appIndex_.clear();
  apps_.clear();
  lastEvent_.clear();
  dirtyMinutes_.clear();
  dirtyHours_.clear();
  dirtyApps_.clear();
  pruneMinutesBefore_.reset();
  pruneHoursBefore_.reset();
  // The flag makes the next save empty the saved tables first; the generations change so no memo
  // serves old sums.
  cleared_ = true;
  ++hourGeneration_;
  ++minuteGeneration_;
}

void TrafficHistory::collect(const std::vector<Bucket>& list, const std::unordered_set<int64_t>& dirty,
                             std::vector<int64_t>& starts, std::vector<HistoryRecord>& records) const {
  if (dirty.empty()) return;
  for (const Bucket& bucket : list) {
    if (!dirty.contains(bucket.startMs)) continue;
    // A dirty start no longer in the list, such as a rolled-up minute, yields nothing here; its
    // removal travels as the prune horizon.
    starts.push_back(bucket.startMs);
    for (const Entry& e : bucket.entries) {
      const KeyInfo& key = keys_[e.key];
      records.push_back({bucket.startMs, appIds_[key.app], key.destination, e.out, e.in});
    }
  }
}

HistoryChanges TrafficHistory::takeChanges() {
  // Records are read from the buckets as they are now, so a bucket changed many times since the
  // last save is written once with its latest totals.
  HistoryChanges changes;
  changes.cleared = cleared_;
  changes.pruneMinutesBefore = pruneMinutesBefore_;
  changes.pruneHoursBefore = pruneHoursBefore_;
  collect(minutes_, dirtyMinutes_, changes.minuteStarts, changes.minuteRecords);
  collect(hours_, dirtyHours_, changes.hourStarts, changes.hourRecords);
  for (const std::string& key : dirtyApps_) {
    const auto app = apps_.find(key);
    if (app == apps_.end()) continue;
    const auto lastEvent = lastEvent_.find(key);
    changes.apps.push_back({app->second, lastEvent == lastEvent_.end() ? 0 : lastEvent->second});
  }
  cleared_ = false;
  pruneMinutesBefore_.reset();
  pruneHoursBefore_.reset();
  dirtyMinutes_.clear();
  dirtyHours_.clear();
  dirtyApps_.clear();
  return changes;
}

void TrafficHistory::putBack(const HistoryChanges& changes) {
  // Only the marks go back, not the records: the next takeChanges reads the buckets again, bytes
  // added since the failed save included.
  cleared_ = cleared_ || changes.cleared;
  // A later horizon deletes everything an earlier one would have.
  auto later = [](std::optional<int64_t>& mine, const std::optional<int64_t>& theirs) {
    // With 100 held and 200 given back, 200 is kept.
    if (theirs && (!mine || *mine < *theirs)) mine = theirs;
  };
  later(pruneMinutesBefore_, changes.pruneMinutesBefore);
  later(pruneHoursBefore_, changes.pruneHoursBefore);
  dirtyMinutes_.insert(changes.minuteStarts.begin(), changes.minuteStarts.end());
  dirtyHours_.insert(changes.hourStarts.begin(), changes.hourStarts.end());
  for (const HistoryApp& app : changes.apps) dirtyApps_.insert(app.app.key);
}

void TrafficHistory::restore(const HistorySnapshot& snapshot, int64_t nowMs) {
  // Apps first, so records find their app's details.
  for (const HistoryApp& app : snapshot.apps) restoreApp(app);
  for (const bool hour : {false, true}) {
    for (const HistoryRecord& r : hour ? snapshot.hours : snapshot.minutes) {
      restoreRecord(hour, r.startMs, r.appId, r.destination.country, r.destination.hqCountry, r.destination.label,
                    r.bytesOut, r.bytesIn);
    }
  }
  finishRestore(nowMs);
}

void TrafficHistory::restoreApp(const HistoryApp& app) {
  apps_[app.app.key] = app.app;
  // A last event of zero is taken as none.
  if (app.lastEventMs > 0) lastEvent_[app.app.key] = app.lastEventMs;
}

void TrafficHistory::restoreRecord(bool hour, int64_t startMs, std::string_view appId, std::string_view country,
                                   std::optional<std::string_view> hqCountry, std::string_view label, int64_t out,
                                   int64_t in) {
  const uint32_t key = keyFor(appId, country, hqCountry, label);
  // No dirty marks: these records are already saved.
  bucketAt(hour ? hours_ : minutes_, startMs).add(key, out, in);
}

void TrafficHistory::finishRestore(int64_t nowMs) {
  // Restored buckets can land anywhere, so both generations change; the roll-up then moves minutes
  // older than a day into hours and marks those for the next save.
  ++hourGeneration_;
  ++minuteGeneration_;
  rollUp(nowMs);
}

}  // namespace oq
