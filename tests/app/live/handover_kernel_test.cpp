// End to end on real kernel counters: in a network namespace of its own, a client sends known
// bytes to a server on a test address while its connection changes hands (a fork whose parent
// ends, an exec, a descriptor passed over a Unix socket) or drops out of the tool's snapshots for
// 40 of them. The samples of the nettop source must count every byte sent exactly once, under the
// process that held the connection when it moved. Root only (it makes the namespace); skipped
// elsewhere. Nothing outside the namespace is touched.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "live/nettop_source.h"
#include "qt_test_app.h"
#include "handover_driver.h"
#include "test_network.h"

namespace oq {
namespace {

using test::DrainingServer;
using test::HandoverClient;
using test::kServerAddress;

struct HandoverKernelTest : ::testing::Test {
  void SetUp() override {
    std::string error;
    if (const auto why = test::enterTestNetwork(&error)) GTEST_SKIP() << *why;
    ASSERT_EQ(error, "");
    test::ensureQtApp();
    ASSERT_TRUE(dir.isValid());
  }

  // The real tool, behind a script that leaves out the rows of connections to `port` while a file
  // "hide" is in its folder, as a tool printing partial snapshots would.
  QString toolHiding(uint16_t port) {
    const QString script = dir.filePath("nettop");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\n"
                              "if [ -f \"$(dirname \"$0\")/hide\" ]; then\n"
                              "  \"%1\" \"$@\" | grep -v -F -e '<->%2:%3,'\n"
                              "  exit 0\n"
                              "fi\n"
                              "exec \"%1\" \"$@\"\n")
                   .arg(NettopSource::defaultProgram(), kServerAddress)
                   .arg(port)
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
  }

  // Waits for the server to have every byte sent so far, then runs one snapshot.
  void sampleWhenArrived(NettopSource& source, const DrainingServer& server, size_t sent) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.received() < sent && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server.received(), sent);
    QSignalSpy finished(&source, &NettopSource::runFinished);
    source.sampleNow();
    ASSERT_TRUE(finished.wait(10000));
  }

  QTemporaryDir dir;
};

TEST_F(HandoverKernelTest, EveryByteSentIsCountedOnceUnderWhoeverHeldTheConnection) {
  constexpr size_t kBefore = 1'500'000;
  constexpr size_t kWhileHidden = 700'000;
  constexpr size_t kAfter = 2'500'000;
  struct Case {
    const char* mode;
    bool hideFor40;  // the connection is missing from 40 snapshots instead of changing hands
  };
  const Case cases[] = {{"fork", false}, {"exec", false}, {"pass", false}, {"none", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DrainingServer server;
    NettopSource source(NettopSource::Options{toolHiding(server.port()), 3600 * 1000, 5000});
    // Bytes out per "name.pid" of every process but this one (which holds the server's end).
    std::map<std::string, int64_t> counted;
    QObject::connect(&source, &FlowSource::flows, [&](const Sample& sample) {
      for (const LiveFlow& flow : sample) {
        if (flow.pid != ::getpid() && flow.bytesOut > 0) {
          counted[flow.process + "." + std::to_string(flow.pid)] += flow.bytesOut;
        }
      }
    });
    QSignalSpy started(&source, &FlowSource::started);
    source.start();
    ASSERT_TRUE(started.wait(10000));

    HandoverClient client(server.port(), c.mode);
    const pid_t first = client.ready();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(client.send(kBefore));
    ASSERT_NO_FATAL_FAILURE(sampleWhenArrived(source, server, kBefore));

    std::map<std::string, int64_t> expected;
    if (c.hideFor40) {
      QFile hide(dir.filePath("hide"));
      ASSERT_TRUE(hide.open(QIODevice::WriteOnly));
      hide.close();
      for (int i = 0; i < 40; ++i) {
        if (i == 20) {
          ASSERT_TRUE(client.send(kWhileHidden));
        }
        ASSERT_NO_FATAL_FAILURE(sampleWhenArrived(source, server, kBefore + kWhileHidden * (i >= 20)));
      }
      ASSERT_TRUE(QFile::remove(dir.filePath("hide")));
      ASSERT_TRUE(client.send(kAfter));
      ASSERT_NO_FATAL_FAILURE(sampleWhenArrived(source, server, kBefore + kWhileHidden + kAfter));
      expected["oq_handover_client." + std::to_string(first)] = kBefore + kWhileHidden + kAfter;
    } else {
      const pid_t second = client.handOver();
      ASSERT_GT(second, 0);
      ASSERT_TRUE(client.send(kAfter));
      ASSERT_NO_FATAL_FAILURE(sampleWhenArrived(source, server, kBefore + kAfter));
      const std::string before = "oq_handover_client." + std::to_string(first);
      const std::string after =
          std::string(c.mode == std::string("fork") ? "oq_handover_client." : "oq_handover_next.") +
          std::to_string(second);
      ASSERT_NE(before, after);
      expected = {{before, kBefore}, {after, kAfter}};
    }
    EXPECT_EQ(counted, expected);
    source.stop();
  }
}

}  // namespace
}  // namespace oq
