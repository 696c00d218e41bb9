// End to end on the kernel's counters: in a network namespace of its own, a client moves known
// bytes to a server on a test address; the nettop tool, the sampler, the live feed and the window
// state must show exactly those bytes in the client's row, in the history's minute bucket and, after
// the save, in the history file. Root only (it makes the namespace); skipped elsewhere.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QProcess>
#include <QSignalSpy>

#include "ip_tool.h"
#include "live/live_feed.h"
#include "live/nettop_source.h"
#include "window_fixture.h"

namespace oq::test {
namespace {

constexpr const char* kServer = "198.51.100.2";
constexpr int64_t kBytesOut = 123457;
constexpr int64_t kBytesIn = 6543;
constexpr const char* kClient = "oq_live_client";

int listenOn(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &at.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

uint16_t portOf(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  return ntohs(at.sin_port);
}

int acceptOne(int listener) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, 10000) != 1) return -1;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

bool moveBytes(int fd, int64_t in, int64_t out) {
  std::vector<char> buffer(64 * 1024, 's');
  for (int64_t done = 0; done < in;) {
    const ssize_t n = ::recv(fd, buffer.data(), std::min<size_t>(buffer.size(), in - done), 0);
    if (n <= 0) return false;
    done += n;
  }
  for (int64_t done = 0; done < out;) {
    const ssize_t n = ::send(fd, buffer.data(), std::min<size_t>(buffer.size(), out - done), MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

class WindowKernelTest : public WindowFixture {};

TEST_F(WindowKernelTest, AClientsBytesReachTheRowsTheMinuteBucketAndTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace of its own";
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(errno);
  std::string error;
  ASSERT_TRUE(ip({"link", "set", "lo", "up"}, &error)) << error;
  ASSERT_TRUE(ip({"address", "add", QString(kServer) + "/32", "dev", "lo"}, &error)) << error;

  // The real sampler, its timer out of the way: the test takes every snapshot.
  NettopSource* nettop = nullptr;
  platform->makeSource = [&nettop]() -> std::unique_ptr<FlowSource> {
    auto source = std::make_unique<NettopSource>(NettopSource::Options{NettopSource::defaultProgram(), 3600 * 1000, 5000});
    nettop = source.get();
    return source;
  };
  MainWindowState& window = make();
  window.start();
  ASSERT_NE(nettop, nullptr) << window.error().value_or("");
  QSignalSpy finished(nettop, &NettopSource::runFinished);
  ASSERT_TRUE(finished.wait(10000)) << "the first snapshot did not come";

  const int listener = listenOn(kServer);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  // The test's own trickle keeps samples coming after the client's, one byte each.
  const int trickleOut = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(portOf(listener));
  ::inet_pton(AF_INET, kServer, &server.sin_addr);
  ASSERT_EQ(::connect(trickleOut, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  const int trickleIn = acceptOne(listener);
  ASSERT_GE(trickleIn, 0);

  QProcess client;
  client.start(QString(OQ_BUILD_DIR) + "/tests/" + kClient,
               {kServer, QString::number(portOf(listener)), QString::number(kBytesOut), QString::number(kBytesIn)});
  ASSERT_TRUE(client.waitForStarted(5000));
  const int connection = acceptOne(listener);
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(moveBytes(connection, kBytesOut, kBytesIn));
  ASSERT_TRUE(processEventsUntil([&] { return client.canReadLine(); }, std::chrono::seconds(10)));

  // The client's sample, then four more while its bytes are still in the live window: the history
  // takes them once, from their own sample.
  for (int i = 0; i < LiveFeed::kWindowTicks; ++i) {
    if (i > 0) {
      ASSERT_EQ(::send(trickleOut, "t", 1, MSG_NOSIGNAL), 1);
    }
    finished.clear();
    nettop->sampleNow();
    ASSERT_TRUE(finished.wait(10000));
    drainEvents();
  }
  client.closeWriteChannel();
  if (!client.waitForFinished(5000)) client.kill();
  for (int fd : {connection, trickleIn, trickleOut, listener}) ::close(fd);

  const AppTraffic* live = nullptr;
  for (const AppTraffic& row : window.live()) live = row.app.key == kClient ? &row : live;
  ASSERT_NE(live, nullptr) << "the client is not in the live sample";
  EXPECT_EQ(live->bytesOut, kBytesOut);
  EXPECT_EQ(live->bytesIn, kBytesIn);
  const AppTraffic* shown = nullptr;
  for (const AppTraffic& row : window.rows()) shown = row.app.key == kClient ? &row : shown;
  ASSERT_NE(shown, nullptr) << "the client is not in the rows on screen";
  EXPECT_EQ(shown->bytesOut, kBytesOut);
  EXPECT_EQ(shown->bytesIn, kBytesIn);

  const TrafficDestination expected{"JP", "US", "Quillan Test Carrier"};
  std::vector<HistoryRow> minute;
  for (const HistoryRow& row : window.history().rows(Period::minutes2, now)) {
    if (row.appId == kClient) minute.push_back(row);
  }
  EXPECT_EQ(minute, (std::vector<HistoryRow>{{kStart, 60'000, kClient, kClient, expected, kBytesOut, kBytesIn}}));

  ASSERT_TRUE(saveTick);
  saveTick();
  std::vector<HistoryRecord> saved;
  for (const HistoryRecord& record : onDisk().minutes) {
    if (record.appId == kClient) saved.push_back(record);
  }
  EXPECT_EQ(saved, (std::vector<HistoryRecord>{{kStart, kClient, expected, kBytesOut, kBytesIn}}));
}

}  // namespace
}  // namespace oq::test
