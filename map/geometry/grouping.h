#pragma once
// The map's input and the grouping of its destinations by country, shared by the map layout and
// the traffic model's country table.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace oq::map {

// Where a destination is placed: at its server's country or at its operator's headquarters.
enum class MapView { location = 0, jurisdiction = 1 };
enum class NodeKind { home = 0, eea = 1, foreign = 2, offMap = 3 };

struct MapDestination {
  // "DE|US" (server country | operator country, "-" for LOCAL, ?? or no operator country); the
  // operator label for an offMap destination.
  std::string key;
  std::optional<std::string> country;  // none for LOCAL and ??
  std::optional<std::string> hqCountry;
  NodeKind kind = NodeKind::foreign;   // offMap, eea or foreign; home is decided at grouping
  std::string label;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  double rateOut = 0.0;  // bytes per second
  double rateIn = 0.0;
  // The applications that used it, in the order met (one may come more than once), by their number
  // in the data's `appKeys`: a sample lists thousands of them, each a copy of a few hundred keys.
  std::vector<uint32_t> apps;

  bool operator==(const MapDestination&) const = default;
};

struct MapData {
  std::vector<MapDestination> destinations;
  std::vector<std::string> appKeys;  // each application's key once; the destinations' `apps` number them
  std::string homeCountry;
  std::set<std::string> homeRegion;
  std::optional<std::string> selectedApp;
  std::optional<std::string> vpnCountry;

  // The number of an application's key in `appKeys`, if it is there.
  std::optional<uint32_t> appNumber(std::string_view key) const;
  // Its number, the key added when new. It looks through every key: the builder numbers its rows
  // by a table of its own.
  uint32_t numberApp(std::string_view key);

  bool operator==(const MapData&) const = default;
};

// Whether an application, by its number, used the destination; false for none.
bool usedBy(const MapDestination& destination, std::optional<uint32_t> app);

// True when some destination moves data now; the map runs its animation clock only then.
bool mapNeedsPulseClock(const MapData& data);

struct CountryTotals {
  std::string country;
  NodeKind kind = NodeKind::foreign;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  double rateOut = 0.0;
  double rateIn = 0.0;
  // Views into the grouped data. Equal keys are one view, also across the groups of a grouping:
  // a key's place in memory identifies it.
  std::vector<std::string_view> apps;
  bool inSelection = true;

  bool operator==(const CountryTotals&) const = default;
};

struct CountryGrouping {
  std::vector<CountryTotals> groups;     // in the order countries are first met
  // Destinations with no place on the map in this view: pointers into the data that was grouped.
  std::vector<const MapDestination*> offMap;
};

// The country a destination is placed at in a view, if any.
std::optional<std::string> placeOf(const MapDestination& destination, MapView view);
// home for the home country, eea inside the home region, else foreign.
NodeKind kindOfCountry(const std::string& code, const std::string& homeCountry);

CountryGrouping groupByCountry(const MapData& data, MapView view,
                               const std::function<bool(const std::string&)>& onMap);
// The off-map list and the groups' application keys point into the data: it must outlive the
// grouping.
CountryGrouping groupByCountry(MapData&& data, MapView view,
                               const std::function<bool(const std::string&)>& onMap) = delete;

}  // namespace oq::map
