// The nettop tool against the real kernel, alone and behind NettopSource.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "live/nettop_source.h"
#include "loopback.h"
#include "own_network.h"
#include "proc/process_name.h"
#include "qt_test_app.h"

namespace oq {
namespace {

test::ToolRun runTool(const QStringList& arguments) {
  test::ensureQtApp();  // the tool's path comes from the application's folder
  return test::runTool(NettopSource::defaultProgram(), arguments);
}

QString connectionText(const test::LoopbackPair& pair, bool client) {
  const uint16_t local = test::localPort(client ? pair.client() : pair.server());
  const uint16_t remote = test::localPort(client ? pair.server() : pair.client());
  return QStringLiteral("tcp4 127.0.0.1:%1<->127.0.0.1:%2").arg(local).arg(remote);
}

TEST(NettopTool, ListsOurConnectionUnderOurPidWithExactCounters) {
  auto pairs = test::openLoopbackPairs(1);
  const test::LoopbackPair& pair = pairs.at(0);
  test::transfer(pair.client(), pair.server(), 123457);
  test::transfer(pair.server(), pair.client(), 4321);

  const test::ToolRun run = runTool(NettopSource::arguments());
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  const QStringList lines = QString::fromUtf8(run.out).split('\n');
  ASSERT_EQ(lines.value(0), ",bytes_in,bytes_out,");
  const QString processRow =
      QString::fromStdString(proc::processName(::getpid())) + "." + QString::number(::getpid()) + ",";
  qsizetype at = 0;
  while (at < lines.size() && !lines[at].startsWith(processRow)) ++at;
  ASSERT_LT(at, lines.size()) << run.out.toStdString();
  QStringList ours;
  for (qsizetype i = at + 1; i < lines.size() && lines[i].startsWith("tcp"); ++i) ours << lines[i];
  EXPECT_TRUE(ours.contains(connectionText(pair, true) + ",4321,123457,")) << ours.join('\n').toStdString();
  EXPECT_TRUE(ours.contains(connectionText(pair, false) + ",123457,4321,")) << ours.join('\n').toStdString();
}

TEST(NettopTool, NettopSourceEmitsTheDeltasOfASecondTransferAndNothingWhenQuiet) {
  // In a namespace of our own the whole sample is ours; elsewhere only our own rows are judged.
  const bool isolated = test::isolateNetwork();
  test::ensureQtApp();
  auto pairs = test::openLoopbackPairs(1);
  const test::LoopbackPair& pair = pairs.at(0);
  test::transfer(pair.client(), pair.server(), 5000);

  NettopSource source(NettopSource::Options{NettopSource::defaultProgram(), 3600 * 1000, 5000});
  QSignalSpy started(&source, &FlowSource::started);
  QSignalSpy flows(&source, &FlowSource::flows);
  QSignalSpy errors(&source, &FlowSource::error);
  QSignalSpy finished(&source, &NettopSource::runFinished);
  source.start();
  ASSERT_TRUE(started.wait(10000));

  auto ownFlows = [&] {
    Sample own;
    for (const auto& arguments : flows) {
      for (const LiveFlow& flow : arguments.at(0).value<Sample>()) {
        if (isolated || flow.pid == ::getpid()) own.push_back(flow);
      }
    }
    flows.clear();
    return own;
  };
  auto runOnce = [&] {
    finished.clear();
    source.sampleNow();
    ASSERT_TRUE(finished.wait(10000));
  };
  ASSERT_TRUE(ownFlows().empty());

  test::transfer(pair.client(), pair.server(), 7777);
  test::transfer(pair.server(), pair.client(), 222);
  runOnce();
  const std::string name = proc::processName(::getpid());
  // Connections are listed in text order: the client's port is the higher one here or not.
  Sample expected = {{name, ::getpid(), "127.0.0.1", 7777, 222}, {name, ::getpid(), "127.0.0.1", 222, 7777}};
  if (connectionText(pair, false) < connectionText(pair, true)) std::swap(expected[0], expected[1]);
  EXPECT_EQ(ownFlows(), expected);

  runOnce();
  EXPECT_TRUE(ownFlows().empty());
  EXPECT_TRUE(errors.isEmpty());
  if (!isolated) GTEST_SKIP() << "not root: the quiet sample was judged on this process's rows only";
}

}  // namespace
}  // namespace oq
