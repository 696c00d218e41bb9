#include "platform/services.h"

#include <cerrno>
#include <cstring>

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

}  // namespace

void callLater(QObject* context, std::function<void()> call) {
  const QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [guard, hasContext, call = std::move(call)] {
        if (call && (!hasContext || guard)) call();
      },
      Qt::QueuedConnection);
}

bool desktopPrefersDark(const DesktopAppearance* appearance) {
  const DesktopAppearance::Scheme scheme = appearance ? appearance->scheme() : DesktopAppearance::Scheme::noPreference;
  if (scheme != DesktopAppearance::Scheme::noPreference) return scheme == DesktopAppearance::Scheme::dark;
  return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

bool SystemPaths::ensureSupportDir(std::string* error) const {
  const std::string path = supportDir();
  if (path.empty() || path.front() != '/') return fail(error, "support folder \"" + path + "\" is not an absolute path");
  // Missing parents are made private too, as the base-directory convention asks.
  if (!files::makePrivateFolder(path, error)) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(error, "cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(error, path + " is not a folder");
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0) {
    return fail(error, "cannot make " + path + " private: " + std::strerror(errno));
  }
  return true;
}

}  // namespace oq
