#pragma once
// Small databases for the reader's tests, written into a temporary folder.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mmdb/mmdb_reader.h"
#include "mmdb_writer.h"

namespace oq::mmdb::testing {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oq-mmdb-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string write(const std::string& name, const Bytes& bytes) const {
    const std::string file = (path_ / name).string();
    mmdbtool::writeFile(file, bytes);
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline Bytes marker() { return {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'}; }

inline Bytes encode(const MmdbValue& value) {
  mmdbtool::DataWriter writer;
  writer.add(value);
  return writer.bytes();
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline MmdbMap metadataFor(std::int64_t nodeCount, std::int64_t recordSize, std::int64_t ipVersion) {
  return MmdbMap{{"node_count", nodeCount}, {"record_size", recordSize}, {"ip_version", ipVersion}};
}

// A file laid out by hand: tree, separator, data, marker, metadata.
inline Bytes handMade(const Bytes& tree, const Bytes& data, const MmdbValue& metadata) {
  Bytes file = tree;
  file.resize(file.size() + 16, 0);
  append(file, data);
  append(file, marker());
  append(file, encode(metadata));
  return file;
}

// A one-node IPv4 tree (24-bit records) that sends every address to offset 0 of `data`.
inline Bytes oneRecord(const Bytes& data) {
  const Bytes tree = {0, 0, 17, 0, 0, 17};  // node count 1 + 16 + offset 0, on both sides
  return handMade(tree, data, metadataFor(1, 24, 4));
}

}  // namespace oq::mmdb::testing
