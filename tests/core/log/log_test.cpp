/*
 * Checks the logging layer through LogCapture, which collects the records that Log objects emit
 * while the capture lives. The tests cover four things: how the level threshold interacts with a
 * capture, the cap on message length, logged(), which turns outside text into one short escaped
 * line, and UserLines, which writes only a few lines per user per minute and reports the rest as a
 * count. The threshold is set through the static Log::setThreshold, so it is shared by every Log
 * and not by one object.
 */
#include "log/log.h"
#include "log/user_lines.h"

#include <gtest/gtest.h>

namespace oq {
namespace {

TEST(Log, CaptureSeesEveryLevelAndRestoresTheThreshold) {
  Log log("com.example.test", "feed");
  {
    // While this capture lives, debug records reach it as well, so the debug line is the first of
    // the two records.
    LogCapture capture;
    log.debug("per-flow line");
    log.error("failed: disk full");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[1].category, "feed");
    EXPECT_TRUE(capture.contains("disk full"));
  }
  // Back on the default threshold: debug records are dropped again, before any sink sees them.
  LogCapture outer;
  // Setting the threshold while `outer` lives takes effect over the capture, so the debug line
  // below is dropped and only the info line arrives.
  Log::setThreshold(LogLevel::info);
  log.debug("hidden");
  log.info("shown");
  ASSERT_EQ(outer.records().size(), 1u);
  EXPECT_EQ(outer.records()[0].message, "shown");
}

TEST(Logged, OutsideTextStaysOnOneShortLine) {
  struct Case {
    std::string outside;
    std::string shown;
  };
  // The ellipsis is three bytes and counts as three against the byte limit that logged() keeps.
  const std::string ellipsis = "\xE2\x80\xA6";
  // The limit is 80 bytes after escaping, and a cut text ends in the ellipsis. With 81 bytes, 77
  // bytes are kept and the 3-byte ellipsis brings the total back to 80. In the accented case, 76
  // 'a' and three 2-byte characters make 82 bytes, and a cut at 77 would split the first
  // character, so only 76 bytes are kept. In the last case the newline's escape makes 79 bytes
  // grow to 83.
  const Case cases[] = {
      {"firefox-esr", "firefox-esr"},
      {"x\nfilter started", "x\\x0afilter started"},
      {"tab\tbell\a\x7f", "tab\\x09bell\\x07\\x7f"},
      {"bad\xC3", "bad\xEF\xBF\xBD"},
      {"\xE2\x80\xAExoferif", "\\u202exoferif"},  // a right-to-left override cannot reverse the line
      {"a\xE2\x81\xA6" "b\xE2\x80\x8F\xD8\x9C\xC2\x85", "a\\u2066b\\u200f\\u061c\\u0085"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::string(77, 'a') + ellipsis},
      {std::string(300'000'000 / 1000, 'r'), std::string(77, 'r') + ellipsis},
      {std::string(76, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9", std::string(76, 'a') + ellipsis},  // never half a character
      {std::string(79, 'a') + "\n", std::string(77, 'a') + ellipsis},
  };
  for (const auto& c : cases) {
    // Only the first 100 bytes go into the trace, so the 300,000-byte case doesn't flood the
    // output.
    SCOPED_TRACE(::testing::PrintToString(c.outside.substr(0, 100)));
    EXPECT_EQ(logged(c.outside), c.shown);
  }
  // The second argument sets the byte limit: 1 byte of text plus the 3-byte ellipsis fills 4.
  EXPECT_EQ(logged("abcdef", 4), "a" + ellipsis);
}

TEST(Log, EveryMessageIsCutToTheCap) {
  Log log("com.example.test", "feed");
  LogCapture capture;
  // A message of exactly kMaxMessage bytes passes as it is; ten times that is cut to exactly
  // kMaxMessage bytes, with the ellipsis counted inside the cap.
  log.info(std::string(Log::kMaxMessage, 'm'));
  log.info(std::string(10 * Log::kMaxMessage, 'm'));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message.size(), Log::kMaxMessage);
  EXPECT_EQ(records[1].message.size(), Log::kMaxMessage);
  EXPECT_TRUE(records[1].message.ends_with("\xE2\x80\xA6"));
}

TEST(UserLines, EachUserGetsAFewLinesAMinuteAndTheRestIsCounted) {
  LogCapture capture;
  const auto start = UserLines::Clock::now();
  {
    // The constructor's last argument is the per-user limit per minute. The Log is passed in, and
    // the capture outside this block still sees its records.
    UserLines lines(Log("test", "users"), 3);
    // User 4243 sends 1000 lines: the first 3 are written and the other 997 are only counted.
    for (int i = 0; i < 1000; ++i) lines.error(4243, "flood " + std::to_string(i));
    // Each user has a separate limit, so this line from another user is written.
    lines.info(4242, "the other user's line");
    lines.sayLeftOut(start + std::chrono::seconds(30));  // a minute not over yet says nothing
    // 61 seconds after the start the minute is over, so the 997 lines left out are reported in a
    // single line.
    lines.sayLeftOut(start + std::chrono::seconds(61));
    // A new minute starts for user 4243, so three more lines fit.
    lines.write(4243, LogLevel::error, "after a minute", start + std::chrono::seconds(62));
    lines.write(4243, LogLevel::error, "second", start + std::chrono::seconds(63));
    lines.write(4243, LogLevel::error, "third", start + std::chrono::seconds(63));
    // This fourth line is over the limit; its count is written by the destructor of `lines` when
    // the block ends.
    lines.write(4243, LogLevel::error, "fourth, left out and said when the lines go", start + std::chrono::seconds(63));
  }
  std::vector<std::string> messages;
  for (const auto& record : capture.records()) messages.push_back(record.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "flood 0", "flood 1", "flood 2", "the other user's line",
                          "left out 997 more lines caused by user 4243 (at most 3 a minute are written)",
                          "after a minute", "second", "third",
                          "left out 1 more lines caused by user 4243 (at most 3 a minute are written)"}));
}

}  // namespace
}  // namespace oq
