/*
 * Holds the shared helpers behind the service interfaces: deferred calls on the event loop, the
 * dark-preference test, and the start-up preparation that makes both App folders private and moves
 * the old settings file.
 */
#include "platform/services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include "files/files.h"

namespace oq {
namespace {

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Creates the folder private, or makes an existing one so.
bool makeFolderPrivate(const std::string& path, std::string* error) {
  // A relative or empty path is refused before anything is created.
  if (path.empty() || path.front() != '/') return fail(error, "folder \"" + path + "\" is not an absolute path");
  // Missing parents are made private too, as the base-directory convention asks.
  if (!files::makePrivateFolder(path, error)) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(error, "cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(error, path + " is not a folder");
  // Group or other bits trigger a chmod that keeps only the owner's bits, e.g. 0755 becomes 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0) {
    return fail(error, "cannot make " + path + " private: " + std::strerror(errno));
  }
  return true;
}

// Moves `from` to `to` unless `to` is there already; across file systems through a copy.
bool moveIfAbsent(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ignored;
  // Nothing to do when the source is gone or the target exists; errors while checking count as
  // absent.
  if (!std::filesystem::exists(from, ignored) || std::filesystem::exists(to, ignored)) return true;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a rename across file systems (EXDEV) falls back to copying: the copy is written
  // atomically with mode 0600, then the source is removed.
  if (errno != EXDEV) return fail(error, "cannot move " + from + " to " + to + ": " + std::strerror(errno));
  std::ifstream file(from, std::ios::binary);
  std::stringstream text;
  if (!(text << file.rdbuf())) return fail(error, "cannot read " + from);
  if (!files::writeFileAtomically(to, text.str(), 0600, error)) return false;
  if (::unlink(from.c_str()) != 0) return fail(error, "cannot remove " + from + ": " + std::strerror(errno));
  return true;
}

}  // namespace

void callLater(QObject* context, std::function<void()> call) {
  const QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [guard, hasContext, call = std::move(call)] {
        // The call is skipped only when a context was given and has been destroyed meanwhile.
        if (call && (!hasContext || guard)) call();
      },
      Qt::QueuedConnection);
}

bool desktopPrefersDark(const DesktopAppearance* appearance) {
  const DesktopAppearance::Scheme scheme = appearance ? appearance->scheme() : DesktopAppearance::Scheme::noPreference;
  if (scheme != DesktopAppearance::Scheme::noPreference) return scheme == DesktopAppearance::Scheme::dark;
  // With no stated choice, a window colour whose lightness is below 0.5 counts as dark.
  return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

bool SystemPaths::prepareFolders(std::string* error) const {
  std::string faults;
  // Faults are joined with "; ", e.g. "a; b" when both folders fail.
  const auto note = [&faults](const std::string& fault) { faults += (faults.empty() ? "" : "; ") + fault; };
  std::string fault;
  if (!makeFolderPrivate(supportDir(), &fault)) note(fault);
  if (!makeFolderPrivate(configDir(), &fault)) note(fault);
  else if (!moveIfAbsent(oldSettingsFile(), settingsFile(), &fault)) note(fault);
  if (error != nullptr) *error = faults;
  return faults.empty();
}

}  // namespace oq
