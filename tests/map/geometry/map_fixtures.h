#pragma once
// Small map inputs for the grouping and layout tests.

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/country_data.h"
#include "geometry/grouping.h"
#include "model/traffic.h"

namespace oq::map::test {

// Builds countries.bin bytes by hand, padding each ring's points to a multiple of 4 from the start.
class CountriesBytes {
 public:
  explicit CountriesBytes(const std::string& text = "") {
    raw_ = "OQMAP1";
    u16(static_cast<uint16_t>(text.size()));
    raw_ += text;
  }
  CountriesBytes& u16(uint16_t v) { return put(v); }
  CountriesBytes& u32(uint32_t v) { return put(v); }
  CountriesBytes& f32(float v) { return put(v); }
  CountriesBytes& country(const char* code, float lon, float lat, uint8_t flags, uint16_t rings) {
    raw_.append(code, 2);
    f32(lon).f32(lat);
    raw_ += static_cast<char>(flags);
    return u16(rings);
  }
  CountriesBytes& ring(const std::vector<float>& lonLat) {
    u32(static_cast<uint32_t>(lonLat.size() / 2));
    raw_.append((4 - raw_.size() % 4) % 4, '\xAA');
    for (float v : lonLat) f32(v);
    return *this;
  }
  const std::string& str() const { return raw_; }

 private:
  template <class T>
  CountriesBytes& put(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    raw_.append(b, sizeof(T));
    return *this;
  }
  std::string raw_;
};

// Countries with anchors and no outlines, decoded.
inline CountryData anchorsOnly(const std::vector<std::tuple<const char*, float, float>>& anchors) {
  CountriesBytes bytes;
  bytes.u16(static_cast<uint16_t>(anchors.size()));
  for (const auto& [code, lon, lat] : anchors) bytes.country(code, lon, lat, 0, 0);
  const std::string& s = bytes.str();
  return CountryData::decode(std::as_bytes(std::span<const char>(s.data(), s.size())));
}


// A destination with the keys of the applications that used it; `place` numbers them.
struct Listed {
  MapDestination destination;
  std::vector<std::string> apps;
};

// Adds the destinations to the data, numbering their applications' keys in its appKeys.
inline void place(MapData& data, std::vector<Listed> listed) {
  for (Listed& l : listed) {
    for (const std::string& key : l.apps) l.destination.apps.push_back(data.numberApp(key));
    data.destinations.push_back(std::move(l.destination));
  }
}

// A destination in the shape the map data builder makes: key, place codes and kind from the
// server and operator countries ("LOCAL" and "??" have no place; no operator country: offMap).
inline Listed destination(const std::string& server, std::optional<std::string> hq, int64_t out,
                                  int64_t in, std::vector<std::string> apps, double rateOut = 0,
                                  double rateIn = 0, const std::string& label = "Operator") {
  MapDestination d;
  const bool realServer = server != "LOCAL" && server != "??";
  if (realServer) d.country = server;
  d.hqCountry = hq;
  if (realServer && !hq) {
    d.kind = NodeKind::offMap;
    d.key = label;
    d.label = label;
  } else {
    d.kind = (hq ? isEea(*hq) : isEea(server)) ? NodeKind::eea : NodeKind::foreign;
    d.key = (realServer ? server : "-") + "|" + hq.value_or("-");
    d.label = server;
  }
  d.bytesOut = out;
  d.bytesIn = in;
  d.rateOut = rateOut;
  d.rateIn = rateIn;
  return {std::move(d), std::move(apps)};
}

}  // namespace oq::map::test
