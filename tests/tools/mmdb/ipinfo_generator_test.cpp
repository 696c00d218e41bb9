// The shipped database's generator: AS and country ranges that overlap in every way become one
// record per run, in the IPinfo Lite layout.

#include "ipinfo_generator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_fixture.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb_json.h"

namespace oq::mmdbtool {
namespace {

using IpinfoGenerator = test::FileFixture;

TEST_F(IpinfoGenerator, OverlaysAsAndCountryRanges) {
  const IpinfoSources sources{
      // 1.0.0.0/24 and 1.0.1.0/24; a duplicate row inside the first is dropped
      file("asn4.csv", "16777216,16777471,13335,\"Cloudflare, \"\"Inc.\"\"\"\n"
                       "16777472,16777727,4134,Chinanet\n"
                       "16777300,16777310,64512,Inside\n"),
      // 2001:470::/32
      file("asn6.csv", "42540578165168458964837862691227828224,42540578244396621479102200284771778559,6939,Hurricane Electric LLC\n"),
      // 1.0.0.0-1.0.0.127 AU, 1.0.0.192-1.0.1.127 CN, 5.0.0.0/8 DE (no AS)
      file("country4.csv", "16777216,16777343,AU\n16777408,16777599,CN\n83886080,100663295,DE\n"),
      // 2001:470:1::/48 US
      file("country6.csv", "42540578165169667890657477320402534400,42540578165170876816477091949577240575,US\n"),
      file("operators.json", R"({"version": 1, "date": "x", "operators": [
          {"id": 1, "name": "Cloudflare", "asns": [13335], "hostnameSuffixes": ["cloudflare.com", "cloudflare.net"], "hqCountry": "US"},
          {"id": 2, "name": "China Telecom", "asns": [4134], "hqCountry": "CN"}]})"),
  };
  const std::string db = (dir_ / "ipinfo_lite.mmdb").string();
  generateIpinfoLite(sources, db);
  auto reader = mmdb::MmdbReader::open(db);

  const std::pair<const char*, const char*> cases[] = {
      {"1.0.0.5", R"(1.0.0.5/25 {"asn":"AS13335","as_name":"Cloudflare, \"Inc.\"","as_domain":"cloudflare.com","country_code":"AU","country":"Australia"})"},
      {"1.0.0.130", R"(1.0.0.130/26 {"asn":"AS13335","as_name":"Cloudflare, \"Inc.\"","as_domain":"cloudflare.com"})"},
      {"1.0.0.200", R"(1.0.0.200/26 {"asn":"AS13335","as_name":"Cloudflare, \"Inc.\"","as_domain":"cloudflare.com","country_code":"CN","country":"China"})"},
      {"1.0.1.10", R"(1.0.1.10/25 {"asn":"AS4134","as_name":"Chinanet","country_code":"CN","country":"China"})"},
      {"1.0.1.200", R"(1.0.1.200/25 {"asn":"AS4134","as_name":"Chinanet"})"},
      {"5.6.7.8", R"(5.6.7.8/8 {"country_code":"DE","country":"Germany"})"},
      {"1.0.2.0", "1.0.2.0 not found"},
      {"2001:470:1::9", R"(2001:470:1::9/48 {"asn":"AS6939","as_name":"Hurricane Electric LLC","country_code":"US","country":"United States"})"},
      {"2001:470:2::", R"(2001:470:2::/47 {"asn":"AS6939","as_name":"Hurricane Electric LLC"})"},
      {"2001:471::", "2001:471:: not found"},
  };
  for (const auto& [ip, expected] : cases) {
    const auto match = reader->lookupWithPrefix(ip);
    const std::string actual = match ? std::string(ip) + "/" + std::to_string(match->prefixLength) + " " + toJson(match->value).dump()
                                     : std::string(ip) + " not found";
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(IpinfoGenerator, BadInputIsAClearErrorNamingTheFileAndLine) {
  const std::string empty = file("empty.csv", "");
  const std::string operators = file("operators.json", R"({"version": 1, "date": "x"})");
  const std::string db = (dir_ / "db.mmdb").string();
  struct Case {
    IpinfoSources sources;
    std::string error;
  };
  const Case cases[] = {
      {{file("short.csv", "1,2,x\n"), empty, empty, empty, operators}, "short.csv:1: short line"},
      {{file("letters.csv", "1,2,3,a\n5,6,AS9,x\n"), empty, empty, empty, operators}, "letters.csv:2: bad number 'AS9'"},
      {{file("v4.csv", "1,4294967296,1,x\n"), empty, empty, empty, operators}, "v4.csv:1: IPv4 address out of range"},
      {{empty, file("v6.csv", "\n1,340282366920938463463374607431768211456,1,x\n"), empty, empty, operators},
       "v6.csv:2: number too large"},
      {{(dir_ / "missing.csv").string(), empty, empty, empty, operators}, "cannot read " + (dir_ / "missing.csv").string()},
      {{empty, empty, empty, empty, file("table.json", "[1]")}, "table.json: "},
  };
  for (const Case& c : cases) {
    try {
      generateIpinfoLite(c.sources, db);
      ADD_FAILURE() << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace oq::mmdbtool
