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

// An IP database that cannot be read was passed by, and `used` is read instead.
std::string ipDatabaseRefused(const std::string& file, const std::string& why, const std::string& used);

// The only IP database there is cannot be read.
std::string ipDatabaseUnusable(const std::string& file, const std::string& why);

}  // namespace oq
