/*
 * Maps the settings enums to and from the names stored in the file, turns a parsed settings.json
 * into a Settings value key by key and back again, and reads and writes that file. readSettings
 * opens the file without blocking and checks that it is a regular file within the size cap. It
 * then replaces numbers too large for a double, parses with exceptions off and hands the object to
 * Settings::fromJson, which falls back to a default for each bad key on its own. The name arrays
 * are indexed by enum value, so pick and byName both rely on each array listing its texts in the
 * enum's numeric order. toJson writes the keys fromJson reads, plus "version".
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/files.h"

namespace oq {
namespace {

constexpr std::array<std::string_view, 3> kThemeNames = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kMotionNames = {"system", "always", "never"};
constexpr std::array<std::string_view, 3> kMotionLabels = {"System", "Always", "Never"};
constexpr std::array<std::string_view, 2> kRetentionNames = {"days7", "days30"};
constexpr std::array<std::string_view, 2> kRetentionLabels = {"7 days", "30 days"};
constexpr std::array<std::string_view, 3> kShowsNames = {"both", "numbers", "bars"};
constexpr std::array<std::string_view, 3> kShowsLabels = {"Both", "Numbers", "Bars"};

// Indexes the array by the enum's numeric value, so entry i must be the text of the enumerator
// numbered i.
template <class Enum, size_t N>
std::string_view pick(const std::array<std::string_view, N>& texts, Enum value) {
  return texts[static_cast<size_t>(value)];
}

// The enum value whose name is exactly the text, else the fallback.
template <class Enum, size_t N>
Enum byName(const nlohmann::json& object, const char* key, const std::array<std::string_view, N>& names,
            Enum fallback) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  const auto& text = it->template get_ref<const std::string&>();
  const auto found = std::find(names.begin(), names.end(), text);
  // The position of the match is cast back to the enum: "dark" at index 2 gives ThemeMode::dark. A
  // key holding a number or null also gives the fallback.
  return found == names.end() ? fallback : static_cast<Enum>(found - names.begin());
}

// Any JSON number, integer or floating, is read as a double. The result is absent for a missing
// key or another type, so callers compare the optional directly.
std::optional<double> number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// True only when the key holds a boolean equal to value. A string "true" or a number 1 does not
// count.
bool isBool(const nlohmann::json& object, const char* key, bool value) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>() == value;
}

// Whether a JSON number's text is too large for a double.
bool overflows(std::string_view token) {
  // A C locale is made once and kept, so the text is parsed with '.' as the decimal point whatever
  // locale the process runs in.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(token);
  char* end = nullptr;
  const double value = ::strtod_l(text.c_str(), &end, c);
  // Counts only when strtod consumed the whole token. A token such as "1-2", which is not one
  // number, is left as it is for the JSON parser to reject.
  return end == text.c_str() + text.size() && std::isinf(value);
}

// The text with every number too large for a double (1e400) written as the largest double of its
// sign, so that such a value counts as a very large number for its key alone rather than failing
// the whole file. Strings are left as they are.
std::string withFiniteNumbers(std::string_view text) {
  constexpr std::string_view kNumberChars = "0123456789+-.eE";
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      const size_t length = c == '\\' && i + 1 < text.size() ? 2 : 1;
      if (c == '"') inString = false;
      out.append(text.substr(i, length));
      i += length;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < text.size() && kNumberChars.find(text[end]) != std::string_view::npos) ++end;
      const std::string_view token = text.substr(i, end - i);
      if (overflows(token)) {
        // For example "-1e400" becomes the most negative finite double, which fromJson then clamps
        // like any other value; as a sidebar width it becomes 336.
        out += token.front() == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
      } else {
        out += token;
      }
      i = end;
    } else {
      if (c == '"') inString = true;
      out += c;
      ++i;
    }
  }
  return out;
}

// Folds one value into the running seed. The shifts make the result depend on the order of calls,
// so hash() must mix the fields in a fixed order.
void mix(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

std::string_view nameOf(ThemeMode mode) { return pick(kThemeNames, mode); }
std::string_view nameOf(MapMotion motion) { return pick(kMotionNames, motion); }
std::string_view nameOf(Retention retention) { return pick(kRetentionNames, retention); }
std::string_view nameOf(RowShows shows) { return pick(kShowsNames, shows); }
std::string_view labelOf(MapMotion motion) { return pick(kMotionLabels, motion); }
std::string_view labelOf(Retention retention) { return pick(kRetentionLabels, retention); }
std::string_view labelOf(RowShows shows) { return pick(kShowsLabels, shows); }
int daysOf(Retention retention) { return retention == Retention::days7 ? 7 : 30; }

bool reducesMotion(MapMotion motion, bool desktopAnimates) {
  switch (motion) {
    case MapMotion::system: return !desktopAnimates;
    case MapMotion::always: return false;
    case MapMotion::never: return true;
  }
  // Reached only for a value outside the three enumerators, which is treated as not reducing
  // motion.
  return false;
}

Settings Settings::copyWith(const With& with) const {
  Settings next = *this;
  if (with.themeMode) next.themeMode = *with.themeMode;
  if (with.mapMotion) next.mapMotion = *with.mapMotion;
  if (with.retention) next.retention = *with.retention;
  if (with.blockedApps) next.blockedApps = *with.blockedApps;
  if (with.showLocal) next.showLocal = *with.showLocal;
  if (with.blockNewApps) next.blockNewApps = *with.blockNewApps;
  if (with.sidebarWidth) next.sidebarWidth = *with.sidebarWidth;
  if (with.rowShows) next.rowShows = *with.rowShows;
  return next;
}

Settings Settings::fromJson(const nlohmann::json& object) {
  Settings s;
  if (!object.is_object()) return s;
  s.themeMode = byName(object, "themeMode", kThemeNames, ThemeMode::system);
  s.mapMotion = byName(object, "mapMotion", kMotionNames, MapMotion::always);
  // Only a number equal to 7 selects seven days. A missing key, 7.5 or 14 all give 30 days.
  s.retention = number(object, "retentionDays") == 7.0 ? Retention::days7 : Retention::days30;
  if (const auto it = object.find("blockedApps"); it != object.end() && it->is_array()) {
    for (const auto& element : *it) {
      // Non-string elements are skipped, and repeated names collapse into one because the rows go
      // into a set.
      if (element.is_string()) s.blockedApps.insert(element.get<std::string>());
    }
  }
  // showLocal is on only for an explicit true, and blockNewApps is off only for an explicit false;
  // any other value keeps the struct's default.
  s.showLocal = isBool(object, "showLocal", true);
  s.blockNewApps = !isBool(object, "blockNewApps", false);
  const auto width = number(object, "sidebarWidth");
  // A present number is clamped, so 1e308 from withFiniteNumbers becomes 600. A missing or
  // non-number width gives 480.
  s.sidebarWidth = width ? clampSidebar(*width) : kDefaultSidebar;
  s.rowShows = byName(object, "rowShows", kShowsNames, RowShows::both);
  return s;
}

nlohmann::ordered_json Settings::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the file lists its keys in the order written here, with
  // version first.
  json["version"] = kSettingsVersion;
  json["themeMode"] = nameOf(themeMode);
  json["mapMotion"] = nameOf(mapMotion);
  // Stored as a day count (7 or 30), which fromJson turns back into the enum by comparing it with
  // 7.
  json["retentionDays"] = daysOf(retention);
  json["blockedApps"] = nlohmann::ordered_json::array();
  for (const std::string& row : blockedApps) json["blockedApps"].push_back(row);  // std::set: sorted
  json["showLocal"] = showLocal;
  json["blockNewApps"] = blockNewApps;
  json["sidebarWidth"] = sidebarWidth;
  json["rowShows"] = nameOf(rowShows);
  return json;
}

double Settings::clampSidebar(double width) {
  // std::clamp would return NaN unchanged, so NaN is mapped to the default first. Otherwise 700
  // gives 600 and 100 gives 336.
  if (std::isnan(width)) return kDefaultSidebar;
  return std::clamp(width, kMinSidebar, kMaxSidebar);
}

double Settings::sidebarLimitFor(double windowWidth) {
  // Subtracts a fixed 660 from the window width and then clamps. A 1200-wide window gives 540, a
  // 900-wide one gives 240, raised to 336, and a 2000-wide one gives 600.
  return std::clamp(windowWidth - 320 - 340, kMinSidebar, kMaxSidebar);
}

bool Settings::operator==(const Settings& other) const {
  return themeMode == other.themeMode && mapMotion == other.mapMotion && retention == other.retention &&
         blockedApps == other.blockedApps && showLocal == other.showLocal &&
         blockNewApps == other.blockNewApps && sidebarWidth == other.sidebarWidth &&
         rowShows == other.rowShows;
}

size_t Settings::hash() const {
  size_t seed = 0;
  mix(seed, static_cast<size_t>(themeMode));
  mix(seed, static_cast<size_t>(mapMotion));
  mix(seed, static_cast<size_t>(retention));
  size_t rows = 0;  // order-free: a sum of the rows' hashes
  for (const std::string& row : blockedApps) rows += std::hash<std::string>{}(row);
  mix(seed, rows);
  mix(seed, showLocal);
  mix(seed, blockNewApps);
  mix(seed, std::hash<double>{}(sidebarWidth == 0.0 ? 0.0 : sidebarWidth));  // -0.0 == 0.0
  mix(seed, static_cast<size_t>(rowShows));
  return seed;
}

SettingsFile readSettings(const std::string& path) {
  const auto problem = [](std::string text) { return SettingsFile{Settings{}, std::move(text), std::nullopt}; };
  // Not blocking: a FIFO or a device at the path must not hold up the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A missing file is not a problem: the default SettingsFile has default settings and neither
    // message.
    if (errno == ENOENT) return {};
    return problem(std::strerror(errno));
  }
  std::string text;
  std::optional<std::string> fault;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    fault = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    fault = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxSettingsFileSize) {
    fault = "it is larger than " + std::to_string(kMaxSettingsFileSize >> 20) + " MiB";
  } else {
    // At most one byte past the cap is read, so a file that grows meanwhile is still refused.
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A read interrupted by a signal is retried rather than reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fault = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > kMaxSettingsFileSize) {
        fault = "it is larger than " + std::to_string(kMaxSettingsFileSize >> 20) + " MiB";
        break;
      }
    }
  }
  ::close(fd);
  if (fault) return problem(*fault);
  // A file holding only spaces, tabs and line breaks reads as missing: defaults and no problem.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  // Parsed with exceptions off, so malformed text yields a discarded value instead of throwing.
  const nlohmann::json json = nlohmann::json::parse(withFiniteNumbers(text), nullptr, false);
  if (json.is_discarded()) return problem("it is not valid JSON");
  if (!json.is_object()) return problem("it does not hold a JSON object");
  SettingsFile file{Settings::fromJson(json), std::nullopt, std::nullopt};
  // A version that is present but not the number 1 marks the file as another version, and that
  // includes the string "1" or null. A file without the key counts as this build's.
  if (const auto version = json.find("version");
      version != json.end() && number(json, "version") != double{kSettingsVersion}) {
    // As written, shortened: it is only named to the user.
    std::string written = version->dump(-1, ' ', true);  // ASCII, so it can be cut anywhere
    // The text is kept whole up to 24 characters. Longer text keeps its first 20 characters plus
    // an ellipsis, so a 30-character value shows as 21 characters.
    if (written.size() > 24) written = written.substr(0, 20) + "…";
    file.otherVersion = std::move(written);
  }
  return file;
}

Settings readSettingsFile(const std::string& path) { return readSettings(path).settings; }

bool writeSettingsFile(const std::string& path, const Settings& settings) {
  const std::filesystem::path target(path);
  // The parent folder is prepared only when the path names one. If that fails, nothing is written
  // and false is returned.
  if (target.has_parent_path() && !files::makePrivateFolder(target.parent_path())) return false;
  // Indented by two spaces and written with owner-only read and write permission.
  return files::writeFileAtomically(target, settings.toJson().dump(2), 0600);
}

}  // namespace oq
