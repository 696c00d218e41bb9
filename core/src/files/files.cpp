#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oq::files {

namespace {

bool fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text + ": " + std::strerror(errno);
  return false;
}

bool writeAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool makePrivateFolder(const std::filesystem::path& folder, std::string* error) {
  std::error_code ignored;
  if (folder.empty() || std::filesystem::is_directory(folder, ignored)) return true;
  if (!makePrivateFolder(folder.parent_path(), error)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(error, "cannot create " + folder.string());
  return true;
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view text, mode_t mode, std::string* error,
                         std::string_view temporarySuffix) {
  const std::string temporary = file.string() + std::string(temporarySuffix);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(error, "cannot write " + temporary);
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  std::string why = ok ? "" : std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    if (error != nullptr) *error = "cannot write " + file.string() + ": " + why;
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(error, "cannot open " + folder.string());
  const bool synced = ::fsync(dir) == 0 || fail(error, "cannot flush " + folder.string());
  ::close(dir);
  return synced;
}

}  // namespace oq::files
