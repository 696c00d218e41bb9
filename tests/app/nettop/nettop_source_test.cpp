#include "live/nettop_source.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "qt_test_app.h"

namespace oq {
namespace {

// A stand-in for the tool that prints whatever the test put in its folder (or what a command the
// test gave prints) and exits with the code the test chose; it hangs when told to.
class FakeTool {
 public:
  FakeTool() {
    write("tool",
          "#!/bin/sh\n"
          "d=$(dirname \"$0\")\n"
          "[ -f \"$d/hang\" ] && exec sleep 30\n"
          "[ \"$*\" = '-x -n -L 1 -J bytes_in,bytes_out' ] || exit 64\n"
          "[ -f \"$d/command\" ] && exec sh \"$d/command\"\n"
          "cat \"$d/out\"\n"
          "printf %s \"${OQ_NETTOP_LAST_READ:-0}\" >> \"$d/runs\"\n"
          "[ -f \"$d/slow\" ] && sleep 0.5\n"
          "exit $(cat \"$d/code\")\n");
    QFile::setPermissions(path("tool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    next("", 0);
  }
  QString program() const { return path("tool"); }
  void next(const QByteArray& output, int code) {
    QFile::remove(path("command"));
    write("out", output);
    write("code", QByteArray::number(code));
  }
  // The next runs print what this shell command prints, and exit as it does.
  void print(const QByteArray& command) { write("command", command); }
  void hang() { write("hang", ""); }
  // Each run sleeps a while after printing.
  void slow() { write("slow", ""); }
  // One character a run that printed: "1" for a run with the last read's variable, "0" for others.
  QByteArray runs() const {
    QFile file(path("runs"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QString hangFile() const { return path("hang"); }

 private:
  QString path(const QString& name) const { return dir_.filePath(name); }
  void write(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QTemporaryDir dir_;
};

class NettopSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensureQtApp(); }

  std::unique_ptr<NettopSource> source(int limitMs = 5000) {
    // The timer stays out of the way: every run is triggered by the test.
    return std::make_unique<NettopSource>(NettopSource::Options{tool.program(), 3600 * 1000, limitMs});
  }

  // Runs one snapshot and returns the samples and errors it emitted.
  struct Run {
    std::vector<Sample> samples;
    QStringList errors;
  };
  static Run runOnce(NettopSource& s) {
    QSignalSpy finished(&s, &NettopSource::runFinished);
    QSignalSpy flows(&s, &FlowSource::flows);
    QSignalSpy errors(&s, &FlowSource::error);
    s.sampleNow();
    if (finished.isEmpty()) {
      EXPECT_TRUE(finished.wait(10000));
    }
    Run run;
    for (const auto& args : flows) run.samples.push_back(args.at(0).value<Sample>());
    for (const auto& args : errors) run.errors << args.at(0).toString();
    return run;
  }

  FakeTool tool;
};

TEST_F(NettopSourceTest, StartPrimesThenEmitsWhatMoved) {
  auto s = source();
  tool.next(
      ",bytes_in,bytes_out,\n"
      "Safari.100,0,0,\n"
      "tcp4 10.0.0.1:5000<->93.184.216.34:443,200,20,\n"
      "tcp4 10.0.0.1:5001<->93.184.216.35:443,100,10,\n"
      "tcp4 10.0.0.1:5002<->93.184.216.36:443,100,10,\n",
      0);
  QSignalSpy started(s.get(), &FlowSource::started);
  QSignalSpy flows(s.get(), &FlowSource::flows);
  s->start();
  ASSERT_TRUE(started.wait(10000));
  EXPECT_TRUE(flows.isEmpty());  // the first snapshot only primes

  tool.next(
      ",bytes_in,bytes_out,\n"
      "Safari.100,0,0,\n"
      "tcp4 10.0.0.1:5000<->93.184.216.34:443,250,20,\n"   // grew
      "tcp4 10.0.0.1:5001<->93.184.216.35:443,5,15,\n"     // in went back: refused
      "tcp4 10.0.0.1:5002<->93.184.216.36:443,100,10,\n"   // quiet
      "tcp4 10.0.0.1:80<->*:0,900,900,\n"                  // listening
      "tcp4 10.0.0.1:81<->10.0.0.9:0,900,900,\n"           // port 0
      "tcp6 ::1:6000<->2001:db8::9:80,7,3,\n",             // new: its whole counters
      0);
  const Run run = runOnce(*s);
  ASSERT_EQ(run.samples.size(), 1u);
  EXPECT_EQ(run.samples[0], (Sample{{"Safari", 100, "93.184.216.34", 0, 50}, {"Safari", 100, "2001:db8::9", 3, 7}}));
  // The same snapshot again: nothing moved, and that second is an empty sample.
  EXPECT_EQ(runOnce(*s).samples, std::vector<Sample>{Sample{}});
}

TEST_F(NettopSourceTest, NonZeroExitIsAFailureOnlyWithoutOutput) {
  auto s = source();
  runOnce(*s);  // primes with an empty snapshot
  tool.next("app.7\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,20\n", 1);
  EXPECT_EQ(runOnce(*s).samples, (std::vector<Sample>{{{"app", 7, "2.2.2.2", 20, 10}}}));

  tool.next("", 3);
  for (int i = 1; i < NettopSource::kReportedFailure; ++i) {
    const Run run = runOnce(*s);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_EQ(run.samples, std::vector<Sample>{Sample{}}) << "a failed second is a quiet one";
  }
  EXPECT_EQ(runOnce(*s).errors, QStringList{"nettop exited 3"});
}

TEST_F(NettopSourceTest, ReportsTheFifthFailureInARowOnly) {
  // Each item: the number of runs, and whether they fail.
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> runs;
    int errors;
  };
  const Case cases[] = {
      {"five failures", {{5, true}}, 1},
      {"ten failures", {{10, true}}, 1},
      {"four, a good run, four", {{4, true}, {1, false}, {4, true}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = source();
    int errors = 0;
    for (const auto& [count, fail] : c.runs) {
      tool.next(fail ? "" : "app.1\n", fail ? 1 : 0);
      for (int i = 0; i < count; ++i) errors += static_cast<int>(runOnce(*s).errors.size());
    }
    EXPECT_EQ(errors, c.errors);
  }
}

// A run is read only when its output is a snapshot of bounded size: anything else is a failed
// run, said at the fifth in a row, and the next good run counts from the last good one.
TEST_F(NettopSourceTest, OutputOverTheBoundOrThatIsNotASnapshotIsAFailedRun) {
  const QString tooLong = QStringLiteral("nettop printed more than %1 MB: live traffic is not read until it prints a "
                                         "snapshot")
                              .arg(NettopSource::kMaxOutputBytes >> 20);
  const QString notASnapshot =
      "nettop printed something that is not a snapshot: live traffic is not read until it prints one";
  struct Case {
    const char* name;
    const char* command;
    QString error;
  };
  const Case cases[] = {
      {"a gibibyte", "head -c 1073741824 /dev/zero", tooLong},
      {"one line of 50 MB", "head -c 52428800 /dev/zero | tr '\\0' x", tooLong},
      {"random bytes", "head -c 65536 /dev/urandom", notASnapshot},
      {"a message", "echo 'cannot read the socket table'", notASnapshot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = source();
    tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,20\n", 0);
    runOnce(*s);  // primes
    tool.print(c.command);
    QStringList errors;
    for (int i = 0; i < NettopSource::kReportedFailure; ++i) {
      const Run run = runOnce(*s);
      EXPECT_EQ(run.samples, std::vector<Sample>{Sample{}}) << "a failed second is a quiet one";
      errors += run.errors;
    }
    EXPECT_EQ(errors, QStringList{c.error});
    QSignalSpy resumed(s.get(), &FlowSource::resumed);
    tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,90\n", 0);
    EXPECT_EQ(runOnce(*s).samples, (std::vector<Sample>{{{"app", 1, "2.2.2.2", 70, 0}}}));
    EXPECT_EQ(resumed.size(), 1);
  }
}

TEST_F(NettopSourceTest, AToolThatCannotStartIsAFailure) {
  auto s = std::make_unique<NettopSource>(NettopSource::Options{"/nonexistent/nettop", 3600 * 1000, 5000});
  QStringList errors;
  for (int i = 0; i < NettopSource::kReportedFailure; ++i) errors += runOnce(*s).errors;
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "nettop could not be started from /nonexistent/nettop: No such file or directory");
}

TEST_F(NettopSourceTest, KillsAHungToolAfterTheLimitAndSaysItDidNotAnswer) {
  auto s = source(150);
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,20\n", 0);
  tool.hang();
  QStringList errors;
  for (int i = 0; i < NettopSource::kReportedFailure; ++i) errors += runOnce(*s).errors;
  EXPECT_EQ(errors, QStringList{"nettop did not answer within 150 ms: live traffic is not read until it does"});
  EXPECT_FALSE(s->parseSnapshot("").size());  // nothing was parsed: still not primed
}

TEST_F(NettopSourceTest, EverySecondIsASampleAndReadingAgainIsTold) {
  // The timer runs every 100 ms here; each run takes about 350 ms while the tool hangs (the limit
  // is 250 ms), so most ticks find a run under way.
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,20\n", 0);
  auto s = std::make_unique<NettopSource>(NettopSource::Options{tool.program(), 100, 250});
  QSignalSpy started(s.get(), &FlowSource::started);
  QSignalSpy flows(s.get(), &FlowSource::flows);
  QSignalSpy errors(s.get(), &FlowSource::error);
  QSignalSpy resumed(s.get(), &FlowSource::resumed);
  s->start();
  ASSERT_TRUE(started.wait(10000));
  EXPECT_TRUE(flows.isEmpty()) << "priming emits nothing";

  tool.hang();
  while (errors.isEmpty()) ASSERT_TRUE(errors.wait(10000));
  EXPECT_EQ(errors.takeFirst().at(0).toString(),
            "nettop did not answer within 250 ms: live traffic is not read until it does");
  // At least one empty sample per tick: ticks that found a run under way, and each run that failed.
  EXPECT_GE(flows.size(), 5 * 250 / 100);
  for (const auto& args : flows) EXPECT_TRUE(args.at(0).value<Sample>().empty());
  EXPECT_TRUE(resumed.isEmpty());

  QFile::remove(tool.hangFile());
  ASSERT_TRUE(resumed.wait(10000));
  flows.clear();
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,70\n", 0);
  while (flows.isEmpty() || flows.last().at(0).value<Sample>().empty()) ASSERT_TRUE(flows.wait(10000));
  EXPECT_EQ(flows.last().at(0).value<Sample>(), (Sample{{"app", 1, "2.2.2.2", 50, 0}}))
      << "what moved during the outage counts once, when the tool answers";
  EXPECT_EQ(resumed.size(), 1);
  s->stop();
}

TEST_F(NettopSourceTest, StopKillsTheRunAndClosesOnce) {
  auto s = source();
  tool.hang();
  QSignalSpy closed(s.get(), &FlowSource::closed);
  QSignalSpy started(s.get(), &FlowSource::started);
  QSignalSpy finished(s.get(), &NettopSource::runFinished);
  s->start();
  s->stop();
  s->stop();
  EXPECT_EQ(closed.size(), 1);
  EXPECT_TRUE(s->isClosed());
  s->sampleNow();  // a closed source runs nothing
  QTest::qWait(100);
  EXPECT_TRUE(started.isEmpty());
  EXPECT_TRUE(finished.isEmpty());
}

TEST_F(NettopSourceTest, TheLastSampleReadsOnceMoreAndNeverHoldsTheEndUp) {
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,20\n", 0);
  auto s = std::make_unique<NettopSource>(NettopSource::Options{tool.program(), 3600 * 1000, 5000, 300});
  int called = 0;
  s->lastSample([&] { ++called; });
  EXPECT_EQ(called, 1) << "before the first snapshot there is nothing to read";
  runOnce(*s);  // primes

  // What moved since the last sample comes before the call.
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,10,90\n", 0);
  QSignalSpy flows(s.get(), &FlowSource::flows);
  std::vector<size_t> samplesAtCall;
  s->lastSample([&] { samplesAtCall.push_back(static_cast<size_t>(flows.size())); });
  s->lastSample([&] { samplesAtCall.push_back(static_cast<size_t>(flows.size())); });
  QTRY_COMPARE_WITH_TIMEOUT(samplesAtCall.size(), 2u, 10000);
  EXPECT_EQ(samplesAtCall, (std::vector<size_t>{1, 1})) << "one run serves every caller";
  EXPECT_EQ(flows.at(0).at(0).value<Sample>(), (Sample{{"app", 1, "2.2.2.2", 70, 0}}));

  // A tool that does not answer holds the end up for the last sample's limit only, and a stop
  // ends the wait at once.
  tool.hang();
  QElapsedTimer waited;
  waited.start();
  s->lastSample([&] { ++called; });
  QTRY_COMPARE_WITH_TIMEOUT(called, 2, 10000);
  EXPECT_LT(waited.elapsed(), 3000);
  s->lastSample([&] { ++called; });
  s->stop();
  EXPECT_EQ(called, 3);
  s->lastSample([&] { ++called; });
  EXPECT_EQ(called, 4) << "a closed source has nothing to read";
}

TEST_F(NettopSourceTest, AQuitDuringARunReadsOnceMoreInARunStartedAfterIt) {
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,0,10\n", 0);
  auto s = source();
  runOnce(*s);  // primes
  QSignalSpy flows(s.get(), &FlowSource::flows);
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,0,50\n", 0);
  tool.slow();
  s->sampleNow();
  ASSERT_TRUE(test::processEventsUntil([&] { return tool.runs() == "00"; }));
  // The run under way has read its counters; more moves, and the user quits.
  tool.next("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,0,90\n", 0);
  bool ended = false;
  s->lastSample([&] { ended = true; });
  ASSERT_TRUE(test::processEventsUntil([&] { return ended; }));
  int64_t out = 0;
  for (const auto& args : flows) {
    for (const LiveFlow& flow : args.at(0).value<Sample>()) out += flow.bytesOut;
  }
  EXPECT_EQ(out, 80);
  EXPECT_EQ(tool.runs(), "001") << "the last read is told so";
}

TEST_F(NettopSourceTest, TheTimerSamplesEveryInterval) {
  auto s = std::make_unique<NettopSource>(NettopSource::Options{tool.program(), 20, 5000});
  QSignalSpy finished(s.get(), &NettopSource::runFinished);
  s->start();
  while (finished.size() < 3) ASSERT_TRUE(finished.wait(10000));
  s->stop();
}

}  // namespace
}  // namespace oq
