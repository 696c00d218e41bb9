#pragma once
// What the host's tests share: the widget application, a hub of their own, and calls made as App.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "channel/method_channel.h"
#include "qt_test_app.h"
#include "widget_test_app.h"

namespace oq::host::test {

class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oq::test::ensureWidgetApp(); }

  // Calls the host on a channel as App and waits for the reply.
  ChannelReply appCalls(std::string_view channel, const std::string& method, ChannelValue arguments = nullptr) {
    std::optional<ChannelReply> reply;
    MethodChannel(std::string(channel), ChannelSide::app, hub)
        .invokeMethod(method, std::move(arguments), [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(oq::test::processEventsUntil([&] { return reply.has_value(); })) << method;
    return reply.value_or(ChannelReply::failure("timeout"));
  }

  ChannelHub hub;
};

}  // namespace oq::host::test
