// What one local user tries against the filter everyone shares, through the system service: the
// service and the daemon it runs in the test's network namespace, this test program as the host
// they trust, and each user's host a child of it that runs as that user.
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "link/frame.h"
#include "service_network.h"

namespace oq::filter::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr uint32_t kVictim = 4242;
constexpr uint32_t kAttacker = 4243;

class SharedService : public host::test::ServiceNetwork {
 protected:
  void SetUp() override {
    Network::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The victim blocks oqblocked; both users are approved.
    fs::create_directories(configurationFile().parent_path());
    std::ofstream(configurationFile()) << Json{
        {"enabled", true},
        {"vendorConfiguration",
         {{"userRules", {{std::to_string(kVictim), victimsRules()}}}}},
        {"approvedUsers", {kVictim, kAttacker}}};
    startService(fs::read_symlink("/proc/self/exe"), systemSocket(), folder_ / "manifest.json");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return systemLog().find("filter started, ") != std::string::npos; }, 10000))
        << systemLog();
  }

  static Json victimsRules() {
    return {{"blockedRows", {"oqblocked"}}, {"allowedRows", Json::array()}, {"askNew", false}};
  }
  fs::path systemSocket() const { return folder_ / "run" / "system.sock"; }

  // A host of `user`'s (this program, in a child running as that user) connects to `socket`
  // `connections` times, sends `frames` on each connection and reads what comes back until the
  // server ends the connection or has answered every frame. With `knocks`, it then keeps those
  // connections open and connects that many times more, closing each at once. Gives the payloads
  // of the answers.
  std::vector<std::string> talkAs(uint32_t user, const fs::path& socket, const std::vector<std::string>& frames,
                                  int connections = 1, int knocks = 0) {
    std::string bytes;
    for (const auto& frame : frames) bytes += link::encodeFrame(frame);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    const fs::path output = folder_ / ("talk-" + std::to_string(user));
    const int kept = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) {
        ::_exit(1);
      }
      static char buffer[1 << 16];
      for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        // The server may close the connection before it took every frame.
        [[maybe_unused]] ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Whole frames are counted by their headers as the bytes come.
        unsigned char header[4];
        size_t headerBytes = 0;
        size_t body = 0;
        size_t answered = 0;
        while (answered < frames.size()) {
          pollfd readable{fd, POLLIN, 0};
          const ssize_t n = ::poll(&readable, 1, 5000) == 1 ? ::read(fd, buffer, sizeof buffer) : 0;
          if (n <= 0 || ::write(kept, buffer, static_cast<size_t>(n)) != n) break;
          for (ssize_t at = 0; at < n; ++at) {
            if (body > 0) {
              answered += --body == 0;
              continue;
            }
            header[headerBytes++] = static_cast<unsigned char>(buffer[at]);
            if (headerBytes < 4) continue;
            headerBytes = 0;
            body = size_t{header[0]} << 24 | size_t{header[1]} << 16 | size_t{header[2]} << 8 | header[3];
          }
        }
        if (knocks == 0) ::close(fd);
      }
      for (int i = 0; i < knocks; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        [[maybe_unused]] int ignored = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
      }
      ::_exit(0);
    }
    ::close(kept);
    EXPECT_EQ(finish(child, 120000), 0);
    link::FrameReader reader;
    const std::string text = readFile(output);
    reader.feed(text.data(), text.size());
    std::vector<std::string> answers;
    while (auto frame = reader.next()) {
      if (frame->find(R"("reply":)") != std::string::npos) answers.push_back(*frame);
    }
    return answers;
  }

  Json stored() const { return Json::parse(readFile(configurationFile()), nullptr, false); }
  bool blockedForTheVictim(const std::string& app) { return run(asUser(peer(app, "tcp", kServer4, 700), kVictim)) != 0; }
};

TEST_F(SharedService, AnApprovedUsersSavesCannotMakeTheFileUnreadableNorSwitchTheFeedOn) {
  ASSERT_TRUE(blockedForTheVictim("oqblocked")) << systemLog();
  std::string ones;  // 190,000 copies of 1e14: 0.95 MB in the frame, 3.4 MB written back
  for (int i = 0; i < 190000; ++i) ones += i == 0 ? "1e14" : ",1e14";
  const auto save = [](const std::string& vendor) {
    return R"({"call":"save","reply":1,"configuration":{"enabled":true,"vendorConfiguration":)" + vendor + "}}";
  };
  const std::vector<std::string> attacks = {save(R"({"blockedRows":[[[[["x"]]]]]})"), save(R"({"feedWanted":true})"),
                                            save(R"({"extra":[)" + ones + "]}")};
  for (const auto& attack : attacks) {
    const auto answers = talkAs(kAttacker, systemSocket(), {attack});
    ASSERT_EQ(answers.size(), 1u) << attack.substr(0, 120);
    EXPECT_EQ(Json::parse(answers[0])["value"], false) << answers[0];
  }
  // The file reads whole, with the victim's rules and both approvals; the filter never stopped and
  // still blocks the victim's app.
  const Json now = stored();
  ASSERT_TRUE(now.is_object()) << readFile(configurationFile()).substr(0, 200);
  EXPECT_EQ(now["vendorConfiguration"]["userRules"][std::to_string(kVictim)], victimsRules());
  EXPECT_FALSE(now["vendorConfiguration"].contains("feedWanted"));
  EXPECT_EQ(now["approvedUsers"], (Json{kVictim, kAttacker}));
  EXPECT_EQ(systemLog().find("ignoring the filter configuration"), std::string::npos) << systemLog();
  EXPECT_EQ(systemLog().find("filter stopped"), std::string::npos) << systemLog();
  EXPECT_TRUE(blockedForTheVictim("oqblocked")) << systemLog();
  EXPECT_EQ(run(asUser(peer("oqother", "tcp", kServer4, 3000), kVictim)), 0) << systemLog();
}

// One user keeps four connections to each server and keeps knocking for more, while another keeps
// sending changes it may not make; each says only a few lines, and a third user's refusal is still
// logged after both.
TEST_F(SharedService, NoUserFillsTheLogsOfTheServiceOrTheFilter) {
  const fs::path filterSocket = folder_ / "run" / "filter.sock";
  constexpr uint32_t kUnapproved = 4244;
  constexpr uint32_t kThird = 4245;
  const std::string refused = R"({"call":"setEnabled","enabled":false,"reply":1})";
  const std::string listen = R"({"call":"listenForQuestions:","reply":1})";
  // Four connections held (each takes one call), then knocking: refused for want of room.
  talkAs(kAttacker, systemSocket(), {R"({"call":"status","reply":1})"}, 4, 1000);
  talkAs(kAttacker, filterSocket, {listen}, 4, 1000);
  talkAs(kUnapproved, systemSocket(), std::vector<std::string>(12, refused), 100);
  talkAs(kUnapproved, filterSocket, std::vector<std::string>(5, listen), 100);
  const auto third = talkAs(kThird, systemSocket(), {refused});
  ASSERT_EQ(third.size(), 1u);

  const std::string log = systemLog();
  const auto linesAbout = [&](uint32_t user) {
    std::istringstream lines(log);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find("user " + std::to_string(user)) != std::string::npos;
    return count;
  };
  // A few a minute for each kind of line the service and the filter write about a user.
  EXPECT_LE(linesAbout(kUnapproved), 50u) << log;
  EXPECT_LE(linesAbout(kAttacker), 50u) << log;
  EXPECT_NE(log.find("refused a change from process"), std::string::npos);
  EXPECT_NE(log.find("user " + std::to_string(kThird) + " has not approved the filter"), std::string::npos) << log;
}

}  // namespace
}  // namespace oq::filter::testing
