#pragma once
// The live flow source: once a second it runs the nettop tool for one snapshot of every
// connection's cumulative byte counters and emits the connections that moved since the previous
// snapshot. Everything runs on the event loop (QProcess, QTimer); one tool run at a time.
//
// Every second is a sample: a snapshot in which nothing moved, a failed run and a second in which
// the tool has not answered yet each emit an empty one, so the live view falls quiet when the
// machine does, and when the tool does. What moved meanwhile is not lost: the counters carry it to
// the next snapshot that is read.
//
// The tool sees a connection only while it lives. So the source also listens for the kernel's
// announcements of TCP connections that end, with their final counters, and counts each one it
// knew up to its end under its last holder, in the next sample (also while the tool does not
// answer, and when the holder has exited).

#include <QProcess>
#include <QSocketNotifier>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "live/flow_source.h"
#include "live/nettop_snapshot.h"

namespace oq::proc {
class TcpEndings;
}

namespace oq {

class NettopSource final : public FlowSource {
  Q_OBJECT

 public:
  struct Options {
    QString program = defaultProgram();
    int intervalMs = 1000;
    // A tool run that has not finished after this long is killed and counts as a failure ("did
    // not answer").
    int limitMs = 5000;
    // How long the last sample before the program ends may take.
    int lastSampleMs = 2000;
    // Listen for the ends of TCP connections.
    bool endings = true;
  };
  // Set in the environment of the last run before the program ends.
  static constexpr const char* kLastReadVariable = "OQ_NETTOP_LAST_READ";
  // Failures in a row after which one error is reported.
  static constexpr int kReportedFailure = 5;
  // The most a run may print: 100,000 connections take some 13 MB at most. A run that prints more
  // is stopped and counts as a failure, as one whose output is not a snapshot does.
  static constexpr qint64 kMaxOutputBytes = qint64{16} << 20;

  explicit NettopSource(QObject* parent = nullptr);
  explicit NettopSource(Options options, QObject* parent = nullptr);
  ~NettopSource() override;

  // The nettop tool of the built or installed tree, beside this program's bin/ folder.
  static QString defaultProgram();
  // The tool's fixed arguments: one snapshot, numeric, CSV, bytes in and out.
  static QStringList arguments();
  // Where live data comes from, as the window says it.
  static QString monitoringLine();

  void start() override;
  void stop() override;
  bool isClosed() const override { return closed_; }
  // Waits for a run that starts after the call (a run under way may have begun before the bytes
  // moved), at most `Options::lastSampleMs`.
  void lastSample(std::function<void()> then) override;
  // Whether the ends of connections are heard (the kernel may refuse).
  bool hearsEndings() const { return endings_ != nullptr; }

  // Runs one snapshot now, unless one is under way or the source is closed.
  void sampleNow();

  // Reads one snapshot's text against the counters of the previous ones.
  Sample parseSnapshot(std::string_view text) { return parser_.parse(text); }

  const Options& options() const { return options_; }

 Q_SIGNALS:
  // Emitted at the end of every tool run, good or failed.
  void runFinished();

 private:
  void finishRun(QProcess* process, const QByteArray& output, int exitCode);
  void failRun(QProcess* process, const QString& message);
  void endRun(QProcess* process);
  void countFailure(const QString& message);
  // The timer's call: a snapshot, or an empty sample while the last one is still under way.
  void tick();
  // An empty sample for a second in which nothing was read, once sampling is primed.
  void emitQuiet();
  // Calls whoever waits for the last sample.
  void endLastSample();
  void listenForEndings();
  // Takes in the connection ends the kernel announced so far.
  void readEndings();
  // `sample` with what ended connections moved since the last one.
  void emitSample(Sample sample);

  Options options_;
  SnapshotParser parser_;
  QTimer timer_;
  std::unique_ptr<proc::TcpEndings> endings_;
  QSocketNotifier* endingsNotifier_ = nullptr;
  uint64_t endingsLost_ = 0;
  QSet<QProcess*> running_;
  // The last sample: who waits for it, the runs still to finish, and its limit.
  std::vector<std::function<void()>> lastSampleWaiting_;
  int lastSampleRuns_ = 0;
  QTimer lastSampleLimit_;
  bool busy_ = false;
  bool starting_ = false;
  bool closed_ = false;
  int failures_ = 0;
};

}  // namespace oq
