#pragma once
// Turns world outlines into the records of the countries asset and writes the asset's bytes.

#include <map>
#include <string>
#include <vector>

#include "outline.h"
#include "topojson.h"

namespace oq::tools {

// The map's seam: its left and right edges lie at 170 degrees west.
inline constexpr double kSeamLongitude = -170.0;

struct CountryRecord {
  std::string code;
  Point anchor;
  bool drawDot = false;
  std::vector<Polygon> polygons;
};

// Gives every feature its two-letter code (through the ISO numeric code, or by name for the few
// areas the outlines list without one), merges features that share a code, cuts outlines at the
// seam, normalises winding, places the anchors and sets drawDot for countries too small to see
// on the world map. Sorted by code. Throws std::runtime_error for a feature it cannot place.
std::vector<CountryRecord> buildCountries(const std::vector<Feature>& features,
                                          const std::map<std::string, std::string>& alpha2ByNumeric);

// The asset's bytes for these records, with `text` after the magic.
std::string encodeCountries(const std::vector<CountryRecord>& countries, const std::string& text);

}  // namespace oq::tools
