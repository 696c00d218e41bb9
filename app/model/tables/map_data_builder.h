#pragma once
// The window's traffic as the map's input, and a click on the map back to an application. Both
// place a traffic destination by one rule (Placement).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/grouping.h"
#include "model/traffic.h"

namespace oq {

// The live window's length: a live row's per-destination bytes cover five one-second samples.
inline constexpr double kLiveWindowMs = 5000.0;

// Bytes of the live window as bytes per second, in floating point: 4 bytes give 0.8 B/s, not 0.
inline double liveRate(int64_t bytes) { return static_cast<double>(bytes) * 1000.0 / kLiveWindowMs; }

// Where one traffic destination goes on the map.
struct Placement {
  // The map destination's key: the operator label when unattributed, else the server country (or
  // "-" for LOCAL and ??), "|", the operator's country (or "-" when unknown).
  std::string key;
  std::optional<std::string> serverCountry;  // none for LOCAL and ??
  bool unattributed = false;  // a real server country, but no operator country

  static Placement of(const TrafficDestination& destination);
  bool operator==(const Placement&) const = default;
};

// The map's data: one destination per placement key met in `rows` (the shown period), in order of
// first appearance, with the period's bytes, the rates of the `live` rows and the keys of the
// applications that used it. With `selectedApp`, the places it used carry its own bytes and rates.
// A destination met only in the live rows gets no place.
map::MapData buildMapData(const std::string& homeCountry, const std::vector<AppTraffic>& live,
                          const std::optional<std::string>& vpnCountry,
                          const std::optional<std::string>& selectedApp, const std::vector<AppTraffic>& rows);

// The application that exchanged the most bytes (out plus in) with what the map reported under
// `key`: a country in the view, or a destination key. Equal totals go to the smaller key; none
// when nothing matches.
std::optional<std::string> busiestAppAt(std::string_view key, const std::vector<AppTraffic>& rows,
                                        map::MapView view);

}  // namespace oq
