/*
 * Builds the user-facing warnings for history and IP database failures by joining the file name
 * and the given reason with a fixed next step. Each function only returns a new string and keeps
 * no state.
 */
#include "window/storage_texts.h"

namespace oq {

std::string historyNotSavedWarning(const std::string& file, const std::string& failure, bool earlierShown) {
  // With earlierShown false the middle reads "What is recorded now is lost…", and with true it
  // reads "The history saved before is shown, but what is recorded now…".
  return "History is not being saved: " + file + " cannot be written (" + failure + "). " +
         (earlierShown ? "The history saved before is shown, but what" : "What") +
         " is recorded now is lost when you quit. Make the file and its folder yours and writable, then restart "
         "Ostrel Quillan.";
}

std::string historySaveWarning(const std::string& file, const std::string& notice) {
  // The notice comes first, so its own wording opens the warning.
  return notice + " The file is " + file +
         ": free some space on its disk or make it writable. Recording goes on, and the next save tries again.";
}

std::string ipDatabaseRefused(const std::string& file, const std::string& why, const std::string& used) {
  return "The IP database " + file + " was not used: " + why + ". Monitoring goes on with " + used +
         "; replace or remove that file to use your own.";
}

std::string ipDatabaseUnusable(const std::string& file, const std::string& why) {
  return "The IP database " + file + " cannot be used: " + why +
         ". Run scripts/setup.sh and build again to make this build's own.";
}

}  // namespace oq
