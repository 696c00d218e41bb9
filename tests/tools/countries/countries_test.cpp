/*
 * Tests the country generator tool: buildCountries turns features into coded records with anchors
 * and dot flags, readTopoJson decodes quantized, index-referenced arcs, and encodeCountries writes
 * bytes that the map's CountryData::decode must read back.
 */
#include "countries.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "geometry/country_data.h"
#include "topojson.h"

namespace oq::tools {
namespace {

// An axis-aligned square with no holes, corners counter-clockwise from the south-west; size is in
// degrees.
Polygon square(double west, double south, double size) {
  return {{{west, south}, {west + size, south}, {west + size, south + size}, {west, south + size}}, {}};
}

// Codes only for the numeric ids; the features with no id must still come out coded (XK, CC, CX),
// so buildCountries finds those codes itself.
const std::map<std::string, std::string> kIso = {{"276", "DE"}, {"036", "AU"}, {"442", "LU"}};

std::vector<std::string> codesOf(const std::vector<CountryRecord>& records) {
  std::vector<std::string> out;
  for (const CountryRecord& r : records) out.push_back(r.code);
  return out;
}

TEST(BuildCountries, CodesMergesAnchorsAndDots) {
  const std::vector<Feature> features = {
      {"036", "Australia", {square(115, -35, 30)}},
      {"276", "Germany", {square(6, 47, 8)}},
      {"036", "Ashmore and Cartier Is.", {square(123, -12.3, 0.1)}},
      {std::nullopt, "Kosovo", {square(20, 42, 1.5)}},
      {std::nullopt, "Indian Ocean Ter.", {square(105.5, -10.6, 0.2), square(96.8, -12.2, 0.1)}},
      {"442", "Luxembourg", {square(5.8, 49.5, 0.6)}},
  };
  const std::vector<CountryRecord> records = buildCountries(features, kIso);
  // Records come out in code order, and the Indian Ocean feature's two squares become two records,
  // CC and CX.
  EXPECT_EQ(codesOf(records), (std::vector<std::string>{"AU", "CC", "CX", "DE", "LU", "XK"}));
  EXPECT_EQ(records[0].polygons.size(), 2u);  // the two features of 036 merged
  // Australia's 30-degree square spans 115 to 145, so its centre is at 130; the small merged
  // square at 123 must not pull the anchor.
  EXPECT_NEAR(records[0].anchor.x, 130, 0.1);  // in the largest polygon
  EXPECT_NEAR(records[2].anchor.x, 105.6, 0.01);
  // records[3] is DE, an 8-degree square, drawn without a dot; records[4] is LU, 0.6 degrees wide,
  // drawn with one.
  EXPECT_FALSE(records[3].drawDot);
  EXPECT_TRUE(records[4].drawDot);
}

TEST(BuildCountries, RefusesOutlinesItCannotPlace) {
  // An id missing from the code table, or a feature with neither id nor a known name, must throw
  // rather than be dropped.
  EXPECT_THROW(buildCountries({{"999", "Nowhere", {square(0, 0, 1)}}}, kIso), std::runtime_error);
  EXPECT_THROW(buildCountries({{std::nullopt, "Unnamed Land", {square(0, 0, 1)}}}, kIso), std::runtime_error);
}

TEST(ReadTopoJson, DecodesQuantizedArcsAndReversedIndexes) {
  // Two arcs sharing their ends make one ring; ~1 is arc 1 reversed.
  const auto topology = nlohmann::json::parse(R"({
    "type": "Topology",
    "transform": {"scale": [0.5, 0.25], "translate": [-10, 40]},
    "arcs": [[[0, 0], [4, 0], [0, 4]], [[0, 0], [0, 4], [4, -4]]],
    "objects": {"countries": {"type": "GeometryCollection", "geometries": [
      {"type": "Polygon", "arcs": [[0, -2]], "id": "276", "properties": {"name": "Germany"}},
      {"type": null, "properties": {"name": "Empty"}}
    ]}}
  })");
  const std::vector<Feature> features = readTopoJson(topology, "countries");
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0].id, "276");
  EXPECT_EQ(features[0].name, "Germany");
  ASSERT_EQ(features[0].polygons.size(), 1u);
  // Arc 0: (-10,40) (-8,40) (-8,41); arc 1 reversed: (-8,41) (-10,41) (-10,40); closing point dropped.
  EXPECT_EQ(features[0].polygons[0].outer, (Ring{{-10, 40}, {-8, 40}, {-8, 41}, {-10, 41}}));
  EXPECT_TRUE(features[1].polygons.empty());
}

TEST(EncodeCountries, TheMapReadsWhatTheGeneratorWrites) {
  Polygon withHole = square(0, 0, 10);
  withHole.holes.push_back({{2, 2}, {2, 4}, {4, 4}});
  std::vector<CountryRecord> records = {
      {"AB", {5, 5}, false, {withHole, square(20, 0, 1)}},
      {"CD", {-1.5, 2.25}, true, {{{{0, 0}, {1, 0}, {1, 1}}, {}}}},
  };
  for (const std::string text : {"", "x", "xy", "xyz"}) {
    const std::string bytes = encodeCountries(records, text);
    // The bytes go straight into the map's decoder, so any layout mismatch between generator and
    // map fails here.
    const auto data = map::CountryData::decode(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
    ASSERT_EQ(data.countries().size(), 2u);
    const map::Country& ab = data.countries()[0];
    EXPECT_EQ(ab.code, "AB");
    EXPECT_EQ(ab.rings.size(), 3u);
    EXPECT_EQ(std::vector<float>(ab.rings[1].begin(), ab.rings[1].end()), (std::vector<float>{2, 2, 2, 4, 4, 4}));
    // The second square, square(20, 0, 1), has its east edge at 21.
    EXPECT_EQ(ab.maxLon, 21.0);
    const map::Country& cd = data.countries()[1];
    EXPECT_TRUE(cd.drawDot);
    EXPECT_EQ(data.anchor("CD"), (map::LatLon{2.25, -1.5}));
  }
}

}  // namespace
}  // namespace oq::tools
