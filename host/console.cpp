/*
 * Hands out one Log per category under one subsystem string, each built on its first call and
 * kept. Also writes prefixed lines straight to standard error.
 */
#include "console.h"

#include <cstdio>

namespace oq::host {
namespace {

constexpr const char* kSubsystem = "com.corvane.ostrelquillan";

}  // namespace

const Log& filterLog() {
  static const Log log(kSubsystem, "filter");
  return log;
}

const Log& questionsLog() {
  static const Log log(kSubsystem, "questions");
  return log;
}

const Log& notifyLog() {
  static const Log log(kSubsystem, "notify");
  return log;
}

const Log& sessionLog() {
  static const Log log(kSubsystem, "session");
  return log;
}

void consoleLine(const QString& text) {
  const QByteArray line = "[ostrelquillan] " + text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
  // Flushed so the line appears at once, before anything the program does next.
  std::fflush(stderr);
}

}  // namespace oq::host
