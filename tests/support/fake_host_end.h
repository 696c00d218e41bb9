#pragma once
// The host's end of one method channel, for tests of App's ends: records App's calls and answers
// each method as told (an empty reply when not told).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "channel/method_channel.h"
#include "qt_test_app.h"

namespace oq::test {

class FakeHostEnd {
 public:
  FakeHostEnd(ChannelHub& hub, std::string_view name) : channel_(std::string(name), ChannelSide::host, hub) {
    channel_.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      calls.push_back(call);
      if (auto answer = answers.find(call.method); answer != answers.end()) {
        answer->second(call, result);
      } else {
        result.success();
      }
    });
  }

  void answerWith(const std::string& method, ChannelReply reply) {
    answers[method] = [reply](const MethodCall&, MethodResult result) { result.reply(reply); };
  }

  // Calls App and waits for its reply.
  ChannelReply call(const std::string& method, nlohmann::ordered_json arguments = nullptr) {
    std::optional<ChannelReply> reply;
    channel_.invokeMethod(method, std::move(arguments), [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(processEventsUntil([&] { return reply.has_value(); }));
    return reply.value_or(ChannelReply::failure("timeout"));
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const MethodCall& c : calls) names.push_back(c.method);
    return names;
  }

  // The arguments of every call of one method, in order.
  std::vector<nlohmann::ordered_json> argumentsOf(const std::string& method) const {
    std::vector<nlohmann::ordered_json> found;
    for (const MethodCall& c : calls) {
      if (c.method == method) found.push_back(c.arguments);
    }
    return found;
  }

  std::vector<MethodCall> calls;
  std::map<std::string, std::function<void(const MethodCall&, MethodResult)>> answers;

 private:
  MethodChannel channel_;
};

}  // namespace oq::test
