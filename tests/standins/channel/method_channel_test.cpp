/*
 * Checks the method channel, where two ends with the same name on opposite sides share a hub and a
 * call sent from one side reaches the handler set on the other. Calls and replies pass through the
 * Qt event loop, never synchronously. The tests cover reply order, the not-implemented reply when
 * no handler is set, errors, exactly one reply per call, handler swaps, how values keep their
 * types, and replies dropped when their context object is gone.
 */
#include "channel/method_channel.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "qt_test_app.h"

namespace oq {
namespace {

// The fixture keeps one hub and one channel per side, so each test talks across the same pair.
class MethodChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensureQtApp(); }

  // Sends one call from App to the host and waits for its reply.
  ChannelReply callHost(const std::string& method, ChannelValue arguments = nullptr) {
    std::optional<ChannelReply> reply;
    app.invokeMethod(method, std::move(arguments), [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(test::processEventsUntil([&] { return reply.has_value(); }));
    // If no reply arrives, the wait has already failed the test, and a "timeout" failure is
    // returned so the caller still gets a reply.
    return reply.value_or(ChannelReply::failure("timeout"));
  }

  ChannelHub hub;
  MethodChannel app{"ostrelquillan/test", ChannelSide::app, hub};
  MethodChannel host{"ostrelquillan/test", ChannelSide::host, hub};
};

TEST_F(MethodChannelTest, CallsArriveThroughTheEventLoopAndRepliesKeepTheirOrder) {
  std::vector<std::string> seen;
  std::optional<MethodResult> held;
  // The "later" call's result is kept and answered just before the next call's own reply. Its
  // reply therefore still comes second, and replies leave in the order they were answered.
  host.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    seen.push_back(call.method);
    if (call.method == "later") {
      held = result;  // answered after the next call
    } else {
      if (held) held->success("later");
      result.success(call.method);
    }
  });

  std::vector<std::string> replies;
  for (const char* method : {"first", "later", "third", "fourth"}) {
    app.invokeMethod(method, nullptr, [&](const ChannelReply& r) { replies.push_back(r.value.get<std::string>()); });
  }
  // invokeMethod only queues the call, so no handler has run yet.
  EXPECT_TRUE(seen.empty()) << "a call must not reach the handler before the event loop runs";
  ASSERT_TRUE(test::processEventsUntil([&] { return replies.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "later", "third", "fourth"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"first", "later", "third", "fourth"}));
}

TEST_F(MethodChannelTest, SideWithoutHandlerAnswersNotImplemented) {
  EXPECT_TRUE(callHost("anything").isNotImplemented());

  host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(); });
  EXPECT_TRUE(callHost("anything").isValue());

  // An empty handler removes the side's registration from the hub, not just its behaviour.
  host.setMethodCallHandler({});
  EXPECT_FALSE(hub.hasHandler("ostrelquillan/test", ChannelSide::host));
  EXPECT_TRUE(callHost("anything").isNotImplemented());

  // A handler on the caller's own side does not answer its calls.
  app.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(1); });
  // The handler on the app side is never consulted for calls the app itself sends.
  EXPECT_TRUE(callHost("anything").isNotImplemented());
}

TEST_F(MethodChannelTest, ErrorAndNotImplementedRepliesReachTheCaller) {
  host.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "fail") {
      result.error("denied", "not allowed", ChannelValue{{"why", "test"}});
    } else {
      result.notImplemented();
    }
  });
  const ChannelReply error = callHost("fail");
  ASSERT_TRUE(error.isError());
  EXPECT_EQ(error.errorCode, "denied");
  EXPECT_EQ(error.errorMessage, "not allowed");
  EXPECT_EQ(error.errorDetails.at("why"), "test");
  // describe() joins the code and message with ": ". The details are not included.
  EXPECT_EQ(error.describe(), "denied: not allowed");
  EXPECT_TRUE(callHost("other").isNotImplemented());
}

TEST_F(MethodChannelTest, ACallEndsInExactlyOneReply) {
  host.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "twice") {
      result.success(1);
      EXPECT_TRUE(result.answered());
      // Once the first success is sent, these later answers are ignored. The caller sees one
      // reply, carrying 1.
      result.error("late");
      result.success(2);
    }
    // "dropped": the result goes out of scope unanswered
  });
  int twiceReplies = 0;
  std::optional<ChannelReply> first;
  app.invokeMethod("twice", nullptr, [&](const ChannelReply& r) {
    ++twiceReplies;
    first = r;
  });
  // A result destroyed without an answer still replies, as an error with code "no-reply".
  const ChannelReply dropped = callHost("dropped");
  // Draining lets the queued reply to "twice" arrive before the counts are checked.
  test::drainEvents();
  EXPECT_EQ(twiceReplies, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value, 1);
  ASSERT_TRUE(dropped.isError());
  EXPECT_EQ(dropped.errorCode, "no-reply");
}

TEST_F(MethodChannelTest, ReplacedHandlerTakesTheNextCalls) {
  host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success("old"); });
  EXPECT_EQ(callHost("who").value, "old");
  host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success("new"); });
  EXPECT_EQ(callHost("who").value, "new");

  // The handler is looked up when the call arrives, so a call sent before the swap meets the new one.
  std::optional<ChannelReply> reply;
  app.invokeMethod("who", nullptr, [&](const ChannelReply& r) { reply = r; });
  host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success("newest"); });
  ASSERT_TRUE(test::processEventsUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->value, "newest");
}

TEST_F(MethodChannelTest, ValuesKeepTheirTypesOrderAndRange) {
  host.setMethodCallHandler([](const MethodCall& call, MethodResult result) { result.success(call.arguments); });

  ChannelValue arguments = ChannelValue::object();
  arguments["zeta"] = 0xFFEEDDCCu;  // an opaque ARGB colour above 2^31
  arguments["alpha"] = 1;
  arguments["mid"] = 1.0;
  arguments["big"] = uint64_t{0xFFFFFFFFFFFFFFFFull};
  arguments["list"] = ChannelValue::array({true, nullptr, "text"});

  const ChannelReply reply = callHost("echo", arguments);
  ASSERT_TRUE(reply.isValue());
  const ChannelValue& back = reply.value;
  // A matching dump means no value changed type or width on the way through.
  EXPECT_EQ(back.dump(), arguments.dump());
  std::vector<std::string> keys;
  for (const auto& [key, value] : back.items()) keys.push_back(key);
  // Keys come back in insertion order, not sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "big", "list"}));
  EXPECT_TRUE(back["zeta"].is_number_unsigned());
  EXPECT_EQ(back["zeta"].get<uint32_t>(), 0xFFEEDDCCu);
  EXPECT_EQ(back["big"].get<uint64_t>(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(back["alpha"].is_number_integer());
  EXPECT_TRUE(back["mid"].is_number_float());
  // 1 and 1.0 stay distinct: an integer is not turned into a float.
  EXPECT_NE(back["alpha"].dump(), back["mid"].dump());
}

TEST_F(MethodChannelTest, HostCallsReachAppAndRepliesToAGoneContextAreDropped) {
  app.setMethodCallHandler([](const MethodCall& call, MethodResult result) { result.success(call.method + "!"); });
  std::optional<ChannelReply> reply;
  host.invokeMethod("ping", nullptr, [&](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(test::processEventsUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->value, "ping!");

  bool called = false;
  auto* context = new QObject;
  // The fourth argument ties the reply to a context object. Deleting it before the reply arrives
  // means the callback is never run.
  host.invokeMethod("ping", nullptr, [&](const ChannelReply&) { called = true; }, context);
  delete context;
  test::drainEvents();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace oq
