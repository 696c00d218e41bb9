#include "system/configuration_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace oq::system {

std::optional<nlohmann::json> ConfigurationStore::normalized(const nlohmann::json& configuration) {
  if (!configuration.is_object()) return std::nullopt;
  nlohmann::json result = {{"enabled", false}, {"vendorConfiguration", nlohmann::json::object()}};
  if (auto it = configuration.find("enabled"); it != configuration.end()) {
    if (!it->is_boolean()) return std::nullopt;
    result["enabled"] = *it;
  }
  if (auto it = configuration.find("vendorConfiguration"); it != configuration.end()) {
    if (!it->is_object()) return std::nullopt;
    result["vendorConfiguration"] = *it;
  }
  return result;
}

nlohmann::json ConfigurationStore::load() const {
  std::ifstream in(file_);
  if (in) {
    auto stored = nlohmann::json::parse(in, nullptr, false);
    if (!stored.is_discarded()) {
      if (auto configuration = normalized(stored)) return *configuration;
    }
  }
  return *normalized(nlohmann::json::object());
}

bool ConfigurationStore::save(const nlohmann::json& configuration, std::string* error) const {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  auto value = normalized(configuration);
  if (!value) return fail("not a filter configuration");
  std::string text;
  try {
    text = value->dump() + "\n";
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  const std::string temporary = file_.string() + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail("cannot write " + temporary + ": " + std::strerror(errno));
  ::fchmod(fd, 0644);
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool complete = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!complete || ::rename(temporary.c_str(), file_.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return fail("cannot write " + file_.string() + ": " + reason);
  }
  return true;
}

}  // namespace oq::system
