#include "settings/settings_store.h"

namespace oq {

std::unique_ptr<SettingsStore> SettingsStore::load(const std::string& path) {
  return std::make_unique<SettingsStore>(path, readSettingsFile(path));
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
