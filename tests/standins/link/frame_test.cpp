/*
 * Checks the link layer's length-prefixed framing, its JSON service and client messages, and the
 * feed manifest reader. FrameReader takes bytes in any split and yields whole frames through
 * next(). A bad header fails the stream for good, but only after the frames before it have been
 * delivered. The message parsers and Feed accessors give nothing for any input of the wrong shape
 * or type.
 */
#include "link/frame.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "link/feed.h"
#include "link/messages.h"

namespace oq::link {
namespace {

TEST(FrameReader, ReassemblesFramesSplitAnywhere) {
  const std::string stream = encodeFrame("{\"a\":1}") + encodeFrame("{\"b\":22}") + encodeFrame("[3]");
  // Piece sizes of 1, 3 and 5 bytes split headers and payloads at every kind of point. The whole
  // stream at once is the last case.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{5}, stream.size()}) {
    FrameReader reader;
    std::vector<std::string> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      // feed() stays true while the stream is good, whatever the split.
      ASSERT_TRUE(reader.feed(stream.data() + at, std::min(piece, stream.size() - at)));
      while (auto frame = reader.next()) frames.push_back(*frame);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"{\"a\":1}", "{\"b\":22}", "[3]"})) << "pieces of " << piece;
  }
}

TEST(FrameReader, TakesFramesUpToTheCapAndRefusesEmptyAndOversizedOnesFromTheHeaderAlone) {
  for (size_t cap : {size_t{16}, kMaxFrame}) {
    FrameReader full(cap);
    // A payload of exactly the cap is encoded with that cap and must pass through.
    const std::string largest = encodeFrame(std::string(cap, 'x'), cap);
    EXPECT_TRUE(full.feed(largest.data(), largest.size())) << cap;
    EXPECT_EQ(full.next(), std::string(cap, 'x')) << cap;
    EXPECT_FALSE(full.failed()) << cap;
  }

  FrameReader reader(16);
  // Only a four-byte header is fed, with no payload, and the announced length is over the cap of
  // 16, so it is refused at once.
  const char oversized[] = {0, 0, 0, 17};
  EXPECT_FALSE(reader.feed(oversized, 4));
  EXPECT_TRUE(reader.failed());
  // A failed reader yields no further frames.
  EXPECT_FALSE(reader.next());

  FrameReader empty;
  const char zero[] = {0, 0, 0, 0};
  // A header announcing zero bytes is refused as well.
  EXPECT_FALSE(empty.feed(zero, 4));

  // A good frame followed by a bad header: the good one is still delivered, then the stream fails.
  FrameReader mixed(16);
  // A valid "{}" frame followed by a header announcing more than 16 bytes.
  std::string bytes = encodeFrame("{}", 16) + std::string{0, 0, 1, 0};
  mixed.feed(bytes.data(), bytes.size());
  EXPECT_EQ(mixed.next(), "{}");
  EXPECT_FALSE(mixed.next());
  EXPECT_TRUE(mixed.failed());

  // encodeFrame enforces the same bounds as the reader: over the cap, or empty, throws.
  EXPECT_THROW(encodeFrame(std::string(17, 'x'), 16), std::length_error);
  EXPECT_THROW(encodeFrame(""), std::length_error);
}

TEST(Messages, ServiceCallsRoundTripAndMalformedOnesAreRefused) {
  auto listen = parseServiceCall(listenForQuestionsCall(7));
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->kind, ServiceCall::Kind::listenForQuestions);
  EXPECT_EQ(listen->replyId, 7u);
  auto answer = parseServiceCall(answerCall("Atlas Viewer", false));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, ServiceCall::Kind::answer);
  EXPECT_EQ(answer->row, "Atlas Viewer");
  EXPECT_FALSE(answer->allow);
  // The exact wire form: the call name, the row, and a JSON boolean.
  EXPECT_EQ(answerCall("x", true), R"({"call":"answer:allow:","row":"x","allow":true})");

  // Refused inputs include empty text, non-objects, invalid JSON, call names the service parser
  // does not take, a missing or negative reply id, a missing allow flag, and a non-string row.
  for (const char* bad : {"", "[]", "not json", R"({"call":"quit:"})", R"({"call":"subscribe:"})",
                          R"({"call":"subscribe:","reply":-1})", R"({"call":"answer:allow:","row":"x"})",
                          R"({"call":"answer:allow:","row":1,"allow":true})", R"({"call":"ask:","data":"{}"})"}) {
    EXPECT_FALSE(parseServiceCall(bad)) << bad;
  }
  // The client parser has its own rules: a message needs a call it knows, and "ask:" needs its
  // data.
  for (const char* bad : {R"({"reply":1})", R"({"call":"answer:allow:","data":""})", R"({"call":"ask:"})"}) {
    EXPECT_FALSE(parseClientMessage(bad)) << bad;
  }
  auto ask = parseClientMessage(askCall(R"({"row":"a"})"));
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->kind, ClientMessage::Kind::ask);
  EXPECT_EQ(ask->data, R"({"row":"a"})");
}

TEST(Feed, ReadsTheServiceNameAndTheFeedFlagByTheirTypes) {
  using nlohmann::json;
  EXPECT_EQ(Feed::machService(json::parse(R"({"NetworkExtension":{"NEMachServiceName":"/run/x.sock"}})")),
            "/run/x.sock");
  for (const char* bad : {R"({})", R"({"NetworkExtension":"x"})", R"({"NetworkExtension":{"NEMachServiceName":3}})",
                          R"([1])"}) {
    EXPECT_FALSE(Feed::machService(json::parse(bad))) << bad;
  }
  // A manifest file that cannot be read gives no service name rather than an error.
  EXPECT_FALSE(Feed::machService(std::filesystem::path("/nonexistent/manifest.json")));

  const json wanted = json::parse(R"({"feedWanted":true})");
  const json text = json::parse(R"({"feedWanted":"true"})");
  const json empty = json::object();
  // Only a JSON true counts: the string "true", a missing key and a null pointer all read as not
  // wanted.
  EXPECT_TRUE(Feed::isWanted(&wanted));
  EXPECT_FALSE(Feed::isWanted(&text));
  EXPECT_FALSE(Feed::isWanted(&empty));
  EXPECT_FALSE(Feed::isWanted(nullptr));
}

}  // namespace
}  // namespace oq::link
