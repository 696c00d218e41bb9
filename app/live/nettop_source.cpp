#include "live/nettop_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <system_error>
#include <utility>

#include "log/log.h"
#include "proc/sock_diag.h"

namespace oq {

namespace {
// Set on a tool process that was killed for outliving the limit: its output does not count.
constexpr const char* kTimedOut = "oqTimedOut";
// Set on a tool process that was killed for printing more than kMaxOutputBytes.
constexpr const char* kTooLong = "oqTooLong";

const Log& sourceLog() {
  static const Log log("com.corvane.ostrelquillan", "live");
  return log;
}

// "nettop could not be started from PATH: why". The reason comes from QProcess with the name of
// the system call that failed in front ("execvp: No such file or directory"), which says nothing
// to a user; the path says what to reinstall.
QString startFailure(const QString& program, QString reason) {
  static const QRegularExpression call(QStringLiteral("^[a-z_]+: "));
  reason.remove(call);
  return QStringLiteral("nettop could not be started from %1: %2").arg(program, reason);
}

QString durationText(int ms) {
  if (ms % 1000 != 0) return QStringLiteral("%1 ms").arg(ms);
  return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
}
}  // namespace

NettopSource::NettopSource(QObject* parent) : NettopSource(Options{}, parent) {}

NettopSource::NettopSource(Options options, QObject* parent)
    : FlowSource(parent), options_(std::move(options)) {
  timer_.setInterval(options_.intervalMs);
  connect(&timer_, &QTimer::timeout, this, &NettopSource::tick);
  lastSampleLimit_.setSingleShot(true);
  connect(&lastSampleLimit_, &QTimer::timeout, this, &NettopSource::endLastSample);
}

NettopSource::~NettopSource() {
  delete endingsNotifier_;
  for (QProcess* process : std::as_const(running_)) {
    process->disconnect(this);
    process->kill();
    process->waitForFinished(1000);
  }
}

QString NettopSource::defaultProgram() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../libexec/ostrelquillan/nettop");
}

QStringList NettopSource::arguments() { return {"-x", "-n", "-L", "1", "-J", "bytes_in,bytes_out"}; }

QString NettopSource::monitoringLine() { return QStringLiteral("this computer, through nettop"); }

void NettopSource::start() {
  if (closed_ || starting_ || timer_.isActive()) return;
  starting_ = true;
  if (options_.endings && !endings_) listenForEndings();
  sampleNow();
}

void NettopSource::stop() {
  timer_.stop();
  starting_ = false;
  for (QProcess* process : std::as_const(running_)) {
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
      // Reaped here: at a quit no event loop is left to see it end before it is destroyed.
      process->kill();
      process->waitForFinished(1000);
    }
    process->deleteLater();
  }
  running_.clear();
  busy_ = false;
  delete std::exchange(endingsNotifier_, nullptr);
  endings_.reset();
  if (!closed_) {
    closed_ = true;
    Q_EMIT closed();
  }
  endLastSample();  // nothing more comes
}

void NettopSource::lastSample(std::function<void()> then) {
  if (closed_ || !parser_.primed()) {
    then();
    return;
  }
  lastSampleWaiting_.push_back(std::move(then));
  if (lastSampleWaiting_.size() > 1) return;  // the one under way serves them all
  lastSampleRuns_ = busy_ ? 2 : 1;
  lastSampleLimit_.start(options_.lastSampleMs);
  sampleNow();
}

void NettopSource::endLastSample() {
  lastSampleLimit_.stop();
  // Ends announced after the last run was read (or while the tool did not answer).
  readEndings();
  if (Sample ended = parser_.takeEnded(); !ended.empty() && !closed_ && parser_.primed()) {
    Q_EMIT flows(ended);
  }
  lastSampleRuns_ = 0;
  for (auto& then : std::exchange(lastSampleWaiting_, {})) then();
}

void NettopSource::tick() {
  if (busy_) emitQuiet();
  else sampleNow();
}

void NettopSource::emitQuiet() {
  if (!closed_ && parser_.primed()) emitSample({});
}

void NettopSource::emitSample(Sample sample) {
  Sample ended = parser_.takeEnded();
  if (sample.empty()) sample = std::move(ended);
  else sample.insert(sample.end(), std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()));
  Q_EMIT flows(sample);
}

void NettopSource::listenForEndings() {
  try {
    endings_ = std::make_unique<proc::TcpEndings>();
  } catch (const std::system_error& e) {
    sourceLog().notice(std::string("the ends of TCP connections are not heard (") + e.what() +
                       "): what a connection moves after the last snapshot that lists it is not counted");
    return;
  }
  endingsNotifier_ = new QSocketNotifier(endings_->fd(), QSocketNotifier::Read);
  connect(endingsNotifier_, &QSocketNotifier::activated, this, &NettopSource::readEndings);
}

void NettopSource::readEndings() {
  if (!endings_) return;
  endings_->read([this](const proc::InetSocket& socket) { parser_.end(socket, busy_); });
  if (endings_->lost() != endingsLost_) {
    endingsLost_ = endings_->lost();
    sourceLog().notice("the kernel dropped ends of TCP connections (the program fell behind): what those moved "
                       "after their last snapshot is not counted");
  }
}

void NettopSource::sampleNow() {
  if (busy_ || closed_) return;
  busy_ = true;

  auto* process = new QProcess(this);
  running_.insert(process);
  process->setProgram(options_.program);
  process->setArguments(arguments());
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // The last read before the program ends: the tool waits for the service's next count of
  // datagram flows.
  if (lastSampleRuns_ == 1) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kLastReadVariable, "1");
    process->setProcessEnvironment(environment);
  }

  auto* limit = new QTimer(process);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, process, [process] {
    process->setProperty(kTimedOut, true);
    process->kill();
  });
  // What the tool prints is read as it comes, so that no more than the bound is ever held.
  connect(process, &QProcess::readyReadStandardOutput, process, [process] {
    if (process->bytesAvailable() <= kMaxOutputBytes || process->property(kTooLong).toBool()) return;
    process->setProperty(kTooLong, true);
    process->kill();
  });
  connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
    if (process->property(kTimedOut).toBool()) {
      failRun(process, QStringLiteral("nettop did not answer within %1: live traffic is not read until it does")
                           .arg(durationText(options_.limitMs)));
      return;
    }
    if (process->property(kTooLong).toBool() || process->bytesAvailable() > kMaxOutputBytes) {
      failRun(process, QStringLiteral("nettop printed more than %1 MB: live traffic is not read until it prints a "
                                      "snapshot")
                           .arg(kMaxOutputBytes >> 20));
      return;
    }
    // A process ended by a signal reports the signal's number as a negative code.
    finishRun(process, process->readAllStandardOutput(), status == QProcess::CrashExit ? -exitCode : exitCode);
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      failRun(process, startFailure(process->program(), process->errorString()));
    }
  });
  process->start(QIODevice::ReadOnly);
  if (running_.contains(process)) limit->start(options_.limitMs);
}

void NettopSource::finishRun(QProcess* process, const QByteArray& output, int exitCode) {
  if (exitCode != 0 && output.isEmpty()) {
    failRun(process, QStringLiteral("nettop exited %1").arg(exitCode));
    return;
  }
  // Ends announced while the tool ran are taken in first: its text may list those connections.
  readEndings();
  const bool priming = !parser_.primed();
  std::optional<Sample> sample =
      parser_.read(std::string_view(output.constData(), static_cast<size_t>(output.size())));
  if (!sample) {
    failRun(process, QStringLiteral("nettop printed something that is not a snapshot: live traffic is not read until "
                                    "it prints one"));
    return;
  }
  if (failures_ >= kReportedFailure && !closed_) Q_EMIT resumed();
  failures_ = 0;
  if (!closed_ && !priming) emitSample(std::move(*sample));
  endRun(process);
}

void NettopSource::failRun(QProcess* process, const QString& message) {
  if (process->state() != QProcess::NotRunning) process->kill();
  readEndings();
  parser_.runFailed();
  emitQuiet();
  countFailure(message);
  endRun(process);
}

void NettopSource::countFailure(const QString& message) {
  ++failures_;
  if (failures_ == kReportedFailure && !closed_) Q_EMIT error(message);
}

void NettopSource::endRun(QProcess* process) {
  running_.remove(process);
  process->disconnect(this);
  process->deleteLater();
  busy_ = false;
  if (starting_ && !closed_) {
    starting_ = false;
    timer_.start();
    Q_EMIT started();
  }
  Q_EMIT runFinished();
  if (lastSampleRuns_ > 0 && --lastSampleRuns_ == 0) endLastSample();
  else if (lastSampleRuns_ > 0) sampleNow();
}

}  // namespace oq
