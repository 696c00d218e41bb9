/*
 * Stores what one run learned about socket owners as a compact binary file. encode writes a
 * marker, the scope and three counted lists of fixed-width records through Writer, then appends a
 * checksum over everything before it. decode reverses this with Reader and returns nothing on a
 * wrong marker or checksum, an impossible count or leftover bytes. loadCache and saveCache tie the
 * format to a file under XDG_RUNTIME_DIR, and loadCache also refuses a cache whose scope differs
 * from the caller's.
 */
#include "nettop/owner_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "files/files.h"

namespace oq::nettop {

namespace {

// Every file must start with this marker; changing it makes existing files read as no cache.
constexpr std::string_view kMarker = "OQ-NETTOP-OWNERS-1\n";
// Far more than any machine's sockets and processes need.
constexpr size_t kMaxFileSize = size_t{64} << 20;
constexpr std::string_view kFolder = "ostrelquillan";
constexpr std::string_view kFile = "nettop-owners";

// Mixes the length into the seed, folds in 8-byte words with a multiply and shift, then takes any
// leftover bytes one at a time. Words are copied in host byte order.
uint64_t checksum(std::string_view bytes) {
  uint64_t hash = 0x6A09E667F3BCC908u ^ bytes.size();
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    hash ^= hash >> 29;
  }
  for (; at < bytes.size(); ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 0x100000001B3u;
  return hash ^ (hash >> 32);
}

class Writer {
 public:
  template <class T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    // Copies the raw bytes, so the file uses the host's byte order and type widths, with no
    // padding between values.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void putText(std::string_view text) {
    // Text is stored as a uint32 length followed by the bytes.
    put(static_cast<uint32_t>(text.size()));
    out.append(text);
  }
  std::string out;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <class T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    // On a short input, value is left untouched and nothing is consumed.
    if (bytes_.size() < sizeof value) return false;
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return true;
  }
  bool getText(std::string& text, size_t limit) {
    uint32_t size = 0;
    // Rejects a length above the caller's limit or above the bytes remaining.
    if (!get(size) || size > limit || size > bytes_.size()) return false;
    text.assign(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return true;
  }
  // A count of records of `size` bytes each, no more than the bytes left can hold.
  bool getCount(uint32_t& count, size_t size) { return get(count) && count <= bytes_.size() / size; }
  bool atEnd() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// The first line of a small file; empty when it cannot be read.
std::string firstLine(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[128];
  // One read of up to 128 bytes is enough for the boot id. The result is cut at the first newline,
  // or kept whole when there is none.
  const ssize_t length = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (length <= 0) return {};
  const std::string_view text(buffer, static_cast<size_t>(length));
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

CacheScope CacheScope::current() {
  CacheScope scope;
  scope.bootId = firstLine("/proc/sys/kernel/random/boot_id");
  struct stat info {};
  // pidNamespace stays 0 when the namespace link cannot be stat'ed.
  if (::stat("/proc/self/ns/pid", &info) == 0) scope.pidNamespace = info.st_ino;
  scope.user = ::geteuid();
  return scope;
}

std::string OwnerCache::encode() const {
  Writer w;
  w.out.append(kMarker);
  w.putText(scope.bootId);
  w.put(scope.pidNamespace);
  w.put(scope.user);
  // Counts are written as uint32 and pids and descriptors as int32, the widths decode expects.
  w.put(static_cast<uint32_t>(processes.size()));
  for (const Process& p : processes) {
    w.put(static_cast<int32_t>(p.pid));
    w.put(p.startTime);
  }
  w.put(static_cast<uint32_t>(owners.size()));
  for (const Owner& o : owners) {
    w.put(o.inode);
    w.put(static_cast<int32_t>(o.pid));
    w.put(static_cast<int32_t>(o.fd));
  }
  w.put(static_cast<uint32_t>(unowned.size()));
  for (const Unowned& u : unowned) {
    w.put(u.inode);
    w.put(u.cookie);
  }
  w.put(checksum(w.out));
  return std::move(w.out);
}

std::optional<OwnerCache> OwnerCache::decode(std::string_view bytes) {
  // The size check guarantees room for the trailing checksum after the marker.
  if (!bytes.starts_with(kMarker) || bytes.size() < kMarker.size() + sizeof(uint64_t)) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - sizeof(uint64_t));
  uint64_t sum = 0;
  std::memcpy(&sum, bytes.data() + body.size(), sizeof sum);
  if (sum != checksum(body)) return std::nullopt;

  Reader r(body.substr(kMarker.size()));
  OwnerCache cache;
  uint32_t count = 0;
  // A boot id longer than 64 bytes is refused.
  if (!r.getText(cache.scope.bootId, 64) || !r.get(cache.scope.pidNamespace) || !r.get(cache.scope.user)) {
    return std::nullopt;
  }
  // The record size here matches encode: 4 bytes of pid plus 8 of start time. Because getCount
  // guarantees the bytes for count records, the unchecked get calls in the loop cannot run short,
  // and resize stays bounded by the input.
  if (!r.getCount(count, sizeof(int32_t) + sizeof(uint64_t))) return std::nullopt;
  cache.processes.resize(count);
  for (Process& p : cache.processes) {
    int32_t pid = 0;
    r.get(pid);
    r.get(p.startTime);
    p.pid = pid;
  }
  if (!r.getCount(count, sizeof(uint64_t) + 2 * sizeof(int32_t))) return std::nullopt;
  cache.owners.resize(count);
  for (Owner& o : cache.owners) {
    int32_t pid = 0, fd = 0;
    r.get(o.inode);
    r.get(pid);
    r.get(fd);
    o.pid = pid;
    o.fd = fd;
  }
  if (!r.getCount(count, 2 * sizeof(uint64_t))) return std::nullopt;
  cache.unowned.resize(count);
  for (Unowned& u : cache.unowned) {
    r.get(u.inode);
    r.get(u.cookie);
  }
  // Trailing bytes that no list accounts for reject the whole file.
  if (!r.atEnd()) return std::nullopt;
  return cache;
}

std::optional<std::filesystem::path> defaultCacheFile() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty XDG_RUNTIME_DIR is refused.
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(runtime, error)) return std::nullopt;
  return std::filesystem::path(runtime) / kFolder / kFile;
}

std::optional<OwnerCache> loadCache(const std::filesystem::path& file, const CacheScope& scope) {
  std::string why;
  const auto bytes = files::readTrustedFile(file, kMaxFileSize, &why);
  if (!bytes) return std::nullopt;
  auto cache = OwnerCache::decode(*bytes);
  // A scope without a boot id is refused even when the file's scope matches it, since the boot
  // cannot then be told apart.
  if (!cache || cache->scope != scope || scope.bootId.empty()) return std::nullopt;
  return cache;
}

bool saveCache(const std::filesystem::path& file, const OwnerCache& cache) {
  const std::string bytes = cache.encode();
  // A cache over the size limit is not written, since loadCache would refuse to read it.
  if (bytes.size() > kMaxFileSize) return false;
  const std::filesystem::path folder = file.parent_path();
  // Writing happens only into a folder that makePrivateFolder created or found and that
  // isTrustedFolder accepts.
  if (!files::makePrivateFolder(folder) || !files::isTrustedFolder(folder, nullptr)) return false;
  // Two runs at once each write a temporary file of their own; the last rename wins, whole.
  return files::writeFileAtomically(file, bytes, 0600, nullptr, ".tmp-" + std::to_string(::getpid()));
}

}  // namespace oq::nettop
