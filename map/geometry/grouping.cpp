#include "geometry/grouping.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <tsl/ordered_set.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "model/traffic.h"

namespace oq::map {

namespace {

bool usedBy(const MapDestination& destination, const std::string& app) {
  return std::find(destination.apps.begin(), destination.apps.end(), app) != destination.apps.end();
}

// The application keys met while grouping, each numbered once in first-seen order by hash. A
// group's distinct keys are then found by number: a country can gather hundreds of applications
// over many destinations, and every key must be looked at. The views point into the data (or at
// the selected key): equal keys always come out as the same view.
class AppKeys {
 public:
  std::string_view view(std::string_view key) { return *seen_.insert(key).first; }

  // The distinct keys of the destinations, in first-seen order.
  std::vector<std::string_view> distinct(const std::vector<const MapDestination*>& destinations) {
    ++group_;
    std::vector<std::string_view> keys;
    for (const MapDestination* d : destinations) {
      for (const std::string& key : d->apps) {
        const auto found = seen_.insert(key).first;
        const auto number = static_cast<size_t>(found - seen_.begin());
        if (number >= lastGroup_.size()) lastGroup_.resize(number + 1, 0);
        if (lastGroup_[number] == group_) continue;
        lastGroup_[number] = group_;
        keys.push_back(*found);
      }
    }
    return keys;
  }

 private:
  // Keys are short and met thousands of times a grouping: XXH3, inlined, hashes one in a few
  // nanoseconds.
  struct Hash {
    size_t operator()(std::string_view key) const noexcept { return XXH3_64bits(key.data(), key.size()); }
  };

  tsl::ordered_set<std::string_view, Hash, std::equal_to<>, std::allocator<std::string_view>,
                   std::vector<std::string_view>>
      seen_;
  std::vector<uint32_t> lastGroup_;  // per key number: the last group that listed it
  uint32_t group_ = 0;
};

}  // namespace

bool mapNeedsPulseClock(const MapData& data) {
  return std::any_of(data.destinations.begin(), data.destinations.end(),
                     [](const MapDestination& d) { return d.rateOut > 0 || d.rateIn > 0; });
}

std::optional<std::string> placeOf(const MapDestination& destination, MapView view) {
  if (destination.kind == NodeKind::offMap) return std::nullopt;
  return view == MapView::location ? destination.country : destination.hqCountry;
}

NodeKind kindOfCountry(const std::string& code, const std::string& homeCountry) {
  if (code == homeCountry) return NodeKind::home;
  return isEea(code) ? NodeKind::eea : NodeKind::foreign;
}

CountryGrouping groupByCountry(const MapData& data, MapView view,
                               const std::function<bool(const std::string&)>& onMap) {
  CountryGrouping result;
  std::vector<std::pair<std::string, std::vector<const MapDestination*>>> places;
  std::unordered_map<std::string, size_t> index;
  for (const MapDestination& destination : data.destinations) {
    const std::optional<std::string> place = placeOf(destination, view);
    if (!place || !onMap(*place)) {
      result.offMap.push_back(&destination);
      continue;
    }
    auto [it, added] = index.try_emplace(*place, places.size());
    if (added) places.push_back({*place, {}});
    places[it->second].second.push_back(&destination);
  }

  AppKeys apps;
  result.groups.reserve(places.size());
  for (const auto& [code, all] : places) {
    std::vector<const MapDestination*> members;
    if (data.selectedApp) {
      for (const MapDestination* d : all) {
        if (usedBy(*d, *data.selectedApp)) members.push_back(d);
      }
    }
    const bool selectionHere = !members.empty();
    if (members.empty()) members = all;

    CountryTotals totals;
    totals.country = code;
    totals.kind = kindOfCountry(code, data.homeCountry);
    for (const MapDestination* d : members) {
      totals.bytesOut += d->bytesOut;
      totals.bytesIn += d->bytesIn;
      totals.rateOut += d->rateOut;
      totals.rateIn += d->rateIn;
    }
    if (selectionHere) {
      totals.apps = {apps.view(*data.selectedApp)};
    } else {
      totals.apps = apps.distinct(all);
    }
    totals.inSelection = !data.selectedApp || selectionHere;
    result.groups.push_back(std::move(totals));
  }
  return result;
}

}  // namespace oq::map
