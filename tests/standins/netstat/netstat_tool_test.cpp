// The netstat tool against the kernel, alone and behind the platform's route table and the VPN
// exit reader. The VPN table is built in a network namespace the test makes itself (root only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include "child_processes.h"
#include "platform/linux/linux_platform.h"
#include "qt_test_app.h"

namespace oq {
namespace {

test::ToolRun runTool(const QStringList& arguments) {
  return test::runTool(QString::fromStdString(LinuxRouteTable::defaultProgram()), arguments);
}

TEST(NetstatTool, RefusesAnyOtherCommandLine) {
  const QStringList wrong[] = {{}, {"-rn"}, {"-rn", "-f", "inet6"}, {"-f", "inet", "-rn"}, {"-rn", "-f", "inet", "-v"}};
  for (const QStringList& arguments : wrong) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const test::ToolRun run = runTool(arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("\nusage: netstat -rn -f inet\n")) << run.err.toStdString();
  }
}

int run(std::vector<std::string> argv) { return test::runProgram({std::move(argv), "", true}); }

// A namespace with the routes an OpenVPN client installs (with def1): the two halves of the address
// space into a tun device, the default route and a host route to the VPN server via a router on a
// veth.
// While a test runs, this thread (and every program it starts) is inside the namespace.
class VpnNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    test::ensureQtApp();
    name_ = "oqvpn" + std::to_string(::getpid());
    if (run({"ip", "netns", "add", name_}) != 0) GTEST_SKIP() << "cannot make a network namespace";
    made_ = true;
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "add", "eth0", "type", "veth", "peer", "name", "rtr0"},
             {"addr", "add", "192.0.2.10/24", "dev", "eth0"},
             {"link", "set", "eth0", "up"},
             {"link", "set", "rtr0", "up"},
             {"tuntap", "add", "dev", "tun0", "mode", "tun"},
             {"addr", "add", "10.8.0.2/24", "dev", "tun0"},
             {"link", "set", "tun0", "up"},
             {"route", "add", "default", "via", "192.0.2.1", "dev", "eth0"},
             {"route", "add", "203.0.113.7/32", "via", "192.0.2.1", "dev", "eth0"},
             {"route", "add", "0.0.0.0/1", "via", "10.8.0.1", "dev", "tun0"},
             {"route", "add", "128.0.0.0/1", "via", "10.8.0.1", "dev", "tun0"}}) {
      ASSERT_EQ(ip(command), 0) << command[0] << " " << command[1] << " " << command[2];
    }
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
    ::close(target);
  }

  void TearDown() override {
    if (home_ >= 0) {
      EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0);
      ::close(home_);
    }
    if (made_) run({"ip", "netns", "del", name_});
  }

  int ip(std::vector<std::string> command) {
    command.insert(command.begin(), {"ip", "-n", name_});
    return run(std::move(command));
  }

  std::optional<std::string> vpnServer(LinuxPlatform& platform) {
    bool answered = false;
    std::optional<std::string> server;
    readVpnServer(platform, [&](std::optional<std::string> address) {
      answered = true;
      server = std::move(address);
    });
    EXPECT_TRUE(test::processEventsUntil([&] { return answered; }));
    return server;
  }

  std::string name_;
  bool made_ = false;
  int home_ = -1;
};

TEST_F(VpnNamespace, FindsTheServerThroughTheRealToolUntilTheSplitRoutesGo) {
  const test::ToolRun table = runTool({"-rn", "-f", "inet"});
  ASSERT_EQ(table.code, 0) << table.err.toStdString();
  EXPECT_TRUE(table.out.startsWith("Routing tables\n\nInternet:\nDestination        Gateway            Flags    Netif Expire\n"))
      << table.out.toStdString();
  const std::string eth = "link#" + std::to_string(::if_nametoindex("eth0"));
  const std::string tun = "link#" + std::to_string(::if_nametoindex("tun0"));
  EXPECT_EQ(routesFromNetstat(table.out.toStdString()),
            (std::vector<Route>{{"default", "192.0.2.1", "UGS", "eth0"},
                                {"0/1", "10.8.0.1", "UGS", "tun0"},
                                {"10.8/24", tun, "U", "tun0"},
                                {"128.0/1", "10.8.0.1", "UGS", "tun0"},
                                {"192.0.2/24", eth, "U", "eth0"},
                                {"203.0.113.7", "192.0.2.1", "UGHS", "eth0"}}));

  LinuxPlatform platform;
  ASSERT_NE(platform.routeTable(), nullptr);
  EXPECT_EQ(vpnServer(platform), "203.0.113.7");

  ASSERT_EQ(ip({"route", "del", "0.0.0.0/1"}), 0);
  ASSERT_EQ(ip({"route", "del", "128.0.0.0/1"}), 0);
  EXPECT_EQ(vpnServer(platform), std::nullopt);
}

// The other layouts Linux clients install, each in the kernel's table and read through the tool.
TEST_F(VpnNamespace, FindsTheServerInLinuxsOtherLayouts) {
  LinuxPlatform platform;
  ASSERT_EQ(ip({"route", "del", "0.0.0.0/1"}), 0);
  ASSERT_EQ(ip({"route", "del", "128.0.0.0/1"}), 0);
  // OpenVPN's redirect-gateway without def1: the default route itself into the tunnel; the host
  // route to the server is all that is left of the uplink.
  ASSERT_EQ(ip({"route", "replace", "default", "via", "10.8.0.1", "dev", "tun0"}), 0);
  EXPECT_EQ(vpnServer(platform), "203.0.113.7");
  ASSERT_EQ(ip({"route", "del", "203.0.113.7/32"}), 0);
  EXPECT_EQ(vpnServer(platform), std::nullopt) << "no route to a server outside the tunnel";
  ASSERT_EQ(ip({"route", "add", "203.0.113.7/32", "via", "192.0.2.1", "dev", "eth0"}), 0);

  // A tap device.
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"tuntap", "add", "dev", "tap0", "mode", "tap"},
           {"addr", "add", "10.9.0.2/24", "dev", "tap0"},
           {"link", "set", "tap0", "up"},
           {"route", "replace", "default", "via", "10.9.0.1", "dev", "tap0"}}) {
    ASSERT_EQ(ip(command), 0) << command[0] << " " << command[1];
  }
  EXPECT_EQ(vpnServer(platform), "203.0.113.7");
}

// WireGuard's device with the two halves (no gateway: it is a point-to-point device) beside the
// uplink's default route, where the kernel has WireGuard.
TEST_F(VpnNamespace, FindsTheServerBehindAWireGuardDevice) {
  LinuxPlatform platform;
  ASSERT_EQ(ip({"route", "del", "0.0.0.0/1"}), 0);
  ASSERT_EQ(ip({"route", "del", "128.0.0.0/1"}), 0);
  EXPECT_EQ(vpnServer(platform), std::nullopt);
  if (ip({"link", "add", "wg0", "type", "wireguard"}) != 0) GTEST_SKIP() << "this kernel has no WireGuard";
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"addr", "add", "10.2.0.2/32", "dev", "wg0"},
           {"link", "set", "wg0", "up"},
           {"route", "add", "0.0.0.0/1", "dev", "wg0"},
           {"route", "add", "128.0.0.0/1", "dev", "wg0"}}) {
    ASSERT_EQ(ip(command), 0) << command[0] << " " << command[1];
  }
  EXPECT_EQ(vpnServer(platform), "203.0.113.7");
}

}  // namespace
}  // namespace oq
