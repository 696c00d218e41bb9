// The reader against the reference C library, on the database the product ships.

#include <maxminddb.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "mmdb/mmdb_reader.h"
#include "mmdb_json.h"
#include "random_addresses.h"

namespace oq::mmdb {
namespace {

// The path is built at compile time from the build folder macro.
const std::string kShipped = OQ_BUILD_DIR "/share/ostrelquillan/ipinfo_lite.mmdb";

// Walks the library's flattened entry list in pre-order and advances the caller's pointer past the
// node it consumes. It then recurses for children, so on return node points just past the whole
// value. For example, a map with data_size 2 consumes map, key, value, key, value.
nlohmann::ordered_json convert(MMDB_entry_data_list_s*& node) {
  const MMDB_entry_data_s& d = node->entry_data;
  node = node->next;
  switch (d.type) {
    case MMDB_DATA_TYPE_MAP: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (std::uint32_t i = 0; i < d.data_size; ++i) {
        // Each map key comes as its own string node, right before its value.
        const std::string key = convert(node).get<std::string>();
        object[key] = convert(node);
      }
      return object;
    }
    case MMDB_DATA_TYPE_ARRAY: {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (std::uint32_t i = 0; i < d.data_size; ++i) array.push_back(convert(node));
      return array;
    }
    // The string is not NUL-terminated here, so data_size gives its length.
    case MMDB_DATA_TYPE_UTF8_STRING: return std::string(d.utf8_string, d.data_size);
    case MMDB_DATA_TYPE_DOUBLE: return d.double_value;
    case MMDB_DATA_TYPE_FLOAT: return static_cast<double>(d.float_value);
    case MMDB_DATA_TYPE_UINT16: return static_cast<std::int64_t>(d.uint16);
    case MMDB_DATA_TYPE_UINT32: return static_cast<std::int64_t>(d.uint32);
    case MMDB_DATA_TYPE_INT32: return static_cast<std::int64_t>(d.int32);
    case MMDB_DATA_TYPE_UINT64:
      // A value with the top bit set does not fit int64, so it becomes decimal text; 2^63 becomes
      // "9223372036854775808".
      if (d.uint64 >> 63) return std::to_string(d.uint64);
      return static_cast<std::int64_t>(d.uint64);
    case MMDB_DATA_TYPE_BOOLEAN: return d.boolean;
    case MMDB_DATA_TYPE_BYTES: return std::vector<std::uint8_t>(d.bytes, d.bytes + d.data_size);
    // Any other type turns into a visible placeholder, so a comparison over it fails instead of
    // being skipped.
    default: return "(type " + std::to_string(d.type) + ")";
  }
}

class ReferenceReader {
 public:
  // opened_ records success so that the destructor closes only a database that actually opened.
  explicit ReferenceReader(const std::string& path) { opened_ = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db_) == MMDB_SUCCESS; }
  ~ReferenceReader() {
    if (opened_) MMDB_close(&db_);
  }
  bool opened() const { return opened_; }

  // The record as JSON and the prefix length (IPv4 bits for an IPv4 address), or null.
  std::optional<std::pair<std::string, int>> lookup(const std::string& ip) {
    int gaiError = 0, error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_string(&db_, ip.c_str(), &gaiError, &error);
    // A text that does not parse, or a database error, throws. Such a case is never counted as a
    // miss.
    if (gaiError != 0 || error != MMDB_SUCCESS) throw std::runtime_error("reference lookup failed for " + ip);
    if (!result.found_entry) return std::nullopt;
    MMDB_entry_data_list_s* list = nullptr;
    if (MMDB_get_entry_data_list(&result.entry, &list) != MMDB_SUCCESS) throw std::runtime_error("reference decode failed");
    MMDB_entry_data_list_s* node = list;
    const std::string json = convert(node).dump();
    // The dump produces an owned string before the list it was read from is freed.
    MMDB_free_entry_data_list(list);
    const bool v4 = ip.find(':') == std::string::npos;
    // For an IPv4 address in an IPv6 tree the library reports the netmask in 128-bit terms, so
    // subtracting 96 gives IPv4 bits. For example, 120 becomes 24.
    return std::make_pair(json, v4 ? result.netmask - 96 : result.netmask);
  }

 private:
  MMDB_s db_{};
  bool opened_ = false;
};

TEST(ReferenceReader, AgreesOnTheShippedDatabase) {
  ASSERT_TRUE(std::filesystem::exists(kShipped)) << kShipped;
  ReferenceReader reference(kShipped);
  ASSERT_TRUE(reference.opened());
  auto reader = MmdbReader::open(kShipped);

  std::size_t found = 0;
  // For each of the 100000 addresses the test checks presence, JSON text, prefix length and the
  // ipinfo view.
  for (const std::string& ip : testing::randomAddresses(100000, 20260617)) {
    const auto expected = reference.lookup(ip);
    const auto actual = reader->lookupWithPrefix(ip);
    ASSERT_EQ(actual.has_value(), expected.has_value()) << ip;
    if (!actual) continue;
    ++found;
    ASSERT_EQ(mmdbtool::toJson(actual->value).dump(), expected->first) << ip;
    ASSERT_EQ(actual->prefixLength, expected->second) << ip;
    ASSERT_EQ(reader->lookupIpinfo(ip), IpinfoLite::from(actual->value)) << ip;
  }
  // With integer division, found 50000 requires more than 47500 records read on the hit path.
  EXPECT_GT(found, 40000u);  // the comparison covers records, not only misses
  // Nearly every record is read on the hit path; the rest (a text across a page end) by the full
  // decoder, with the same answers.
  EXPECT_GT(reader->hitPathRecords(), found * 95 / 100);
}

// The file is an IPv6 tree, and private and loopback addresses have no record.
TEST(ReferenceReader, ShippedDatabaseHasTheIpinfoLiteLayout) {
  auto reader = MmdbReader::open(kShipped);
  EXPECT_EQ(reader->ipVersion(), 6);
  const auto record = reader->lookupIpinfo("1.1.1.1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->asn, "AS13335");
  EXPECT_EQ(record->asDomain, "cloudflare.com");
  EXPECT_TRUE(record->countryCode);
  EXPECT_FALSE(reader->lookup("10.1.2.3"));
  EXPECT_FALSE(reader->lookup("::1"));
}

}  // namespace
}  // namespace oq::mmdb
