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

// "IP/prefix-length {record}" or "IP not found".
std::string lookedUp(mmdb::MmdbReader& reader, const std::string& ip) {
  // lookupWithPrefix also reports the prefix length of the network found, so each expectation
  // fixes the record's boundaries as well as its contents.
  const auto match = reader.lookupWithPrefix(ip);
  // The value is dumped as one-line JSON, so the whole record text is compared, escaped quotes
  // included.
  return match ? ip + "/" + std::to_string(match->prefixLength) + " " + toJson(match->value).dump() : ip + " not found";
}

TEST_F(IpinfoGenerator, OverlaysAsAndCountryRanges) {
  // The first AS name is quoted with a comma and doubled quotes inside, so it must read as one
  // field with literal quotes; as_domain comes only from an operator that lists hostname suffixes,
  // and the second operator lists none.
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
  // The database is written into the fixture's folder, so TearDown removes it.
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
  // IPv6 follows the same rule: the US /48 carries both AS and country, the rest of the AS's /32
  // still has AS-only records such as 2001:470:2::/47, and 2001:471:: past the /32 has none.
  for (const auto& [ip, expected] : cases) EXPECT_EQ(lookedUp(*reader, ip), expected);
}

// The published data places documentation and private networks in countries; no registry does.
TEST_F(IpinfoGenerator, SpecialPurposeNetworksHaveNoRecord) {
  // The input ranges here deliberately span special-purpose blocks, so the generator must cut
  // those blocks out of both the AS and the country data itself.
  const IpinfoSources sources{
      // 172.0.0.0/8, around the private 172.16.0.0/12
      file("asn4.csv", "2885681152,2902458367,7018,AT&T\n"),
      file("asn6.csv", ""),
      // 198.51.99.0-198.51.101.255 around TEST-NET-2, TEST-NET-3 alone, 172.0.0.0/8
      file("country4.csv", "3325256448,3325257215,AU\n3405803776,3405804031,AU\n2885681152,2902458367,US\n"),
      // 2001:d00::-2001:dff:ffff:... around the documentation 2001:db8::/32; fc00:: to the last
      // address, over the unique local, link-local, site-local and multicast space
      file("country6.csv", "42540751833300690232265867739566964736,42540772115710293883936291686818250751,JP\n"
                           "334965454937798799971759379190646833152,340282366920938463463374607431768211455,JP\n"),
      file("operators.json", R"({"version": 1, "date": "x", "operators": []})"),
  };
  const std::string db = (dir_ / "ipinfo_lite.mmdb").string();
  generateIpinfoLite(sources, db);
  auto reader = mmdb::MmdbReader::open(db);

  const std::pair<const char*, const char*> cases[] = {
      {"198.51.99.1", R"(198.51.99.1/24 {"country_code":"AU","country":"Australia"})"},
      {"198.51.100.1", "198.51.100.1 not found"},
      {"198.51.101.254", R"(198.51.101.254/24 {"country_code":"AU","country":"Australia"})"},
      {"203.0.113.7", "203.0.113.7 not found"},
      {"172.15.255.255", R"(172.15.255.255/12 {"asn":"AS7018","as_name":"AT&T","country_code":"US","country":"United States"})"},
      {"172.16.0.1", "172.16.0.1 not found"},
      {"172.31.255.255", "172.31.255.255 not found"},
      {"172.32.0.0", R"(172.32.0.0/11 {"asn":"AS7018","as_name":"AT&T","country_code":"US","country":"United States"})"},
      {"2001:db7::1", R"(2001:db7::1/29 {"country_code":"JP","country":"Japan"})"},
      {"2001:db8::1", "2001:db8::1 not found"},
      {"2001:db9::", R"(2001:db9::/32 {"country_code":"JP","country":"Japan"})"},
      {"fd00::1", "fd00::1 not found"},
      {"fe00::1", R"(fe00::1/9 {"country_code":"JP","country":"Japan"})"},
      {"fe80::1", "fe80::1 not found"},
      {"ffff::1", "ffff::1 not found"},
  };
  for (const auto& [ip, expected] : cases) EXPECT_EQ(lookedUp(*reader, ip), expected);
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
      // Reached only when no exception was thrown; the message names the failing case.
      ADD_FAILURE() << c.error;
    } catch (const std::runtime_error& e) {
      // A substring match, so "table.json: " only requires the file name and colon to appear,
      // whatever the JSON error text.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace oq::mmdbtool
