#pragma once
// Keeps the current Settings for the life of the process: reads "settings.json" once, and on every
// change writes the whole file and emits changed(). A file that is there but cannot be read is never
// written over: it is moved aside, untouched, and notice() tells the user once. A file of another
// version of the program is read for what this build knows, and a copy of it is kept before anything
// is saved over it. When neither can be done, changes stay in memory and are not saved.

#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "settings/settings.h"

namespace oq {

class SystemPaths;

class SettingsStore : public QObject {
  Q_OBJECT

 public:
  static std::unique_ptr<SettingsStore> load(const std::string& path);
  // What start-up calls: first makes App's folders private and moves the settings from their old
  // place (SystemPaths::prepareFolders; a fault is logged, and the program goes on), then reads
  // the settings file.
  static std::unique_ptr<SettingsStore> load(const SystemPaths& paths);
  SettingsStore(std::string path, Settings initial, QObject* parent = nullptr);

  // For the window's message strip: the settings file that could not be read, what became of it and
  // what to do. Absent when the file was read (or was missing).
  const std::optional<std::string>& notice() const { return notice_; }

  const Settings& settings() const { return settings_; }
  const std::string& path() const { return path_; }
  // Nothing when equal to the current value; else stores it, saves the file (a failed write is
  // dropped, the value stays in memory) and emits changed().
  void update(const Settings& next);

 Q_SIGNALS:
  void changed();

 private:
  std::string path_;
  Settings settings_;
  std::optional<std::string> notice_;
  bool saves_ = true;  // false while an unreadable file could not be moved out of the way
};

}  // namespace oq
