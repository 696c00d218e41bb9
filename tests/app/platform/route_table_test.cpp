// The route table runs its program with the netstat arguments and reads its table; the VPN exit
// reader turns every failure into no server.
#include <fstream>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/linux/linux_route_table.h"
#include "qt_test_app.h"

namespace oq {
namespace {

// Four routes follow the header lines: a default route, two half-range routes through a tunnel
// interface, and one host route flagged H through the physical gateway.
constexpr const char* kVpnTable =
    "Routing tables\n\nInternet:\nDestination        Gateway            Flags    Netif Expire\n"
    "default            192.0.2.1          UGS      eth0\n"
    "0/1                10.8.0.1           UGS      tun0\n"
    "128.0/1            10.8.0.1           UGS      tun0\n"
    "203.0.113.7        192.0.2.1          UGHS     eth0\n";

class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureQtApp();
    ASSERT_TRUE(dir.isValid());
  }

  // A program that writes its arguments beside itself, prints `output` and exits with `code`.
  std::string program(const std::string& output, int code, const std::string& before = "") {
    // The script runs `before` first, then records its arguments beside itself. The quoted 'TABLE'
    // heredoc prints `output` without any shell expansion, so `output` must end in a newline to
    // keep the terminator on its own line.
    const std::string path = dir.filePath("netstat").toStdString();
    std::ofstream(path) << "#!/bin/sh\n" << before << "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                        << "cat <<'TABLE'\n" << output << "TABLE\nexit " << code << "\n";
    QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  struct Answer {
    std::optional<std::vector<Route>> routes;
    std::optional<std::string> error;
  };
  // Takes the table by value and pumps events until either callback fires.
  Answer read(LinuxRouteTable table) {
    Answer answer;
    table.read([&](std::vector<Route> routes) { answer.routes = std::move(routes); },
               [&](const std::string& error) { answer.error = error; });
    EXPECT_TRUE(test::processEventsUntil([&] { return answer.routes || answer.error; }));
    return answer;
  }

  QTemporaryDir dir;
};

TEST_F(RouteTableTest, ReadsTheTableOfItsProgram) {
  const Answer answer = read(LinuxRouteTable(program(kVpnTable, 0)));
  ASSERT_TRUE(answer.routes);
  // Only the four route lines become routes; the header lines give none.
  EXPECT_EQ(answer.routes->size(), 4u);
  EXPECT_EQ(answer.routes->at(3), (Route{"203.0.113.7", "192.0.2.1", "UGHS", "eth0"}));
  std::ifstream args(dir.filePath("args").toStdString());
  std::string text((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  // The three arguments arrive as separate words: -rn, -f and inet.
  EXPECT_EQ(text, "-rn\n-f\ninet\n");
}

TEST_F(RouteTableTest, AFailingToolGivesNoRoutesOneThatCannotRunAnError) {
  // A tool that exits non-zero gives an empty route list, not an error.
  const Answer failed = read(LinuxRouteTable(program(kVpnTable, 1)));
  ASSERT_TRUE(failed.routes);
  EXPECT_TRUE(failed.routes->empty());

  // A program that cannot be run reports an error.
  EXPECT_TRUE(read(LinuxRouteTable(dir.filePath("missing").toStdString())).error);
  // With 200 passed as the second constructor argument, a tool that sleeps before printing is
  // given up and reported as an error.
  EXPECT_TRUE(read(LinuxRouteTable(program(kVpnTable, 0, "exec sleep 30\n"), 200)).error) << "a hung tool is given up";
}

// A platform whose route table runs the given program.
struct RoutedPlatform : test::FakePlatform {
  RoutedPlatform(std::string root, std::string program) : FakePlatform(std::move(root)), table(std::move(program)) {}
  // Overrides the route table so that readVpnServer runs the given program.
  RouteTable* routeTable() override { return &table; }
  LinuxRouteTable table;
};

TEST_F(RouteTableTest, VpnServerIsAbsentOnEveryFailure) {
  const auto serverOf = [](OstrelPlatform& platform) {
    // The outer optional records whether the callback ran; the inner one is the address or none.
    std::optional<std::optional<std::string>> server;
    readVpnServer(platform, [&](std::optional<std::string> address) { server = std::move(address); });
    // The answer must come from the event loop, never from inside readVpnServer itself.
    EXPECT_FALSE(server) << "answers later, never from within the call";
    EXPECT_TRUE(test::processEventsUntil([&] { return server.has_value(); }));
    return server.value_or("no answer");
  };
  const std::string root = dir.path().toStdString();
  RoutedPlatform vpn(root, program(kVpnTable, 0));
  // The server is the destination of the table's host route.
  EXPECT_EQ(serverOf(vpn), "203.0.113.7");
  RoutedPlatform missing(root, dir.filePath("missing").toStdString());
  EXPECT_EQ(serverOf(missing), std::nullopt);
  test::FakePlatform none(root);
  // A plain FakePlatform, without the override, also gives no server.
  EXPECT_EQ(serverOf(none), std::nullopt);
}

}  // namespace
}  // namespace oq
