// The link server over a real socket: what one peer can make it hold is bounded.
#include "link/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "link/client.h"
#include "log/log.h"

namespace oq::link {
namespace {

// "ping" is answered "pong"; "flood" is answered with 64 frames of 512 KiB.
class Handler : public LinkHandler {
 public:
  bool handle(const std::shared_ptr<LinkConnection>& connection, const std::string& frame, std::string&) override {
    // Any frame starting with "ping" is answered, which lets a padded ping test the largest frame
    // size.
    if (frame.rfind("ping", 0) == 0) return connection->send("pong");
    if (frame != "flood") return false;
    // Counts the sends the connection refused. For a peer that never reads, these show the server
    // holding back output.
    for (int i = 0; i < 64; ++i) refusedSends += connection->send(std::string(512 * 1024, 'f')) ? 0 : 1;
    return true;
  }
  void connectionEnded(const std::shared_ptr<LinkConnection>&) override { ++ended; }

  std::atomic<int> refusedSends{0};
  std::atomic<int> ended{0};
};

using test::eventually;

// Starts a server on a per-process socket path, which can be restarted with other limits, and
// provides helpers to connect and to probe whether a connection is still served.
struct Server : ::testing::Test {
  void start(LinkLimits limits = {}) {
    folder = std::filesystem::temp_directory_path() / ("oq-link-server-" + std::to_string(::getpid()));
    // Clears anything left at this path by an earlier run with the same pid.
    std::filesystem::remove_all(folder);
    // hostOnly with this test's own executable lets the test itself connect as the host.
    server = std::make_unique<LinkServer>(folder / "link.sock", handler,
                                          LinkServer::hostOnly(std::filesystem::read_symlink("/proc/self/exe")),
                                          limits);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }
  void TearDown() override {
    if (server) server->stop();
    std::filesystem::remove_all(folder);
  }
  std::unique_ptr<FramedClient> connect() {
    std::string error;
    auto client = FramedClient::connect(folder / "link.sock", &error, ::getuid());
    EXPECT_TRUE(client) << error;
    return client;
  }
  // Whether the server answers a ping on this connection (false once it has closed it).
  static bool answers(FramedClient& client, const std::string& ping = "ping") {
    if (!client.send(ping)) return false;
    bool ponged = false;
    // Polls 10 ms at a time until a pong arrives or the server has closed the connection.
    eventually([&] {
      pollfd readable{client.fd(), POLLIN, 0};
      if (::poll(&readable, 1, 10) > 0) {
        client.readAvailable([&](const std::string& frame) { return ponged = frame == "pong"; });
      }
      return ponged || !client.connected();
    });
    return ponged;
  }

  Handler handler;
  std::filesystem::path folder;
  std::unique_ptr<LinkServer> server;
};

TEST_F(Server, ConnectionsAreCappedPerUserAndInAllAndTheRefusalSaysSo) {
  struct Case {
    LinkLimits limits;
    size_t open;
    const char* refusal;
  };
  // In the first case the per-user cap of 2 is hit first. In the second, the server-wide cap of 3
  // is hit before the per-user cap of 10.
  const Case cases[] = {
      {{kMaxFrame, 1 << 20, 2, 10}, 2, "the user has 2 open, the most one user may have"},
      {{kMaxFrame, 1 << 20, 10, 3}, 3, "3 connections are open, the most this server takes"},
  };
  for (const auto& [limits, open, refusal] : cases) {
    start(limits);
    LogCapture log;
    std::vector<std::unique_ptr<FramedClient>> clients;
    for (size_t i = 0; i < open; ++i) {
      clients.push_back(connect());
      EXPECT_TRUE(answers(*clients.back())) << refusal;
    }
    auto refused = connect();
    EXPECT_FALSE(answers(*refused)) << refusal;
    EXPECT_TRUE(log.contains(refusal)) << refusal;
    // A connection that ends frees its place.
    clients.front()->close();
    // Waits until the server has seen the close before connecting again, so the freed place is
    // really free.
    ASSERT_TRUE(eventually([&] { return handler.ended == 1; }));
    EXPECT_TRUE(answers(*connect())) << refusal;
    // The next case calls start() again with new limits, so this server is stopped first and the
    // end count reset.
    server->stop();
    handler.ended = 0;
  }
}

TEST_F(Server, APeerThatDoesNotReadIsClosedOnceItFallsTooFarBehind) {
  start();
  LogCapture log;
  auto idle = connect();
  // "flood" queues 64 frames of 512 KiB, 32 MiB in all, to a peer that never reads.
  ASSERT_TRUE(idle->send("flood"));
  ASSERT_TRUE(eventually([&] { return handler.ended == 1; })) << "the idle peer is still served";
  EXPECT_GT(handler.refusedSends, 0);
  EXPECT_TRUE(log.contains("bytes behind"));
  // Others are served as before.
  EXPECT_TRUE(answers(*connect()));
}

TEST_F(Server, AFrameOfExactlyTheLargestSizeIsServed) {
  start();
  auto client = connect();
  // Four bytes of "ping" plus kMaxFrame - 4 spaces make a frame of exactly kMaxFrame bytes.
  EXPECT_TRUE(answers(*client, "ping" + std::string(kMaxFrame - 4, ' ')));
}

}  // namespace
}  // namespace oq::link
