// The platform services that talk to the host, against a host end made in the test.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "channel/method_channel.h"
#include "fake_platform.h"
#include "live/nettop_source.h"
#include "platform/channel_names.h"
#include "platform/linux/linux_platform.h"
#include "qt_test_app.h"

namespace oq {
namespace {

// One hub is shared by the LinuxPlatform under test and by every host-side channel the test opens
// on it; hostSaw collects each call the recording handlers receive.
class ChannelServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensureQtApp(); }

  // Calls App on a channel as the host and waits for the reply.
  ChannelReply hostCalls(std::string_view channel, const std::string& method, ChannelValue arguments = nullptr) {
    // Events are processed until the reply callback fills this; if it never does, the test fails
    // and a "timeout" failure is returned instead.
    std::optional<ChannelReply> reply;
    MethodChannel(std::string(channel), ChannelSide::host, hub)
        .invokeMethod(method, std::move(arguments), [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(test::processEventsUntil([&] { return reply.has_value(); }));
    return reply.value_or(ChannelReply::failure("timeout"));
  }

  // Installs a host handler that records calls and answers with the given reply.
  void hostAnswers(std::string_view channel, ChannelReply reply) {
    // The handler holds its own copy of the reply, so it stays usable after this returns; later
    // tests install another handler on the same channel to change the answer.
    MethodChannel(std::string(channel), ChannelSide::host, hub)
        .setMethodCallHandler([this, reply](const MethodCall& call, MethodResult result) {
          hostSaw.push_back(call);
          result.reply(reply);
        });
  }

  ChannelHub hub;
  LinuxPlatform platform{hub};
  std::vector<MethodCall> hostSaw;
};

TEST_F(ChannelServicesTest, WindowHandlerReadsFullScreenStrictlyAndAnswersEveryCallEmpty) {
  std::vector<bool> reported;
  int updateChecks = 0;
  platform.appWindow().listen([&](bool fullScreen) { reported.push_back(fullScreen); },
                              [&](std::function<void()> done) {
                                ++updateChecks;
                                done();
                              });
  struct Case {
    std::string method;
    ChannelValue argument;
    std::vector<bool> expected;
  };
  // Only a JSON boolean true is reported as full screen; 1, "true" and null all report false. An
  // unknown method reports nothing, yet every call still gets a null value.
  const std::vector<Case> cases = {
      {"fullScreen", true, {true}},
      {"fullScreen", false, {false}},
      {"fullScreen", 1, {false}},
      {"fullScreen", "true", {false}},
      {"fullScreen", nullptr, {false}},
      {"somethingElse", true, {}},
  };
  for (const Case& c : cases) {
    reported.clear();
    const ChannelReply reply = hostCalls(kWindowChannel, c.method, c.argument);
    EXPECT_TRUE(reply.isValue()) << c.method << " " << c.argument.dump();
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(reported, c.expected) << c.method << " " << c.argument.dump();
  }
  // No call here was checkForUpdates, so the update checker never ran.
  EXPECT_EQ(updateChecks, 0);

  // After stopListening nothing handles the window channel, so the host is told not-implemented.
  platform.appWindow().stopListening();
  EXPECT_TRUE(hostCalls(kWindowChannel, "fullScreen", true).isNotImplemented());
}

// The reply is held until the done callback handed to the update checker runs; drainEvents shows
// that nothing went out before then.
TEST_F(ChannelServicesTest, CheckForUpdatesIsAnsweredOnlyWhenTheCheckHasFinished) {
  std::function<void()> finishCheck;
  platform.appWindow().listen({}, [&](std::function<void()> done) { finishCheck = std::move(done); });
  std::optional<ChannelReply> reply;
  MethodChannel(std::string(kWindowChannel), ChannelSide::host, hub)
      .invokeMethod("checkForUpdates", nullptr, [&](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(test::processEventsUntil([&] { return bool(finishCheck); }));
  test::drainEvents();
  EXPECT_FALSE(reply.has_value());
  finishCheck();
  ASSERT_TRUE(test::processEventsUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->isValue());
}

// Host failures come back as "code: message" text, and a null success is an absent value for both
// services. isFullScreen is sent with null arguments, and savePanel with the suggested name.
TEST_F(ChannelServicesTest, IsFullScreenAndSavePanelPassFailuresOn) {
  struct Outcome {
    std::optional<bool> fullScreen;
    std::optional<std::string> path;
    std::optional<std::string> error;
    bool done = false;
  };
  // Both questions go out at once on the window channel, which is why the single handler below
  // tells them apart by method name.
  auto askBoth = [&] {
    Outcome window, saver;
    platform.appWindow().isFullScreen(
        [&](std::optional<bool> v) {
          window.fullScreen = v;
          window.done = true;
        },
        [&](const std::string& e) {
          window.error = e;
          window.done = true;
        });
    platform.fileSaver().askWhereToSave(
        "traffic.csv",
        [&](std::optional<std::string> p) {
          saver.path = p;
          saver.done = true;
        },
        [&](const std::string& e) {
          saver.error = e;
          saver.done = true;
        });
    EXPECT_TRUE(test::processEventsUntil([&] { return window.done && saver.done; }));
    return std::pair{window, saver};
  };

  // No host handler: both fail.
  auto [noWindow, noSaver] = askBoth();
  EXPECT_TRUE(noWindow.error.has_value());
  EXPECT_TRUE(noSaver.error.has_value());

  hostAnswers(kWindowChannel, ChannelReply::failure("boom", "host failed"));
  auto [failedWindow, failedSaver] = askBoth();
  EXPECT_EQ(failedWindow.error, "boom: host failed");
  EXPECT_EQ(failedSaver.error, "boom: host failed");

  hostAnswers(kWindowChannel, ChannelReply::success(nullptr));
  auto [absentWindow, cancelled] = askBoth();
  // A null reply leaves both the full-screen state and the saved path empty without an error: the
  // state is unknown and the save was cancelled.
  EXPECT_FALSE(absentWindow.error || absentWindow.fullScreen);
  EXPECT_FALSE(cancelled.error || cancelled.path);

  MethodChannel(std::string(kWindowChannel), ChannelSide::host, hub)
      .setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
        hostSaw.push_back(call);
        if (call.method == "isFullScreen") result.success(true);
        else result.success("/tmp/traffic.csv");
      });
  hostSaw.clear();
  auto [window, saver] = askBoth();
  EXPECT_EQ(window.fullScreen, true);
  EXPECT_EQ(saver.path, "/tmp/traffic.csv");
  ASSERT_EQ(hostSaw.size(), 2u);
  EXPECT_TRUE(hostSaw[0].arguments.is_null());
  EXPECT_EQ(hostSaw[1].method, "savePanel");
  EXPECT_EQ(hostSaw[1].arguments.dump(), R"({"name":"traffic.csv"})");
}

// Calls that expect no answer neither raise anything nor deliver anything when there is no
// handler; with handlers, calls arrive in the order they were made.
TEST_F(ChannelServicesTest, FireAndForgetCallsReachTheHostAndSwallowFailures) {
  // Without host handlers nothing is raised and nothing arrives.
  platform.appWindow().drag();
  platform.notifications().show("new-sender-Mail", "Mail", "sent data");
  test::drainEvents();

  // The window channel answers with a failure, which the calls below must swallow.
  hostAnswers(kWindowChannel, ChannelReply::failure("ignored"));
  hostAnswers(kNotifyChannel, ChannelReply::success());
  platform.appWindow().drag();
  platform.appWindow().doubleClick();
  platform.notifications().show("new-sender-Mail", "Mail", "sent data");
  platform.appWindow().close();
  platform.appWindow().minimize();
  platform.appWindow().toggleMaximize();
  platform.appWindow().showHelpMenu(300, 52);
  ASSERT_TRUE(test::processEventsUntil([&] { return hostSaw.size() == 7; }));
  EXPECT_EQ(hostSaw[0].method, "drag");
  EXPECT_EQ(hostSaw[1].method, "doubleClick");
  EXPECT_EQ(hostSaw[2].method, "show");
  EXPECT_EQ(hostSaw[2].arguments.dump(), R"({"id":"new-sender-Mail","title":"Mail","body":"sent data"})");
  EXPECT_EQ(hostSaw[3].method, "close");
  EXPECT_EQ(hostSaw[4].method, "minimize");
  EXPECT_EQ(hostSaw[5].method, "toggleMaximize");
  EXPECT_EQ(hostSaw[6].method, "helpMenu");
  EXPECT_EQ(hostSaw[6].arguments.dump(), R"({"x":300,"y":52})");
}

// Without a listener the host is told not-implemented. With one, other methods get a null value
// without reaching the listener, and requestExit is answered only after the allow callback runs.
TEST_F(ChannelServicesTest, ExitRequestIsAnsweredOnceAppAllowsIt) {
  // No listener: the host hears not-implemented and ends at once.
  EXPECT_TRUE(hostCalls(kLifecycleChannel, "requestExit").isNotImplemented());

  std::function<void()> allow;
  platform.lifecycle().listen([&](std::function<void()> a) { allow = std::move(a); });
  const ChannelReply other = hostCalls(kLifecycleChannel, "somethingElse");
  EXPECT_TRUE(other.isValue() && other.value.is_null());
  EXPECT_FALSE(allow);

  std::optional<ChannelReply> reply;
  MethodChannel(std::string(kLifecycleChannel), ChannelSide::host, hub)
      .invokeMethod("requestExit", nullptr, [&](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(test::processEventsUntil([&] { return bool(allow); }));
  test::drainEvents();
  EXPECT_FALSE(reply.has_value());
  allow();
  ASSERT_TRUE(test::processEventsUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->isValue());

  platform.lifecycle().stopListening();
  EXPECT_TRUE(hostCalls(kLifecycleChannel, "requestExit").isNotImplemented());
}

TEST_F(ChannelServicesTest, StatusMeterOpensSettingsPushesUpdatesAndLeavesOnDispose) {
  int opened = 0;
  auto meter = platform.statusMeter([&] { ++opened; });
  // Nothing handles the menu bar channel on the host yet, so this update is dropped.
  meter->push({{"rate", 1}});  // no host handler yet: nothing happens
  test::drainEvents();

  EXPECT_TRUE(hostCalls(kMenuBarChannel, "openSettings").isValue());
  EXPECT_EQ(opened, 1);
  const ChannelReply other = hostCalls(kMenuBarChannel, "somethingElse");
  EXPECT_TRUE(other.isValue() && other.value.is_null());
  EXPECT_EQ(opened, 1);

  hostAnswers(kMenuBarChannel, ChannelReply::notImplemented());
  // The colour is sent as an unsigned number and must arrive unchanged, along with the empty
  // array.
  ChannelValue payload = {{"colour", 0xFF336699u}, {"apps", ChannelValue::array()}};
  meter->push(payload);
  ASSERT_TRUE(test::processEventsUntil([&] { return hostSaw.size() == 1; }));
  EXPECT_EQ(hostSaw[0].method, "update");
  EXPECT_EQ(hostSaw[0].arguments, payload);

  // Dispose removes the meter's handler, so openSettings is no longer handled and the callback is
  // not called again.
  meter->dispose();
  EXPECT_TRUE(hostCalls(kMenuBarChannel, "openSettings").isNotImplemented());
  EXPECT_EQ(opened, 1);
}

// Each flowSource call builds a new NettopSource, and it uses the default program path.
TEST(OstrelPlatformTest, FlowSourceIsANewNettopSamplerOnEveryCall) {
  test::ensureQtApp();
  ChannelHub hub;
  LinuxPlatform platform(hub);
  auto first = platform.flowSource();
  auto second = platform.flowSource();
  auto* nettop = dynamic_cast<NettopSource*>(first.get());
  ASSERT_NE(nettop, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(nettop->options().program, NettopSource::defaultProgram());
  EXPECT_TRUE(nettop->options().program.endsWith("/libexec/ostrelquillan/nettop"));
}

// setCurrent installs the given platform, which current returns until it is replaced; passing
// nullptr brings back a Linux platform.
TEST(OstrelPlatformTest, CurrentStartsAsTheLinuxPlatformAndCanBeSwapped) {
  EXPECT_NE(dynamic_cast<LinuxPlatform*>(&OstrelPlatform::current()), nullptr);
  EXPECT_NE(OstrelPlatform::current().processControl(), nullptr);
  EXPECT_NE(OstrelPlatform::current().routeTable(), nullptr);
  auto fake = std::make_unique<test::FakePlatform>("/tmp");
  auto* raw = fake.get();
  OstrelPlatform::setCurrent(std::move(fake));
  EXPECT_EQ(&OstrelPlatform::current(), raw);
  OstrelPlatform::setCurrent(nullptr);
  EXPECT_NE(dynamic_cast<LinuxPlatform*>(&OstrelPlatform::current()), nullptr);
}

}  // namespace
}  // namespace oq
