/*
 * Keeps files on disk with plain POSIX calls: it makes private folders parents first, and it
 * replaces files whole through a temporary name. State files are read only after their folder and
 * then the file pass the same owner and write-permission test, and unusable files are moved or
 * copied aside under a timestamped name. The helpers share one error convention: fail adds errno's
 * text, refuse stores the message as it is, and both leave a null `error` alone and return false.
 * Fd closes its descriptor when it leaves scope, so no early return of isTrustedFolder or
 * readTrustedFile leaves one open.
 */
#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace oq::files {

namespace {

// Reads errno when called, so it must come before any other call that may change it; callers use
// its false as their own result.
bool fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text + ": " + std::strerror(errno);
  return false;
}

bool refuse(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// Whether something this process relies on belongs to it or to root and is writable by nobody else.
bool ownedAndGuarded(const struct stat& info, const std::string& what, std::string* error) {
  // Files of root or of this process's effective user pass; a file of uid 1000 met by a process
  // running as 1001 is refused, and the message names 1000.
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return refuse(error, what + " belongs to user " + std::to_string(info.st_uid));
  }
  // Only the group and other write bits count: modes 0755 and 0700 pass, while 0775 and 0757 are
  // refused.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(error, what + " is writable by others");
  return true;
}

// Judges an open descriptor rather than a path, so the folder tested is the very one later used
// through openat.
bool trustedFolderFd(int dir, const std::filesystem::path& folder, std::string* error) {
  struct stat info {};
  if (::fstat(dir, &info) != 0) return fail(error, "cannot inspect " + folder.string());
  return ownedAndGuarded(info, "the folder " + folder.string(), error);
}

// Owns one descriptor and closes it on destruction unless it is negative; copying is deleted so no
// descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A bare name such as "state.json" has no parent, so its folder is "." rather than an empty path
// that open would reject.
std::filesystem::path folderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A write may take only part of the text, so the loop resumes where it stopped and retries after a
// signal; a return of 0 or an error ends it with false.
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

// Recursion makes the parents first: for "a/b/c" with only "a" present, it makes "a/b" and then
// "a/b/c", each 0700 less the umask. EEXIST counts as success, so a folder made by another process
// between the check and mkdir is accepted.
bool makePrivateFolder(const std::filesystem::path& folder, std::string* error) {
  std::error_code ignored;
  if (folder.empty() || std::filesystem::is_directory(folder, ignored)) return true;
  if (!makePrivateFolder(folder.parent_path(), error)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(error, "cannot create " + folder.string());
  return true;
}

// Owner, mode and flush are all done while the file still has the temporary name, so `file` never
// names a partial text or one with the wrong owner.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view text, mode_t mode, std::string* error,
                         std::string_view temporarySuffix, std::optional<uid_t> owner) {
  const std::string temporary = file.string() + std::string(temporarySuffix);
  // Whatever was left at the temporary name (a crash's leftover, or something planted there: a
  // FIFO would block the open, a link would redirect the write) goes; the file is made new.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return fail(error, "cannot replace " + temporary);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(error, "cannot write " + temporary);
  // The chain stops at the first failing call, so the errno read next still belongs to it; fchmod
  // is repeated because open's mode is reduced by the umask.
  bool ok = (!owner || ::fchown(fd, *owner, static_cast<gid_t>(-1)) == 0) && ::fchmod(fd, mode) == 0 &&
            writeAll(fd, text) && ::fsync(fd) == 0;
  std::string why = ok ? "" : std::strerror(errno);
  // A close error can report a failed delayed write, so it counts, but only when nothing failed
  // before, which keeps the first reason.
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
  const std::filesystem::path folder = folderOf(file);
  // Opened after the rename, so a failure from here on returns false although `file` already holds
  // the new text.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(error, "cannot open " + folder.string());
  const bool synced = ::fsync(dir) == 0 || fail(error, "cannot flush " + folder.string());
  ::close(dir);
  return synced;
}

bool isTrustedFolder(const std::filesystem::path& folder, std::string* error) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(error, "cannot open " + folder.string());
  return trustedFolderFd(dir.get(), folder, error);
}

// A missing folder or file gives absent with an empty `error`, so callers can tell nothing saved
// yet from a refusal.
std::optional<std::string> readTrustedFile(const std::filesystem::path& file, size_t maxSize, std::string* error) {
  auto refused = [&](std::string text) -> std::optional<std::string> {
    refuse(error, std::move(text));
    return std::nullopt;
  };
  auto missing = [&]() -> std::optional<std::string> {
    if (error != nullptr) error->clear();
    return std::nullopt;
  };
  const std::filesystem::path folder = folderOf(file);
  // The file is opened inside the folder that was checked, so the folder cannot be swapped between.
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return missing();
    return refused("cannot open " + folder.string() + ": " + std::strerror(errno));
  }
  // trustedFolderFd has already written its reason into `error`.
  if (!trustedFolderFd(dir.get(), folder, error)) return std::nullopt;
  // Only the last part of the name is opened, relative to the checked descriptor; a link there
  // fails with ELOOP, which is reported below.
  const Fd fd(::openat(dir.get(), file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return missing();
    if (errno == ELOOP) return refused(file.string() + " is a symbolic link");
    return refused("cannot open " + file.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return refused("cannot inspect " + file.string() + ": " + std::strerror(errno));
  // A directory or device that opened without error is still refused here, before anything is
  // read.
  if (!S_ISREG(info.st_mode)) return refused(file.string() + " is not a regular file");
  if (!ownedAndGuarded(info, file.string(), error)) return std::nullopt;
  const std::string tooLarge = file.string() + " is larger than " + std::to_string(maxSize) + " bytes";
  // With the 2 MiB cap, a 3 MiB file is refused here without reading a byte.
  if (static_cast<uint64_t>(info.st_size) > maxSize) return refused(tooLarge);
  // The size may change while it is read: never more than the cap is taken.
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused("cannot read " + file.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    // The check comes before the append, so `text` never exceeds maxSize; a file that grew past
    // the cap is refused rather than cut short.
    if (text.size() + static_cast<size_t>(n) > maxSize) return refused(tooLarge);
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

namespace {

// lstat counts even a dangling symbolic link as present, so its name is never taken.
bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Always 15 characters, which the 32-byte buffer holds. Names made within the same second share
// the stamp, and asideName's counter tells them apart.
std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
  return text;
}

// The name moveAside and copyAside try at an attempt (1, 2, … up to kAsideAttempts).
constexpr int kAsideAttempts = 999;
// Attempt 1 is the stem itself, and attempt 2 is the stem plus "-2"; no name ever ends in "-1".
std::string asideName(const std::string& stem, int attempt) {
  return attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
}

}  // namespace

// A name is used only when no suffix's file exists under it, so the file and its companions share
// one new name. RENAME_NOREPLACE never overwrites. If the file itself meets EEXIST, another
// process took the name after the check, and the next attempt is tried.
std::optional<std::string> moveAside(const std::string& file, std::string_view tag,
                                     std::initializer_list<std::string_view> suffixes, std::string* error) {
  const std::string stem = file + std::string(tag) + localStamp();
  for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    const std::string aside = asideName(stem, attempt);
    bool taken = false;
    for (std::string_view suffix : suffixes) taken = taken || present(aside + std::string(suffix));
    if (taken) continue;
    std::string companions;
    bool raced = false;
    for (std::string_view suffix : suffixes) {
      const std::string from = file + std::string(suffix);
      // A suffix with no file under the old name is passed over.
      if (!present(from)) continue;
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (aside + std::string(suffix)).c_str(), RENAME_NOREPLACE) == 0) {
        continue;
      }
      if (suffix.empty()) {
        if (errno == EEXIST) {
          raced = true;
          break;
        }
        fail(error, "cannot move " + file + " aside");
        return std::nullopt;
      }
      companions += (companions.empty() ? "" : "; ") + std::string("cannot move ") + from + ": " + std::strerror(errno);
    }
    if (raced) continue;
    // Set even when empty, which clears any earlier text once every present companion has moved.
    if (error != nullptr) *error = companions;
    return aside;
  }
  refuse(error, "no free name to move " + file + " aside");
  return std::nullopt;
}

// Reads the whole file into memory before writing the copy. O_NONBLOCK keeps a FIFO from hanging
// the read, and O_NOFOLLOW makes a symbolic link fail to open.
std::optional<std::string> copyAside(const std::string& file, std::string_view tag, std::string* error) {
  const Fd from(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (from.get() < 0 || ::fstat(from.get(), &info) != 0) {
    fail(error, "cannot read " + file);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(error, "cannot read " + file);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  const std::string stem = file + std::string(tag) + localStamp();
  for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    const std::string aside = asideName(stem, attempt);
    // O_EXCL makes the check for the name and the creation one step, so any existing name moves on
    // to the next attempt; the source's permission bits are still reduced by the umask.
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      fail(error, "cannot write " + aside);
      return std::nullopt;
    }
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const std::string why = written ? "" : std::strerror(errno);
    ::close(fd);
    // A partly written copy is removed, so no truncated file keeps the name.
    if (!written) {
      ::unlink(aside.c_str());
      refuse(error, "cannot write " + aside + ": " + why);
      return std::nullopt;
    }
    return aside;
  }
  refuse(error, "no free name to keep a copy of " + file);
  return std::nullopt;
}

// When the file or the line is missing, 022 stands and the result is 0644; a mask of 077 gives
// 0600.
mode_t newFileMode() {
  // The kernel reports the umask in /proc/self/status as "Umask:\t0022".
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) != 0) continue;
    // Parses the octal digits after "Umask:", with strtoul skipping the tab, so "0027" gives 027.
    mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    break;
  }
  return 0666 & ~mask;
}

}  // namespace oq::files
