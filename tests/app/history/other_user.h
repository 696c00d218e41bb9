#pragma once
// Tests of files the program may not write: permissions bind every user but root, so a test that
// runs as root acts as the unprivileged user "nobody" while it needs them to hold.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace oq::testing {

class ActAsNobody {
 public:
  static constexpr uid_t kNobody = 65534;

  // Hands `folder` and everything in it to "nobody" first, when running as root, but for `rootOwned`,
  // which stay root's: another user's, for nobody.
  explicit ActAsNobody(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& rootOwned = {}) {
    if (::geteuid() != 0) return;
    hand(folder, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) hand(entry.path(), kNobody);
    for (const auto& path : rootOwned) hand(path, 0);
    if (::setegid(kNobody) != 0 || ::seteuid(kNobody) != 0) throw std::runtime_error("cannot act as nobody");
    active_ = true;
  }
  ~ActAsNobody() {
    if (active_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
  }
  ActAsNobody(const ActAsNobody&) = delete;
  ActAsNobody& operator=(const ActAsNobody&) = delete;

  // Whether the process is root underneath, and so can make a file belong to somebody else.
  bool root() const { return active_; }

 private:
  static void hand(const std::filesystem::path& path, uid_t user) {
    if (::lchown(path.c_str(), user, user) != 0) throw std::runtime_error("cannot hand over " + path.string());
  }
  bool active_ = false;
};

}  // namespace oq::testing
