#pragma once
// Qt event-loop helpers for tests: one QCoreApplication for the test program, a bounded wait, and
// a program run to its end with its output.

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace oq::test {

// Creates the program's QCoreApplication on first use.
void ensureQtApp();

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Runs the events that are already queued (and those they queue), without waiting for more.
void drainEvents();

struct ToolRun {
  int code = -1;  // the exit status; -1 when it did not start, crashed or ran over ten seconds
  QByteArray out;
  QByteArray err;
};
ToolRun runTool(const QString& program, const QStringList& arguments);

}  // namespace oq::test
