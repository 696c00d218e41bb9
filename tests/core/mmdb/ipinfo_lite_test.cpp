/*
 * Tests IpinfoLite::from, which keeps four text fields of a decoded record map, and asnNumber,
 * which reads the number from an "AS"-prefixed text.
 */
#include "mmdb/ipinfo_lite.h"

#include <gtest/gtest.h>

#include "errors/format_error.h"

namespace oq::mmdb {
namespace {

TEST(IpinfoLite, KeepsTheFourFieldsOfAMap) {
  const MmdbValue record = MmdbMap{
      {"asn", std::string("AS3320")},        {"as_name", std::string("Deutsche Telekom AG")},
      {"as_domain", std::string("telekom.de")}, {"country_code", std::string("DE")},
      {"country", std::string("Germany")},    {"continent", std::string("Europe")},
      {"extra", std::int64_t{5}}};
  const auto lite = IpinfoLite::from(record);
  ASSERT_TRUE(lite);
  // Fields from outside the four, such as country, continent and extra, are dropped, and an extra
  // field need not be text.
  EXPECT_EQ(*lite, (IpinfoLite{"DE", "AS3320", "Deutsche Telekom AG", "telekom.de"}));
  EXPECT_EQ(lite->asnNumber(), 3320);

  // An empty map gives an IpinfoLite with every field empty, and a value that is not a map gives
  // nothing. One of the four kept fields with a non-text value is a FormatError.
  EXPECT_EQ(IpinfoLite::from(MmdbMap{}), IpinfoLite{});
  EXPECT_FALSE(IpinfoLite::from(std::string("DE")));
  EXPECT_THROW(IpinfoLite::from(MmdbMap{{"country", std::int64_t{1}}}), FormatError);
  EXPECT_THROW(IpinfoLite::from(MmdbMap{{"asn", std::int64_t{3320}}}), FormatError);
}

TEST(IpinfoLite, AsnNumber) {
  // Only an upper-case AS followed by digits alone gives a number, and the number must fit in 64
  // bits, so twenty nines give nothing.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
      {"AS13335", 13335}, {"AS0", 0},           {std::nullopt, std::nullopt}, {"13335", std::nullopt},
      {"as13335", std::nullopt}, {"AS", std::nullopt}, {"AS12x", std::nullopt}, {"AS 12", std::nullopt},
      {"AS99999999999999999999", std::nullopt},
  };
  for (const auto& [asn, number] : cases) {
    IpinfoLite lite;
    lite.asn = asn;
    EXPECT_EQ(lite.asnNumber(), number) << asn.value_or("(absent)");
  }
}

}  // namespace
}  // namespace oq::mmdb
