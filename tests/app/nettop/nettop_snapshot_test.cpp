#include "live/nettop_snapshot.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace oq {
namespace {

TEST(ConnectionRow, MatchesLikeTheRowPattern) {
  struct Case {
    std::string_view column;
    bool matches;
    std::string_view local, localPort, remote, remotePort;
  };
  const Case cases[] = {
      {"tcp4 127.0.0.1:5000<->10.0.0.2:443", true, "127.0.0.1", "5000", "10.0.0.2", "443"},
      {"tcp6 ::1:5000<->::1:6000", true, "::1", "5000", "::1", "6000"},
      {"tcp6 2001:db8::1.5000<->2001:db8:::443", true, "2001:db8::1", "5000", "2001:db8::", "443"},
      {"udp4 \t 1.2.3.4:53<->*:0", true, "1.2.3.4", "53", "*", "0"},
      // The local host is the shortest that lets the rest match.
      {"tcp4 a<->b:1<->c:2", true, "a<->b", "1", "c", "2"},
      {"tcp4 a:1<->b:2<->c:3", true, "a", "1", "b:2<->c", "3"},
      {"tcp4 1.2.3.4:80<->5.6.7.8:x", false, {}, {}, {}, {}},
      {"tcp4 :80<->5.6.7.8:1", false, {}, {}, {}, {}},       // empty local host
      {"tcp4 1.2.3.4:80<->:1", false, {}, {}, {}, {}},       // empty remote host
      {"tcp41.2.3.4:80<->5.6.7.8:1", false, {}, {}, {}, {}}, // no white space
      {"tcp5 1.2.3.4:80<->5.6.7.8:1", false, {}, {}, {}, {}},
      {"tcp4 1.2.3.4:80 <->5.6.7.8:1", false, {}, {}, {}, {}},
      {"tcp4 1.2.3.4:80<->5.6.7.8:1 x", false, {}, {}, {}, {}},
      {"tcp4\xC2\xA0" "1.2.3.4:80<->5.6.7.8:1", true, "1.2.3.4", "80", "5.6.7.8", "1"},  // U+00A0 is white space
      {"TCP4 1.2.3.4:80<->5.6.7.8:1", false, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const auto row = matchConnectionRow(c.column);
    ASSERT_EQ(row.has_value(), c.matches);
    if (!row) continue;
    EXPECT_EQ(row->localHost, c.local);
    EXPECT_EQ(row->localPort, c.localPort);
    EXPECT_EQ(row->remoteHost, c.remote);
    EXPECT_EQ(row->remotePort, c.remotePort);
  }
}

TEST(ProcessRow, MatchesLikeTheRowPattern) {
  struct Case {
    std::string_view column;
    bool matches;
    std::string_view name, pid;
  };
  const Case cases[] = {
      {"Safari.123", true, "Safari", "123"},
      {"com.example.agent.77", true, "com.example.agent", "77"},
      {"a.b.1.2", true, "a.b.1", "2"},
      {" odd name .9", true, " odd name ", "9"},
      {".12", false, {}, {}},
      {"name.", false, {}, {}},
      {"name:12", false, {}, {}},
      {"name.12x", false, {}, {}},
      {"bad\rname.12", false, {}, {}},
      {"bad\xE2\x80\xA8name.12", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const auto row = matchProcessRow(c.column);
    ASSERT_EQ(row.has_value(), c.matches);
    if (!row) continue;
    EXPECT_EQ(row->name, c.name);
    EXPECT_EQ(row->pid, c.pid);
  }
}

TEST(RowMatchers, AgreeWithTheRowPatternsOnShortRandomLines) {
  // On short lines a backtracking regex is a safe reference for what the matchers must mean.
  const std::regex connection(R"(^(tcp|udp)[46]\s+(\S+?)[:.](\d+)<->(\S+?)[:.](\d+)$)");
  const std::regex process(R"(^(.+)\.(\d+)$)");
  std::mt19937 random(20261212);
  auto pick = [&](std::initializer_list<std::string_view> choices) {
    return std::string(choices.begin()[random() % choices.size()]);
  };
  // Mostly well-formed rows whose hosts hold separators, digits and arrows, with some damage.
  auto host = [&] {
    std::string h;
    for (size_t k = random() % 5; k > 0; --k) h += pick({"a", "1", ":", ".", "<->", "*", "::1", "\r"});
    return h;
  };
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string line = pick({"tcp4 ", "udp6\t", "tcp6  ", "tcp4 ", "tcp5 ", "tcp4", "x."});
    line += host() + pick({":", ".", ":", "-"}) + pick({"1", "80", "0", "a", ""});
    line += pick({"<->", "<->", "<-"}) + host() + pick({":", ".", ".", "-"}) + pick({"443", "0", "7", " ", ""});
    SCOPED_TRACE(testing::PrintToString(line));

    std::smatch m;
    const auto row = matchConnectionRow(line);
    ASSERT_EQ(row.has_value(), std::regex_search(line, m, connection));
    if (row) {
      ++matched;
      EXPECT_EQ(row->protocol.substr(0, 3), m[1].str());
      EXPECT_EQ(row->localHost, m[2].str());
      EXPECT_EQ(row->localPort, m[3].str());
      EXPECT_EQ(row->remoteHost, m[4].str());
      EXPECT_EQ(row->remotePort, m[5].str());
    }
    const auto processRow = matchProcessRow(line);
    ASSERT_EQ(processRow.has_value(), std::regex_search(line, m, process));
    if (processRow) {
      EXPECT_EQ(processRow->name, m[1].str());
      EXPECT_EQ(processRow->pid, m[2].str());
    }
  }
  EXPECT_GT(matched, 500);  // the lines do reach the interesting cases
}

TEST(RowMatchers, StayLinearOnLongAndTrickyLines) {
  // Shapes that make a backtracking matcher recurse or go quadratic.
  const std::string colons = "tcp4 " + std::string(200000, ':') + "1<->";
  EXPECT_FALSE(matchConnectionRow(colons));
  const std::string digits = "tcp4 a:" + std::string(200000, '9') + "<->b:" + std::string(200000, '1');
  const auto row = matchConnectionRow(digits);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->remotePort.size(), 200000u);
  EXPECT_FALSE(matchConnectionRow("tcp4 " + std::string(300000, 'x')));
  std::string arrows = "tcp4 ";
  for (int i = 0; i < 100000; ++i) arrows += "<->";
  EXPECT_FALSE(matchConnectionRow(arrows + ":" + std::string(100000, '9')));
  const std::string dots(500000, '.');
  EXPECT_FALSE(matchProcessRow(dots));
  EXPECT_TRUE(matchProcessRow(std::string(500000, 'n') + ".1"));

  SnapshotParser parser;
  parser.parse("");
  const std::string longLine = "tcp4 " + std::string(1 << 20, 'a') + ":1<->b:2,5,5\n";
  EXPECT_TRUE(parser.parse("app.1\n" + longLine).empty() == false);
}

// A primed parser: the snapshots after the first are the interesting ones.
SnapshotParser primedWith(std::string_view first) {
  SnapshotParser parser;
  EXPECT_TRUE(parser.parse(first).empty());
  EXPECT_TRUE(parser.primed());
  return parser;
}

TEST(SnapshotParser, PrimesThenEmitsDeltas) {
  const std::string first =
      ",bytes_in,bytes_out,\n"
      "Safari.100,300,30,\n"
      "tcp4 10.0.0.1:5000<->93.184.216.34:443,200,20,\n"
      "tcp4 10.0.0.1:5001<->93.184.216.35:443,100,10,\n";
  SnapshotParser parser = primedWith(first);

  const Sample sample = parser.parse(
      ",bytes_in,bytes_out,\n"
      "Safari.100,300,30,\n"
      "tcp4 10.0.0.1:5000<->93.184.216.34:443,250,20,\n"   // grew in
      "tcp4 10.0.0.1:5001<->93.184.216.35:443,100,10,\n"   // unchanged
      "tcp6 ::1:6000<->2001:db8::9:80, 7 , 3 \n"           // new: whole counters
      "mail.200,0,0\n"
      "tcp4 10.0.0.1:5000<->93.184.216.34:443,5,1\n");     // same text, other pid: a new counter
  const Sample expected = {
      {"Safari", 100, "93.184.216.34", 0, 50},
      {"Safari", 100, "2001:db8::9", 3, 7},
      {"mail", 200, "93.184.216.34", 1, 5},
  };
  EXPECT_EQ(sample, expected);
  // Nothing grew: nothing at all.
  EXPECT_TRUE(parser.parse(first + "tcp6 ::1:6000<->2001:db8::9:80,7,3\n").empty());
}

TEST(SnapshotParser, ClampsResetsAndSkipsListenersAndJunk) {
  SnapshotParser parser = primedWith(
      "app.1\n"
      "tcp4 1.1.1.1:1<->2.2.2.2:2,1000,1000\n");
  const Sample sample = parser.parse(
      "app.1\n"
      "tcp4 1.1.1.1:1<->2.2.2.2:2,10,1500\n"      // in reset: clamped to 0, out grew
      "tcp4 1.1.1.1:3<->*:0,10,10\n"              // listening
      "udp4 1.1.1.1:3<->*:53,10,10\n"             // listening, whatever its port
      "tcp4 1.1.1.1:3<->3.3.3.3:0,10,10\n"        // remote port 0
      "tcp4 1.1.1.1:3<->3.3.3.3:00000000000000000000000000,10,10\n"  // port out of range counts as 0
      "tcp4 1.1.1.1:4<->4.4.4.4:4,10\n"           // too few columns
      "tcp4 1.1.1.1:4<->4.4.4.4:4,x,10\n"         // not a number
      "tcp4 1.1.1.1:4<->4.4.4.4:4,99999999999999999999,10\n"
      "garbage line\n"
      "\n");
  EXPECT_EQ(sample, (Sample{{"app", 1, "2.2.2.2", 500, 0}}));
  // After the reset the counters start from the lower values.
  EXPECT_EQ(parser.parse("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,15,1500\n"), (Sample{{"app", 1, "2.2.2.2", 0, 5}}));
}

TEST(SnapshotParser, RowsBeforeAnyProcessBelongToPidZero) {
  SnapshotParser parser = primedWith("");
  EXPECT_EQ(parser.parse("tcp4 1.1.1.1:1<->2.2.2.2:2,1,2\n"), (Sample{{"", 0, "2.2.2.2", 2, 1}}));
}

TEST(SnapshotParser, DecodesMalformedUtf8Leniently) {
  SnapshotParser parser = primedWith("");
  // A name cut in the middle of a two-byte character, and a stray byte in the remote host.
  const Sample sample = parser.parse("Caf\xC3.5\ntcp4 1.1.1.1:1<->2.2.2.\xFF:2,1,2\n");
  EXPECT_EQ(sample, (Sample{{"Caf\xEF\xBF\xBD", 5, "2.2.2.\xEF\xBF\xBD", 2, 1}}));
}

TEST(SnapshotParser, ForgetsConnectionsAfterManyAbsentSnapshotsOnly) {
  const std::string row = "app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,100,100\n";
  SnapshotParser parser = primedWith(row);
  // A few partial snapshots without the connection must not make it count its total again.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(parser.parse("app.1\n").empty());
  EXPECT_TRUE(parser.parse(row).empty());
  EXPECT_EQ(parser.counterCount(), 1u);

  for (uint64_t i = 0; i < SnapshotParser::kForgetAfter; ++i) parser.parse("app.1\n");
  EXPECT_EQ(parser.counterCount(), 0u);
  // Seen again after that, it is a new connection.
  EXPECT_EQ(parser.parse(row), (Sample{{"app", 1, "2.2.2.2", 100, 100}}));
}

}  // namespace
}  // namespace oq
