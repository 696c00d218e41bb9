#pragma once
// Writes IP database files (the MaxMind DB format): a search tree over address ranges, a data
// section and the metadata. Used by the ostrelquillan-mmdb tool and by tests for their fixtures.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mmdb/mmdb_value.h"

namespace oq::mmdbtool {

__extension__ typedef unsigned __int128 Address;

// Encodes values into a data section. Texts of four bytes or more that were written before become
// pointers to their first copy.
class DataWriter {
 public:
  // Appends value and returns its offset in the section.
  std::uint32_t add(const mmdb::MmdbValue& value);
  // Raw pieces, for hand-made sections.
  void control(int type, std::uint32_t size);
  void pointer(std::uint32_t target);
  // A text, and an unsigned number of the given type (5 uint16, 6 uint32, 9 uint64) in as few bytes
  // as it needs.
  void writeText(const std::string& text);
  void writeUnsigned(int type, std::uint64_t value, int minBytes = 0);
  void raw(std::initializer_list<std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
  void raw(const std::vector<std::uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void write(const mmdb::MmdbValue& value);

  std::vector<std::uint8_t> bytes_;
  std::unordered_map<std::string, std::uint32_t> texts_;
};

// One address range [first, last] and the data-section offset of its record. IPv4 ranges of an
// IPv6 tree sit at ::a.b.c.d.
struct Range {
  Address first = 0;
  Address last = 0;
  std::uint32_t data = 0;
};

struct DatabaseSpec {
  int ipVersion = 6;
  int recordSize = 0;  // 24, 28 or 32; 0 picks the smallest that fits
  std::string databaseType = "ipinfo_lite.mmdb";
  std::string description = "Ostrel Quillan test database";
  std::vector<Range> ranges;  // disjoint
  std::vector<std::uint8_t> data;
};

// Two ranges of a spec that share addresses; `first` starts no later than `second`.
struct OverlappingRanges : std::invalid_argument {
  OverlappingRanges(const Range& a, const Range& b, int ipVersion);
  Range first, second;
};

// The whole file. Throws OverlappingRanges, or std::invalid_argument for a record size too small.
std::vector<std::uint8_t> writeDatabase(DatabaseSpec spec);

// Parses "1.2.3.0/24" or "2001:db8::/32" (or an address alone) into a range of the given tree.
Range parseNetwork(std::string_view network, int ipVersion);
// A range as it would be written: "192.0.2.0/24" for a network, else "first-last". IPv4 ranges
// of an IPv6 tree read as IPv4.
std::string rangeText(const Range& range, int ipVersion);

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace oq::mmdbtool
