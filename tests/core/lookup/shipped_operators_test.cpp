// The operator table the product ships, against the AS names of the database it ships.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_map>

#include "dimensions/country_names.h"
#include "lookup/operator_table.h"
#include "mmdb/mmdb_reader.h"

namespace oq::lookup {
namespace {

// OQ_BUILD_DIR and OQ_SOURCE_DIR are compile-time definitions. The shipped table and database are
// read from the build output, and the CSV files of AS ranges from the source tree.
const std::string kShare = OQ_BUILD_DIR "/share/ostrelquillan/";
const std::string kAsnData = OQ_SOURCE_DIR "/tools/data/node_modules/@ip-location-db/asn/";

std::string readFile(const std::string& path) {
  // A file that fails to open gives an empty string, not an error.
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// One IPv4 address of every AS number in the open data (the first address of its first range).
std::unordered_map<std::int64_t, std::string> firstAddresses() {
  std::unordered_map<std::int64_t, std::string> addresses;
  std::ifstream file(kAsnData + "asn-ipv4-num.csv");
  std::string line;
  // Each CSV line starts with the range's first address as a number, then its last address, then
  // the AS number; lines with fewer than three commas are skipped.
  while (std::getline(file, line)) {
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    const auto third = line.find(',', second + 1);
    if (third == std::string::npos) continue;
    const std::int64_t asn = std::stoll(line.substr(second + 1, third - second - 1));
    // Only the first range seen for each AS is kept.
    if (addresses.count(asn) != 0) continue;
    const auto start = std::stoul(line.substr(0, first));
    // The 32-bit start is split into four octets, for example 16777216 becomes 1.0.0.0.
    addresses[asn] = std::to_string(start >> 24) + "." + std::to_string(start >> 16 & 255) + "." +
                     std::to_string(start >> 8 & 255) + "." + std::to_string(start & 255);
  }
  return addresses;
}

class ShippedOperators : public ::testing::Test {
 protected:
  // The table is parsed once, and every test in the suite shares it through table_.
  static void SetUpTestSuite() { table_ = new OperatorTable(OperatorTable::parse(readFile(kShare + "operators.json"))); }
  static void TearDownTestSuite() { delete table_; }
  static OperatorTable* table_;
};
OperatorTable* ShippedOperators::table_ = nullptr;

TEST_F(ShippedOperators, TableIsCompleteAndConsistent) {
  // The shipped table must hold at least 150 operators.
  EXPECT_GE(table_->operators().size(), 150u);
  for (const Operator& op : table_->operators()) {
    EXPECT_EQ(op.hqCountry.size(), 2u) << op.name;
    // The test treats a name equal to the code itself as an unknown country code.
    EXPECT_NE(dimensions::countryName(op.hqCountry), op.hqCountry) << op.name << " " << op.hqCountry;
    // An operator with neither AS numbers nor suffixes could never be reached by a lookup.
    EXPECT_FALSE(op.asns.empty() && op.hostnameSuffixes.empty()) << op.name << " matches nothing";
  }
  // Spot checks that a hostname and an AS number both reach their top-level parent, and that one
  // AS carries the hosting flag.
  EXPECT_EQ(table_->resolveParent(*table_->byHostname("r3---sn-4g5e6nzz.googlevideo.com")->op).name, "Alphabet");
  EXPECT_EQ(table_->resolveParent(*table_->byAsn(21928)).name, "Deutsche Telekom");
  EXPECT_TRUE(table_->byAsn(16509)->hosting);
}

TEST_F(ShippedOperators, AsNumbersBelongToTheNamedNetworks) {
  // A sample across kinds and regions: the AS name in the shipped database names the operator.
  struct Sample {
    std::int64_t asn;
    const char* op;
    const char* asName;
  };
  const Sample samples[] = {
      {15169, "Google", "Google"},          {36040, "YouTube", "Google"},
      {32934, "Facebook", "Facebook"},      {8075, "Microsoft", "Microsoft"},
      {16509, "Amazon Web Services", "Amazon"}, {714, "Apple", "Apple"},
      {2906, "Netflix", "Netflix"},         {20940, "Akamai", "Akamai"},
      {13335, "Cloudflare", "Cloudflare"},  {54113, "Fastly", "Fastly"},
      {16276, "OVHcloud", "OVH"},           {24940, "Hetzner", "Hetzner"},
      {14061, "DigitalOcean", "DigitalOcean"}, {3320, "Deutsche Telekom", "Deutsche Telekom"},
      {3209, "Vodafone Germany", "Vodafone"}, {3215, "Orange", "Orange"},
      {3352, "Telefónica", "TELEFONICA"},  {2856, "BT", "British Telecommunications"},
      {1136, "KPN", "KPN"},                 {3303, "Swisscom", "Swisscom"},
      {7922, "Comcast", "Comcast"},         {7018, "AT&T", "AT&T"},
      {4134, "China Telecom", "Chinanet"},  {4766, "KT", "Korea Telecom"},
      {2516, "KDDI", "KDDI"},               {1221, "Telstra", "Telstra"},
      {55836, "Reliance Jio", "Jio"},       {45090, "Tencent", "Tencent"},
      {37963, "Alibaba Cloud", "Alibaba"},  {62041, "Telegram", "Telegram"},
  };
  // For each sample, the first address of the AS is looked up in the shipped database. The record
  // found there must name the same AS, its AS name must contain the expected text, and its domain
  // must equal the operator's first hostname suffix.
  const auto addresses = firstAddresses();
  auto reader = mmdb::MmdbReader::open(kShare + "ipinfo_lite.mmdb");
  for (const Sample& s : samples) {
    const Operator* op = table_->byAsn(s.asn);
    ASSERT_NE(op, nullptr) << s.asn;
    EXPECT_EQ(op->name, s.op);
    const auto address = addresses.find(s.asn);
    ASSERT_NE(address, addresses.end()) << s.asn;
    const auto record = reader->lookupIpinfo(address->second);
    ASSERT_TRUE(record) << address->second;
    EXPECT_EQ(record->asnNumber(), s.asn) << address->second;
    // The check is a substring test, so the database may write a longer or differently cased legal
    // name around the expected text.
    EXPECT_NE(record->asName.value_or("").find(s.asName), std::string::npos) << s.asn << ": " << record->asName.value_or("");
    EXPECT_EQ(record->asDomain, op->hostnameSuffixes.front()) << s.asn;
  }
}

TEST_F(ShippedOperators, EveryAsNumberIsAnnounced) {
  // Only the presence of a key matters; the bool is never false.
  std::unordered_map<std::int64_t, bool> announced;
  for (const char* file : {"asn-ipv4-num.csv", "asn-ipv6-num.csv"}) {
    std::ifstream csv(kAsnData + file);
    std::string line;
    while (std::getline(csv, line)) {
      // The third field is the AS number; stoll stops at the comma after it, so any later fields
      // are ignored.
      const auto second = line.find(',', line.find(',') + 1);
      announced[std::stoll(line.substr(second + 1))] = true;
    }
  }
  for (const Operator& op : table_->operators()) {
    // An AS number that appears in no IPv4 or IPv6 range can never match an address, so the table
    // must not list it.
    for (const std::int64_t asn : op.asns) EXPECT_TRUE(announced.count(asn)) << op.name << " AS" << asn;
  }
}

}  // namespace
}  // namespace oq::lookup
