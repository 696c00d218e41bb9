#pragma once
// Runs the system tools the Linux services need: the program directly (no shell), its input from
// /dev/null.

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/services.h"

class QObject;

namespace oq {

struct Tool {
  QString program;
  QStringList arguments;
  // Killed after this long, 0 for no limit.
  int limitMs = 0;
  // Whether output and errors are collected. Openers start programs that outlive them and would
  // inherit the pipes; theirs go to /dev/null.
  bool collectOutput = true;
};

struct ToolResult {
  bool started = false;
  bool timedOut = false;  // outlived its limit and was killed
  bool crashed = false;   // ended by a signal
  int exitCode = -1;      // valid when it started, and neither timed out nor crashed
  QByteArray output;
  QByteArray errors;
  QString failure;  // why it did not start or finish, for the console

  bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
  // The trimmed error output, else the failure, else the exit code.
  QString errorText() const;
};

// Runs the tool on the event loop and hands its result to `done` once it has ended, failed to
// start or been killed. `done` is always called later, never from within this call, and not at
// all once a given `context` is gone.
void runTool(const Tool& tool, std::function<void(const ToolResult&)> done, QObject* context = nullptr);

// Runs the tool to completion before returning (short queries only; the limit defaults to 5 s).
ToolResult runToolNow(Tool tool);

}  // namespace oq
