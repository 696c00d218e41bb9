#include "settings/settings_store.h"

#include "log/log.h"
#include "platform/services.h"

namespace oq {

std::unique_ptr<SettingsStore> SettingsStore::load(const std::string& path) {
  return std::make_unique<SettingsStore>(path, readSettingsFile(path));
}

std::unique_ptr<SettingsStore> SettingsStore::load(const SystemPaths& paths) {
  if (std::string error; !paths.prepareFolders(&error)) {
    Log("com.corvane.ostrelquillan", "settings").error(error);
  }
  return load(paths.settingsFile());
}

SettingsStore::SettingsStore(std::string path, Settings initial, QObject* parent)
    : QObject(parent), path_(std::move(path)), settings_(std::move(initial)) {}

void SettingsStore::update(const Settings& next) {
  if (next == settings_) return;
  settings_ = next;
  writeSettingsFile(path_, settings_);
  Q_EMIT changed();
}

}  // namespace oq
