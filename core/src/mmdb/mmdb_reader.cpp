/*
 * Opens the database by finding the metadata marker near the file's end, decoding the metadata
 * map, and deriving the search tree and data section layout from node_count, record_size and
 * ip_version. A lookup parses the address text and walks the tree one bit per node through a
 * PageMemo made for that lookup. It turns the ending record into a data offset, then decodes the
 * value there. lookupIpinfo first tries the hit path over the same memo, and falls back to
 * decodeIpinfoLite. The start of the IPv4 subtree in an IPv6 tree is walked once and kept in
 * ipv4Start_.
 */
#include "mmdb/mmdb_reader.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "errors/format_error.h"
#include "mmdb/address_text.h"
#include "mmdb/ipinfo_hit_path.h"
#include "mmdb/mmdb_decoder.h"
#include "mmdb/page_memo.h"

namespace oq::mmdb {
namespace {

// The format's metadata start marker: three bytes and an 11-character text.
constexpr std::array<std::uint8_t, 14> kMetadataMarker = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M',
                                                          'i',  'n',  'd',  '.', 'c', 'o', 'm'};
// Only the last 128 KiB are searched for the marker.
constexpr std::int64_t kMetadataScan = 131072;

std::int64_t metadataInteger(const MmdbValue& metadata, const char* key) {
  const MmdbValue* value = metadata.find(key);
  if (value == nullptr || !value->isInt()) throw FormatError(std::string("metadata has no integer ") + key);
  return value->asInt();
}

}  // namespace

MmdbReader::MmdbReader(std::unique_ptr<PagedFileSource> source) : source_(std::move(source)) {
  PagedFileSource& file = *source_;
  const std::int64_t length = file.length();
  const std::int64_t scanFrom = std::max<std::int64_t>(0, length - kMetadataScan);
  std::int64_t marker = -1;
  if (length >= static_cast<std::int64_t>(kMetadataMarker.size())) {
    const MmdbBytes tail = file.range(scanFrom, length - scanFrom);
    // Scans backwards from the last position a whole marker fits, so the marker nearest the end
    // wins.
    for (std::int64_t at = length - 14; at >= scanFrom; --at) {
      if (std::memcmp(tail.data() + (at - scanFrom), kMetadataMarker.data(), kMetadataMarker.size()) == 0) {
        marker = at;
        break;
      }
    }
  }
  if (marker < 0) throw FormatError("metadata marker not found");
  metadataStart_ = marker + 14;

  // The metadata is decoded with its own start as pointer base.
  metadata_ = decodeAt(metadataStart_, metadataStart_);
  if (!metadata_.isMap()) throw FormatError("metadata is not a map");
  nodeCount_ = metadataInteger(metadata_, "node_count");
  const std::int64_t recordSize = metadataInteger(metadata_, "record_size");
  const std::int64_t ipVersion = metadataInteger(metadata_, "ip_version");
  if (recordSize != 24 && recordSize != 28 && recordSize != 32)
    throw FormatError("unsupported record_size " + std::to_string(recordSize));
  if (ipVersion != 4 && ipVersion != 6) throw FormatError("bad ip_version " + std::to_string(ipVersion));
  recordSize_ = static_cast<int>(recordSize);
  ipVersion_ = static_cast<int>(ipVersion);
  // 24, 28 or 32 bits per record give 6, 7 or 8 bytes per node.
  nodeByteSize_ = recordSize_ * 2 / 8;
  if (nodeCount_ < 0) throw FormatError("bad node_count " + std::to_string(nodeCount_));
  // Compared before multiplying, so that a huge count cannot wrap round to a small tree.
  if (nodeCount_ > length / nodeByteSize_) throw FormatError("node_count exceeds the file size");
  searchTreeSize_ = nodeCount_ * nodeByteSize_;
  // A 16-byte gap follows the tree. Example: 1000 nodes of 7 bytes puts the data at 7016.
  dataSectionStart_ = searchTreeSize_ + 16;
  if (dataSectionStart_ > length) throw FormatError("node_count exceeds the file size");
}

std::unique_ptr<MmdbReader> MmdbReader::open(const std::string& path) {
  return std::make_unique<MmdbReader>(std::make_unique<PagedFileSource>(path));
}

void MmdbReader::close() { source_->close(); }

MmdbValue MmdbReader::decodeAt(std::int64_t offset, std::int64_t base, std::int64_t* end) {
  return decodeValue(*source_, offset, base, end);
}

namespace {

// One record of a node, the node's bytes at `b`, all big-endian.
template <int kRecordSize>
std::uint32_t recordOf(const std::uint8_t* b, int bit) {
  if constexpr (kRecordSize == 24) {
    b += bit * 3;
    return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
  } else if constexpr (kRecordSize == 28) {
    // For 28 bits, the middle byte b[3] is split. Its high nibble tops the left record and its low
    // nibble tops the right, so 0xAB gives 0xA and 0xB.
    if (bit == 0) return (std::uint32_t{b[3]} & 0xF0) << 20 | std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
    return (std::uint32_t{b[3]} & 0x0F) << 24 | std::uint32_t{b[4]} << 16 | std::uint32_t{b[5]} << 8 | b[6];
  } else {
    b += bit * 4;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  }
}

}  // namespace

template <int kRecordSize>
MmdbReader::Walk MmdbReader::walkNodes(PageMemo& pages, const std::uint8_t* address, int bitCount, Walk from) {
  // Equals nodeByteSize_ for the same record size.
  constexpr std::int64_t kNodeBytes = kRecordSize / 4;
  constexpr std::int64_t kPage = PagedFileSource::pageSize;
  std::uint8_t straddling[kNodeBytes];
  // The page of the last node read, while the next nodes lie in it too.
  std::int64_t pageStart = -1, pageEnd = -1;
  const std::uint8_t* page = nullptr;
  Walk w = from;
  // Stops once the node number reaches nodeCount_, which means a record or the empty marker, or
  // when the bits run out.
  for (int i = 0; i < bitCount && w.node < nodeCount_; ++i) {
    // Address bits are taken most significant first: i = 9 reads bit 6 of address[1].
    const int bit = (address[i >> 3] >> (7 - (i & 7))) & 1;
    const std::int64_t at = w.node * kNodeBytes;
    const std::uint8_t* node;
    // A node wholly inside the remembered page is read from it without asking the memo.
    if (at >= pageStart && at + kNodeBytes <= pageEnd) {
      node = page + (at - pageStart);
    } else if ((node = pages.bytes(at, kNodeBytes)) != nullptr) {
      pageStart = at - at % kPage;
      page = node - at % kPage;
      // The end is clipped to the file length, since the last page can be short.
      pageEnd = std::min(pageStart + kPage, source_->length());
    } else {  // across two pages (or the memo is spent)
      pages.countDirectRead();
      source_->read(at, kNodeBytes, straddling);
      node = straddling;
      // Forgets the page so that the next node is fetched afresh.
      pageStart = pageEnd = -1;
    }
    w.node = recordOf<kRecordSize>(node, bit);
    ++w.bits;
  }
  return w;
}

MmdbReader::Walk MmdbReader::walk(PageMemo& pages, const std::uint8_t* address, int bitCount, Walk from) {
  switch (recordSize_) {
    case 24: return walkNodes<24>(pages, address, bitCount, from);
    case 28: return walkNodes<28>(pages, address, bitCount, from);
    // The constructor admits only 24, 28 and 32, so the default case is 32.
    default: return walkNodes<32>(pages, address, bitCount, from);
  }
}

std::optional<std::pair<std::int64_t, int>> MmdbReader::findRecord(std::string_view ip, PageMemo& pages) {
  std::uint8_t address[16] = {};
  bool v4 = false;
  if (!parseAddress(ip, address, v4)) throw FormatError("bad IP " + std::string(ip));

  Walk w;
  if (v4 && ipVersion_ == 6) {
    // Walked once and then kept across lookups; only the first such lookup pays for the 96 bits.
    if (!ipv4Start_) {
      static constexpr std::uint8_t kZeros[12] = {};
      ipv4Start_ = walk(pages, kZeros, 96, Walk{});
    }
    // When the zero walk ended before 96 bits, it already reached a record, and every IPv4 address
    // shares that result.
    w = ipv4Start_->bits < 96 ? *ipv4Start_ : walk(pages, address, 32, *ipv4Start_);
  } else {
    if (!v4 && ipVersion_ == 4) throw FormatError("IPv6 lookup in an IPv4-only database");
    w = walk(pages, address, v4 ? 32 : 128, Walk{});
  }
  // A node equal to nodeCount_ marks an address with no data.
  if (w.node == nodeCount_) return std::nullopt;
  // A node still below nodeCount_ means the bits ran out inside the tree.
  if (w.node < nodeCount_) throw FormatError("corrupt search tree");
  // Example: 1000 nodes of 7 bytes, node 1100 gives 100 + 7000 = 7100.
  const std::int64_t offset = (w.node - nodeCount_) + searchTreeSize_;
  if (offset >= source_->length()) throw FormatError("data pointer past the end of the file");
  // An IPv4 address counts its prefix in IPv4 bits; a record above the IPv4 part covers it whole.
  const int prefix = v4 && ipVersion_ == 6 ? std::max(0, w.bits - 96) : w.bits;
  return std::make_pair(offset, prefix);
}

std::optional<MmdbMatch> MmdbReader::lookupWithPrefix(std::string_view ip) {
  // A fresh memo for each lookup, so pages are kept only for that lookup.
  PageMemo pages(*source_);
  const auto found = findRecord(ip, pages);
  if (!found) return std::nullopt;
  // Values in the data section count their pointers from its start.
  return MmdbMatch{decodeAt(found->first, dataSectionStart_), found->second};
}

std::optional<MmdbValue> MmdbReader::lookup(std::string_view ip) {
  auto match = lookupWithPrefix(ip);
  if (!match) return std::nullopt;
  return std::move(match->value);
}

std::optional<IpinfoLite> MmdbReader::lookupIpinfo(std::string_view ip) {
  PageMemo pages(*source_);
  const auto found = findRecord(ip, pages);
  if (!found) return std::nullopt;
  // The hit path reuses the pages the tree walk already loaded.
  HitPathResult hit = decodeIpinfoOnHitPath(pages, found->first, dataSectionStart_);
  if (hit.handled) {
    ++hitPathRecords_;
    return std::move(hit.value);
  }
  // Reads through the source rather than the memo, and gives the answer or the error for any
  // record the hit path refused.
  return decodeIpinfoLite(*source_, found->first, dataSectionStart_);
}

}  // namespace oq::mmdb
