// End to end on real kernel counters: in a network namespace of its own, a client process moves
// known bytes to a server on a test address; the nettop tool, the sampler and the live feed must
// show exactly those bytes in the client's row. Over UDP the counts come from the system service,
// run in the namespace too. Root only (it makes the namespace); skipped elsewhere. Nothing
// outside the namespace is touched.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "fixture_database.h"
#include "flows/user_flows.h"
#include "live/live_feed.h"
#include "live/nettop_source.h"
#include "qt_test_app.h"
#include "test_network.h"

namespace oq {
namespace {

using test::kServerAddress;
constexpr size_t kBytesOut = 123456;
constexpr size_t kBytesIn = 6543;

// A listening socket on the test address; accepts one client and moves the bytes.
class Server {
 public:
  Server() : listener_(test::listenOnTestAddress(port_)) {}
  ~Server() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

  // Accepts the client, reads `in` bytes and answers with `out` bytes, each step bounded.
  bool serve(size_t in, size_t out) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    const timeval limit{10, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::vector<char> buffer(64 * 1024, 's');
    for (size_t received = 0; received < in;) {
      const ssize_t n = ::recv(connection_, buffer.data(), std::min(buffer.size(), in - received), 0);
      if (n <= 0) return false;
      received += static_cast<size_t>(n);
    }
    for (size_t sent = 0; sent < out;) {
      const ssize_t n = ::send(connection_, buffer.data(), std::min(buffer.size(), out - sent), MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  uint16_t port_ = 0;  // before the listener, which sets it
  int listener_ = -1;
  int connection_ = -1;
};

// The test network lies in Japan and belongs to an operator headquartered in the United States.
const char* const kOperators = R"({"version": 1, "date": "2026-06-17", "operators": [
    {"id": 7, "name": "Quillan Test Carrier", "asns": [64511], "hqCountry": "US"}]})";
const TrafficDestination kExpected{"JP", "US", "Quillan Test Carrier"};

// In a network namespace of its own, with the test address on the loopback interface, and the IP
// database in a folder of its own.
struct LiveFeedKernelTest : ::testing::Test {
  void SetUp() override {
    std::string error;
    if (const auto why = test::enterTestNetwork(&error)) GTEST_SKIP() << *why;
    ASSERT_EQ(error, "");
    test::ensureQtApp();
    ASSERT_TRUE(dir.isValid());
    database = dir.filePath("ipinfo_lite.mmdb").toStdString();
    test::writeFixtureDatabase(database, nlohmann::ordered_json::parse(R"([
      {"network": "198.51.100.0/24", "data": {"country_code": "JP", "asn": "AS64511", "as_name": "TEST-NET-2"}}
    ])"));
  }
  // Starts the feed on the nettop tool and waits for its first (priming) snapshot. The timer stays
  // out of the way: sample() triggers every later snapshot.
  void startFeed() {
    auto nettop =
        std::make_unique<NettopSource>(NettopSource::Options{NettopSource::defaultProgram(), 3600 * 1000, 5000});
    source = nettop.get();
    QSignalSpy started(source, &FlowSource::started);
    feed = LiveFeed::start(database, kOperators, std::move(nettop));
    QObject::connect(feed.get(), &LiveFeed::traffic,
                     [this](const std::vector<AppTraffic>& rows) { lists.push_back(rows); });
    ASSERT_TRUE(started.wait(10000)) << "the first snapshot did not come";
  }
  void sample() {
    QSignalSpy finished(source, &NettopSource::runFinished);
    source->sampleNow();
    ASSERT_TRUE(finished.wait(10000));
  }

  QTemporaryDir dir;
  std::string database;
  std::vector<std::vector<AppTraffic>> lists;
  std::unique_ptr<LiveFeed> feed;
  NettopSource* source = nullptr;
};

TEST_F(LiveFeedKernelTest, ClientTransferReachesItsRowThroughNettopAndTheFeed) {
  const TrafficDestination& expected = kExpected;

  ASSERT_NO_FATAL_FAILURE(startFeed());

  Server server;
  QProcess client;
  client.start(QString(OQ_BUILD_DIR) + "/tests/oq_live_client",
               {kServerAddress, QString::number(server.port()), QString::number(kBytesOut), QString::number(kBytesIn)});
  ASSERT_TRUE(client.waitForStarted(5000));
  const int clientPid = static_cast<int>(client.processId());
  ASSERT_TRUE(server.serve(kBytesOut, kBytesIn));
  ASSERT_TRUE(test::processEventsUntil([&] { return client.canReadLine(); }, std::chrono::seconds(10)))
      << client.readAllStandardError().toStdString();
  EXPECT_EQ(client.readLine().trimmed(), "done");

  ASSERT_NO_FATAL_FAILURE(sample());
  client.closeWriteChannel();
  const bool ended = client.waitForFinished(5000);
  if (!ended) client.kill();
  EXPECT_TRUE(ended);

  ASSERT_EQ(lists.size(), 1u) << "one sample after the priming one";
  const AppTraffic* row = nullptr;
  for (const AppTraffic& traffic : lists.back()) {
    if (traffic.app.key == "oq_live_client") row = &traffic;
  }
  ASSERT_NE(row, nullptr) << "no row for the client among " << lists.back().size() << " rows";
  EXPECT_EQ(row->destinations, (DestinationTotals{{expected, {kBytesOut, kBytesIn}}}));
  EXPECT_EQ(row->bytesOut, static_cast<int64_t>(kBytesOut));
  EXPECT_EQ(row->bytesIn, static_cast<int64_t>(kBytesIn));
  EXPECT_DOUBLE_EQ(row->rate, static_cast<double>(kBytesOut + kBytesIn) / 5.0);
  EXPECT_EQ(row->sentBars, (std::vector<int64_t>{0, 0, 0, 0, 0, kBytesOut}));
  EXPECT_EQ(row->receivedBars, (std::vector<int64_t>{0, 0, 0, 0, 0, kBytesIn}));
  EXPECT_EQ(row->externalBars[5], static_cast<int64_t>(kBytesOut + kBytesIn));
  EXPECT_EQ(row->abroad[5], (CountryBytes{{"US", kBytesOut + kBytesIn}}));
  EXPECT_EQ(row->lastSentTo, (DestinationBytes{{expected, kBytesOut}}));
  EXPECT_EQ(row->app.pids, (PidSet{clientPid}));
  EXPECT_EQ(feed->clock(), 1000);

  const Destination& resolved = feed->resolve(kServerAddress);
  EXPECT_EQ(resolved.attribution, Attribution::network);
  EXPECT_EQ(resolved.confidence, Confidence::medium);
  EXPECT_EQ(resolved.asn, 64511);
  feed->stop();
}

TEST_F(LiveFeedKernelTest, DatagramFlowReachesItsRowThroughTheSystemServiceNettopAndTheFeed) {
  // The service counts this namespace's datagram flows into the test's folder.
  const std::filesystem::path folder = dir.path().toStdString();
  const std::filesystem::path flowsFolder = folder / "flows";
  QProcess service;
  service.setProcessChannelMode(QProcess::ForwardedChannels);
  service.start(OQ_BUILD_DIR "/libexec/ostrelquillan/ostrelquillan-system",
                {"--configuration", QString::fromStdString((folder / "system.json").string()), "--socket",
                 QString::fromStdString((folder / "system.sock").string()), "--host", "/bin/true", "--filter",
                 "/bin/true", "--flows", QString::fromStdString(flowsFolder.string())});
  ASSERT_TRUE(service.waitForStarted(5000));
  ASSERT_TRUE(test::processEventsUntil([&] { return std::filesystem::exists(flowsFolder); }, std::chrono::seconds(10)))
      << "the service did not start counting";
  qputenv("OQ_FLOWS_FOLDER", QByteArray::fromStdString(flowsFolder.string()));

  ASSERT_NO_FATAL_FAILURE(startFeed());

  // This process sends 12 datagrams of 700 bytes and takes back 250 of each.
  constexpr int kDatagrams = 12;
  constexpr int64_t kSent = kDatagrams * 700;
  constexpr int64_t kReceived = kDatagrams * 250;
  test::DatagramEcho echo(250);
  const int client = echo.connectedClient();
  ASSERT_GE(client, 0);
  const std::vector<char> datagram(700, 'u');
  char answer[1024];
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_EQ(::send(client, datagram.data(), datagram.size(), 0), 700);
    ASSERT_TRUE(echo.echo());
    ASSERT_EQ(::recv(client, answer, sizeof answer, 0), 250);
  }
  // The service publishes once a second: the sample is taken once it has all of it.
  const auto counted = [&] {
    const auto text = flows::readUserFlowsFile(flows::userFlowsFile(flowsFolder, 0), 0, std::chrono::system_clock::now());
    for (const flows::UserFlow& flow : text ? flows::parseUserFlows(*text) : std::vector<flows::UserFlow>{}) {
      if (flow.pid == ::getpid() && flow.bytesOut == uint64_t(kSent) && flow.bytesIn == uint64_t(kReceived)) return true;
    }
    return false;
  };
  ASSERT_TRUE(test::processEventsUntil(counted, std::chrono::seconds(10))) << "the service did not count the flow";
  ASSERT_NO_FATAL_FAILURE(sample());
  ::close(client);

  ASSERT_EQ(lists.size(), 1u) << "one sample after the priming one";
  const AppTraffic* row = nullptr;
  for (const AppTraffic& traffic : lists.back()) {
    if (traffic.app.pids.contains(::getpid())) row = &traffic;
  }
  ASSERT_NE(row, nullptr) << "no row for this process among " << lists.back().size() << " rows";
  EXPECT_EQ(row->destinations, (DestinationTotals{{kExpected, {kSent, kReceived}}}));
  feed->stop();

  ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
  EXPECT_TRUE(service.waitForFinished(10000));
  EXPECT_EQ(service.exitCode(), 0);
}

}  // namespace
}  // namespace oq
