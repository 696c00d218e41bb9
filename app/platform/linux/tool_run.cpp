/*
 * Starts external programs through QProcess, either on the event loop with runTool or blocking
 * with runToolNow. Both set the process up with prepare and fill a ToolResult with readEnd once it
 * has ended. runTool funnels the started, finished and errorOccurred signals and an optional
 * single-shot timer into one finish step, which deletes the process and queues done.
 */
#include "platform/linux/tool_run.h"

#include <memory>

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace oq {
namespace {

void prepare(QProcess& process, const Tool& tool) {
  process.setProgram(tool.program);
  process.setArguments(tool.arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  if (!tool.collectOutput) {
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
  }
}

void readEnd(QProcess& process, const Tool& tool, ToolResult& result) {
  result.started = true;
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  // A crash, including a kill after the limit, leaves exitCode at -1 so succeeded() is false.
  result.exitCode = result.crashed ? -1 : process.exitCode();
  if (tool.collectOutput) {
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
  }
  // After a timeout the limit text already set is kept, not replaced by "crashed".
  if (result.crashed && !result.timedOut) result.failure = process.program() + " crashed";
}

QString limitText(const QString& program, int limitMs) {
  return program + QStringLiteral(" did not finish within %1 ms").arg(limitMs);
}

}  // namespace

QString ToolResult::errorText() const {
  // E.g. errors "  not found\n" gives "not found"; with no errors, no failure and exit code 2 the
  // text is "exit code 2".
  const QString text = QString::fromUtf8(errors).trimmed();
  if (!text.isEmpty()) return text;
  if (!failure.isEmpty()) return failure;
  return QStringLiteral("exit code %1").arg(exitCode);
}

void runTool(const Tool& tool, std::function<void(const ToolResult&)> done, QObject* context) {
  // Owned by the application where it can be, so that a run still under way when the program ends
  // ends with it.
  QObject* application = QCoreApplication::instance();
  // A QObject's parent must live in the same thread, so off the application's thread the process
  // has no parent.
  auto* process = new QProcess(application && application->thread() == QThread::currentThread() ? application : nullptr);
  prepare(*process, tool);
  auto result = std::make_shared<ToolResult>();
  // Queued, since a program that cannot be started may be reported from within start().
  auto finish = [process, result, context = QPointer<QObject>(context), hasContext = context != nullptr,
                 done = std::move(done)] {
    // Disconnecting the process's signals keeps a second end report from calling finish again.
    // deleteLater frees the process, with its timer, once control is back in the event loop.
    process->disconnect();
    process->deleteLater();
    // A context that was given and is gone drops the result; with no context the result is always
    // delivered.
    if (hasContext && !context) return;
    callLater(context, [result, done] {
      if (done) done(*result);
    });
  };
  if (tool.limitMs > 0) {
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, process, [process, result, limitMs = tool.limitMs] {
      result->timedOut = true;
      result->failure = limitText(process->program(), limitMs);
      process->kill();
    });
    QObject::connect(process, &QProcess::started, limit, [limit, limitMs = tool.limitMs] { limit->start(limitMs); });
  }
  QObject::connect(process, &QProcess::finished, process, [process, tool, result, finish] {
    readEnd(*process, tool, *result);
    finish();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, result, finish](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the others end in finished()
    result->failure = process->program() + " could not be started: " + process->errorString();
    finish();
  });
  if (auto* app = QCoreApplication::instance(); app && process->parent() == app) {
    // A run still under way when the program quits is ended and reaped while the event loop is
    // there: nobody waits for its answer any more.
    QObject::connect(app, &QCoreApplication::aboutToQuit, process, [process] {
      process->disconnect();
      process->kill();
      // The disconnect removes the finished handler, so done is not called for a run ended at
      // quit; the wait lasts at most 1000 ms.
      process->waitForFinished(1000);
    });
  }
  process->start();
}

ToolResult runToolNow(Tool tool) {
  // Each wait below uses the whole limit, so with the default a run can take up to 5 s to start
  // and 5 s more to finish.
  if (tool.limitMs <= 0) tool.limitMs = 5000;
  QProcess process;
  prepare(process, tool);
  ToolResult result;
  process.start();
  if (!process.waitForStarted(tool.limitMs)) {
    result.failure = tool.program + " could not be started: " + process.errorString();
    return result;
  }
  if (!process.waitForFinished(tool.limitMs)) {
    process.kill();
    process.waitForFinished(1000);
    // A killed run counts as started and timed out; its output is not read and exitCode stays -1.
    result.started = true;
    result.timedOut = true;
    result.failure = limitText(tool.program, tool.limitMs);
    return result;
  }
  readEnd(process, tool, result);
  return result;
}

}  // namespace oq
