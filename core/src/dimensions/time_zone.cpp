#include "dimensions/time_zone.h"

#include <filesystem>
#include <fstream>
#include <string_view>

#include "dimensions/country_names.h"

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
  namespace fs = std::filesystem;
  std::error_code error;
  // One link at a time: tzdata keeps zones of their own (Europe/Bratislava, Arctic/Longyearbyen)
  // as links to another country's, so the first zone named that the table knows is the one. An
  // alias it does not know ("US/Eastern") reads as the zone it leads to.
  std::optional<std::string> first;
  fs::path link = localtime;
  for (int hop = 0; hop < 40 && fs::is_symlink(link, error); ++hop) {
    fs::path target = fs::read_symlink(link, error);
    if (error) break;
    link = (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
    auto zone = zoneInPath(link.string());
    if (zone && knowsTimeZone(*zone)) return zone;
    if (!first) first = std::move(zone);
  }
  if (const auto resolved = fs::canonical(localtime, error); !error) {
    if (auto zone = zoneInPath(resolved.string())) return zone;
  }
  return first;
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
