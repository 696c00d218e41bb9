#pragma once
// Reader of the IP database file (the MaxMind DB format): a binary search tree over address bits,
// a data section of typed values, and metadata at the end. Pages are read on demand.
//
// Every fault of the file is a FormatError with a fixed text; nothing is caught here. The values are
// decoded within bounds (mmdb_decoder.h), since the file may come from a user-writable folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mmdb/ipinfo_lite.h"
#include "mmdb/mmdb_value.h"
#include "mmdb/paged_file_source.h"

namespace oq::mmdb {

class PageMemo;

struct MmdbMatch {
  MmdbValue value;
  int prefixLength = 0;  // for an IPv4 address, counted in IPv4 bits
};

class MmdbReader {
 public:
  // Builds the reader: finds and decodes the metadata. Raises FormatError on a bad file.
  explicit MmdbReader(std::unique_ptr<PagedFileSource> source);
  // Opens the file at path (std::system_error when it cannot be read) and builds the reader.
  static std::unique_ptr<MmdbReader> open(const std::string& path);

  // The data record for an address text (IPv4 or IPv6), or absent when the tree has none.
  std::optional<MmdbValue> lookup(std::string_view ip);
  std::optional<MmdbMatch> lookupWithPrefix(std::string_view ip);
  // The record as an IpinfoLite (absent when there is none or it is not a map).
  std::optional<IpinfoLite> lookupIpinfo(std::string_view ip);
  // How many of lookupIpinfo's records were read on the hit path (ipinfo_hit_path.h) rather than
  // by the full decoder.
  std::uint64_t hitPathRecords() const { return hitPathRecords_; }

  void close();

  const MmdbValue& metadata() const { return metadata_; }
  std::int64_t metadataStart() const { return metadataStart_; }
  std::int64_t nodeCount() const { return nodeCount_; }
  int recordSize() const { return recordSize_; }
  int ipVersion() const { return ipVersion_; }
  int nodeByteSize() const { return nodeByteSize_; }
  std::int64_t searchTreeSize() const { return searchTreeSize_; }
  std::int64_t dataSectionStart() const { return dataSectionStart_; }
  PagedFileSource& source() { return *source_; }

  // Decodes the value at offset with the given pointer base; sets *end to the offset past it.
  MmdbValue decodeAt(std::int64_t offset, std::int64_t base, std::int64_t* end = nullptr);

 private:
  struct Walk {
    std::int64_t node = 0;
    int bits = 0;
  };
  // Follows the address's bits down the tree, reading nodes through the look-up's pages.
  Walk walk(PageMemo& pages, const std::uint8_t* address, int bitCount, Walk from);
  template <int kRecordSize>
  Walk walkNodes(PageMemo& pages, const std::uint8_t* address, int bitCount, Walk from);
  std::optional<std::pair<std::int64_t, int>> findRecord(std::string_view ip, PageMemo& pages);

  std::unique_ptr<PagedFileSource> source_;
  std::int64_t metadataStart_ = 0;
  MmdbValue metadata_;
  std::int64_t nodeCount_ = 0;
  int recordSize_ = 0;
  int ipVersion_ = 0;
  int nodeByteSize_ = 0;
  std::int64_t searchTreeSize_ = 0;
  std::int64_t dataSectionStart_ = 0;
  // Where the walk of 96 zero bits ends, found once: every IPv4 lookup in an IPv6 tree starts there.
  std::optional<Walk> ipv4Start_;
  std::uint64_t hitPathRecords_ = 0;
};

}  // namespace oq::mmdb
