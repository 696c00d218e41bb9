/*
 * Tests CountryData::decode against countries.bin bytes built by test::CountriesBytes. It covers
 * the magic check, truncation at every length, the alignment padding before ring points, field and
 * bounding-box decoding, duplicate codes, unaligned input buffers, the lifetime of ring data,
 * coordinate validation and oversized counts. errorOf turns the two exception types into strings,
 * so each case compares one value.
 */
#include "geometry/country_data.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "map_fixtures.h"

namespace oq::map {
namespace {

using Bytes = test::CountriesBytes;

CountryData decodeString(const std::string& s) {
  return CountryData::decode(std::as_bytes(std::span<const char>(s.data(), s.size())));
}

// Any exception other than the two caught ones propagates and fails the test.
std::string errorOf(const std::string& s) {
  try {
    decodeString(s);
  } catch (const CountriesFormatError& e) {
    return std::string("format: ") + e.what();
  } catch (const CountriesRangeError&) {
    return "range";
  }
  return "none";
}

// at() throws on a ring index past the end rather than reading out of range.
std::vector<float> ringValues(const Country& c, size_t ring) {
  return {c.rings.at(ring).begin(), c.rings.at(ring).end()};
}

TEST(CountryDataDecode, RejectsAnyOtherMagic) {
  // The smallest valid file: magic, a zero text length and a zero country count, 10 bytes in all.
  const std::string good = Bytes().u16(0).str();
  ASSERT_EQ(errorOf(good), "none");
  // Altering each of the six magic bytes in turn must be a format error. Inputs too short to hold
  // the magic also count as format errors, not range errors.
  for (size_t i = 0; i < 6; ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    EXPECT_EQ(errorOf(bad), "format: not a countries.bin file") << i;
  }
  EXPECT_EQ(errorOf("OQM"), "format: not a countries.bin file");
  EXPECT_EQ(errorOf(""), "format: not a countries.bin file");
}

TEST(CountryDataDecode, EmptyFileHasNoCountries) {
  const CountryData data = decodeString(Bytes().u16(0).str());
  EXPECT_TRUE(data.countries().empty());
  EXPECT_FALSE(data.anchor("DE"));
  EXPECT_EQ(data.byCode("DE"), nullptr);
}

TEST(CountryDataDecode, EveryTruncationIsARangeError) {
  // Two countries: DE with a three-point ring and a one-point ring, then LU with flag bit 0 set
  // and no rings.
  const std::string full = Bytes("note")
                               .u16(2)
                               .country("DE", 10.5f, 51.0f, 0, 2)
                               .ring({6.0f, 47.0f, 15.0f, 47.0f, 15.0f, 55.0f})
                               .ring({7.0f, 48.0f})
                               .country("LU", 6.1f, 49.8f, 1, 0)
                               .str();
  ASSERT_EQ(errorOf(full), "none");
  // Every cut from just past the magic to one byte short of the end, including cuts inside
  // padding, must be a range error.
  for (size_t length = 6; length < full.size(); ++length) {
    EXPECT_EQ(errorOf(full.substr(0, length)), "range") << length;
  }
}

TEST(CountryDataDecode, RingPaddingFollowsTheFileOffset) {
  // Text lengths 0..3 move the end of the first ring's count through every offset modulo 4.
  struct Case {
    std::string text;
    size_t padding;
  };
  // Example for "ab": 6 + 2 + 2 + 2 + 13 + 4 = 29, and 29 mod 4 is 1, so 3 padding bytes bring the
  // first float to offset 32.
  const Case cases[] = {{"", 1}, {"a", 0}, {"ab", 3}, {"abc", 2}};
  for (const Case& c : cases) {
    const std::string bytes =
        Bytes(c.text).u16(1).country("FR", 2.0f, 46.0f, 0, 2).ring({1.0f, 2.0f}).ring({3.0f, 4.0f, 5.0f, 6.0f}).str();
    // magic 6 + length 2 + text + count 2 + record head 13 + point count 4, then the padding
    const size_t pointsAt = 6 + 2 + c.text.size() + 2 + 13 + 4 + c.padding;
    const float one = 1.0f;
    // Checks that the builder put the first point where the case expects, before the decoder is
    // checked against it.
    ASSERT_EQ(bytes.compare(pointsAt, 4, reinterpret_cast<const char*>(&one), 4), 0) << c.text;
    const CountryData data = decodeString(bytes);
    ASSERT_EQ(data.countries().size(), 1u) << c.text;
    EXPECT_EQ(ringValues(data.countries()[0], 0), (std::vector<float>{1.0f, 2.0f})) << c.text;
    EXPECT_EQ(ringValues(data.countries()[0], 1), (std::vector<float>{3.0f, 4.0f, 5.0f, 6.0f})) << c.text;
  }
}

TEST(CountryDataDecode, FieldsBoundsAndDuplicates) {
  const std::string bytes = Bytes()
                                .u16(3)
                                .country("DE", 10.0f, 51.0f, 0, 1)
                                .ring({6.0f, 47.0f, 15.0f, 47.0f, 15.0f, 55.0f})
                                .country("MT", 14.4f, 35.9f, 0xFF, 0)
                                .country("DE", 11.0f, 52.0f, 0, 0)
                                .str() +
                            "trailing bytes are ignored";
  // Decoding stops after the declared records, so the text appended after them does not matter.
  const CountryData data = decodeString(bytes);
  ASSERT_EQ(data.countries().size(), 3u);

  const Country& de = data.countries()[0];
  EXPECT_EQ(de.code, "DE");
  EXPECT_FALSE(de.drawDot);
  EXPECT_DOUBLE_EQ(de.lon, 10.0);
  EXPECT_DOUBLE_EQ(de.lat, 51.0);
  EXPECT_DOUBLE_EQ(de.minLon, 6.0);
  EXPECT_DOUBLE_EQ(de.maxLon, 15.0);
  EXPECT_DOUBLE_EQ(de.minLat, 47.0);
  EXPECT_DOUBLE_EQ(de.maxLat, 55.0);

  const Country& mt = data.countries()[1];
  EXPECT_TRUE(mt.drawDot);  // bit 0; the other bits mean nothing
  EXPECT_TRUE(mt.rings.empty());
  EXPECT_EQ(mt.minLon, mt.lon);  // a country without rings: its box is the anchor
  EXPECT_EQ(mt.maxLon, mt.lon);
  EXPECT_EQ(mt.minLat, mt.lat);
  EXPECT_EQ(mt.maxLat, mt.lat);

  // The later DE wins the index; both stay in the list.
  EXPECT_EQ(data.byCode("DE"), &data.countries()[2]);
  // LatLon takes latitude first: the later DE's anchor is lon 11, lat 52.
  EXPECT_EQ(data.anchor("DE"), (LatLon{52.0, 11.0}));
  EXPECT_FALSE(data.anchor("XX"));
}

TEST(CountryDataDecode, AnyAlignmentDecodesTheSame) {
  const std::string bytes =
      Bytes("x").u16(1).country("NO", 9.0f, 61.0f, 0, 1).ring({5.0f, 58.0f, 30.0f, 70.0f, 10.0f, 64.0f}).str();
  // Copying at shifts 0 to 3 starts the floats at every address alignment modulo 4; the extra 8
  // bytes leave room for the shift.
  std::vector<char> buffer(bytes.size() + 8);
  for (size_t shift = 0; shift < 4; ++shift) {
    std::memcpy(buffer.data() + shift, bytes.data(), bytes.size());
    const CountryData data = CountryData::decode(std::as_bytes(std::span<const char>(buffer.data() + shift, bytes.size())));
    ASSERT_EQ(data.countries().size(), 1u);
    EXPECT_EQ(ringValues(data.countries()[0], 0), (std::vector<float>{5.0f, 58.0f, 30.0f, 70.0f, 10.0f, 64.0f}));
  }
}

TEST(CountryDataDecode, RingsOutliveTheBytesAndTheData) {
  // The copied Country's rings must still read the right floats after the input string is zeroed
  // and the CountryData that decoded it is destroyed.
  Country kept;
  {
    std::string bytes = Bytes().u16(1).country("IS", -19.0f, 65.0f, 0, 1).ring({-24.0f, 63.0f, -13.0f, 66.5f}).str();
    const CountryData data = decodeString(bytes);
    kept = data.countries()[0];
    bytes.assign(bytes.size(), '\0');
  }
  EXPECT_EQ(ringValues(kept, 0), (std::vector<float>{-24.0f, 63.0f, -13.0f, 66.5f}));
}

TEST(CountryDataDecode, RejectsCoordinatesThatAreNotCoordinates) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float anchorLon, anchorLat, pointLon, pointLat;
  };
  // Each case puts one bad value (an infinity, NaN, 1e30, latitude 90.5 or longitude 600) into
  // either the anchor or the single ring point.
  const Case cases[] = {
      {inf, 0.0f, 0.0f, 0.0f},  {0.0f, nan, 0.0f, 0.0f},     {0.0f, 0.0f, -inf, 0.0f},
      {0.0f, 0.0f, 0.0f, nan},  {0.0f, 0.0f, 1e30f, 0.0f},   {0.0f, 0.0f, 0.0f, 90.5f},
      {600.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const std::string bytes =
        Bytes().u16(1).country("XX", c.anchorLon, c.anchorLat, 0, 1).ring({c.pointLon, c.pointLat}).str();
    EXPECT_EQ(errorOf(bytes), "format: bad coordinate in countries.bin")
        << c.anchorLon << " " << c.anchorLat << " " << c.pointLon << " " << c.pointLat;
  }
  // The widest legal values pass: longitudes both sides of a shifted seam, the poles.
  EXPECT_EQ(errorOf(Bytes().u16(1).country("XX", 190.0f, -90.0f, 0, 1).ring({-180.0f, 90.0f}).str()), "none");
}

TEST(CountryDataDecode, HugeCountsFailWithoutAllocating) {
  // A point count of 0xFFFFFFFF with no floats after it would need 0xFFFFFFFF × 8 bytes; like the
  // counts below, it must end in a range error.
  EXPECT_EQ(errorOf(Bytes().u16(1).country("XX", 0, 0, 0, 1).u32(0xFFFFFFFFu).str()), "range");
  EXPECT_EQ(errorOf(Bytes().u16(0xFFFF).str()), "range");
  EXPECT_EQ(errorOf(Bytes().u16(1).country("XX", 0, 0, 0, 0xFFFF).str()), "range");
  // The magic followed by a text length of 0xFFFF and no text.
  std::string longText = "OQMAP1";
  longText += "\xFF\xFF";
  EXPECT_EQ(errorOf(longText), "range");
}

}  // namespace
}  // namespace oq::map
