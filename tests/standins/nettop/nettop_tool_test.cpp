// The nettop tool against the real kernel, alone and behind NettopSource.

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "flows/user_flows.h"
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

// The system service's file of this user's datagram flows, in a folder of the test's that the tool
// is pointed at.
class FlowsFile {
 public:
  FlowsFile() { qputenv("OQ_FLOWS_FOLDER", folder_.path().toUtf8()); }
  ~FlowsFile() { qunsetenv("OQ_FLOWS_FOLDER"); }
  void write(const std::vector<flows::UserFlow>& list) {
    const auto file = flows::userFlowsFile(folder_.path().toStdString(), ::getuid());
    const auto written = file.string() + ".tmp";
    std::ofstream(written) << flows::userFlowsText(list);
    std::filesystem::permissions(written, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::rename(written, file);
  }

 private:
  QTemporaryDir folder_;
};

// A datagram flow stays under the process the service found behind it, by the name the service
// gave it, also once that process has ended or its id names another program.
TEST(NettopTool, DatagramFlowsStayUnderTheProcessTheServiceFoundAfterItEnds) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const pid_t self = ::getpid();
  const std::string own = proc::processName(self);
  FlowsFile file;
  file.write({{gone, "udp4", "10.0.0.1", 5000, "198.51.100.7", 53, 60, 40, "resolver"},
              {self, "udp4", "10.0.0.1", 5001, "198.51.100.7", 53, 10, 20, own},
              {self, "udp6", "2001:db8::1", 5002, "2001:db8::7", 123, 2, 1, "earlier-program"}});

  const test::ToolRun run = runTool(NettopSource::arguments());
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  const std::string out = run.out.toStdString();
  for (const std::string& group :
       {"resolver." + std::to_string(gone) + ",60,40,\nudp4 10.0.0.1:5000<->198.51.100.7:53,60,40,\n",
        "earlier-program." + std::to_string(self) + ",2,1,\nudp6 2001:db8::1:5002<->2001:db8::7:123,2,1,\n"}) {
    EXPECT_NE(out.find(group), std::string::npos) << group << "in:\n" << out;
  }
  const size_t ours = out.find(own + "." + std::to_string(self) + ",");
  ASSERT_NE(ours, std::string::npos) << out;
  EXPECT_NE(out.find("udp4 10.0.0.1:5001<->198.51.100.7:53,10,20,\n", ours), std::string::npos) << out;
}

// Ended connections the service lists are TCP rows with the key the socket had while it lived; one
// that this run's socket table still lists is left to the next run (listed once, not twice).
TEST(NettopTool, EndedConnectionsAreListedOnceUnderTheirHolders) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  auto pairs = test::openLoopbackPairs(1);
  const test::LoopbackPair& pair = pairs.at(0);
  test::transfer(pair.client(), pair.server(), 3000);
  const uint16_t client = test::localPort(pair.client());
  const uint16_t server = test::localPort(pair.server());
  FlowsFile file;
  file.write({{gone, "tcp6", "2001:db8::1", 40000, "2001:db8::7", 443, 50000, 20000, "fetcher"},
              {::getpid(), "tcp4", "127.0.0.1", client, "127.0.0.1", server, 9, 99999, "ended-already"}});

  const test::ToolRun run = runTool(NettopSource::arguments());
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  const std::string out = run.out.toStdString();
  const std::string ended =
      "fetcher." + std::to_string(gone) + ",50000,20000,\ntcp6 2001:db8::1:40000<->2001:db8::7:443,50000,20000,\n";
  EXPECT_NE(out.find(ended), std::string::npos) << out;
  const std::string live = connectionText(pair, true).toStdString();
  EXPECT_NE(out.find(live + ",0,3000,\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(live), out.rfind(live)) << out;
  EXPECT_EQ(out.find("ended-already"), std::string::npos) << out;
}

// The program's last read takes the datagram flows from a file the service wrote after the run
// began (the service writes one a second); without one it answers all the same, with the last.
TEST(NettopTool, TheLastReadWaitsForTheServicesNextFile) {
  test::ensureQtApp();  // the tool's path comes from the application's folder
  FlowsFile file;
  const pid_t self = ::getpid();
  const std::string own = proc::processName(self);
  const auto flowWith = [&](uint64_t out) {
    return std::vector<flows::UserFlow>{{self, "udp4", "10.0.0.1", 5001, "198.51.100.7", 53, 0, out, own}};
  };
  const auto lastRead = [&](std::optional<uint64_t> written) {
    file.write(flowWith(1));
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OQ_NETTOP_LAST_READ", "1");
    tool.setProcessEnvironment(environment);
    tool.start(NettopSource::defaultProgram(), NettopSource::arguments());
    EXPECT_TRUE(tool.waitForStarted(10000));
    // The service's files from now on, until the run ends.
    while (!tool.waitForFinished(100) && tool.state() != QProcess::NotRunning) {
      if (written) file.write(flowWith(*written));
    }
    EXPECT_EQ(tool.exitCode(), 0);
    return tool.readAllStandardOutput().toStdString();
  };
  EXPECT_NE(lastRead(777).find("udp4 10.0.0.1:5001<->198.51.100.7:53,0,777,"), std::string::npos);
  EXPECT_NE(lastRead(std::nullopt).find("udp4 10.0.0.1:5001<->198.51.100.7:53,0,1,"), std::string::npos)
      << "a service that writes no more";
}

}  // namespace
}  // namespace oq
