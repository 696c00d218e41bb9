#include "dimensions/time_zone.h"

#include <filesystem>
#include <fstream>
#include <string_view>

namespace oq::dimensions {
namespace {

constexpr std::string_view kZoneFolder = "zoneinfo/";

std::optional<std::string> zoneInPath(const std::string& path) {
  const size_t at = path.rfind(kZoneFolder);
  if (at == std::string::npos) return std::nullopt;
  std::string zone = path.substr(at + kZoneFolder.size());
  if (zone.empty()) return std::nullopt;
  return zone;
}

std::optional<std::string> zoneOfLink(const std::string& localtime) {
  std::error_code error;
  if (!std::filesystem::is_symlink(localtime, error)) return std::nullopt;
  // Through every link first: an alias such as "US/Eastern" then reads as the zone it names.
  if (const auto resolved = std::filesystem::canonical(localtime, error); !error) {
    if (auto zone = zoneInPath(resolved.string())) return zone;
  }
  const auto target = std::filesystem::read_symlink(localtime, error);
  if (error) return std::nullopt;
  return zoneInPath(target.lexically_normal().string());
}

std::optional<std::string> zoneOfText(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && isSpace(line[begin])) ++begin;
  while (end > begin && isSpace(line[end - 1])) --end;
  if (begin == end) return std::nullopt;
  return line.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> systemTimeZone(const TimeZoneFiles& files) {
  if (auto zone = zoneOfLink(files.localtime)) return zone;
  return zoneOfText(files.timezone);
}

}  // namespace oq::dimensions
