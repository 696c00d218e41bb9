#include "model/tables/map_data_builder.h"

#include <algorithm>
#include <cstdint>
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

// The placement keys met, numbered in order of first appearance, in an open-addressing table: a
// few hundred keys are looked up some thirty thousand times a sample.
class KeyNumbers {
 public:
  // The key's number, and whether it is new.
  std::pair<size_t, bool> add(std::string_view key) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) {
        keys_.emplace_back(key);
        slots_[i] = static_cast<uint32_t>(keys_.size());
        return {keys_.size() - 1, true};
      }
      if (keys_[slot - 1] == key) return {slot - 1, false};
    }
  }
  const std::string& key(size_t number) const { return keys_[number]; }

 private:
  void grow() {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (size_t n = 0; n < keys_.size(); ++n) {
      size_t i = std::hash<std::string_view>{}(keys_[n]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(n + 1);
    }
  }

  std::vector<std::string> keys_;
  std::vector<uint32_t> slots_;  // key number + 1; 0 is free
};

struct Rates {
  double out = 0.0;
  double in = 0.0;
};

// Adds the live rows' rates, per key number, of the rows that pass `wanted`.
template <class Wanted>
void addRates(const std::vector<AppTraffic>& live, Wanted wanted, KeyNumbers& keys, std::vector<Rates>& rates) {
  std::string key;
  for (const AppTraffic& row : live) {
    if (!wanted(row)) continue;
    for (const auto& [destination, bytes] : row.destinations) {
      placementKey(destination, key);
      const size_t number = keys.add(key).first;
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
  std::string key;
  for (const AppTraffic& row : rows) {
    const bool selected = selectedApp && row.app.key == *selectedApp;
    for (const auto& [destination, bytes] : row.destinations) {
      placementKey(destination, key);
      const size_t number = keys.add(key).first;
      if (number >= placeOf.size()) placeOf.resize(number + 1, kNoPlace);
      size_t& at = placeOf[number];
      if (at == kNoPlace) {
        at = places.size();
        map::MapDestination& place = places.emplace_back();
        place.key = key;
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
      place.apps.push_back(row.app.key);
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
