#include "ledger/conntrack_accounting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/files.h"

namespace oq::ledger {

namespace {

// The setting's value, "0" or "1"; absent when it cannot be read or says anything else.
std::optional<std::string> valueOf(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text != "0" && text != "1") return std::nullopt;
  return text;
}

std::optional<std::string> readSetting(const std::filesystem::path& setting, std::string* error) {
  const int fd = ::open(setting.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[16] = {};
  const ssize_t n = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer - 1);
  if (error != nullptr && n < 0) *error = "cannot read " + setting.string() + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  if (n < 0) return std::nullopt;
  auto value = valueOf(std::string(buffer, static_cast<size_t>(n)));
  if (!value && error != nullptr) *error = setting.string() + " holds neither 0 nor 1";
  return value;
}

bool writeSetting(const std::filesystem::path& setting, const std::string& value, std::string* error) {
  const int fd = ::open(setting.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const std::string line = value + "\n";
  const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (!written && error != nullptr) *error = "cannot write " + setting.string() + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return written;
}

}  // namespace

std::optional<std::string> ConntrackAccounting::kept() const {
  std::string ignored;
  auto text = files::readTrustedFile(stateFile_, 16, &ignored);
  return text ? valueOf(*text) : std::nullopt;
}

bool ConntrackAccounting::switchOn(std::string* error) {
  if (previous_) return true;
  auto original = kept();
  const bool leftByEarlierRun = original.has_value();
  if (!original) original = readSetting(setting_, error);
  if (!original) return false;
  if (!leftByEarlierRun && !files::writeFileAtomically(stateFile_, *original + "\n", 0644, error)) return false;
  if (!writeSetting(setting_, "1", error)) {
    std::error_code ignored;
    if (!leftByEarlierRun) std::filesystem::remove(stateFile_, ignored);
    return false;
  }
  previous_ = original;
  return true;
}

void ConntrackAccounting::restore() {
  if (!previous_) return;
  if (writeSetting(setting_, *previous_, nullptr)) {
    std::error_code ignored;
    std::filesystem::remove(stateFile_, ignored);
  }
  previous_.reset();
}

}  // namespace oq::ledger
