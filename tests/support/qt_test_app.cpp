/*
 * Sets up one QCoreApplication on first use, and each helper here calls ensureQtApp first so that
 * event loops, timers and QProcess have an application to run under; processEventsUntil and
 * drainEvents pump events for a bounded time, and runTool runs a program synchronously.
 */
#include "qt_test_app.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "child_processes.h"

namespace oq::test {

void ensureQtApp() {
  if (QCoreApplication::instance()) return;
  // Static because Qt needs argc and argv to stay valid for as long as the application lives.
  static int argc = 1;
  static char name[] = "ostrelquillan-test";
  static char* argv[] = {name, nullptr};
  ensureRuntimeFolder();
  new QCoreApplication(argc, argv);  // lives as long as the test program
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  ensureQtApp();
  if (condition()) return true;
  QDeadlineTimer deadline(timeout);
  QEventLoop loop;
  QTimer poll;
  // Polling every 2 ms rechecks the condition and notices the deadline even when no other event
  // arrives to wake the loop.
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition() || deadline.hasExpired()) loop.quit();
  });
  poll.start();
  loop.exec();
  return condition();
}

void drainEvents() {
  ensureQtApp();
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

ToolRun runTool(const QString& program, const QStringList& arguments) {
  ensureQtApp();
  QProcess process;
  process.start(program, arguments);
  const bool finished = process.waitForFinished(10000);
  const bool exited = finished && process.exitStatus() == QProcess::NormalExit;
  return {exited ? process.exitCode() : -1, process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace oq::test
