/*
 * Numbers application keys and buckets a MapData's destinations by the country they are placed at
 * in a view, summing each country's traffic. groupByCountry makes two passes: the first sorts
 * destinations into places in first-seen order or into the off-map list, the second totals each
 * place, narrowing to the selected application's destinations where some use it. DistinctApps
 * collects each place's keys without clearing a seen-table between places, by stamping numbers
 * with a per-call generation.
 */
#include "geometry/grouping.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "model/traffic.h"

namespace oq::map {

namespace {

// The distinct application numbers of a country's destinations, as views of their keys in
// first-seen order: a country can gather hundreds of applications over many destinations.
class DistinctApps {
 public:
  // lastGroup_ starts at 0 and group_ is raised before each use, so nothing counts as seen in the
  // first call.
  explicit DistinctApps(const MapData& data) : keys_(data.appKeys), lastGroup_(data.appKeys.size(), 0) {}

  std::vector<std::string_view> of(const std::vector<const MapDestination*>& destinations) {
    // A fresh generation makes every earlier stamp stale, standing in for clearing the whole table
    // per country.
    ++group_;
    std::vector<std::string_view> keys;
    for (const MapDestination* d : destinations) {
      for (const uint32_t number : d->apps) {
        // Numbers outside appKeys are skipped rather than read past the end.
        if (number >= keys_.size() || lastGroup_[number] == group_) continue;
        lastGroup_[number] = group_;
        // Views into data.appKeys, so one key gives the same pointer in every group; the data must
        // outlive them.
        keys.emplace_back(keys_[number]);
      }
    }
    return keys;
  }

 private:
  const std::vector<std::string>& keys_;
  std::vector<uint32_t> lastGroup_;  // per application number: the last group that listed it
  uint32_t group_ = 0;
};

}  // namespace

std::optional<uint32_t> MapData::appNumber(std::string_view key) const {
  // Linear search; with repeated keys the first index wins.
  const auto found = std::find(appKeys.begin(), appKeys.end(), key);
  if (found == appKeys.end()) return std::nullopt;
  return static_cast<uint32_t>(found - appKeys.begin());
}

uint32_t MapData::numberApp(std::string_view key) {
  if (const std::optional<uint32_t> number = appNumber(key)) return *number;
  appKeys.emplace_back(key);
  return static_cast<uint32_t>(appKeys.size() - 1);
}

bool usedBy(const MapDestination& destination, std::optional<uint32_t> app) {
  return app && std::find(destination.apps.begin(), destination.apps.end(), *app) != destination.apps.end();
}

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
    // try_emplace stores the next free index only for a new code, and added says whether to create
    // its bucket.
    auto [it, added] = index.try_emplace(*place, places.size());
    if (added) places.push_back({*place, {}});
    places[it->second].second.push_back(&destination);
  }

  DistinctApps apps(data);
  // A selected application missing from appKeys has no number, so no destination counts as using
  // it and every group falls outside the selection.
  const std::optional<uint32_t> selected = data.selectedApp ? data.appNumber(*data.selectedApp) : std::nullopt;
  result.groups.reserve(places.size());
  for (const auto& [code, all] : places) {
    std::vector<const MapDestination*> members;
    if (data.selectedApp) {
      for (const MapDestination* d : all) {
        if (usedBy(*d, selected)) members.push_back(d);
      }
    }
    const bool selectionHere = !members.empty();
    // A country the selection does not reach keeps all its destinations: of three destinations
    // none using the app, all three are summed and the group is marked out of the selection.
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
      // selectionHere implies selected has a value, since usedBy is false without one.
      totals.apps = {data.appKeys[*selected]};
    } else {
      totals.apps = apps.of(all);
    }
    totals.inSelection = !data.selectedApp || selectionHere;
    result.groups.push_back(std::move(totals));
  }
  return result;
}

}  // namespace oq::map
