#pragma once
// What the window says when a file it keeps or reads fails it: the history that cannot be saved,
// the IP database that was refused. Each says what failed, the file, and what to do. No Qt.

#include <optional>
#include <string>

#include "ui/settings_texts.h"

namespace oq {

// The history cannot be written at all this run: `failure` is why it could not be opened, and
// `earlierShown` whether the history saved before could still be read and is shown.
std::string historyNotSavedWarning(const std::string& file, const std::string& failure, bool earlierShown);

// The latest save failed; `notice` is the store's line about it.
std::string historySaveWarning(const std::string& file, const std::string& notice);

// The user's IP database was refused and the shipped one is in use.
std::string ipDatabaseRefused(const std::string& file, const std::string& why);

// No IP database at all: the shipped one is missing from this build.
std::string noIpDatabase(const std::string& shipped, const std::string& userFile);

}  // namespace oq
