#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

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
  return found == names.end() ? fallback : static_cast<Enum>(found - names.begin());
}

std::optional<double> number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool isBool(const nlohmann::json& object, const char* key, bool value) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>() == value;
}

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
  if (!object.is_object() || number(object, "version") != double{kSettingsVersion}) return s;
  s.themeMode = byName(object, "themeMode", kThemeNames, ThemeMode::system);
  s.mapMotion = byName(object, "mapMotion", kMotionNames, MapMotion::always);
  s.retention = number(object, "retentionDays") == 7.0 ? Retention::days7 : Retention::days30;
  if (const auto it = object.find("blockedApps"); it != object.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (element.is_string()) s.blockedApps.insert(element.get<std::string>());
    }
  }
  s.showLocal = isBool(object, "showLocal", true);
  s.blockNewApps = !isBool(object, "blockNewApps", false);
  const auto width = number(object, "sidebarWidth");
  s.sidebarWidth = width ? clampSidebar(*width) : kDefaultSidebar;
  s.rowShows = byName(object, "rowShows", kShowsNames, RowShows::both);
  return s;
}

nlohmann::ordered_json Settings::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["version"] = kSettingsVersion;
  json["themeMode"] = nameOf(themeMode);
  json["mapMotion"] = nameOf(mapMotion);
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
  if (std::isnan(width)) return kDefaultSidebar;
  return std::clamp(width, kMinSidebar, kMaxSidebar);
}

double Settings::sidebarLimitFor(double windowWidth) {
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

Settings readSettingsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Settings{};
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad()) return Settings{};
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Settings{};
  return Settings::fromJson(json);
}

bool writeSettingsFile(const std::string& path, const Settings& settings) {
  const std::filesystem::path target(path);
  if (target.has_parent_path() && !files::makePrivateFolder(target.parent_path())) return false;
  return files::writeFileAtomically(target, settings.toJson().dump(2), 0600);
}

}  // namespace oq
