// The live feed over a small fixture database and operator table, fed by a fake flow source.
#include "live/live_feed.h"

#include <fstream>
#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "errors/format_error.h"
#include "fake_platform.h"
#include "fixture_database.h"
#include "history/traffic_history.h"
#include "log/log.h"
#include "mmdb/mmdb_reader.h"
#include "qt_test_app.h"

namespace oq {
namespace {

using nlohmann::ordered_json;

// Networks of every kind the feed tells apart.
const ordered_json kNetworks = ordered_json::parse(R"([
  {"network": "198.51.100.0/24",
   "data": {"country_code": "US", "asn": "AS64500", "as_name": "EXAMPLE-CLOUD-AS"}},
  {"network": "203.0.113.0/24", "data": {"country_code": "DE", "asn": "AS64501", "as_name": "Tiny AS"}},
  {"network": "192.0.2.0/25",
   "data": {"country_code": "FR", "asn": "AS64502", "as_name": "Hosted", "as_domain": "CDN.Example.org"}},
  {"network": "192.0.2.128/25", "data": {"country_code": "IE", "asn": "AS64503", "as_name": "MAILCO"}},
  {"network": "100.64.0.0/10", "data": {"country_code": "JP"}},
  {"network": "172.32.0.0/16", "data": {"country_code": "CA", "asn": "AS64504", "as_name": "Maple"}},
  {"network": "2001:db8::/32", "data": {"country_code": "SE", "asn": "AS64505", "as_name": "NORDIC"}},
  {"network": "198.18.0.0/15", "data": {"country_code": 7, "asn": "AS64506"}},
  {"network": "233.252.0.0/24", "data": {"asn": "AS64507", "as_name": "Nowhere"}},
  {"network": "44.0.0.0/24", "data": {"country_code": "NL", "asn": "AS64508", "as_name": "\u202eGNIKOOL\u2066\u0085"}}
])");

// Example Cloud is a hosting arm (headquarters IE) of Example Holdings (US).
const char* kOperators = R"({"version": 1, "date": "2026-06-17", "operators": [
  {"id": 1, "name": "Example Holdings", "hqCountry": "US"},
  {"id": 2, "name": "Example Cloud", "asns": [64500], "parentId": 1, "hqCountry": "IE", "hosting": true},
  {"id": 3, "name": "Example Org", "hostnameSuffixes": ["example.org"], "hqCountry": "NL"},
  {"id": 4, "name": "Mail Co", "asns": [64503], "hqCountry": "IE"},
  {"id": 5, "name": "Nordic", "asns": [64505], "hqCountry": "SE"}
]})";

// Builds a bucket from the address's country, the headquarters country of its operator (nullopt
// when no operator is matched) and the label shown for it. The constants below are the buckets the
// fixture addresses fall into.
TrafficDestination bucket(std::string country, std::optional<std::string> hq, std::string label) {
  return TrafficDestination{std::move(country), std::move(hq), std::move(label)};
}
const TrafficDestination kCloud = bucket("US", "US", "Example Cloud");
const TrafficDestination kOrg = bucket("FR", "NL", "Example Org");
// AS64501 has no operator in the table, so the bucket has no headquarters and the AS name becomes
// its label.
const TrafficDestination kTiny = bucket("DE", std::nullopt, "Tiny AS");
// Every private, loopback or link-local address ends up in this single bucket.
const TrafficDestination kLocal = bucket("LOCAL", std::nullopt, "Local network");

// Incoming bytes default to zero so that a send-only flow takes four arguments.
LiveFlow flow(std::string process, int pid, std::string remote, int64_t out, int64_t in = 0) {
  return LiveFlow{std::move(process), pid, std::move(remote), out, in};
}

// Each test gets a fresh fixture database in its own temporary folder and a feed started on a fake
// source. It also records every list and error the feed emits.
class LiveFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureQtApp();
    ASSERT_TRUE(dir.isValid());
    test::writeFixtureDatabase(databasePath(), kNetworks);
    // The raw pointer is taken before the source is moved into the feed, which owns it from then
    // on. The test drives samples and errors through this pointer.
    auto fake = std::make_unique<test::FakeFlowSource>();
    source = fake.get();
    feed = LiveFeed::start(databasePath(), kOperators, std::move(fake));
    // sample() reads lists.back() right after emitting, so these handlers must have run before
    // emitSample returns.
    QObject::connect(feed.get(), &LiveFeed::traffic, [this](const std::vector<AppTraffic>& rows) { lists.push_back(rows); });
    QObject::connect(feed.get(), &LiveFeed::error, [this](const QString& e) { errors.push_back(e.toStdString()); });
  }

  std::string databasePath() const { return dir.filePath("ipinfo_lite.mmdb").toStdString(); }

  // Feeds one sample and returns the list it produced.
  const std::vector<AppTraffic>& sample(const Sample& flows) {
    // The returned reference is valid only until the next sample pushes onto lists, which may
    // reallocate. Callers that keep a row across samples copy it.
    source->emitSample(flows);
    EXPECT_FALSE(lists.empty());
    return lists.back();
  }

  // Linear search by app key. Returns nullptr when the app has no row in this list.
  static const AppTraffic* rowOf(const std::vector<AppTraffic>& rows, const std::string& key) {
    for (const AppTraffic& row : rows) {
      if (row.app.key == key) return &row;
    }
    return nullptr;
  }

  QTemporaryDir dir;
  test::FakeFlowSource* source = nullptr;
  // Declared after dir, so the feed is destroyed before the folder holding its database.
  std::unique_ptr<LiveFeed> feed;
  std::vector<std::vector<AppTraffic>> lists;
  std::vector<std::string> errors;
};

TEST_F(LiveFeedTest, ResolvesEveryKindOfAddress) {
  struct Case {
    std::string ip;
    Destination expected;
  };
  // A destination with a record but no matched operator: no headquarters, attribution none and low
  // confidence. The label and asName both come from the AS name when there is one.
  auto none = [](std::string country, std::string label, std::optional<int64_t> asn, std::optional<std::string> asName) {
    return Destination{std::move(country), std::nullopt, std::move(label), asn, std::move(asName),
                       Attribution::none, Confidence::low};
  };
  const std::vector<Case> cases = {
      {"192.168.1.5", Destination::LOCAL},
      {"172.16.0.1", Destination::LOCAL},
      {"172.31.255.1", Destination::LOCAL},
      {"10.1.2.3", Destination::LOCAL},
      {"127.0.0.1", Destination::LOCAL},
      {"169.254.3.4", Destination::LOCAL},
      {"::1", Destination::LOCAL},
      {"fe80::1%eth0", Destination::LOCAL},
      {"fd12::1", Destination::LOCAL},
      {"fc00::1", Destination::LOCAL},
      {"172.32.0.5", none("CA", "Maple", 64504, "Maple")},
      {"172.15.0.5", Destination::UNKNOWN},  // not private, and not in the database
      {"100.64.0.1", none("JP", "Unmapped", std::nullopt, std::nullopt)},
      {"203.0.113.9", none("DE", "Tiny AS", 64501, "Tiny AS")},
      // An operator name's controls, bidirectional ones included, are shown as "_".
      {"44.0.0.9", none("NL", "_GNIKOOL__", 64508, "_GNIKOOL__")},
      // Found by AS number; a hosting provider, so low; headquarters from the top of the chain.
      {"198.51.100.7",
       {"US", "US", "Example Cloud", 64500, "EXAMPLE-CLOUD-AS", Attribution::network, Confidence::low}},
      {"192.0.2.200", {"IE", "IE", "Mail Co", 64503, "MAILCO", Attribution::network, Confidence::medium}},
      // No operator for the AS number; the AS domain matches a suffix whatever its case.
      {"192.0.2.10", {"FR", "NL", "Example Org", 64502, "Hosted", Attribution::hostname, Confidence::high}},
      {"2001:db8::10", {"SE", "SE", "Nordic", 64505, "NORDIC", Attribution::network, Confidence::medium}},
      {"8.8.8.8", Destination::UNKNOWN},       // no record
      {"233.252.0.1", Destination::UNKNOWN},   // a record without a country
      {"198.18.0.1", Destination::UNKNOWN},    // a field of the wrong type
      {"2001:db8::1%eth0", Destination::UNKNOWN},  // the reader takes no scope suffix
      {"not-an-address", Destination::UNKNOWN},
  };
  // The address is streamed with each check so that a failure names the case.
  for (const Case& c : cases) EXPECT_EQ(feed->resolve(c.ip), c.expected) << c.ip;
}

TEST_F(LiveFeedTest, CountryAndDestinationOfAnAddress) {
  EXPECT_EQ(feed->countryOf("198.51.100.7"), "US");
  EXPECT_EQ(feed->countryOf("192.168.0.1"), std::nullopt);
  EXPECT_EQ(feed->countryOf("8.8.8.8"), std::nullopt);
  EXPECT_EQ(feed->destinationOf("198.51.100.7"), kCloud);
  EXPECT_EQ(feed->destinationOf("8.8.8.8"), bucket("??", std::nullopt, "Unknown"));
  EXPECT_EQ(feed->destinationOf("10.0.0.1"), kLocal);
}

// After the first sample the clock reads 1000. The rate divides the window's bytes by five seconds
// even when only one sample exists: 10000 / 5 = 2000.
TEST_F(LiveFeedTest, FirstSampleMakesOneRowOverTheWindow) {
  const auto& rows = sample({flow("Mail", 10, "198.51.100.7", 10000)});
  EXPECT_EQ(feed->clock(), 1000);
  ASSERT_EQ(rows.size(), 1u);
  const AppTraffic& row = rows[0];
  EXPECT_EQ(row.app.key, "Mail");
  EXPECT_EQ(row.app.name, "Mail");
  EXPECT_EQ(row.bytesOut, 10000);
  EXPECT_EQ(row.bytesIn, 0);
  EXPECT_DOUBLE_EQ(row.rate, 2000.0);
  EXPECT_EQ(row.sentBars, (std::vector<int64_t>{0, 0, 0, 0, 0, 10000}));
  EXPECT_EQ(row.receivedBars, (std::vector<int64_t>(6, 0)));
  EXPECT_EQ(row.externalBars, (std::vector<int64_t>{0, 0, 0, 0, 0, 10000}));
  EXPECT_EQ(row.homeBars, (std::vector<int64_t>(6, 0)));
  ASSERT_EQ(row.abroad.size(), 6u);
  EXPECT_EQ(row.abroad[5].at("US"), 10000);
  EXPECT_EQ(row.lastActiveMs, 1000);
  EXPECT_EQ(row.lastSentMs, 1000);
  EXPECT_EQ(row.lastReceivedMs, 0);
  EXPECT_EQ(row.lastSentTo.size(), 1u);
  EXPECT_EQ(row.lastSentTo.at(kCloud), 10000);
  EXPECT_TRUE(row.lastReceivedFrom.empty());
  EXPECT_EQ(row.destinations.at(kCloud), (ByteCounts{10000, 0}));
  EXPECT_EQ(row.sampleBytes, (std::vector<ByteCounts>{{10000, 0}}));

  // Receiving alone is activity too.
  const AppTraffic next = sample({flow("Mail", 10, "198.51.100.7", 0, 500)}).at(0);
  EXPECT_EQ(next.destinations.at(kCloud), (ByteCounts{10000, 500}));
  // sampleBytes follows the order of destinations and holds only this sample's bytes, while
  // destinations keeps the window total of 10000 out and 500 in.
  EXPECT_EQ(next.sampleBytes, (std::vector<ByteCounts>{{0, 500}})) << "the sample's own bytes";
  EXPECT_EQ(next.lastActiveMs, 2000);
  EXPECT_EQ(next.lastReceivedMs, 2000);
  EXPECT_EQ(next.lastSentMs, 1000);
}

// Seven samples of 100·i out and i in. The window holds the last five, so out is 300..700 = 2500,
// in is 25 and the rate is 2525 / 5 = 505.
TEST_F(LiveFeedTest, WindowIsTheLastFiveSamplesAndBarsTheLastTwelveInPairs) {
  for (int i = 1; i <= 7; ++i) sample({flow("Mail", 10, "203.0.113.1", 100 * i, i)});
  const AppTraffic& row = lists.back().at(0);
  EXPECT_EQ(row.bytesOut, 300 + 400 + 500 + 600 + 700);
  EXPECT_EQ(row.bytesIn, 3 + 4 + 5 + 6 + 7);
  EXPECT_DOUBLE_EQ(row.rate, (2500 + 25) / 5.0);
  // Seven ticks: five zeros in front, then 100..700.
  EXPECT_EQ(row.sentBars, (std::vector<int64_t>{0, 0, 100, 200 + 300, 400 + 500, 600 + 700}));
  EXPECT_EQ(row.receivedBars, (std::vector<int64_t>{0, 0, 1, 5, 9, 13}));
  EXPECT_EQ(row.destinations.at(kTiny), (ByteCounts{2500, 25}));

  // Past twelve ticks the oldest drop out of the bars.
  for (int i = 8; i <= 14; ++i) sample({flow("Mail", 10, "203.0.113.1", 100 * i)});
  // After fourteen ticks the twelve kept are 300..1400, so the first pair is 300+400.
  EXPECT_EQ(lists.back().at(0).sentBars,
            (std::vector<int64_t>{300 + 400, 500 + 600, 700 + 800, 900 + 1000, 1100 + 1200, 1300 + 1400}));
}

// "Once" moves bytes only at tick 1, while "Busy" keeps the list alive.
TEST_F(LiveFeedTest, SilentAppLeavesTheListAfterFiveSamples) {
  sample({flow("Once", 1, "203.0.113.1", 50), flow("Busy", 2, "203.0.113.1", 1)});
  for (int later = 1; later <= 5; ++later) {
    const auto& rows = sample({flow("Busy", 2, "203.0.113.1", 1)});
    const AppTraffic* once = rowOf(rows, "Once");
    if (later < 5) {
      ASSERT_NE(once, nullptr) << later;
      EXPECT_EQ(once->bytesOut, 50);
      EXPECT_EQ(once->lastActiveMs, 1000);
      // The current tick is the twelfth bar slot, so Once's tick sits at slot 11 - later, in pair
      // (11 - later) / 2. For example, later = 1 gives slot 10 and pair 5, and later = 4 gives
      // slot 7 and pair 3.
      EXPECT_EQ(once->sentBars[(11 - later) / 2], 50) << later;
      EXPECT_EQ(once->sampleBytes, (std::vector<ByteCounts>{{0, 0}})) << later;
    } else {
      // At later = 5 the window covers ticks 2..6, which no longer include tick 1, so the row is
      // gone.
      EXPECT_EQ(once, nullptr);
    }
  }
  // It comes back, with its earlier tick gone from the window but kept in the bars.
  const AppTraffic* back = rowOf(sample({flow("Once", 1, "203.0.113.1", 7)}), "Once");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->bytesOut, 7);
  // At tick 7 the bars hold five padding zeros, then ticks 1..7. Tick 1 is slot 5 (pair 2) and
  // tick 7 is slot 11 (pair 5).
  EXPECT_EQ(back->sentBars, (std::vector<int64_t>{0, 0, 50, 0, 0, 7}));
  // Once first appeared before Busy, and it keeps that front place even after leaving and coming
  // back.
  EXPECT_EQ(lists.back().front().app.key, "Once") << "rows keep the order of first appearance";
}

// The burst is at clock 1000. Four empty samples keep it in the window; the fifth, at 6000, leaves
// the window empty.
TEST_F(LiveFeedTest, QuietSecondsEmptyTheListWithinFiveAndThenNothingIsSent) {
  sample({flow("Busy", 2, "203.0.113.1", 10'000, 500)});
  for (int quiet = 1; quiet <= 4; ++quiet) {
    const AppTraffic* busy = rowOf(sample({}), "Busy");
    ASSERT_NE(busy, nullptr) << quiet;
    EXPECT_DOUBLE_EQ(busy->rate, 10'500 / 5.0) << "the window still holds the second that moved";
  }
  EXPECT_TRUE(sample({}).empty()) << "five quiet seconds: nothing in the window";
  EXPECT_EQ(feed->clock(), 6000);
  const size_t sent = lists.size();
  // Each empty sample still advances the clock by 1000, reaching 26000, but no further list is
  // emitted.
  for (int quiet = 0; quiet < 20; ++quiet) source->emitSample({});
  EXPECT_EQ(lists.size(), sent) << "an empty list is sent once";
  EXPECT_EQ(feed->clock(), 26'000);

  // The bars moved on with the quiet seconds: the burst has left them when traffic comes back.
  const AppTraffic* back = rowOf(sample({flow("Busy", 2, "203.0.113.1", 7)}), "Busy");
  ASSERT_NE(back, nullptr);
  // The return comes at tick 27, far past the twelve bar ticks that would still hold tick 1.
  EXPECT_EQ(back->sentBars, (std::vector<int64_t>{0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(back->lastActiveMs, 27'000);
}

// The feed and the history together, on a clock the test sets: a burst, quiet seconds (an empty
// sample each, or none at all), ten quiet minutes, then other traffic. The burst is recorded once,
// whole, in the minute it moved; nothing of it waits for later samples.
TEST_F(LiveFeedTest, TheHistoryTakesEachSampleOnceInItsOwnMinute) {
  // Used as the start of a minute. The first sample comes 58 seconds into it, so the quiet
  // samples, one second apart, cross into the next minute.
  constexpr int64_t kMinuteStart = 1'797'076'800'000;
  TrafficHistory history;
  int64_t now = kMinuteStart + 58'000;
  auto at = [&](int64_t nowMs, const Sample& flows) {
    now = nowMs;
    // Each emitted list goes to the history with the time the test has set.
    history.record(sample(flows), now);
  };
  at(now, {flow("Burst", 1, "203.0.113.1", 9'999'999, 1), flow("Burst", 1, "198.51.100.7", 1, 0)});
  for (int quiet = 1; quiet <= 6; ++quiet) at(now + 1000, {});
  const int64_t later = kMinuteStart + 10 * kMinuteMs;
  // Ten minutes after the burst's minute, 30 seconds in, so this traffic falls in the minute
  // starting at later.
  at(later + 30'000, {flow("Other", 2, "203.0.113.1", 70, 7)});

  const HistoryChanges changes = history.takeChanges();
  EXPECT_EQ(changes.minuteRecords, (std::vector<HistoryRecord>{{kMinuteStart, "Burst", kTiny, 9'999'999, 1},
                                                               {kMinuteStart, "Burst", kCloud, 1, 0},
                                                               {later, "Other", kTiny, 70, 7}}));
  // A two-minute query at that time finds only the Other record. The burst did not spill into
  // later minutes.
  EXPECT_EQ(history.query(Period::minutes2, later + 30'000, {}).size(), 1u) << "nothing of the burst comes late";
}

TEST_F(LiveFeedTest, HomeExternalAbroadAndLocalTraffic) {
  // Out: 300 + 100 + 4000 = 4400, and in: 200 + 4000 = 4200. External counts the 200 from Example
  // Cloud plus the 100 to Tiny AS, which is 300. Only Example Cloud's US headquarters lands in
  // abroad.
  const auto& rows = sample({
      flow("Browser", 1, "192.0.2.10", 300),        // Example Org, headquarters NL: home
      flow("Browser", 1, "198.51.100.7", 0, 200),   // Example Cloud, headquarters US: external, abroad
      flow("Browser", 1, "203.0.113.5", 100),       // no operator: external, not abroad
      flow("Browser", 1, "192.168.1.1", 4000, 4000),  // local: in the totals only
      flow("Printer", 2, "192.168.1.9", 10, 20),
      flow("Printer", 2, "172.20.0.1", 5),
  });
  const AppTraffic* browser = rowOf(rows, "Browser");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->bytesOut, 4400);
  EXPECT_EQ(browser->bytesIn, 4200);
  EXPECT_EQ(browser->homeBars[5], 300);
  EXPECT_EQ(browser->externalBars[5], 300);
  EXPECT_EQ(browser->abroad[5], (CountryBytes{{"US", 200}}));
  // lastSentTo leaves out the local bucket and buckets this sample sent nothing to. Example Cloud
  // only received bytes, so it appears in lastReceivedFrom.
  EXPECT_EQ(browser->lastSentTo, (DestinationBytes{{kOrg, 300}, {kTiny, 100}}));
  EXPECT_EQ(browser->lastReceivedFrom, (DestinationBytes{{kCloud, 200}}));
  EXPECT_EQ(browser->destinations.size(), 4u);
  EXPECT_EQ(browser->destinations.begin()->first, kOrg) << "buckets keep the order of first appearance";

  const AppTraffic* printer = rowOf(rows, "Printer");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->bytesOut, 15);
  EXPECT_EQ(printer->bytesIn, 20);
  // The Printer's flows are all local: 15 + 20 = 35 bytes over five seconds gives a rate of 7. No
  // home, external or abroad bar gets any of it.
  EXPECT_DOUBLE_EQ(printer->rate, 7.0);
  EXPECT_EQ(printer->destinations.size(), 1u);
  EXPECT_EQ(printer->destinations.at(kLocal), (ByteCounts{15, 20}));
  EXPECT_EQ(printer->homeBars, (std::vector<int64_t>(6, 0)));
  EXPECT_EQ(printer->externalBars, (std::vector<int64_t>(6, 0)));
  EXPECT_EQ(printer->abroad, (std::vector<CountryBytes>(6)));
  EXPECT_TRUE(printer->lastSentTo.empty());
  EXPECT_TRUE(printer->lastReceivedFrom.empty());
  EXPECT_EQ(printer->lastSentMs, 0);
  EXPECT_EQ(printer->lastActiveMs, 1000);
}

TEST_F(LiveFeedTest, FlowsOfOneRowMergeAndInterleavedAppsKeepTheirOwnBuckets) {
  const auto& rows = sample({
      flow("Firefox", 1, "198.51.100.7", 10),
      flow("Mail", 2, "198.51.100.8", 1),
      flow("Firefox Helper", 3, "198.51.100.9", 20),  // same row, same bucket
      flow("Mail", 2, "198.51.100.7", 2),
      flow("Firefox", 1, "203.0.113.1", 0, 5),
      flow("Firefox", 1, "198.51.100.7", 30),
  });
  ASSERT_EQ(rows.size(), 2u);
  const AppTraffic& firefox = rows[0];
  EXPECT_EQ(firefox.app.key, "Firefox");
  EXPECT_EQ(firefox.app.pids, (PidSet{1, 3}));
  EXPECT_EQ(firefox.destinations, (DestinationTotals{{kCloud, {60, 0}}, {kTiny, {0, 5}}}));
  EXPECT_EQ(rows[1].destinations, (DestinationTotals{{kCloud, {3, 0}}}));

  // The pids are those of the latest sample the row was in.
  const auto& next = sample({flow("Firefox Helper", 4, "198.51.100.7", 1)});
  EXPECT_EQ(next[0].app.pids, (PidSet{4}));
  EXPECT_EQ(next[1].app.pids, (PidSet{2}));
  EXPECT_EQ(next[0].destinations.at(kCloud), (ByteCounts{61, 0}));
}

TEST_F(LiveFeedTest, RejectedAddressIsUnknownAndTheSampleGoesOn) {
  LogCapture log;
  // Both odd addresses resolve to the Unknown bucket, so Odd gets 5 + 6 = 11 per sample.
  const Sample flows = {flow("Odd", 1, "2001:db8::1%eth0", 5), flow("Odd", 1, "198.18.0.1", 6),
                        flow("Mail", 2, "198.51.100.7", 7)};
  for (int64_t samples = 1; samples <= 3; ++samples) {
    const auto& rows = sample(flows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].destinations, (DestinationTotals{{bucket("??", std::nullopt, "Unknown"), {11 * samples, 0}}}));
    EXPECT_EQ(rows[1].destinations.at(kCloud), (ByteCounts{7 * samples, 0}));
  }
  EXPECT_TRUE(errors.empty());
  int notes = 0;
  for (const LogRecord& record : log.records()) notes += record.message.find("2001:db8::1%eth0") != std::string::npos;
  // Over three samples the scoped address is logged only once, so its resolution is reused and not
  // repeated.
  EXPECT_EQ(notes, 1) << "the address is resolved once";
}

// The fake counts starts and stops, and the feed started it once in SetUp.
TEST_F(LiveFeedTest, SourceErrorsPassOnAndStopEndsTheFeed) {
  EXPECT_EQ(source->starts, 1);
  source->emitError("nettop exited 1");
  EXPECT_EQ(errors, (std::vector<std::string>{"nettop exited 1"}));
  QSignalSpy resumed(feed.get(), &LiveFeed::resumed);
  Q_EMIT source->resumed();
  EXPECT_EQ(resumed.size(), 1);

  feed->stop();
  EXPECT_EQ(source->stops, 1);
  EXPECT_TRUE(source->isClosed());
  // After stop a sample from the source yields no list.
  source->emitSample({flow("Mail", 1, "198.51.100.7", 1)});
  EXPECT_TRUE(lists.empty());
  feed->stop();
  // A second stop does not stop the source again.
  EXPECT_EQ(source->stops, 1);
}

// Rows stay in the list from sample to sample and their maps are rewritten only where their buckets
// change; a long random run is checked against the window worked out from the samples themselves.
TEST_F(LiveFeedTest, RowsOverManySamplesMatchTheirWindowWorkedOutAfresh) {
  const std::vector<std::string> processes = {"Mail", "Browser Helper", "Browser", "systemd-resolved", "Chat"};
  const std::vector<std::string> remotes = {"198.51.100.7", "203.0.113.9", "192.0.2.10", "192.168.1.5",
                                            "192.0.2.200", "2001:db8::5", "100.64.0.1"};
  // A fixed seed makes each run draw the same samples.
  std::mt19937 random(20261212);
  std::vector<Sample> samples;
  for (int round = 0; round < 300; ++round) {
    Sample flows;
    for (const std::string& process : processes) {
      // Long quiet spells make rows leave the list and come back.
      if (random() % (process == "Chat" ? 9 : 3) != 0 || (round / 40) % 3 == 2) continue;
      const int count = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < count; ++i) {
        // Pid 100 or 101. Outgoing bytes are zero about a third of the time and incoming bytes
        // about half the time.
        flows.push_back(flow(process, 100 + static_cast<int>(random() % 2), remotes[random() % remotes.size()],
                             random() % 3 == 0 ? 0 : random() % 5000, random() % 2 == 0 ? 0 : random() % 7000));
      }
    }
    // Empty rounds are not fed to the feed, so samples holds exactly the ticks the feed has seen.
    if (flows.empty()) continue;
    samples.push_back(flows);
    const std::vector<AppTraffic> rows = sample(flows);

    std::vector<std::string> expectedKeys;
    for (const std::string& process : processes) {
      const std::string key = displayNameFor(process);
      // Index of the oldest sample still in the feed's window of kWindowTicks samples.
      const size_t first = samples.size() > LiveFeed::kWindowTicks ? samples.size() - LiveFeed::kWindowTicks : 0;
      DestinationTotals window;
      for (size_t t = first; t < samples.size(); ++t) {
        for (const LiveFlow& f : samples[t]) {
          if (displayNameFor(f.process) != key) continue;
          ByteCounts& bytes = window[feed->destinationOf(f.remote)];
          bytes.out += f.bytesOut;
          bytes.in += f.bytesIn;
        }
      }
      ByteCounts total;
      for (const auto& [b, bytes] : window) total = {total.out + bytes.out, total.in + bytes.in};
      // An app whose window holds no bytes must have no row.
      if (total.total() == 0) continue;
      if (std::find(expectedKeys.begin(), expectedKeys.end(), key) == expectedKeys.end()) expectedKeys.push_back(key);

      DestinationBytes sentTo;
      // Walks back from the newest sample to the first one with bytes sent to a non-local bucket.
      // Zero entries are erased so that samples with only zero or incoming bytes do not stop the
      // search. This walk is not limited to the window.
      for (size_t t = samples.size(); t-- > 0 && sentTo.empty();) {
        for (const LiveFlow& f : samples[t]) {
          const TrafficDestination d = feed->destinationOf(f.remote);
          if (displayNameFor(f.process) == key && !d.isLocalNetwork()) sentTo[d] += f.bytesOut;
        }
        for (auto it = sentTo.begin(); it != sentTo.end();) it = it->second > 0 ? std::next(it) : sentTo.erase(it);
      }

      const AppTraffic* row = rowOf(rows, key);
      ASSERT_NE(row, nullptr) << "sample " << samples.size() << ", " << key;
      EXPECT_EQ(row->bytesOut, total.out);
      EXPECT_EQ(row->bytesIn, total.in);
      // Buckets are compared pairwise in iteration order, so the order matters as well as the
      // totals.
      ASSERT_EQ(row->destinations.size(), window.size()) << "sample " << samples.size() << ", " << key;
      auto expected = window.begin();
      for (auto it = row->destinations.begin(); it != row->destinations.end(); ++it, ++expected) {
        EXPECT_EQ(it->first, expected->first) << "sample " << samples.size() << ", " << key;
        EXPECT_EQ(it->second, expected->second) << "sample " << samples.size() << ", " << key;
      }
      EXPECT_TRUE(std::equal(row->lastSentTo.begin(), row->lastSentTo.end(), sentTo.begin(), sentTo.end()))
          << "sample " << samples.size() << ", " << key;
      DestinationTotals own;
      for (const LiveFlow& f : samples.back()) {
        if (displayNameFor(f.process) != key) continue;
        ByteCounts& bytes = own[feed->destinationOf(f.remote)];
        bytes.out += f.bytesOut;
        bytes.in += f.bytesIn;
      }
      // For each bucket of the row, in row order, the newest sample's own bytes, or zero when that
      // sample had none there.
      std::vector<ByteCounts> ownInOrder;
      for (const auto& [d, bytes] : row->destinations) {
        const auto it = own.find(d);
        ownInOrder.push_back(it == own.end() ? ByteCounts{} : it->second);
      }
      EXPECT_EQ(row->sampleBytes, ownInOrder) << "sample " << samples.size() << ", " << key;
    }
    EXPECT_EQ(rows.size(), expectedKeys.size()) << "sample " << samples.size();
    // Stops at the first failing round so that one fault does not repeat over hundreds of rounds.
    if (HasFailure()) return;
  }
}

TEST(LiveFeedStartTest, StartFailsOnAMissingOrBadFileAndABadTable) {
  test::ensureQtApp();
  QTemporaryDir dir;
  const std::string good = dir.filePath("good.mmdb").toStdString();
  test::writeFixtureDatabase(good, kNetworks);
  const std::string garbage = dir.filePath("garbage.mmdb").toStdString();
  std::ofstream(garbage) << "not a database";
  auto source = [] { return std::make_unique<test::FakeFlowSource>(); };

  // A missing file throws a system error and a file that is not a database throws FormatError. A
  // table without operators also throws FormatError, and a null source throws invalid_argument.
  EXPECT_THROW(LiveFeed::start(dir.filePath("missing.mmdb").toStdString(), kOperators, source()), std::system_error);
  EXPECT_THROW(LiveFeed::start(garbage, kOperators, source()), FormatError);
  EXPECT_THROW(LiveFeed::start(good, R"({"version": 1})", source()), FormatError);
  EXPECT_THROW(LiveFeed::start(good, kOperators, nullptr), std::invalid_argument);
}

TEST(LiveFeedStartTest, FindMmdbTakesTheFirstCandidateThatIsAFile) {
  QTemporaryDir dir;
  const std::string second = dir.filePath("second.mmdb").toStdString();
  const std::string third = dir.filePath("third.mmdb").toStdString();
  std::ofstream(second) << "x";
  std::ofstream(third) << "x";
  const std::string folder = dir.path().toStdString();
  // The missing file and the folder are both skipped, so the first regular file wins.
  EXPECT_EQ(LiveFeed::findMmdb({dir.filePath("none.mmdb").toStdString(), folder, second, third}), second);
  EXPECT_EQ(LiveFeed::findMmdb({folder}), std::nullopt);

  auto fake = std::make_unique<test::FakePlatform>(folder);
  // With no arguments the candidates come from the current platform, in its order: third before
  // second.
  fake->files.candidates = {third, second};
  OstrelPlatform::setCurrent(std::move(fake));
  EXPECT_EQ(LiveFeed::findMmdb(), third);
  OstrelPlatform::setCurrent(nullptr);
}

}  // namespace
}  // namespace oq
