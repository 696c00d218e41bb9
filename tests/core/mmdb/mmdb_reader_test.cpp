/*
 * Tests MmdbReader against small databases, each built by the mmdbtool writer or laid out byte by
 * byte with the fixture helpers, then written to a TempDir and opened from there. The tests cover
 * the search tree for every record size and both IP versions, the decoding of each value type and
 * pointer width, metadata, and the fixed FormatError texts for broken files. Limits on pointer
 * chains, nesting depth and record size are also checked. Further tests require lookupIpinfo,
 * which decodes the four IpinfoLite fields directly, to agree with decoding the whole record
 * through lookup and IpinfoLite::from. errorOf turns a FormatError into its text so that errors
 * are compared as strings.
 */
#include "mmdb/mmdb_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "errors/format_error.h"
#include "fixture.h"
#include "mmdb_json.h"

namespace oq::mmdb {
namespace {

using testing::Bytes;
using testing::TempDir;

// Returns "(no error)" when the action finishes; any exception other than FormatError escapes and
// fails the test.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatError& error) {
    return error.what();
  }
  return "(no error)";
}

// Networks of a small database, in both address families.
mmdbtool::DatabaseSpec sample(int ipVersion, int recordSize) {
  mmdbtool::DataWriter data;
  mmdbtool::DatabaseSpec spec;
  spec.ipVersion = ipVersion;
  spec.recordSize = recordSize;
  // Each network's value goes into the data section, and its offset is stored in the range so that
  // the tree leads to it.
  auto add = [&](const char* network, MmdbValue value) {
    mmdbtool::Range range = mmdbtool::parseNetwork(network, ipVersion);
    range.data = data.add(value);
    spec.ranges.push_back(range);
  };
  add("1.0.0.0/24", MmdbMap{{"country_code", std::string("AU")}, {"asn", std::string("AS13335")}});
  add("8.8.8.0/23", MmdbMap{{"country_code", std::string("US")}});
  add("255.255.255.255", MmdbMap{{"country_code", std::string("ZZ")}});
  // Only an IPv6 tree can hold an IPv6 network.
  if (ipVersion == 6) add("2a00:1450::/29", MmdbMap{{"country_code", std::string("IE")}});
  spec.data = data.bytes();
  return spec;
}

struct TreeCase {
  int ipVersion;
  int recordSize;
};

class TreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeTest, FindsRecordsAndPrefixes) {
  TempDir dir;
  const TreeCase c = GetParam();
  auto reader = MmdbReader::open(dir.write("db.mmdb", mmdbtool::writeDatabase(sample(c.ipVersion, c.recordSize))));
  EXPECT_EQ(reader->recordSize(), c.recordSize);
  // A node holds two records, so its size is 2 × recordSize / 8 bytes: 6, 7 or 8.
  EXPECT_EQ(reader->nodeByteSize(), c.recordSize / 4);

  const auto cloud = reader->lookupWithPrefix("1.0.0.1");
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->prefixLength, 24);  // counted in IPv4 bits in both trees
  EXPECT_EQ(mmdbtool::toJson(cloud->value).dump(), R"({"country_code":"AU","asn":"AS13335"})");
  EXPECT_EQ(reader->lookupWithPrefix("8.8.9.255")->prefixLength, 23);
  EXPECT_EQ(reader->lookupWithPrefix("255.255.255.255")->prefixLength, 32);
  EXPECT_FALSE(reader->lookup("8.8.10.0"));
  EXPECT_FALSE(reader->lookup("0.0.0.0"));

  if (c.ipVersion == 6) {
    const auto google = reader->lookupWithPrefix("2a00:1457:ffff::1");
    ASSERT_TRUE(google);
    EXPECT_EQ(google->prefixLength, 29);
    EXPECT_EQ(reader->lookupIpinfo("2a00:1450::")->countryCode, "IE");
    EXPECT_FALSE(reader->lookup("2a00:1458::"));
    // The IPv4 part of an IPv6 tree lives at ::a.b.c.d
    EXPECT_EQ(reader->lookupWithPrefix("::1.0.0.9")->prefixLength, 120);
  } else {
    // An IPv4 tree cannot answer an IPv6 address, so the lookup is an error and not an empty
    // result.
    EXPECT_EQ(errorOf([&] { reader->lookup("2a00:1450::1"); }), "IPv6 lookup in an IPv4-only database");
  }
  // The error quotes the text it could not parse; for an empty text only the trailing space is
  // left.
  EXPECT_EQ(errorOf([&] { reader->lookup("1.2.3"); }), "bad IP 1.2.3");
  EXPECT_EQ(errorOf([&] { reader->lookup(""); }), "bad IP ");
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, TreeTest,
                         ::testing::Values(TreeCase{4, 24}, TreeCase{4, 28}, TreeCase{4, 32}, TreeCase{6, 24},
                                           TreeCase{6, 28}, TreeCase{6, 32}),
                         [](const auto& param) {
                           // The suite names become, for example, IPv6_28.
                           return "IPv" + std::to_string(param.param.ipVersion) + "_" + std::to_string(param.param.recordSize);
                         });

TEST(MmdbReader, TwentyEightBitRecordsUseTheMiddleNibbles) {
  // A data section past 2^24 makes the high nibbles of 28-bit records matter.
  TempDir dir;
  mmdbtool::DataWriter data;
  // 16 MiB of zeros puts both strings past offset 2^24, so their tree records need more than 24
  // bits.
  data.raw(Bytes(1u << 24, 0));
  mmdbtool::DatabaseSpec spec;
  spec.ipVersion = 4;
  spec.recordSize = 28;
  // Two /1 halves, so the first address bit alone chooses between the records.
  spec.ranges = {mmdbtool::parseNetwork("128.0.0.0/1", 4), mmdbtool::parseNetwork("0.0.0.0/1", 4)};
  spec.ranges[0].data = data.add(std::string("right"));
  spec.ranges[1].data = data.add(std::string("left"));
  spec.data = data.bytes();
  auto reader = MmdbReader::open(dir.write("db.mmdb", mmdbtool::writeDatabase(spec)));
  EXPECT_EQ(reader->lookup("200.0.0.1")->text(), "right");
  EXPECT_EQ(reader->lookup("10.0.0.1")->text(), "left");
}

TEST(MmdbReader, RecordAboveTheIpv4PartCoversItWhole) {
  TempDir dir;
  mmdbtool::DataWriter data;
  mmdbtool::DatabaseSpec spec;
  // ::/8 contains ::a.b.c.d, where IPv4 lookups land in an IPv6 tree.
  spec.ranges = {mmdbtool::parseNetwork("::/8", 6)};
  spec.ranges[0].data = data.add(std::string("low"));
  spec.data = data.bytes();
  auto reader = MmdbReader::open(dir.write("db.mmdb", mmdbtool::writeDatabase(spec)));
  const auto match = reader->lookupWithPrefix("192.0.2.1");
  ASSERT_TRUE(match);
  // An IPv4 lookup counts its prefix in IPv4 bits, that is, IPv6 bits minus 96. A match at 8 IPv6
  // bits sits above the whole IPv4 part and therefore reads as 0.
  EXPECT_EQ(match->prefixLength, 0);
  EXPECT_EQ(reader->lookupWithPrefix("::ff")->prefixLength, 8);
}

// Decodes every value type from a hand-made data section.
TEST(MmdbReader, DecodesEveryType) {
  TempDir dir;
  mmdbtool::DataWriter data;
  struct Entry {
    std::uint32_t offset;
    std::string json;
  };
  std::vector<Entry> entries;
  // Each entry's offset is taken before its bytes are written, so it is the start of that
  // encoding.
  auto raw = [&](Bytes bytes, std::string json) {
    entries.push_back({data.size(), std::move(json)});
    data.raw(bytes);
  };
  raw({0x43, 'a', 'b', 'c'}, R"("abc")");
  raw({0x44, 0xC3, 0xA5, 'l', 'a'}, R"("åla")");
  raw({0x68, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, "1.5");
  raw({0x82, 0x01, 0xFF}, "[1,255]");                              // bytes
  raw({0xA2, 0x12, 0x34}, "4660");                                 // uint16
  raw({0xC4, 0xFF, 0xFF, 0xFF, 0xFF}, "4294967295");               // uint32
  raw({0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, "-1");                 // int32 in 4 bytes
  raw({0x04, 0x01, 0x80, 0x00, 0x00, 0x00}, "-2147483648");        // the smallest int32
  raw({0x03, 0x01, 0xFF, 0xFF, 0xFF}, "16777215");                 // int32 in 3 bytes
  raw({0x08, 0x02, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "9223372036854775807");
  // A uint64 above the int64 maximum comes back as decimal text and not as a number.
  raw({0x08, 0x02, 0x80, 0, 0, 0, 0, 0, 0, 0}, R"("9223372036854775808")");
  raw({0x01, 0x03, 0x05}, R"("5")");                               // uint128 is always big
  raw({0x02, 0x04, 0x41, 'x', 0x01, 0x07}, R"(["x",true])");       // array with a bool
  raw({0x00, 0x07}, "false");
  raw({0x04, 0x08, 0x3F, 0xC0, 0x00, 0x00}, "1.5");                // float
  raw({0xE1, 0x41, 'k', 0xA1, 0x07}, R"({"k":7})");
  // Pointer 0 leads back to the "abc" at the start of the section.
  raw({0x20, 0x00}, R"("abc")");                                   // pointer, 1 byte
  // data.size() - 2 is where the previous pointer starts, so this one resolves in two hops.
  raw({0x20, static_cast<std::uint8_t>(data.size() - 2)}, R"("abc")");  // pointer to a pointer
  auto reader = MmdbReader::open(dir.write("db.mmdb", testing::oneRecord(data.bytes())));
  // decodeAt takes an absolute file offset, and the data section start as the base that pointers
  // count from.
  const std::int64_t base = reader->dataSectionStart();
  for (const Entry& entry : entries) {
    EXPECT_EQ(mmdbtool::toJson(reader->decodeAt(base + entry.offset, base)).dump(), entry.json) << entry.offset;
  }
}

TEST(MmdbReader, EveryPointerWidthReachesItsTarget) {
  TempDir dir;
  mmdbtool::DataWriter data;
  data.raw(Bytes(300000, 0));
  const std::uint32_t near = data.add(std::string("near"));
  data.raw(Bytes(600000 - data.size(), 0));
  const std::uint32_t far = data.add(std::string("far"));
  auto byte = [](std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); };
  // The decoder adds 2048 to a two-byte pointer and 526336 to a three-byte one for the test to
  // land on its target, so those amounts are taken off here. The 300,000 and 600,000 offsets need
  // the wider forms.
  const std::uint32_t n1 = near - 2048, f2 = far - 526336;
  const std::vector<std::pair<Bytes, std::string>> pointers = {
      {{static_cast<std::uint8_t>(0x28 | (n1 >> 16)), byte(n1, 8), byte(n1, 0)}, "near"},
      {{static_cast<std::uint8_t>(0x30 | (f2 >> 24)), byte(f2, 16), byte(f2, 8), byte(f2, 0)}, "far"},
      {{0x3F, byte(near, 24), byte(near, 16), byte(near, 8), byte(near, 0)}, "near"},  // low bits ignored
  };
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    Bytes section = data.bytes();
    // Each pointer is appended after the whole section, and `at` is its own offset.
    const auto at = static_cast<std::int64_t>(section.size());
    testing::append(section, pointers[i].first);
    auto reader = MmdbReader::open(dir.write("p.mmdb", testing::oneRecord(section)));
    const std::int64_t base = reader->dataSectionStart();
    std::int64_t end = 0;
    EXPECT_EQ(reader->decodeAt(base + at, base, &end).text(), pointers[i].second) << i;
    // end must stop just past the pointer's own bytes, not past the value it points to.
    EXPECT_EQ(end, base + at + static_cast<std::int64_t>(pointers[i].first.size())) << i;
  }
}

TEST(MmdbReader, MetadataIsRead) {
  TempDir dir;
  auto reader = MmdbReader::open(dir.write("db.mmdb", mmdbtool::writeDatabase(sample(6, 24))));
  EXPECT_EQ(reader->ipVersion(), 6);
  // The data section follows nodeCount nodes of 6 bytes and the 16-byte separator.
  EXPECT_EQ(reader->dataSectionStart(), reader->nodeCount() * 6 + 16);
  EXPECT_EQ(reader->metadata().find("database_type")->text(), "ipinfo_lite.mmdb");
}

struct ErrorCase {
  const char* name;
  Bytes file;
  const char* lookup;  // nullptr: the error comes when the reader is built
  std::string text;
};

std::vector<ErrorCase> errorCases() {
  using testing::handMade;
  using testing::metadataFor;
  using testing::oneRecord;
  // A one-node tree like the one oneRecord builds, shared by the hand-made error cases.
  const Bytes tree = {0, 0, 17, 0, 0, 17};
  std::vector<ErrorCase> cases;
  Bytes farMarker = oneRecord({0x41, 'x'});
  // 128 KiB of zeros after the metadata puts the marker beyond the part of the file's end that the
  // reader searches.
  farMarker.resize(farMarker.size() + 131072, 0);
  cases.push_back({"MarkerTooFarBack", farMarker, nullptr, "metadata marker not found"});
  cases.push_back({"NoMarker", Bytes(100, 0), nullptr, "metadata marker not found"});
  cases.push_back({"EmptyFile", Bytes{}, nullptr, "metadata marker not found"});
  // The marker is followed by nothing, so reading the metadata runs off the end.
  Bytes lastBytes(40, 0);
  testing::append(lastBytes, testing::marker());
  cases.push_back({"MarkerInTheLastBytes", lastBytes, nullptr, "read past the end of the file"});
  cases.push_back({"MetadataNotAMap", handMade(tree, {}, std::string("meta")), nullptr, "metadata is not a map"});
  cases.push_back({"NoNodeCount", handMade(tree, {}, MmdbMap{{"record_size", std::int64_t{24}}, {"ip_version", std::int64_t{4}}}),
                   nullptr, "metadata has no integer node_count"});
  cases.push_back({"RecordSizeAsText",
                   handMade(tree, {}, MmdbMap{{"node_count", std::int64_t{1}}, {"record_size", std::string("24")}, {"ip_version", std::int64_t{4}}}),
                   nullptr, "metadata has no integer record_size"});
  cases.push_back({"RecordSize", handMade(tree, {}, metadataFor(1, 16, 4)), nullptr, "unsupported record_size 16"});
  cases.push_back({"IpVersion", handMade(tree, {}, metadataFor(1, 24, 5)), nullptr, "bad ip_version 5"});
  // 100 nodes would need 600 bytes of tree, more than the file holds.
  cases.push_back({"NodeCount", handMade(tree, {}, metadataFor(100, 24, 4)), nullptr, "node_count exceeds the file size"});
  // 6 times this count is 2^64 + 2: it must not wrap round to a small tree.
  cases.push_back({"NodeCountOverflows", handMade(tree, {}, metadataFor(3074457345618258603, 24, 4)), nullptr,
                   "node_count exceeds the file size"});
  cases.push_back({"NegativeNodeCount", handMade(tree, {}, metadataFor(-1, 24, 4)), nullptr, "bad node_count -1"});
  // Both records are 0 and lead back to the root node, so the walk never reaches data.
  cases.push_back({"TreeLoops", handMade({0, 0, 0, 0, 0, 0}, {}, metadataFor(1, 24, 4)), "1.2.3.4", "corrupt search tree"});
  cases.push_back({"DataPastTheEnd", handMade({0, 0, 17, 0xFF, 0, 0}, {0x41, 'x'}, metadataFor(1, 24, 4)), "255.0.0.0",
                   "data pointer past the end of the file"});
  // 22 is the data section start, 6 bytes of tree plus the 16-byte separator; later texts say 23
  // or 24 for values one or two bytes further in.
  cases.push_back({"UnknownType", oneRecord({0x00, 0x05}), "1.2.3.4", "unknown data type 12 at 22"});
  cases.push_back({"EndMarkerType", oneRecord({0x00, 0x06}), "1.2.3.4", "unknown data type 13 at 22"});
  cases.push_back({"TypeAbove15", oneRecord({0x00, 0x09}), "1.2.3.4", "unknown data type 16 at 22"});
  cases.push_back({"TextPastTheEnd", oneRecord({0x5D, 0xFF}), "1.2.3.4", "read past the end of the file"});
  cases.push_back({"MalformedUtf8", oneRecord({0x42, 0xC3, 0x28}), "1.2.3.4", "malformed UTF-8 text at 22"});
  cases.push_back({"MapKeyNotText", oneRecord({0xE1, 0xA1, 0x01, 0xA1, 0x02}), "1.2.3.4", "map key is not text at 23"});
  // A file must not be able to crash or hang the reader.
  cases.push_back({"PointerToItself", oneRecord({0x20, 0x00}), "1.2.3.4", "pointer chain too long at 22"});
  // The array's item points back to the array, so decoding would recurse without end.
  cases.push_back({"ArrayHoldingItself", oneRecord({0x01, 0x04, 0x20, 0x00}), "1.2.3.4", "data nested too deeply at 24"});
  // The declared entry counts exceed the bytes that are left in the file.
  cases.push_back({"HugeMap", oneRecord({0xFF, 0xFF, 0xFF, 0xFF}), "1.2.3.4", "map at 22 runs past the end of the file"});
  cases.push_back({"HugeArray", oneRecord({0x1F, 0x04, 0xFF, 0xFF, 0xFF}), "1.2.3.4", "array at 22 runs past the end of the file"});
  // Fixed-width types reject sizes that are too wide for them, or the wrong size for a double.
  cases.push_back({"WideUint32", oneRecord({0xC5, 1, 2, 3, 4, 5}), "1.2.3.4", "bad size 5 for data type uint32 at 22"});
  cases.push_back({"WideUint64", oneRecord({0x09, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "1.2.3.4", "bad size 9 for data type uint64 at 22"});
  cases.push_back({"ShortDouble", oneRecord({0x64, 1, 2, 3, 4}), "1.2.3.4", "bad size 4 for data type double at 22"});
  return cases;
}

TEST(MmdbReader, FormatErrorsHaveFixedTexts) {
  TempDir dir;
  for (const ErrorCase& c : errorCases()) {
    // Each case gets its own file name, and the error text is compared either when the file is
    // opened or at the first lookup.
    const std::string path = dir.write(std::string(c.name) + ".mmdb", c.file);
    if (c.lookup == nullptr) {
      EXPECT_EQ(errorOf([&] { MmdbReader::open(path); }), c.text) << c.name;
    } else {
      auto reader = MmdbReader::open(path);
      EXPECT_EQ(errorOf([&] { reader->lookup(c.lookup); }), c.text) << c.name;
    }
  }
}

TEST(MmdbReader, DirectIpinfoDecodingAgreesWithTheWholeRecord) {
  // A key that occurs twice counts with its last value, and the first field in IpinfoLite::from's
  // order that is not text names the error.
  const std::string as1 = "AS1";
  const std::pair<MmdbMap, std::string> cases[] = {
      {MmdbMap{{"asn", std::int64_t{5}}, {"asn", as1}}, "AS1"},
      {MmdbMap{{"asn", as1}, {"asn", std::int64_t{5}}}, "IP record field asn is not text"},
      {MmdbMap{{"asn", std::int64_t{2}}, {"country", std::int64_t{1}}}, "IP record field country is not text"},
      {MmdbMap{{"asn", as1}, {"extra", std::int64_t{1}}}, "AS1"},
  };
  TempDir dir;
  for (const auto& [record, expected] : cases) {
    auto reader = MmdbReader::open(dir.write("db.mmdb", testing::oneRecord(testing::encode(record))));
    // "(none)" means no record was found, and "-" means the record has no asn.
    auto asnOf = [](const std::optional<IpinfoLite>& lite) { return lite ? lite->asn.value_or("-") : "(none)"; };
    std::string direct, whole;
    const std::string directError = errorOf([&] { direct = asnOf(reader->lookupIpinfo("1.2.3.4")); });
    const std::string wholeError = errorOf([&] { whole = asnOf(IpinfoLite::from(*reader->lookup("1.2.3.4"))); });
    // Both paths are measured against one expectation: the value when there is no error, otherwise
    // the error text.
    EXPECT_EQ(wholeError == "(no error)" ? whole : wholeError, expected);
    EXPECT_EQ(directError == "(no error)" ? direct : directError, expected);
  }
}

// A one-node IPv4 tree that sends every address to `offset` of the data section.
Bytes oneRecordAt(const Bytes& data, std::uint32_t offset) {
  // A tree record holds node count + 16 + data offset. With one node and offset 100 the record is
  // 117, split into three big-endian bytes on each side.
  const std::uint32_t value = 1 + 16 + offset;
  const auto b = [&](int shift) { return static_cast<std::uint8_t>(value >> shift); };
  return testing::handMade({b(16), b(8), b(0), b(16), b(8), b(0)}, data, testing::metadataFor(1, 24, 4));
}

TEST(MmdbReader, IpinfoRecordsOfEveryShapeReadAsTheWholeRecordDoes) {
  const MmdbMap full{{"country", std::string("Spain")},          {"country_code", std::string("ES")},
                     {"continent", std::string("Europe")},       {"continent_code", std::string("EU")},
                     {"asn", std::string("AS3352")},             {"as_name", std::string("Telefonica de Espana")},
                     {"as_domain", std::string("telefonica.es")}};
  MmdbMap accented = full;
  // Entry 5 is as_name.
  accented[5].second = std::string("Telef\xC3\xB3nica de Espa\xC3\xB1""a");
  MmdbMap longName = full;
  longName[5].second = std::string(300, 'n');
  MmdbMap manyEntries;
  // Thirty-three entries all named asn; the last, AS32, is the one that counts.
  for (int i = 0; i < 33; ++i) manyEntries.emplace_back("asn", "AS" + std::to_string(i));
  MmdbMap unknownKey = full;
  unknownKey.emplace_back("extra", MmdbMap{{"a", std::int64_t{1}}});
  MmdbMap numberValue = full;
  // Entry 1 is country_code, and a number there must give the same error on both paths.
  numberValue[1].second = std::int64_t{7} << 40;

  struct Case {
    const char* name;
    std::function<std::uint32_t(mmdbtool::DataWriter&)> write;  // returns the record's offset
    bool onHitPath = false;  // else the full decoder reads it
  };
  auto record = [](const MmdbMap& map) {
    // Each maker writes its bytes into the writer and returns the offset that the tree should
    // point to.
    return [map](mmdbtool::DataWriter& w) { return w.add(map); };
  };
  // The second copy of a record finds every text of four bytes or more behind a pointer, to a
  // target past `filler` bytes (so pointers of one, three and four bytes).
  auto shared = [&](std::size_t filler) {
    return [&, filler](mmdbtool::DataWriter& w) {
      w.raw(Bytes(filler, 0));
      w.add(full);
      return w.add(full);
    };
  };
  const Case cases[] = {
      {"every text inline", record(full), true},
      {"texts behind short pointers", shared(0), true},
      {"texts behind three-byte pointers", shared(4000), true},
      {"texts behind four-byte pointers", shared(600000), true},
      {"the record behind a pointer",
       [&](mmdbtool::DataWriter& w) {
         // The record is the pointer written after the map, not the map itself.
         const std::uint32_t map = w.add(full);
         const std::uint32_t at = w.size();
         w.pointer(map);
         return at;
       },
       true},
      {"a value behind a pointer to a pointer",
       [&](mmdbtool::DataWriter& w) {
         // A one-entry map written by hand, whose asn value is a pointer to a pointer to the text.
         const std::uint32_t text = w.add(std::string("AS64500"));
         const std::uint32_t first = w.size();
         w.pointer(text);
         const std::uint32_t at = w.size();
         w.control(7, 1);
         w.writeText("asn");
         w.pointer(first);
         return at;
       }},
      {"non-ASCII text", record(accented), true},
      {"a text of 300 bytes", record(longName), true},
      {"a text across a page end",
       [&](mmdbtool::DataWriter& w) {
         // The record starts 40 bytes before byte 8192 of the file, so its texts cross that
         // boundary.
         w.raw(Bytes(8192 - 6 - 16 - 40, 0));  // the tree and separator come before the data
         return w.add(full);
       }},
      {"33 entries, the last one counts", record(manyEntries)},
      {"a key the record does not know", record(unknownKey)},
      {"a number for a text", record(numberValue)},
      {"malformed UTF-8",
       [&](mmdbtool::DataWriter& w) {
         // as_name is given two bytes that are not valid UTF-8.
         const std::uint32_t at = w.size();
         w.control(7, 1);
         w.writeText("as_name");
         w.control(2, 2);
         w.raw({0xC3, 0x28});
         return at;
       }},
      {"a map that ends with the file",
       [&](mmdbtool::DataWriter& w) {
         // The map is cut off after one key, with the marker and metadata right behind it.
         const std::uint32_t at = w.size();
         w.control(7, 7);
         w.writeText("asn");
         return at;
       }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mmdbtool::DataWriter data;
    const std::uint32_t at = c.write(data);
    auto reader = MmdbReader::open(dir.write("db.mmdb", oneRecordAt(data.bytes(), at)));
    std::optional<IpinfoLite> direct, whole;
    const std::string directError = errorOf([&] { direct = reader->lookupIpinfo("1.2.3.4"); });
    const std::string wholeError = errorOf([&] {
      if (const auto value = reader->lookup("1.2.3.4")) whole = IpinfoLite::from(*value);
    });
    EXPECT_EQ(directError, wholeError);
    EXPECT_EQ(direct, whole);
    // hitPathRecords counts the records lookupIpinfo decoded itself. Cases off that path must fall
    // back to the full decoder and still agree with it.
    EXPECT_EQ(reader->hitPathRecords(), c.onHitPath ? 1u : 0u);
  }
}

TEST(MmdbReader, PointerFanOutStopsAtTheRecordBound) {
  // Twelve levels of arrays whose four items all point to the next level: 4^12 values.
  Bytes data;
  // Level L sits at byte 10L, and its four pointers all lead to level L+1. From 122 bytes, the
  // whole record therefore expands to 4^12 = 16,777,216 leaves.
  for (int level = 0; level < 12; ++level) {
    const auto next = static_cast<std::uint8_t>((level + 1) * 10);
    testing::append(data, {0x04, 0x04, 0x20, next, 0x20, next, 0x20, next, 0x20, next});
  }
  testing::append(data, {0x01, 0x07});
  TempDir dir;
  auto reader = MmdbReader::open(dir.write("bomb.mmdb", testing::oneRecord(data)));
  // The reader must give up with an error instead of building every value.
  EXPECT_THAT(errorOf([&] { reader->lookup("1.2.3.4"); }), ::testing::StartsWith("data record too large at "));
}

TEST(MmdbReader, ZeroByteNumberEndingTheFileAtAPageBoundary) {
  // Metadata whose last value is a uint16 of size 0, in a file whose length is a multiple of the
  // page size: the value takes no bytes, so nothing past the end is read.
  auto fileWithPad = [](std::size_t pad) {
    MmdbMap metadata = testing::metadataFor(1, 24, 4);
    metadata.emplace_back("pad", Bytes(pad, 0));
    Bytes encoded = testing::encode(metadata);
    // The encoded metadata map has four entries; its header is changed to announce five, and the
    // "zero" key with a zero-length number is appended.
    EXPECT_EQ(encoded[0], 0xE4);
    encoded[0] = 0xE5;  // one more entry, appended by hand
    testing::append(encoded, {0x44, 'z', 'e', 'r', 'o', 0xA0});
    Bytes file = {0, 0, 17, 0, 0, 17};
    file.resize(file.size() + 16, 0);
    testing::append(file, {0x41, 'x'});
    testing::append(file, testing::marker());
    testing::append(file, encoded);
    return file;
  };
  const std::size_t length = fileWithPad(300).size();
  // The pad grows by the bytes missing to the next multiple of 8192, or by none if the length is
  // already one; the assertion checks that the file length came out right.
  const Bytes file = fileWithPad(300 + (8192 - length % 8192) % 8192);
  ASSERT_EQ(file.size() % 8192, 0u);
  TempDir dir;
  auto reader = MmdbReader::open(dir.write("db.mmdb", file));
  EXPECT_EQ(reader->metadata().find("zero")->asInt(), 0);
  EXPECT_EQ(reader->lookup("1.2.3.4")->text(), "x");
}

TEST(MmdbReader, UnreadableFileIsAFileError) {
  // A file that can't be opened is a system_error, not a FormatError.
  EXPECT_THROW(MmdbReader::open("/nonexistent/ipinfo_lite.mmdb"), std::system_error);
}

}  // namespace
}  // namespace oq::mmdb
