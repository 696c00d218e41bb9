#pragma once
// ip(8) for tests that set up a network namespace of their own.

#include <string>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace oq::test {

// Runs ip with the given arguments, without a shell; true when it exits with 0, else false with
// the command and its complaint in error.
inline bool ip(const QStringList& arguments, std::string* error) {
  const QString program = QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  QProcess process;
  process.start(program.isEmpty() ? QStringLiteral("ip") : program, arguments);
  const bool ok = process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  if (!ok) *error = "ip " + arguments.join(' ').toStdString() + ": " + process.readAllStandardError().toStdString();
  return ok;
}

}  // namespace oq::test
