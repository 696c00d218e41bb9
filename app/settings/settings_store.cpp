#include "settings/settings_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/files.h"
#include "log/log.h"
#include "platform/services.h"

namespace oq {

namespace {

Log settingsLog() { return Log("com.corvane.ostrelquillan", "settings"); }

std::optional<std::string> contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of the file kept at an earlier start under `tag`, when the file is still as it was then: a
// program that keeps starting over a file of another version and changes nothing keeps one copy.
std::optional<std::string> earlierCopy(const std::string& path, const std::string& tag) {
  const std::filesystem::path file(path);
  const std::optional<std::string> now = contentsOf(file);
  if (!now) return std::nullopt;
  const std::string prefix = file.filename().string() + tag;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    if (!entry.path().filename().string().starts_with(prefix) || !entry.is_regular_file(error)) continue;
    if (contentsOf(entry.path()) == now) return entry.path().string();
  }
  return std::nullopt;
}


}  // namespace

std::unique_ptr<SettingsStore> SettingsStore::load(const std::string& path) {
  SettingsFile file = readSettings(path);
  auto store = std::make_unique<SettingsStore>(path, std::move(file.settings));
  if (file.otherVersion) {
    // Another version's file may hold what this build cannot read back: a copy is kept before the
    // first change is saved over it, or nothing is saved.
    constexpr const char* kTag = ".other-version-";
    std::string error;
    std::optional<std::string> copy = earlierCopy(path, kTag);
    if (!copy) copy = files::copyAside(path, kTag, &error);
    settingsLog().error(path + " was written by another version (version " + *file.otherVersion + ")" +
                        (copy ? "; a copy was kept as " + *copy : "; no copy could be kept (" + error +
                                                                       "), so changes are not saved"));
    const std::string read = "Your settings in " + path + " were written by another version of Ostrel Quillan (version " +
                             *file.otherVersion + "), so only the settings this version knows are in use";
    if (copy) {
      store->notice_ = read + ". The file as it was is kept as " +
                       std::filesystem::path(*copy).filename().string() + " beside it.";
    } else {
      store->saves_ = false;
      store->notice_ = read + " and changes are not saved: no copy of the file could be kept (" + error + ").";
    }
    return store;
  }
  if (!file.problem) return store;
  // Whatever is there may be the user's: it is kept under another name, never written over.
  std::string error;
  const std::optional<std::string> aside = files::moveAside(path, ".unreadable-", {""}, &error);
  settingsLog().error(path + " could not be read (" + *file.problem + "); the defaults are in use" +
                      (aside ? ", the file was moved to " + *aside : ", and it could not be moved: " + error));
  const std::string name = std::filesystem::path(path).filename().string();
  if (aside) {
    store->notice_ = "Your settings could not be read from " + path + " (" + *file.problem +
                     "), so the defaults are in use. The file was kept as " +
                     std::filesystem::path(*aside).filename().string() + " beside it.";
  } else {
    store->saves_ = false;
    store->notice_ = "Your settings could not be read from " + path + " (" + *file.problem +
                     "), so the defaults are in use and changes are not saved. Move " + name +
                     " out of the way to save them again.";
  }
  return store;
}

std::unique_ptr<SettingsStore> SettingsStore::load(const SystemPaths& paths) {
  if (std::string error; !paths.prepareFolders(&error)) {
    settingsLog().error(error);
  }
  return load(paths.settingsFile());
}

SettingsStore::SettingsStore(std::string path, Settings initial, QObject* parent)
    : QObject(parent), path_(std::move(path)), settings_(std::move(initial)) {}

void SettingsStore::update(const Settings& next) {
  if (next == settings_) return;
  settings_ = next;
  if (saves_) writeSettingsFile(path_, settings_);
  Q_EMIT changed();
}

}  // namespace oq
