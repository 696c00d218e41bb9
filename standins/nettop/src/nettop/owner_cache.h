#pragma once
// What one nettop run remembers for the next about who holds which socket, kept in a file private
// to the user ($XDG_RUNTIME_DIR/ostrelquillan/, mode 0700). Nothing in it is believed as it
// stands: each remembered owner is checked against /proc again (owner_lookup.h). A file of
// another boot, pid namespace or user, a damaged one and one that is not the user's own or root's
// read as no file at all.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oq::nettop {

// Where the remembered facts hold: one boot, one pid namespace, one user.
struct CacheScope {
  std::string bootId;          // the kernel's random boot id
  uint64_t pidNamespace = 0;   // inode of /proc/self/ns/pid
  uint32_t user = 0;           // effective user id
  bool operator==(const CacheScope&) const = default;

  // The scope of this process; empty fields when they cannot be read.
  static CacheScope current();
};

struct OwnerCache {
  // A process that held sockets, told apart from a later one with the same id by its start time.
  struct Process {
    int pid = 0;
    uint64_t startTime = 0;
    bool operator==(const Process&) const = default;
  };
  // The lowest process that held a socket, and the descriptor it held it by.
  struct Owner {
    uint64_t inode = 0;
    int pid = 0;
    int fd = 0;
    bool operator==(const Owner&) const = default;
  };
  // A socket no process that may be inspected held when every process was last looked through; the
  // kernel's cookie tells it apart from a later socket with the same inode number.
  struct Unowned {
    uint64_t inode = 0;
    uint64_t cookie = 0;
    bool operator==(const Unowned&) const = default;
  };

  CacheScope scope;
  std::vector<Process> processes;
  std::vector<Owner> owners;
  std::vector<Unowned> unowned;
  bool operator==(const OwnerCache&) const = default;

  // The file's bytes: a header, the three lists and a checksum over all of it.
  std::string encode() const;
  // Absent for anything encode() did not make: wrong marker, sizes or checksum.
  static std::optional<OwnerCache> decode(std::string_view bytes);
};

// $XDG_RUNTIME_DIR/ostrelquillan/nettop-owners; absent when XDG_RUNTIME_DIR is unset, relative or
// not an existing folder.
std::optional<std::filesystem::path> defaultCacheFile();

// The cache of `scope` at `file`; absent when there is none, or it is refused (a file or folder
// others may write to, or of another user than this one or root), damaged or of another scope.
std::optional<OwnerCache> loadCache(const std::filesystem::path& file, const CacheScope& scope);

// Writes the cache whole or not at all, its folder made when missing (0700) and the file 0600.
// False when it could not be written; the next run then starts without it.
bool saveCache(const std::filesystem::path& file, const OwnerCache& cache);

}  // namespace oq::nettop
