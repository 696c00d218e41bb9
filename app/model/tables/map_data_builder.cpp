#include "model/tables/map_data_builder.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/tables/traffic_filter.h"

namespace oq {

namespace {

bool isLocated(const TrafficDestination& d) { return d.country != kLocalCountry && d.country != kUnknownCountry; }

// Placement::of's key, written into a buffer the caller reuses: most keys are met thousands of
// times, and looking them up must not cost an allocation each.
void placementKey(const TrafficDestination& d, std::string& key) {
  const bool located = isLocated(d);
  if (located && !d.hqCountry) {
    key.assign(d.label);
    return;
  }
  key.assign(located ? std::string_view(d.country) : std::string_view("-"));
  key += '|';
  key += d.hqCountry ? std::string_view(*d.hqCountry) : std::string_view("-");
}

map::NodeKind kindOf(const TrafficDestination& d, bool unattributed) {
  if (unattributed) return map::NodeKind::offMap;
  return isEea(d.hqCountry ? std::string_view(*d.hqCountry) : std::string_view(d.country)) ? map::NodeKind::eea
                                                                                           : map::NodeKind::foreign;
}

// A placement key of at most seven bytes as one number: its bytes, its length and a marker bit. 0
// for a longer key. Every country key ("DE|US", "-|-") is this short.
uint64_t packedKey(const TrafficDestination& d) {
  uint64_t packed = 0;
  size_t length = 0;
  const auto put = [&](std::string_view part) {
    if (length + part.size() > 7) {
      length = 8;
      return;
    }
    for (const char c : part) packed |= uint64_t{static_cast<uint8_t>(c)} << (8 * length++);
  };
  const bool located = isLocated(d);
  if (located && !d.hqCountry) {
    put(d.label);
  } else {
    put(located ? std::string_view(d.country) : std::string_view("-"));
    put("|");
    put(d.hqCountry ? std::string_view(*d.hqCountry) : std::string_view("-"));
  }
  if (length > 7) return 0;
  return packed | (uint64_t{length} << 56) | (uint64_t{1} << 63);
}

size_t slotOf(uint64_t hash) { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32); }

// The placement keys met, numbered in order of first appearance. A few hundred keys are looked up
// some thirty thousand times a sample: short keys go by their packed number, longer ones by their
// text, each in an open-addressing table. A key is short or long by its text alone, so equal keys
// always meet in the same table.
class KeyNumbers {
 public:
  size_t numberOf(const TrafficDestination& d) {
    const uint64_t packed = packedKey(d);
    if (packed != 0) {
      return find(packedSlots_, slotOf(packed), [&](uint32_t n) { return packed_[n] == packed; },
                  [&] { add(d, packed); });
    }
    placementKey(d, scratch_);
    return find(textSlots_, std::hash<std::string_view>{}(scratch_), [&](uint32_t n) { return keys_[n] == scratch_; },
                [&] { add(d, 0); });
  }
  const std::string& key(size_t number) const { return keys_[number]; }

 private:
  // The number in the table whose entry `same` accepts; else a new one that `make` adds.
  template <class Same, class Make>
  size_t find(std::vector<uint32_t>& slots, size_t hash, Same same, Make make) {
    if ((keys_.size() + 1) * 2 > slots.size()) grow(slots, &slots == &packedSlots_);
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots[i];
      if (slot == 0) {
        make();
        slots[i] = static_cast<uint32_t>(keys_.size());
        return keys_.size() - 1;
      }
      if (same(slot - 1)) return slot - 1;
    }
  }
  void add(const TrafficDestination& d, uint64_t packed) {
    keys_.emplace_back();
    placementKey(d, keys_.back());
    packed_.push_back(packed);
  }
  void grow(std::vector<uint32_t>& slots, bool packedTable) {
    slots.assign(std::max<size_t>(64, slots.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (size_t n = 0; n < keys_.size(); ++n) {
      if ((packed_[n] != 0) != packedTable) continue;
      size_t i = (packedTable ? slotOf(packed_[n]) : std::hash<std::string_view>{}(keys_[n])) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<uint32_t>(n + 1);
    }
  }

  std::vector<std::string> keys_;
  std::vector<uint64_t> packed_;       // per number; 0 for a long key
  std::vector<uint32_t> packedSlots_;  // key number + 1; 0 is free
  std::vector<uint32_t> textSlots_;
  std::string scratch_;
};

struct Rates {
  double out = 0.0;
  double in = 0.0;
};

// Adds the live rows' rates, per key number, of the rows that pass `wanted`.
template <class Wanted>
void addRates(const std::vector<AppTraffic>& live, Wanted wanted, KeyNumbers& keys, std::vector<Rates>& rates) {
  for (const AppTraffic& row : live) {
    if (!wanted(row)) continue;
    for (const auto& [destination, bytes] : row.destinations) {
      const size_t number = keys.numberOf(destination);
      if (number >= rates.size()) rates.resize(number + 1);
      rates[number].out += liveRate(bytes.out);
      rates[number].in += liveRate(bytes.in);
    }
  }
}

constexpr size_t kNoPlace = static_cast<size_t>(-1);

}  // namespace

Placement Placement::of(const TrafficDestination& destination) {
  Placement p;
  const bool located = isLocated(destination);
  p.unattributed = located && !destination.hqCountry;
  placementKey(destination, p.key);
  if (located) p.serverCountry = destination.country;
  return p;
}

map::MapData buildMapData(const std::string& homeCountry, const std::vector<AppTraffic>& live,
                          const std::optional<std::string>& vpnCountry,
                          const std::optional<std::string>& selectedApp, const std::vector<AppTraffic>& rows) {
  KeyNumbers keys;
  std::vector<Rates> rates;
  addRates(live, [](const AppTraffic&) { return true; }, keys, rates);

  map::MapData data;
  data.homeCountry = homeCountry;
  data.homeRegion = {eeaCountries.begin(), eeaCountries.end()};
  data.selectedApp = selectedApp;
  data.vpnCountry = vpnCountry;
  std::vector<map::MapDestination>& places = data.destinations;

  std::vector<size_t> placeOf;  // per key number
  // Per place: the last destination merged into it, which names it, and the selected
  // application's own bytes when it used the place.
  std::vector<const TrafficDestination*> last;
  std::vector<std::optional<ByteCounts>> selectedBytes;
  // The applications' numbers in data.appKeys: one key may have several rows.
  std::unordered_map<std::string_view, uint32_t> appNumbers;
  for (const AppTraffic& row : rows) {
    if (row.destinations.empty()) continue;
    const auto [app, added] = appNumbers.try_emplace(row.app.key, static_cast<uint32_t>(data.appKeys.size()));
    if (added) data.appKeys.push_back(row.app.key);
    const bool selected = selectedApp && row.app.key == *selectedApp;
    for (const auto& [destination, bytes] : row.destinations) {
      const size_t number = keys.numberOf(destination);
      if (number >= placeOf.size()) placeOf.resize(number + 1, kNoPlace);
      size_t& at = placeOf[number];
      if (at == kNoPlace) {
        at = places.size();
        map::MapDestination& place = places.emplace_back();
        place.key = keys.key(number);
        if (number < rates.size()) {
          place.rateOut = rates[number].out;
          place.rateIn = rates[number].in;
        }
        last.push_back(nullptr);
        selectedBytes.emplace_back();
      }
      map::MapDestination& place = places[at];
      place.bytesOut += bytes.out;
      place.bytesIn += bytes.in;
      place.apps.push_back(app->second);
      last[at] = &destination;
      if (selected) {
        ByteCounts& own = selectedBytes[at] ? *selectedBytes[at] : selectedBytes[at].emplace();
        own.out += bytes.out;
        own.in += bytes.in;
      }
    }
  }
  for (size_t at = 0; at < places.size(); ++at) {
    const TrafficDestination& d = *last[at];
    const bool located = isLocated(d);
    const bool unattributed = located && !d.hqCountry;
    map::MapDestination& place = places[at];
    if (located) place.country = d.country;
    place.hqCountry = d.hqCountry;
    place.kind = kindOf(d, unattributed);
    place.label = unattributed ? d.label : d.country;
  }

  if (selectedApp) {
    std::vector<Rates> ownRates;
    addRates(live, [&](const AppTraffic& row) { return row.app.key == *selectedApp; }, keys, ownRates);
    for (size_t number = 0; number < placeOf.size(); ++number) {
      const size_t at = placeOf[number];
      if (at == kNoPlace || !selectedBytes[at]) continue;
      map::MapDestination& place = places[at];
      place.bytesOut = selectedBytes[at]->out;
      place.bytesIn = selectedBytes[at]->in;
      const Rates own = number < ownRates.size() ? ownRates[number] : Rates{};
      place.rateOut = own.out;
      place.rateIn = own.in;
    }
  }
  return data;
}

std::optional<std::string> busiestAppAt(std::string_view key, const std::vector<AppTraffic>& rows,
                                        map::MapView view) {
  // Totals per application key: one key may have several rows.
  std::unordered_map<std::string_view, int64_t> totals;
  std::string placeKey;
  for (const AppTraffic& row : rows) {
    for (const auto& [destination, bytes] : row.destinations) {
      // An unattributed destination has no place in either view: only its key can match.
      const bool unattributed = isLocated(destination) && !destination.hqCountry;
      const std::optional<std::string> place = unattributed ? std::nullopt : countryOf(destination, view);
      bool match = place == key;
      if (!match) {
        placementKey(destination, placeKey);
        match = placeKey == key;
      }
      if (!match) continue;
      totals[row.app.key] += bytes.total();
    }
  }
  const std::pair<const std::string_view, int64_t>* busiest = nullptr;
  for (const auto& entry : totals) {
    if (!busiest || entry.second > busiest->second ||
        (entry.second == busiest->second && entry.first < busiest->first)) {
      busiest = &entry;
    }
  }
  if (!busiest) return std::nullopt;
  return std::string(busiest->first);
}

}  // namespace oq
