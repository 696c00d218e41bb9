// Checks of the countries asset the build generates from the world outlines.

#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "geometry/country_data.h"
#include "model/traffic.h"

namespace oq::map {
namespace {

// The asset path is built from the OQ_BUILD_DIR macro; when no file is there, every test in the
// suite is skipped rather than failed.
const std::filesystem::path kAsset = std::filesystem::path(OQ_BUILD_DIR) / "share/ostrelquillan/countries.bin";

// Winding number of all of a country's rings around a point: what the non-zero fill rule fills.
int windingAround(const Country& country, double lon, double lat) {
  // Counts signed crossings of a ray from the point toward growing longitude, summed over all
  // rings, so a hole wound against its outer ring cancels it. Example: the counterclockwise square
  // (0,0),(10,0),(10,10),(0,10) around (5,5) crosses upward on the edge x=10 with side 50 > 0,
  // giving +1. The downward edge x=0 also has side 50, not < 0, so the total is 1.
  int winding = 0;
  for (const std::span<const float>& ring : country.rings) {
    // Rings are flat lon,lat pairs; the modulo wraps the last point back to the first, so a ring
    // is closed without repeating its start. An empty ring runs no loop.
    const size_t n = ring.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      const double x0 = ring[2 * i], y0 = ring[2 * i + 1];
      const double x1 = ring[2 * ((i + 1) % n)], y1 = ring[2 * ((i + 1) % n) + 1];
      const double side = (x1 - x0) * (lat - y0) - (lon - x0) * (y1 - y0);
      // The half-open test (y0 <= lat < y1, or the reverse) counts a vertex lying exactly on the
      // ray's latitude once, not twice.
      if (y0 <= lat && y1 > lat && side > 0) ++winding;
      if (y0 > lat && y1 <= lat && side < 0) --winding;
    }
  }
  return winding;
}

class CountriesAsset : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The asset is loaded once for the whole suite and shared by every test.
    if (std::filesystem::exists(kAsset)) data_ = new CountryData(CountryData::loadFile(kAsset));
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  void SetUp() override {
    // data_ stays null when the asset is missing, so each test stops here before dereferencing it.
    if (data_ == nullptr) GTEST_SKIP() << kAsset << " was not built (scripts/setup.sh installs its data)";
  }
  static const CountryData* data_;
};
const CountryData* CountriesAsset::data_ = nullptr;

TEST_F(CountriesAsset, CountsCodesAndBoundsAreSane) {
  const auto& countries = data_->countries();
  EXPECT_GT(countries.size(), 200u);
  EXPECT_LT(countries.size(), 260u);
  std::set<std::string> codes;
  size_t points = 0;
  for (const Country& c : countries) {
    EXPECT_TRUE(c.code.size() == 2 && std::isupper(c.code[0]) && std::isupper(c.code[1])) << c.code;
    // insert().second is false when the code was already present, which flags duplicates.
    EXPECT_TRUE(codes.insert(c.code).second) << "duplicate " << c.code;
    EXPECT_FALSE(c.rings.empty()) << c.code;
    EXPECT_LE(std::fabs(c.lat), 75.0) << c.code << ": the map cuts latitudes at 75 degrees";
    // Every longitude lies on the map's span, seam to seam around the 10-degree meridian.
    EXPECT_GE(c.minLon, -170.0) << c.code;
    EXPECT_LE(c.maxLon, 190.0) << c.code;
    EXPECT_GE(c.minLat, -90.0) << c.code;
    EXPECT_LE(c.maxLat, 84.0) << c.code;
    for (const auto& ring : c.rings) {
      // Six floats means at least three points per ring.
      EXPECT_GE(ring.size(), 6u) << c.code;
      points += ring.size() / 2;
    }
  }
  EXPECT_GT(points, 50'000u);
  for (const char* code : {"XK", "CX", "CC", "SO", "CY", "IN"}) EXPECT_TRUE(codes.count(code)) << code;
}

TEST_F(CountriesAsset, EveryHomeRegionCountryHasAnAnchor) {
  for (std::string_view code : eeaCountries) EXPECT_TRUE(data_->anchor(std::string(code))) << code;
}

TEST_F(CountriesAsset, EveryAnchorLiesInsideItsOwnOutline) {
  for (const Country& c : data_->countries()) {
    // Exactly 1: the anchor must be neither in a hole nor covered twice by overlapping rings.
    EXPECT_EQ(windingAround(c, c.lon, c.lat), 1) << c.code << " anchor " << c.lon << ", " << c.lat;
  }
}

TEST_F(CountriesAsset, EnclavesAreHolesUnderTheNonZeroRule) {
  const struct {
    const char* country;
    const char* enclave;
  } cases[] = {{"ZA", "LS"}, {"IT", "SM"}, {"IT", "VA"}};
  for (const auto& c : cases) {
    const auto enclave = data_->anchor(c.enclave);
    ASSERT_TRUE(enclave) << c.enclave;
    // Winding 0 at the enclave's anchor means the surrounding country's rings leave that spot
    // unfilled under the non-zero rule.
    EXPECT_EQ(windingAround(*data_->byCode(c.country), enclave->lon, enclave->lat), 0) << c.country << "/" << c.enclave;
  }
}

TEST_F(CountriesAsset, AnchorsAndDotsWhereExpected) {
  const struct {
    const char* code;
    double west, east, south, north;
  } boxes[] = {
      {"DE", 7, 14, 48, 54},       {"US", -110, -85, 32, 45}, {"FR", -2, 7, 43, 49},
      {"FJ", 177, 179, -19, -16},  {"NO", 5, 31, 58, 71},     {"RU", 40, 150, 50, 70},
  };
  for (const auto& b : boxes) {
    const auto anchor = data_->anchor(b.code);
    ASSERT_TRUE(anchor) << b.code;
    EXPECT_TRUE(anchor->lon > b.west && anchor->lon < b.east && anchor->lat > b.south && anchor->lat < b.north)
        << b.code << " " << anchor->lon << ", " << anchor->lat;
  }
  // Small countries are marked to be drawn as dots; the large ones in the second list must not be.
  for (const char* code : {"LU", "MT", "LI", "SG", "VA"}) EXPECT_TRUE(data_->byCode(code)->drawDot) << code;
  for (const char* code : {"DE", "US", "FR", "NO", "BE", "SI"}) EXPECT_FALSE(data_->byCode(code)->drawDot) << code;
}

}  // namespace
}  // namespace oq::map
