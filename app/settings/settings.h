#pragma once
// The user's choices as one immutable value, and how it reads from and writes to "settings.json".
// Reading never fails: every key that is missing or wrong takes its default.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace oq {

enum class ThemeMode { system = 0, light = 1, dark = 2 };
enum class MapMotion { system = 0, always = 1, never = 2 };
enum class Retention { days7 = 0, days30 = 1 };
enum class RowShows { both = 0, numbers = 1, bars = 2 };

// The names the file stores.
std::string_view nameOf(ThemeMode mode);
std::string_view nameOf(MapMotion motion);
std::string_view nameOf(Retention retention);
std::string_view nameOf(RowShows shows);
std::string_view labelOf(MapMotion motion);
std::string_view labelOf(Retention retention);
std::string_view labelOf(RowShows shows);
int daysOf(Retention retention);
// Whether the map's pulses hold still: "never" always, "always" never, and "system" when the
// desktop asks applications not to animate.
bool reducesMotion(MapMotion motion, bool desktopAnimates);

inline constexpr int kSettingsVersion = 1;

struct Settings {
  ThemeMode themeMode = ThemeMode::system;
  MapMotion mapMotion = MapMotion::always;
  Retention retention = Retention::days30;
  std::set<std::string> blockedApps;  // rows; compared as a set
  bool showLocal = false;
  bool blockNewApps = true;
  double sidebarWidth = 480.0;
  RowShows rowShows = RowShows::both;

  // One optional per field; an absent one keeps the field (the width is not clamped here).
  struct With {
    std::optional<ThemeMode> themeMode{};
    std::optional<MapMotion> mapMotion{};
    std::optional<Retention> retention{};
    std::optional<std::set<std::string>> blockedApps{};
    std::optional<bool> showLocal{};
    std::optional<bool> blockNewApps{};
    std::optional<double> sidebarWidth{};
    std::optional<RowShows> rowShows{};
  };
  Settings copyWith(const With& with) const;

  static Settings fromJson(const nlohmann::json& object);
  nlohmann::ordered_json toJson() const;

  static constexpr double kMinSidebar = 336.0;
  static constexpr double kMaxSidebar = 600.0;
  static constexpr double kDefaultSidebar = 480.0;
  // 480 for NaN, else the width clamped to [336, 600].
  static double clampSidebar(double width);
  // The widest the app list may be in a window of this width.
  static double sidebarLimitFor(double windowWidth);

  bool operator==(const Settings& other) const;
  size_t hash() const;
};

struct SettingsHash {
  size_t operator()(const Settings& settings) const noexcept { return settings.hash(); }
};

// The most a settings file may hold; a larger one is not read.
inline constexpr size_t kMaxSettingsFileSize = size_t{1} << 20;

struct SettingsFile {
  Settings settings;
  // Why the file that is there could not be read; absent when it was read, or is missing or empty.
  std::optional<std::string> problem;
  // The file's "version" as written there (its JSON text) when it is not this build's: a file of
  // another version of the program, read all the same for the keys this build knows.
  std::optional<std::string> otherVersion;
};

// Reads the file key by key: a key that is missing, of the wrong type or out of range takes its
// default (or is clamped, for the sidebar's width) and leaves the others alone. A file without a
// "version" is read as this build's; a file of another version is read for the keys this build
// knows, and says so (otherVersion). Only a regular file of at most kMaxSettingsFileSize bytes holding a
// JSON object is read; anything else (a folder, a FIFO, a device, a larger or unreadable file, text
// that is not a JSON object) gives the defaults and its problem. Never waits on the file.
SettingsFile readSettings(const std::string& path);
// The settings of readSettings.
Settings readSettingsFile(const std::string& path);
// Writes the whole file through a flushed temporary and a rename, so that a crash or a power cut
// leaves either the old file or the new one. False when the write failed.
bool writeSettingsFile(const std::string& path, const Settings& settings);

}  // namespace oq
