/*
 * Tests the reading of snapshot text, where each process line is followed by CSV rows of its
 * connections' cumulative byte counters. matchConnectionRow and matchProcessRow split a row's
 * first column. They are checked against fixed cases, against std::regex on random short lines,
 * and on long lines that would make a backtracking matcher slow. SnapshotParser keeps each
 * connection's last totals across parse calls. The first call only primes it; later calls yield
 * LiveFlows for counters that grew. end and takeEnded account for a connection's final totals.
 * Counters that cannot be right are refused and logged, and memory of missing connections is
 * bounded by age and by count.
 */
#include "live/nettop_snapshot.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "log/log.h"

namespace oq {
namespace {

TEST(ConnectionRow, MatchesLikeTheRowPattern) {
  struct Case {
    std::string_view column;
    bool matches;
    std::string_view local, localPort, remote, remotePort;
  };
  // Either ':' or '.' may separate a port, and the remote port is the last digit run:
  // "2001:db8:::443" leaves host "2001:db8::". Several blanks or a non-breaking space may follow
  // the protocol. An empty host, a blank before the arrow, trailing text, protocol 5 and uppercase
  // protocols all fail.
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
    // For a non-match only the absence of a row is checked.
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
  // The pid is the digit run after the last dot and must end the column. The name is everything
  // before it, spaces and dots included, and must not be empty. A CR or U+2028 inside the name
  // makes the row fail.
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
  // A fixed seed gives the same 20000 lines on every run, so a failure reproduces.
  std::mt19937 random(20261212);
  auto pick = [&](std::initializer_list<std::string_view> choices) {
    return std::string(choices.begin()[random() % choices.size()]);
  };
  // Mostly well-formed rows whose hosts hold separators, digits and arrows, with some damage.
  auto host = [&] {
    std::string h;
    // Hosts have zero to four pieces, so empty hosts, which must fail, are generated too.
    for (size_t k = random() % 5; k > 0; --k) h += pick({"a", "1", ":", ".", "<->", "*", "::1", "\r"});
    return h;
  };
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    // Damage comes from a bad protocol (tcp5), a missing blank (tcp4 with no space), a non-row
    // prefix (x.), "-" as separator, empty or letter ports, and the broken arrow "<-".
    std::string line = pick({"tcp4 ", "udp6\t", "tcp6  ", "tcp4 ", "tcp5 ", "tcp4", "x."});
    line += host() + pick({":", ".", ":", "-"}) + pick({"1", "80", "0", "a", ""});
    line += pick({"<->", "<->", "<-"}) + host() + pick({":", ".", ".", "-"}) + pick({"443", "0", "7", " ", ""});
    SCOPED_TRACE(testing::PrintToString(line));

    std::smatch m;
    const auto row = matchConnectionRow(line);
    // A match must agree in presence and in every group. row->protocol also carries the family
    // digit, so only its first three characters are compared with the regex's first group.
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
  // Without this floor the agreement could hold only because almost every line was rejected.
  EXPECT_GT(matched, 500);  // the lines do reach the interesting cases
}

TEST(RowMatchers, StayLinearOnLongAndTrickyLines) {
  // Shapes that make a backtracking matcher recurse or go quadratic.
  const std::string colons = "tcp4 " + std::string(200000, ':') + "1<->";
  EXPECT_FALSE(matchConnectionRow(colons));
  const std::string digits = "tcp4 a:" + std::string(200000, '9') + "<->b:" + std::string(200000, '1');
  const auto row = matchConnectionRow(digits);
  ASSERT_TRUE(row);
  // The remote port keeps all 200000 digits; the matcher puts no length limit on it.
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
  // Parsing empty text only primes the parser. The next snapshot holds a new connection with a
  // 2^20-byte host, which must still yield its whole counters of 5 and 5 rather than be skipped.
  EXPECT_TRUE(parser.parse("app.1\n" + longLine).empty() == false);
}

// A primed parser: the snapshots after the first are the interesting ones.
SnapshotParser primedWith(std::string_view first) {
  SnapshotParser parser;
  // The first snapshot sets the baseline and yields nothing.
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

  // After the first column, rows give bytes in and then bytes out, while each expected LiveFlow
  // lists name, pid, remote host, out, then in. So 250 − 200 in gives out 0, in 50. The new IPv6
  // row has blanks around its numbers that are trimmed, and it counts whole as 3 out and 7 in.
  const Sample sample = parser.parse(
      ",bytes_in,bytes_out,\n"
      "Safari.100,300,30,\n"
      "tcp4 10.0.0.1:5000<->93.184.216.34:443,250,20,\n"   // grew in
      "tcp4 10.0.0.1:5001<->93.184.216.35:443,100,10,\n"   // unchanged
      "tcp6 ::1:6000<->2001:db8::9:80, 7 , 3 \n");         // new: whole counters
  const Sample expected = {
      {"Safari", 100, "93.184.216.34", 0, 50},
      {"Safari", 100, "2001:db8::9", 3, 7},
  };
  EXPECT_EQ(sample, expected);
  // Nothing grew: nothing at all.
  EXPECT_TRUE(parser.parse(first + "tcp6 ::1:6000<->2001:db8::9:80,7,3\n").empty());
}

TEST(SnapshotParser, SkipsListenersAndJunk) {
  SnapshotParser parser = primedWith(
      "app.1\n"
      "tcp4 1.1.1.1:1<->2.2.2.2:2,1000,1000\n");
  // The connection's out grew from 1000 to 1500, so only 500 out is counted. Rows with a remote of
  // * at any port, remote port 0, too few columns, a non-number or a counter beyond 64 bits yield
  // nothing, as do junk and blank lines.
  const Sample sample = parser.parse(
      "app.1\n"
      "tcp4 1.1.1.1:1<->2.2.2.2:2,1000,1500\n"    // out grew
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
}

TEST(SnapshotParser, CountsAConnectionOnceWhateverProcessHoldsIt) {
  // Snapshot after snapshot, one connection's rows (process row, then the connection's counters as
  // in, out), and what each snapshot must yield.
  const std::string conn = "tcp4 10.0.0.1:5000<->93.184.216.34:443";
  auto rows = [&](std::string_view process, int64_t in, int64_t out) {
    return std::string(process) + "\n" + conn + "," + std::to_string(in) + "," + std::to_string(out) + "\n";
  };
  struct Step {
    std::string text;
    Sample expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Counters belong to the connection column, not to the process. When the holder changes, only
  // the growth since the last snapshot moves to the new holder. A connection listed twice in one
  // snapshot counts once, under its first holder: 300 − 100 = 200 out. A connection missing for
  // some snapshots keeps its totals. If it reappears with lower counters after a gap, it is
  // counted whole as a new socket.
  const std::vector<Case> cases = {
      {"handed to a child: the child gets what moved after",
       {{rows("client.10", 0, 2'000'000), {}},
        {rows("client.11", 0, 4'000'000), {{"client", 11, "93.184.216.34", 2'000'000, 0}}}}},
      {"listed under both holders in one snapshot: counted under the first",
       {{rows("client.10", 5, 100), {}},
        {rows("client.10", 5, 300) + rows("worker.12", 5, 300), {{"client", 10, "93.184.216.34", 200, 0}}}}},
      {"under a new name after an exec",
       {{rows("sh.20", 0, 10), {}}, {rows("curl.20", 7, 50), {{"curl", 20, "93.184.216.34", 40, 7}}}}},
      {"missing for a while: counts from its last totals",
       {{rows("client.10", 0, 1000), {}}, {"client.10\n", {}}, {"client.10\n", {}},
        {rows("client.10", 0, 1500), {{"client", 10, "93.184.216.34", 500, 0}}}}},
      {"back lower after missing: another socket on the same addresses",
       {{rows("client.10", 900, 1000), {}}, {"", {}}, {rows("other.30", 4, 60), {{"other", 30, "93.184.216.34", 60, 4}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh parser per case makes each case's first step its baseline.
    SnapshotParser parser;  // primed by the first step
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(parser.parse(c.steps[i].text), c.steps[i].expected);
    }
  }
}

TEST(SnapshotParser, CountsAnEndedConnectionUpToItsFinalTotalsOnce) {
  const std::string conn = "tcp4 10.0.0.1:5000<->93.184.216.34:443";
  auto rows = [&](std::string_view process, int64_t in, int64_t out) {
    return std::string(process) + "\n" + conn + "," + std::to_string(in) + "," + std::to_string(out) + "\n";
  };
  // A step is a snapshot's text, or (without text) the connection's end with these totals, announced
  // while a snapshot was under way or not; each yields the snapshot's sample and what ended since.
  struct Step {
    std::string text;
    ByteCounts end;
    bool runUnderWay = false;
    Sample expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Sample none;
  // ByteCounts lists out then in. In the first case the end at {1000, 70} against the last reading
  // of 400 out and 50 in yields 600 out and 20 in, and repeating it yields nothing. A snapshot
  // taken while an end was under way, or a report of the same final totals, adds nothing more.
  // Counters seen after an end count whole as a new connection. An end announced under way for a
  // connection not yet listed is applied once a snapshot lists it: 700 out and 30 in.
  const std::vector<Case> cases = {
      {"its tail after the last snapshot goes to its last holder, also after that one exited",
       {{rows("client.10", 0, 100), {}, false, none},
        {rows("client.11", 50, 400), {}, false, {{"client", 11, "93.184.216.34", 300, 50}}},
        {"", {1000, 70}, false, {{"client", 11, "93.184.216.34", 600, 20}}},
        {"", {1000, 70}, false, none}}},
      {"a snapshot taken before the end lists it as it was: nothing more",
       {{rows("client.10", 0, 100), {}, false, none},
        {"", {900, 0}, true, {{"client", 10, "93.184.216.34", 800, 0}}},
        {rows("client.10", 0, 500), {}, false, none}}},
      {"the service's report of its end adds nothing",
       {{rows("client.10", 0, 100), {}, false, none},
        {"", {900, 5}, false, {{"client", 10, "93.184.216.34", 800, 5}}},
        {rows("client.10", 5, 900), {}, false, none},
        {rows("client.10", 5, 900), {}, false, none}}},
      {"after the end, other counters are another connection on the same addresses",
       {{rows("client.10", 0, 100), {}, false, none},
        {"", {900, 0}, false, {{"client", 10, "93.184.216.34", 800, 0}}},
        {rows("other.12", 3, 40), {}, false, {{"other", 12, "93.184.216.34", 40, 3}}},
        {rows("other.12", 3, 60), {}, false, {{"other", 12, "93.184.216.34", 20, 0}}}}},
      {"first listed by a snapshot taken before its end: counted to its final totals",
       {{"", {}, false, none},
        {"", {700, 30}, true, none},
        {rows("client.10", 10, 200), {}, false, {{"client", 10, "93.184.216.34", 700, 30}}},
        {rows("client.10", 30, 700), {}, false, none}}},
      {"the end of a connection no snapshot listed or will list is not guessed at",
       {{"", {}, false, none}, {"", {700, 30}, false, none}, {"", {}, false, none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotParser parser;  // primed by the first step
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      Sample got;
      // A step is parsed when it has text, is the first step, or carries zero end totals; so ""
      // with {} parses an empty snapshot, and any other step calls end.
      if (!step.text.empty() || i == 0 || step.end == ByteCounts{}) got = parser.parse(step.text);
      else parser.end(conn, "93.184.216.34", step.end, step.runUnderWay);
      // Flows that ended are appended after the snapshot's own, so each step compares one list.
      const Sample ended = parser.takeEnded();
      got.insert(got.end(), ended.begin(), ended.end());
      EXPECT_EQ(got, step.expected);
    }
  }
}

TEST(SnapshotParser, AnEndGoesToTheLastHolderAfterManyOthersHeldTheConnection) {
  // Names of processes that no longer hold anything are let go of now and then; the holder's stays.
  const std::string conn = "tcp4 1.1.1.1:1<->2.2.2.2:2";
  SnapshotParser parser;
  // Each of the 400 snapshots has a new holder name, and the last holder, holder399, is at 399
  // out. The end at 1000 is therefore counted as 601 out under that name, even after many older
  // names were let go.
  for (int i = 0; i < 400; ++i) parser.parse("holder" + std::to_string(i) + ".7\n" + conn + ",0," + std::to_string(i) + "\n");
  parser.end(conn, "2.2.2.2", {1000, 0}, false);
  EXPECT_EQ(parser.takeEnded(), (Sample{{"holder399", 7, "2.2.2.2", 601, 0}}));
}

TEST(SnapshotParser, RefusesCountersNoConnectionCanHaveAndLogsThem) {
  // A connection at 1000 in, 1000 out; one snapshot with the row as given; then a good reading of
  // 1100 in, 1200 out, which must count from 1000/1000 whatever came between.
  const std::string good = "app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,1100,1200\n";
  const std::string max = std::to_string(INT64_MAX);
  const std::string huge = std::to_string(SnapshotParser::kMaxCounter + 1);
  struct Case {
    const char* name;
    std::string row;
    const char* logged;
  };
  const Case cases[] = {
      {"out at INT64_MAX", "1000," + max, "cannot be a connection's totals"},
      {"in at INT64_MAX", max + ",1000", "cannot be a connection's totals"},
      {"above a pebibyte", huge + "," + huge, "cannot be a connection's totals"},
      {"negative", "-5,1000", "cannot be a connection's totals"},
      {"beyond 64 bits", "1000,99999999999999999999", "99999999999999999999 out, 1000 in cannot be"},
      {"out went back", "1000,10", "went back from 1000 out, 1000 in to 10 out, 1000 in"},
      {"in went back while out grew", "10,1100", "went back"},
      {"more than one snapshot can add", "1000," + std::to_string(1000 + SnapshotParser::kMaxSampleBytes + 1),
       "beyond what one snapshot can add"},
  };
  // Each case starts from a fresh parser primed at 1000/1000. A bad row yields nothing and is
  // logged with its reason and its connection column. The good reading that follows counts from
  // the kept totals: 1200 − 1000 out and 1100 − 1000 in give {200, 100}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotParser parser = primedWith("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,1000,1000\n");
    LogCapture capture;
    EXPECT_EQ(parser.parse("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2," + c.row + "\n"), Sample{});
    EXPECT_TRUE(capture.contains(c.logged));
    EXPECT_TRUE(capture.contains("tcp4 1.1.1.1:1<->2.2.2.2:2"));
    EXPECT_EQ(parser.parse(good), (Sample{{"app", 1, "2.2.2.2", 200, 100}}));
  }

  // A snapshot full of absurd rows: one log line, and what it yields stays within one sample's bytes.
  SnapshotParser parser = primedWith("");
  std::string absurd = "app.1\n";
  for (int i = 0; i < 100; ++i) {
    absurd += "tcp4 1.1.1.1:" + std::to_string(i + 1) + "<->2.2.2.2:2,0," +
              std::to_string(SnapshotParser::kMaxSampleBytes / 3) + "\n";
  }
  LogCapture capture;
  const Sample sample = parser.parse(absurd);
  int64_t total = 0;
  for (const LiveFlow& flow : sample) {
    EXPECT_GE(flow.bytesOut, 0);
    total += flow.bytesOut;
  }
  EXPECT_EQ(sample.size(), 3u);
  EXPECT_LE(total, SnapshotParser::kMaxSampleBytes);
  // All the refused rows go into a single log record, not one record per row.
  EXPECT_EQ(capture.records().size(), 1u);
  EXPECT_TRUE(capture.contains("refused 97 rows"));
}

TEST(SnapshotParser, RowsBeforeAnyProcessBelongToPidZero) {
  SnapshotParser parser = primedWith("");
  // Rows seen before any process line go to an empty name with pid 0. The counters 1 in and 2 out
  // appear as out 2, in 1.
  EXPECT_EQ(parser.parse("tcp4 1.1.1.1:1<->2.2.2.2:2,1,2\n"), (Sample{{"", 0, "2.2.2.2", 2, 1}}));
}

TEST(SnapshotParser, DecodesMalformedUtf8Leniently) {
  SnapshotParser parser = primedWith("");
  // A name cut in the middle of a two-byte character, and a stray byte in the remote host.
  const Sample sample = parser.parse("Caf\xC3.5\ntcp4 1.1.1.1:1<->2.2.2.\xFF:2,1,2\n");
  EXPECT_EQ(sample, (Sample{{"Caf\xEF\xBF\xBD", 5, "2.2.2.\xEF\xBF\xBD", 2, 1}}));
}

TEST(SnapshotParser, RemembersMissingConnectionsWithinBounds) {
  const std::string row = "app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,100,100\n";
  SnapshotParser parser = primedWith(row);
  // After kForgetAfter − 1 snapshots without it, the connection is still remembered, so its
  // reading of 150 counts only the 50 it grew.
  for (uint64_t i = 0; i + 1 < SnapshotParser::kForgetAfter; ++i) parser.parse("app.1\n");
  EXPECT_EQ(parser.counterCount(), 1u);
  EXPECT_EQ(parser.parse("app.1\ntcp4 1.1.1.1:1<->2.2.2.2:2,100,150\n"), (Sample{{"app", 1, "2.2.2.2", 50, 0}}));

  // After a margin beyond kForgetAfter missing snapshots it is forgotten, so the same row of
  // 100/100 counts whole again.
  for (uint64_t i = 0; i < SnapshotParser::kForgetAfter + 64; ++i) parser.parse("app.1\n");
  EXPECT_EQ(parser.counterCount(), 0u);
  // Seen again after that, it is a new connection.
  EXPECT_EQ(parser.parse(row), (Sample{{"app", 1, "2.2.2.2", 100, 100}}));

  // Many connections that end: the longest missing are forgotten first.
  const auto connection = [](size_t j) {
    return "tcp4 1.1.1.1:1<->2.2.2." + std::to_string(j % 250) + ":" + std::to_string(j + 1) + ",1,1\n";
  };
  SnapshotParser busy = primedWith("");
  const size_t ended = SnapshotParser::kMaxMissing + 100;
  // The first snapshot lists the 100 that will be too many, later ones a thousand each.
  for (size_t i = 0; i < ended; i = i == 0 ? 100 : i + 1000) {
    std::string text = "app.1\n";
    for (size_t j = i; j < std::min(ended, i == 0 ? 100 : i + 1000); ++j) text += connection(j);
    busy.parse(text);
  }
  busy.parse("app.1\n");
  EXPECT_EQ(busy.counterCount(), SnapshotParser::kMaxMissing);
  // The last one to end is still known: nothing more to count. The first is not.
  EXPECT_TRUE(busy.parse("app.1\n" + connection(ended - 1)).empty());
  EXPECT_EQ(busy.parse("app.1\n" + connection(0)), (Sample{{"app", 1, "2.2.2.0", 1, 1}}));
}

}  // namespace
}  // namespace oq
