// The link end to end over a real socket: a test client stands for the host.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "fake_platform.h"
#include "filter/feed_hub.h"
#include "link/client.h"
#include "link/messages.h"

namespace oq::filter {
namespace {

using testing::FakePlatform;

// Reads from the client until `done` holds or two seconds pass.
bool pump(link::LinkClient& client, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until || !client.connected()) return done();
    pollfd readable{client.fd(), POLLIN, 0};
    if (::poll(&readable, 1, 50) > 0) client.readAvailable();
  }
  return true;
}

// A plain socket without LinkClient, so tests can send raw or malformed bytes.
int rawConnect(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Whether the server closes the connection within two seconds.
bool closedByServer(int fd) {
  pollfd readable{fd, POLLIN, 0};
  char byte;
  // A zero-byte recv after readability is the peer's orderly close. Incoming data or a timeout
  // both count as not closed.
  return ::poll(&readable, 1, 2000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

struct Link : ::testing::Test {
  void SetUp() override {
    // The pid and test name keep concurrent runs from sharing a socket. The manifest gives the hub
    // its socket path under NEMachServiceName.
    folder = std::filesystem::temp_directory_path() /
             ("oq-link-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    manifest = folder / "manifest.json";
    std::ofstream(manifest) << nlohmann::json{{"NetworkExtension", {{"NEMachServiceName", socket().string()}}}};
    // The processes are the test's user's, who asks as the host: whoever runs the test, that user's
    // rules judge them (root's are the dictionary's own keys).
    platform.defaultUser = ::getuid();
    platform.configuration =
        nlohmann::json{{"askNew", true}, {"userRules", {{std::to_string(::getuid()), {{"askNew", true}}}}}};
    provider->startFilter();
  }
  void TearDown() override {
    // Stopped before the folder that holds its socket is removed.
    hub.stop();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path socket() const { return folder / "run" / "link.sock"; }
  std::unique_ptr<link::LinkClient> connect() {
    std::string error;
    auto client = link::LinkClient::connect(socket(), &error, ::getuid());
    EXPECT_TRUE(client) << error;
    return client;
  }

  std::filesystem::path folder;
  std::filesystem::path manifest;
  FakePlatform platform;
  Questions questions;
  // The provider is not given the hub. The two share only `questions`, through which the
  // provider's paused flows reach the host and the host's answer comes back.
  std::shared_ptr<FilterDataProvider> provider = std::make_shared<FilterDataProvider>(platform, questions);
  // Atomic because the hub calls the approval from its own thread while tests flip it. It is
  // declared before `hub`, so the lambda never sees it unbuilt.
  std::atomic<bool> approving{true};
  FeedHub hub{questions, [this](uid_t) { return approving.load(); }};
};

TEST_F(Link, TheHostIsAskedAndItsAnswerResumesTheWaitingFlows) {
  // The second argument names the host's executable. This test binary is passed, so its own
  // connections are accepted, unlike the /usr/bin/true of the refusal test.
  ASSERT_TRUE(hub.start(manifest, std::filesystem::read_symlink("/proc/self/exe")));
  auto host = connect();
  std::optional<bool> listening;
  std::vector<std::string> asked;
  host->onAsk = [&](const std::string& payload) { asked.push_back(payload); };
  ASSERT_TRUE(host->listenForQuestions([&](bool value) { listening = value; }));
  ASSERT_TRUE(pump(*host, [&] { return listening.has_value(); }));
  EXPECT_TRUE(*listening);
  std::optional<bool> subscribed;
  host->subscribe([&](bool value) { subscribed = value; });
  ASSERT_TRUE(pump(*host, [&] { return subscribed.has_value(); }));
  EXPECT_FALSE(*subscribed);  // this hub has no feed platform

  // Two flows of one process, the first with pid 77. Both are held, yet only one question is
  // asked, for the first.
  const Flow first = platform.flow(platform.process("Atlas Viewer", 77), "198.51.100.9");
  const Flow second = platform.flow("Atlas Viewer");
  EXPECT_EQ(platform.submit(*provider, first), Verdict::pause);
  EXPECT_EQ(platform.submit(*provider, second), Verdict::pause);
  ASSERT_TRUE(pump(*host, [&] { return !asked.empty(); }));
  EXPECT_EQ(asked, std::vector<std::string>{
                       R"({"row":"Atlas Viewer","process":"Atlas Viewer","pid":77,"remoteIp":"198.51.100.9","port":443})"});

  // One answer for the row drops both held flows.
  ASSERT_TRUE(host->answer("Atlas Viewer", false));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The verdicts are enforced off this thread, so the test waits up to two seconds for the second
  // one.
  while (platform.enforced(second.id).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(platform.enforced(first.id), std::vector{Verdict::drop});
  EXPECT_EQ(platform.enforced(second.id), std::vector{Verdict::drop});
}

TEST_F(Link, TheHostLeavingLetsHeldFlowsThrough) {
  ASSERT_TRUE(hub.start(manifest, std::filesystem::read_symlink("/proc/self/exe")));
  auto host = connect();
  bool listening = false;
  host->listenForQuestions([&](bool value) { listening = value; });
  ASSERT_TRUE(pump(*host, [&] { return listening; }));
  const Flow flow = platform.flow("Held");
  EXPECT_EQ(platform.submit(*provider, flow), Verdict::pause);
  // Dropping the client closes its connection. With nobody left listening, the held flow is let
  // through.
  host.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (platform.enforced(flow.id).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(platform.enforced(flow.id), std::vector{Verdict::allow});
}

TEST_F(Link, AUserWhoHasNotApprovedTheFilterNeitherListensNorAnswers) {
  LogCapture log;
  ASSERT_TRUE(hub.start(manifest, std::filesystem::read_symlink("/proc/self/exe")));
  // Set after start but before connecting, so this connection's requests are judged unapproved.
  approving = false;
  auto stranger = connect();
  std::optional<bool> listening;
  std::vector<std::string> asked;
  stranger->onAsk = [&](const std::string& payload) { asked.push_back(payload); };
  stranger->listenForQuestions([&](bool value) { listening = value; });
  ASSERT_TRUE(pump(*stranger, [&] { return listening.has_value(); }));
  EXPECT_FALSE(*listening);
  EXPECT_TRUE(log.contains("may not answer questions: its user has not approved the filter"));

  // Nobody listens, so the flow goes through; the stranger's answer is not taken either.
  EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas Viewer")), Verdict::allow);
  ASSERT_TRUE(stranger->answer("Atlas Viewer", false));
  // The refusal is only logged, so the test reads until the log shows it rather than checking at
  // once.
  ASSERT_TRUE(pump(*stranger, [&] { return log.contains("may not answer:"); }));
  EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas Viewer")), Verdict::allow);
  EXPECT_TRUE(asked.empty());

  approving = true;
  auto host = connect();
  listening.reset();
  host->listenForQuestions([&](bool value) { listening = value; });
  ASSERT_TRUE(pump(*host, [&] { return listening.has_value(); }));
  EXPECT_TRUE(*listening);
}

TEST_F(Link, ALaterSubscriptionOfTheSameUserClosesTheEarlierConnection) {
  testing::FakeCounts counts;
  // Given counts, this hub accepts subscriptions, which the fixture's hub without counts refuses.
  FeedHub feeding(questions, [](uid_t) { return true; }, &counts);
  ASSERT_TRUE(feeding.start(manifest, std::filesystem::read_symlink("/proc/self/exe")));
  auto first = connect();
  auto second = connect();
  bool firstEnded = false;
  first->onEnded = [&] { firstEnded = true; };
  for (auto* client : {first.get(), second.get()}) {
    std::optional<bool> subscribed;
    client->subscribe([&](bool value) { subscribed = value; });
    ASSERT_TRUE(pump(*client, [&] { return subscribed.has_value(); }));
    EXPECT_TRUE(*subscribed);
  }
  // The server ends the first connection once the second of the same user subscribes, while the
  // second stays connected.
  EXPECT_TRUE(pump(*first, [&] { return firstEnded; }));
  EXPECT_TRUE(second->connected());
  feeding.stop();
}

TEST_F(Link, APeerThatIsNotTheHostIsRefused) {
  LogCapture log;
  ASSERT_TRUE(hub.start(manifest, "/usr/bin/true"));
  int fd = rawConnect(socket());
  EXPECT_TRUE(closedByServer(fd));
  ::close(fd);
  EXPECT_TRUE(log.contains("refused a connection"));
}

TEST_F(Link, FramesSplitAcrossWritesAreServedAndBadOnesCloseTheConnection) {
  ASSERT_TRUE(hub.start(manifest, std::filesystem::read_symlink("/proc/self/exe")));
  // One byte at a time.
  int fd = rawConnect(socket());
  // Sent a byte at a time, so the server must join a frame across many reads. The reply's first
  // four bytes are its frame header and the rest is the JSON.
  const std::string frame = link::encodeFrame(link::listenForQuestionsCall(5));
  for (char byte : frame) {
    ASSERT_EQ(::send(fd, &byte, 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  pollfd readable{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 2000), 1);
  char reply[64];
  ssize_t n = ::recv(fd, reply, sizeof reply, 0);
  ASSERT_GT(n, 4);
  EXPECT_EQ(std::string(reply + 4, static_cast<size_t>(n) - 4), R"({"reply":5,"value":true})");
  ::close(fd);

  // Three frames that each end the connection: a header announcing an oversized body, an unknown
  // call, and a body that is not JSON.
  const std::string oversized{char(0x7f), char(0xff), char(0xff), char(0xff)};
  for (const std::string& bad : {oversized, link::encodeFrame(R"({"call":"terminate:"})"), link::encodeFrame("nope")}) {
    int other = rawConnect(socket());
    ASSERT_EQ(::send(other, bad.data(), bad.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.size()));
    EXPECT_TRUE(closedByServer(other));
    ::close(other);
  }
}

TEST_F(Link, NoServiceNameMeansNoListener) {
  LogCapture log;
  // A number where the service name should be a string: start refuses and logs why.
  std::ofstream(manifest) << R"({"NetworkExtension":{"NEMachServiceName":42}})";
  EXPECT_FALSE(hub.start(manifest, "/usr/bin/true"));
  EXPECT_TRUE(log.contains("no NEMachServiceName in the filter's Info.plist; not listening"));
}

}  // namespace
}  // namespace oq::filter
