/*
 * Encodes values into the database format's data section and assembles whole database files.
 * DataWriter appends typed control bytes and payloads to one byte buffer, reusing earlier copies
 * of longer texts through pointers. writeDatabase sorts and merges ranges, builds a binary tree
 * over the address bits with TreeBuilder, renumbers its nodes with pageLayout and packs each
 * record with putRecord. The resulting file is the packed tree, sixteen zero bytes, the caller's
 * data section, a fixed marker and a metadata map written by a second DataWriter. parseNetwork and
 * rangeText convert between network text and ranges, and rangeText also builds the
 * OverlappingRanges message.
 */
#include "mmdb_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

namespace oq::mmdbtool {
namespace {

using mmdb::MmdbValue;

// Fixed byte sequence written between the data section and the metadata, where readers of the
// format look for it, so its bytes must stay exactly as they are.
constexpr std::uint8_t kMarker[14] = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'};

// Number of bytes that hold value without leading zero bytes: 0 gives 0, 255 gives 1 and 256 gives
// 2, so a zero is written with no payload at all.
int byteCount(std::uint64_t value) {
  int count = 0;
  while (value != 0) {
    ++count;
    value >>= 8;
  }
  return count;
}

}  // namespace

// Writes a control byte with the type in the top three bits and the size in the low five. Sizes of
// 29 and up spill into one to three extra bytes, each band starting where the previous one ends.
// For example, size 300 falls in the second band, so the size bits are 30 and two extra bytes
// carry 300 - 285 = 15.
void DataWriter::control(int type, std::uint32_t size) {
  std::uint8_t sizeBits;
  int extra = 0;
  std::uint32_t rest = 0;
  if (size < 29) {
    sizeBits = static_cast<std::uint8_t>(size);
  } else if (size < 285) {
    sizeBits = 29, extra = 1, rest = size - 29;
  } else if (size < 65821) {
    sizeBits = 30, extra = 2, rest = size - 285;
  } else {
    sizeBits = 31, extra = 3, rest = size - 65821;
  }
  // Types above 7 do not fit in three bits, so the control byte carries type 0 and the next byte
  // carries type - 7; a list (11) becomes 4.
  if (type <= 7) {
    bytes_.push_back(static_cast<std::uint8_t>(type << 5 | sizeBits));
  } else {
    bytes_.push_back(sizeBits);
    bytes_.push_back(static_cast<std::uint8_t>(type - 7));
  }
  // The extra size bytes go big-endian, after the extended type byte when there is one.
  for (int i = extra - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(rest >> (8 * i)));
}

// Writes a pointer (type 1, hence 0x20) whose size bits choose 11, 19 or 27 bits of offset, each
// longer form subtracting the offsets the shorter ones already reach. Target 3000 exceeds 2047, so
// it is written as 0x28 followed by 952 in two bytes. Larger targets take four plain bytes.
void DataWriter::pointer(std::uint32_t target) {
  if (target < 2048) {
    bytes_.push_back(static_cast<std::uint8_t>(0x20 | (target >> 8)));
    bytes_.push_back(static_cast<std::uint8_t>(target));
  } else if (target < 526336) {
    const std::uint32_t v = target - 2048;
    bytes_.push_back(static_cast<std::uint8_t>(0x28 | (v >> 16)));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
  } else if (target < 526336 + (1u << 27)) {
    const std::uint32_t v = target - 526336;
    bytes_.push_back(static_cast<std::uint8_t>(0x30 | (v >> 24)));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 16));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
  } else {
    bytes_.push_back(0x38);
    for (int i = 3; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(target >> (8 * i)));
  }
}

// Writes a big-endian unsigned payload of the given type, padded to minBytes, so doubles always
// take 8 bytes and negative int32 values take 4.
void DataWriter::writeUnsigned(int type, std::uint64_t value, int minBytes) {
  const int count = std::max(byteCount(value), minBytes);
  control(type, static_cast<std::uint32_t>(count));
  for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Texts of four bytes or more are stored once, and later repeats become pointers to the first
// copy's offset within this writer; shorter texts are always written inline. Those offsets hold
// only while this writer's bytes stay one contiguous section.
void DataWriter::writeText(const std::string& text) {
  if (text.size() >= 4) {
    const auto found = texts_.find(text);
    if (found != texts_.end()) {
      pointer(found->second);
      return;
    }
    texts_.emplace(text, size());
  }
  control(2, static_cast<std::uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

// Dispatches on the stored alternative; maps and lists recurse, writing their elements straight
// after their own control bytes.
void DataWriter::write(const MmdbValue& value) {
  std::visit(
      [this](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          writeText(v);
        } else if constexpr (std::is_same_v<T, double>) {
          std::uint64_t bits;
          std::memcpy(&bits, &v, sizeof bits);
          writeUnsigned(3, bits, 8);
        } else if constexpr (std::is_same_v<T, mmdb::MmdbBytes>) {
          control(4, static_cast<std::uint32_t>(v.size()));
          bytes_.insert(bytes_.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // Negative integers are written as int32 (type 8) in four bytes of two's complement, and
          // values below -2^31 are refused. Non-negative values up to 2^32 - 1 become uint32 (type
          // 6), and larger ones become uint64 (type 9).
          if (v < 0) {
            if (v < -(std::int64_t{1} << 31)) throw std::invalid_argument("integer below the int32 range");
            writeUnsigned(8, static_cast<std::uint32_t>(v), 4);
          } else if (v <= 0xFFFFFFFF) {
            writeUnsigned(6, static_cast<std::uint64_t>(v));
          } else {
            writeUnsigned(9, static_cast<std::uint64_t>(v));
          }
        } else if constexpr (std::is_same_v<T, mmdb::BigUnsigned>) {
          // A BigUnsigned with no high part is written as uint64. Otherwise it becomes uint128
          // (type 10): the high part's significant bytes, followed by all eight low bytes.
          if (v.high == 0) {
            writeUnsigned(9, v.low);
          } else {
            const int highBytes = byteCount(v.high);
            control(10, static_cast<std::uint32_t>(highBytes + 8));
            for (int i = highBytes - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v.high >> (8 * i)));
            for (int i = 7; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v.low >> (8 * i)));
          }
        } else if constexpr (std::is_same_v<T, mmdb::MmdbMap>) {
          control(7, static_cast<std::uint32_t>(v.size()));
          for (const auto& [key, item] : v) {
            // Map keys also go through writeText, so a key repeated across many records costs only
            // a pointer after its first copy.
            writeText(key);
            write(item);
          }
        } else if constexpr (std::is_same_v<T, mmdb::MmdbList>) {
          control(11, static_cast<std::uint32_t>(v.size()));
          for (const auto& item : v) write(item);
        } else {
          // A bool (type 14) has no payload: its value is the size field itself, 1 or 0.
          control(14, v ? 1 : 0);
        }
      },
      value.storage());
}

// Returns the offset where the value begins, which callers store as a range's data so the tree can
// point at it.
std::uint32_t DataWriter::add(const MmdbValue& value) {
  const std::uint32_t at = size();
  write(value);
  return at;
}

namespace {

// Builds the search tree depth first; node 0 is the root.
class TreeBuilder {
 public:
  TreeBuilder(const std::vector<Range>& ranges, int bits) : ranges_(ranges), bits_(bits) {}

  // Record kinds until the node count is known.
  static constexpr std::uint64_t kEmpty = std::uint64_t{1} << 40;
  static constexpr std::uint64_t kData = std::uint64_t{2} << 40;

  void build() { node(0, 0, 0, ranges_.size()); }

  std::vector<std::uint64_t> records;  // two per node

 private:
  // The record for the subtree of addresses [first, first + 2^(bits - depth) - 1].
  std::uint64_t subtree(Address first, int depth, std::size_t from, std::size_t to) {
    if (from == to) return kEmpty;
    const Address last = first + (((Address{1} << (bits_ - depth)) - 1));
    // Ranges are disjoint, so a range covering the whole subtree must be the only one in it, and
    // the subtree collapses into a single data record instead of a node.
    if (to - from == 1 && ranges_[from].first <= first && ranges_[from].last >= last) return kData | ranges_[from].data;
    return node(first, depth, from, to);
  }

  std::uint64_t node(Address first, int depth, std::size_t from, std::size_t to) {
    // The index is handed out before the children are built, so the root gets 0 and nodes come out
    // in depth-first preorder. The children are stored by index afterwards because the recursion
    // keeps growing records.
    const std::size_t index = records.size() / 2;
    records.resize(records.size() + 2);
    const Address mid = first + (Address{1} << (bits_ - depth - 1));
    const auto begin = ranges_.begin();
    const auto leftEnd = static_cast<std::size_t>(
        std::partition_point(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(to),
                             [mid](const Range& r) { return r.first < mid; }) - begin);
    const auto rightBegin = static_cast<std::size_t>(
        std::partition_point(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(to),
                             [mid](const Range& r) { return r.last < mid; }) - begin);
    const std::uint64_t left = subtree(first, depth + 1, from, leftEnd);
    const std::uint64_t right = subtree(mid, depth + 1, rightBegin, to);
    records[index * 2] = left;
    records[index * 2 + 1] = right;
    return index;
  }

  const std::vector<Range>& ranges_;
  int bits_;
};

// Packs one record into the node at byte offset at. A 24-bit record takes three big-endian bytes
// per side and a 32-bit record takes four. A 28-bit node is seven bytes whose middle byte holds
// the left record's top four bits in its high nibble and the right record's in its low nibble. For
// example, 0x1234567 on the left gives 23 45 67 plus a high nibble of 1.
void putRecord(std::vector<std::uint8_t>& out, std::size_t at, int recordSize, int side, std::uint32_t value) {
  std::uint8_t* b = out.data() + at;
  switch (recordSize) {
    case 24:
      b += side * 3;
      b[0] = static_cast<std::uint8_t>(value >> 16), b[1] = static_cast<std::uint8_t>(value >> 8), b[2] = static_cast<std::uint8_t>(value);
      break;
    case 28:
      if (side == 0) {
        b[0] = static_cast<std::uint8_t>(value >> 16), b[1] = static_cast<std::uint8_t>(value >> 8), b[2] = static_cast<std::uint8_t>(value);
        // The masks keep the other side's nibble, because each side is written in a separate call.
        b[3] = static_cast<std::uint8_t>((b[3] & 0x0F) | ((value >> 20) & 0xF0));
      } else {
        b[3] = static_cast<std::uint8_t>((b[3] & 0xF0) | ((value >> 24) & 0x0F));
        b[4] = static_cast<std::uint8_t>(value >> 16), b[5] = static_cast<std::uint8_t>(value >> 8), b[6] = static_cast<std::uint8_t>(value);
      }
      break;
    default:
      b += side * 4;
      for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
  }
}

// Numbers the nodes so that a lookup touches few pages: the tree is cut into blocks of about a
// page, each a breadth-first piece of a subtree; blocks follow each other level by level. The root
// keeps number 0.
std::vector<std::uint32_t> pageLayout(const std::vector<std::uint64_t>& records, std::size_t perBlock) {
  const std::size_t count = records.size() / 2;
  std::vector<std::uint32_t> position(count);
  std::uint32_t next = 0;
  std::deque<std::uint32_t> blockRoots = {0};
  std::deque<std::uint32_t> block;
  while (!blockRoots.empty()) {
    block.assign(1, blockRoots.front());
    blockRoots.pop_front();
    // Fills one block breadth first from its root. Nodes still queued when the block reaches
    // perBlock are not placed here; together with the unplaced children they become roots of later
    // blocks.
    for (std::size_t placed = 0; !block.empty() && placed < perBlock; ++placed) {
      const std::uint32_t n = block.front();
      block.pop_front();
      position[n] = next++;
      for (int side = 0; side < 2; ++side) {
        const std::uint64_t child = records[n * 2 + static_cast<std::size_t>(side)];
        if (child < TreeBuilder::kEmpty) block.push_back(static_cast<std::uint32_t>(child));
      }
    }
    blockRoots.insert(blockRoots.end(), block.begin(), block.end());
  }
  return position;
}

}  // namespace

// Ranges must not overlap once sorted. Neighbours that touch and share a data offset are merged,
// so the tree needs fewer nodes.
std::vector<std::uint8_t> writeDatabase(DatabaseSpec spec) {
  if (spec.ipVersion != 4 && spec.ipVersion != 6) throw std::invalid_argument("ip version must be 4 or 6");
  const int bits = spec.ipVersion == 4 ? 32 : 128;
  std::sort(spec.ranges.begin(), spec.ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> ranges;
  for (const Range& r : spec.ranges) {
    if (r.last < r.first) throw std::invalid_argument("range ends before it starts");
    if (bits == 32 && r.last > 0xFFFFFFFFu) throw std::invalid_argument("range outside the IPv4 space");
    if (!ranges.empty() && r.first <= ranges.back().last) throw OverlappingRanges(ranges.back(), r, spec.ipVersion);
    if (!ranges.empty() && ranges.back().data == r.data && ranges.back().last + 1 == r.first) {
      ranges.back().last = r.last;  // one record, one run
    } else {
      ranges.push_back(r);
    }
  }

  TreeBuilder tree(ranges, bits);
  tree.build();
  const std::uint64_t nodeCount = tree.records.size() / 2;
  // The largest record value is at most the data size past nodeCount + 16, and it picks the record
  // size when none is given. For example, 500,000 nodes and 3,000,000 data bytes give 3,500,016,
  // which is under 2^24, so records are 24 bits.
  const std::uint64_t largest = nodeCount + 16 + spec.data.size();
  int recordSize = spec.recordSize;
  if (recordSize == 0) recordSize = largest < (1u << 24) ? 24 : largest < (1u << 28) ? 28 : 32;
  if (recordSize != 24 && recordSize != 28 && recordSize != 32) throw std::invalid_argument("record size must be 24, 28 or 32");
  if (recordSize < 32 && largest >= (std::uint64_t{1} << recordSize)) throw std::invalid_argument("record size too small for this database");
  if (largest > 0xFFFFFFFFu) throw std::invalid_argument("database too large");

  const std::size_t nodeBytes = static_cast<std::size_t>(recordSize) * 2 / 8;
  // Blocks hold about 8192 bytes each, for example 1365 six-byte nodes with 24-bit records.
  const std::vector<std::uint32_t> position = pageLayout(tree.records, 8192 / nodeBytes);
  // The buffer is zero-filled, which also supplies the sixteen zero bytes between the tree and the
  // data section.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(nodeCount) * nodeBytes + 16, 0);
  for (std::uint64_t n = 0; n < nodeCount; ++n) {
    for (int side = 0; side < 2; ++side) {
      const std::uint64_t record = tree.records[n * 2 + static_cast<std::uint64_t>(side)];
      std::uint64_t value;
      // Empty sides point at nodeCount, the value readers treat as no data. Data records point
      // past the tree and the 16-byte gap, and node records use the child's renumbered position.
      if (record == TreeBuilder::kEmpty) value = nodeCount;
      else if (record & TreeBuilder::kData) value = nodeCount + 16 + (record & 0xFFFFFFFFu);
      else value = position[record];
      putRecord(out, static_cast<std::size_t>(position[n] * nodeBytes), recordSize, side, static_cast<std::uint32_t>(value));
    }
  }
  out.insert(out.end(), spec.data.begin(), spec.data.end());
  out.insert(out.end(), std::begin(kMarker), std::end(kMarker));

  // The metadata keys carry the integer types that readers of the format insist on.
  DataWriter metadata;
  // A map of nine pairs; the count must match the keys written below it.
  metadata.control(7, 9);
  metadata.writeText("binary_format_major_version");
  // Types 5, 6 and 9 are uint16, uint32 and uint64; a zero such as the minor version gets no
  // payload bytes.
  metadata.writeUnsigned(5, 2);
  metadata.writeText("binary_format_minor_version");
  metadata.writeUnsigned(5, 0);
  metadata.writeText("build_epoch");
  metadata.writeUnsigned(9, 1781395200);
  metadata.writeText("database_type");
  metadata.writeText(spec.databaseType);
  metadata.writeText("description");
  metadata.add(mmdb::MmdbMap{{"en", spec.description}});
  metadata.writeText("ip_version");
  metadata.writeUnsigned(5, static_cast<std::uint64_t>(spec.ipVersion));
  metadata.writeText("languages");
  metadata.add(mmdb::MmdbList{std::string("en")});
  metadata.writeText("node_count");
  metadata.writeUnsigned(6, nodeCount);
  metadata.writeText("record_size");
  metadata.writeUnsigned(5, static_cast<std::uint64_t>(recordSize));
  out.insert(out.end(), metadata.bytes().begin(), metadata.bytes().end());
  return out;
}

Range parseNetwork(std::string_view network, int ipVersion) {
  const auto slash = network.find('/');
  const std::string address(network.substr(0, slash));
  std::uint8_t bytes[16] = {};
  int width;
  Address value = 0;
  if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    width = 32;
    for (int i = 0; i < 4; ++i) value = value << 8 | bytes[i];
  } else if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    // IPv6 text is refused only for IPv4 databases, while IPv4 text is accepted for either
    // version.
    if (ipVersion == 4) throw std::invalid_argument("IPv6 network in an IPv4 database: " + std::string(network));
    width = 128;
    for (int i = 0; i < 16; ++i) value = value << 8 | bytes[i];
  } else {
    throw std::invalid_argument("bad network " + std::string(network));
  }
  int prefix = width;
  if (slash != std::string_view::npos) {
    const std::string_view digits = network.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (error != std::errc() || end != digits.data() + digits.size() || prefix < 0 || prefix > width) {
      throw std::invalid_argument("bad prefix length in " + std::string(network));
    }
  }
  const Address hostMask = prefix == width ? Address{0} : ((Address{1} << (width - prefix)) - 1);
  return Range{value & ~hostMask, (value & ~hostMask) | hostMask, 0};
}

namespace {

// Spreads the address big-endian over 16 bytes; IPv4 text is made from the last four.
std::string addressText(Address address, bool v4) {
  std::uint8_t bytes[16];
  for (int i = 15; i >= 0; --i, address >>= 8) bytes[i] = static_cast<std::uint8_t>(address);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v4 ? AF_INET : AF_INET6, v4 ? bytes + 12 : bytes, text, sizeof text);
  return text;
}

}  // namespace

std::string rangeText(const Range& range, int ipVersion) {
  // Ranges within the first 2^32 addresses print as IPv4 even in an IPv6 database, matching where
  // parseNetwork places IPv4.
  const bool v4 = ipVersion == 4 || range.last <= 0xFFFFFFFFu;
  const int width = v4 ? 32 : 128;
  const Address size = range.last - range.first;  // one less than the number of addresses
  int hostBits = 0;
  while (hostBits < width && (size >> hostBits) != 0) ++hostBits;
  // A network holds a power of two of addresses and starts at a multiple of it.
  const bool network = range.last >= range.first && ((size + 1) & size) == 0 && (range.first & size) == 0;
  if (network) return addressText(range.first, v4) + "/" + std::to_string(width - hostBits);
  return addressText(range.first, v4) + "-" + addressText(range.last, v4);
}

// Keeps both ranges for callers and names them in the message.
OverlappingRanges::OverlappingRanges(const Range& a, const Range& b, int ipVersion)
    : std::invalid_argument("overlapping ranges " + rangeText(a, ipVersion) + " and " + rangeText(b, ipVersion)),
      first(a),
      second(b) {}

// The stream check after writing also catches a file that could not be opened, since writing to a
// failed stream leaves it failed.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace oq::mmdbtool
