#include "countries.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace oq::tools {

namespace {

static_assert(std::endian::native == std::endian::little, "the writer emits the host's byte order");

// Countries whose outlines cover less than this many square world units (a square of about 3.5
// pixels on a 1000-pixel-wide world map) are also drawn as a dot.
constexpr double kDotArea = 1.2e-5;
constexpr double kMapLatitude = 75.0;
// Anchors are searched to a thousandth of their polygon's size.
constexpr double kAnchorPrecision = 1e-3;

// Areas the outlines carry without an ISO code: where each belongs.
std::string codeByName(const std::string& name, const Polygon& polygon) {
  if (name == "Kosovo") return "XK";  // the user-assigned code IP databases use
  if (name == "N. Cyprus") return "CY";
  if (name == "Somaliland") return "SO";
  if (name == "Siachen Glacier") return "IN";
  // Christmas Island lies east of 100 degrees, the Cocos (Keeling) Islands west of it.
  if (name == "Indian Ocean Ter.") return polygon.outer.front().x > 100.0 ? "CX" : "CC";
  throw std::runtime_error("no country code for \"" + name + "\"");
}

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T narrow(size_t value, const char* what) {
  if (value > std::numeric_limits<T>::max()) throw std::runtime_error(std::string("too many ") + what);
  return static_cast<T>(value);
}

void putRing(std::string& out, const Ring& ring) {
  put(out, narrow<uint32_t>(ring.size(), "points"));
  out.append((4 - out.size() % 4) % 4, '\0');
  for (const Point& p : ring) {
    put(out, static_cast<float>(p.x));
    put(out, static_cast<float>(p.y));
  }
}

}  // namespace

std::vector<CountryRecord> buildCountries(const std::vector<Feature>& features,
                                          const std::map<std::string, std::string>& alpha2ByNumeric) {
  std::map<std::string, CountryRecord> byCode;
  for (const Feature& feature : features) {
    for (const Polygon& polygon : feature.polygons) {
      if (polygon.outer.size() < 3) continue;
      std::string code;
      if (feature.id) {
        const auto it = alpha2ByNumeric.find(*feature.id);
        if (it == alpha2ByNumeric.end()) throw std::runtime_error("unknown ISO numeric code " + *feature.id);
        code = it->second;
      } else {
        code = codeByName(feature.name, polygon);
      }
      CountryRecord& record = byCode[code];
      record.code = code;
      for (Polygon& part : splitAtSeam(polygon, kSeamLongitude)) {
        normaliseWinding(part);
        record.polygons.push_back(std::move(part));
      }
    }
  }

  std::vector<CountryRecord> countries;
  for (auto& [code, record] : byCode) {
    if (record.polygons.empty()) continue;
    const auto largest = std::max_element(
        record.polygons.begin(), record.polygons.end(),
        [](const Polygon& a, const Polygon& b) { return approximateArea(a) < approximateArea(b); });
    // The map cuts latitudes at 75 degrees: the anchor goes where the outline can be seen.
    const Polygon visible = clipLatitudes(*largest, -kMapLatitude, kMapLatitude);
    record.anchor = poleOfInaccessibility(visible.outer.empty() ? *largest : visible, kAnchorPrecision);
    double area = 0.0;
    for (const Polygon& polygon : record.polygons) area += projectedArea(polygon);
    record.drawDot = area < kDotArea;
    countries.push_back(std::move(record));
  }
  return countries;
}

std::string encodeCountries(const std::vector<CountryRecord>& countries, const std::string& text) {
  std::string out = "OQMAP1";
  put(out, narrow<uint16_t>(text.size(), "text bytes"));
  out += text;
  put(out, narrow<uint16_t>(countries.size(), "countries"));
  for (const CountryRecord& country : countries) {
    if (country.code.size() != 2) throw std::runtime_error("bad country code " + country.code);
    out += country.code;
    put(out, static_cast<float>(country.anchor.x));
    put(out, static_cast<float>(country.anchor.y));
    put(out, static_cast<uint8_t>(country.drawDot ? 1 : 0));
    size_t rings = 0;
    for (const Polygon& polygon : country.polygons) rings += 1 + polygon.holes.size();
    put(out, narrow<uint16_t>(rings, "rings"));
    for (const Polygon& polygon : country.polygons) {
      putRing(out, polygon.outer);
      for (const Ring& hole : polygon.holes) putRing(out, hole);
    }
  }
  return out;
}

}  // namespace oq::tools
