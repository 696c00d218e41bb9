// What the menu-bar meter is sent: the whole map for one canned moment against a file kept beside
// this test, then the rules that decide between equals, the empty moment and the rate texts.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../ui/traffic_rows.h"
#include "menu_bar/menu_bar_payload.h"

namespace oq {
namespace {

using Json = nlohmann::ordered_json;
using test::appRow;

// Replaces the bar series and the per-slot abroad counts of a row built by appRow.
AppTraffic withBars(AppTraffic row, std::vector<int64_t> sent, std::vector<int64_t> received,
                    std::vector<int64_t> home, std::vector<int64_t> external, std::vector<CountryBytes> abroad) {
  row.sentBars = std::move(sent);
  row.receivedBars = std::move(received);
  row.homeBars = std::move(home);
  row.externalBars = std::move(external);
  row.abroad = std::move(abroad);
  return row;
}

// A live sample of four applications and a period that also holds two of the past.
std::vector<AppTraffic> cannedSample() {
  return {
      withBars(appRow("firefox",
                      {{"US", "US", "Cloudflare", 600000, 3000000},
                       {"DE", "DE", "Hetzner", 200000, 400000},
                       {"LOCAL", std::nullopt, "Local network", 50000, 50000}},
                      760000),
               {10, 20, 30, 40, 50, 60}, {100, 0, 50, 200, 25, 400}, {0, 5, 10, 0, 30, 20}, {10, 15, 20, 40, 50, 40},
               {{{"US", 10}}, {{"US", 15}}, {{"US", 10}, {"JP", 10}}, {{"US", 30}, {"JP", 10}}, {{"GB", 30}, {"US", 20}},
                {{"US", 40}}}),
      withBars(appRow("zoom", {{"US", "US", "Zoom Video", 900000, 900000}}, 360000), {90, 90, 90, 90, 90, 90},
               {90, 90, 90, 90, 90, 180}, {}, {0, 0, 0, 0, 0, 60}, {{}, {}, {}, {}, {}, {{"US", 60}}}),
      appRow("ssh", {{"FI", "FI", "UpCloud", 300000, 10000}}, 62000),
      appRow("spotify", {{"SE", "SE", "Spotify", 5000, 900000}}, 181000),
  };
}

// The period holds the live sample plus two applications absent from it, so period totals differ
// from the live rates: 2 106 000 bytes sent outside the local network against 2 005 000 in the
// sample.
std::vector<AppTraffic> cannedPeriod() {
  std::vector<AppTraffic> rows = cannedSample();
  rows.push_back(appRow("telegram-desktop", {{"NL", "GB", "Telegram Messenger", 100000, 20000}}));
  rows.push_back(appRow("curl", {{"??", std::nullopt, "Unmapped", 1000, 500}}));
  return rows;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MenuBarPayload, CannedMomentMatchesTheKeptMap) {
  const std::vector<AppTraffic> sample = cannedSample();
  const Json payload = menuBarPayload({"zoom"}, std::nullopt, sample, Summary::of(cannedPeriod(), sample),
                                      OstrelTheme::light(), map::MapView::location);
  // The kept file ends with a newline, so one is added to the two-space dump before comparing.
  const std::string actual = payload.dump(2) + "\n";
  const std::filesystem::path golden = std::filesystem::path(OQ_GOLDEN_DIR) / "payload_golden.json";
  const std::string expected = readText(golden);
  // On a mismatch this run's text is written to the build folder before failing, so the two can be
  // compared by hand or the kept file replaced.
  if (actual != expected) {
    std::ofstream(std::filesystem::path(OQ_BUILD_DIR) / "payload_actual.json") << actual;
    FAIL() << "differs from " << golden << "; this run's map is in " OQ_BUILD_DIR "/payload_actual.json";
  }

  // The map's shape and a few figures, worked out by hand from the canned rows.
  std::vector<std::string> keys;
  // The ordered JSON type keeps insertion order, so this list checks the order of the keys as well
  // as their names.
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"latestCountry", "latestOperator", "latestArgb", "sentence", "bars",
                                            "rateOut", "rateIn", "split", "apps", "accentOut", "accentIn",
                                            "homeArgb", "externalArgb", "mixedArgb", "blockedArgb", "surface",
                                            "surfaceRaised", "border", "textStrong", "textDim", "textFaint",
                                            "controlBorder"}));
  EXPECT_EQ(payload["latestOperator"], "Zoom Video") << "900 000 bytes out, more than Cloudflare's 600 000";
  EXPECT_EQ(payload["latestArgb"], 0xFF9E2540u) << "the light theme's external colour, unsigned";
  // The JSON kind is checked as well as the value, since an equal signed number would pass the
  // equality check alone.
  EXPECT_TRUE(payload["accentOut"].is_number_unsigned());
  EXPECT_EQ(payload["accentOut"], 4288568330u);
  // US-based: firefox's 600 000 to Cloudflare plus zoom's 900 000 to Zoom Video; 1 500 000 / 2 106
  // 000 = 0.71225, shown to two places.
  EXPECT_EQ(payload["sentence"], "Today, 71.23% of what you sent went to US-based operators.") << "1 500 000 of 2 106 000";
  EXPECT_EQ(payload["rateOut"], "391.6 KB/s") << "2 005 000 bytes over 5 s, the local network left out";
  // In: 3 000 000 + 400 000 + 900 000 + 10 000 + 900 000 = 5 210 000 over 5 s is 1 042 000 B/s,
  // 1017.6 KB/s at 1024 bytes each.
  EXPECT_EQ(payload["rateIn"], "1017.6 KB/s");
  // The order matches the last figure given to appRow: firefox 760 000, zoom 360 000, spotify 181
  // 000, ssh 62 000; zoom is second and blocked because it is in the set passed first to
  // menuBarPayload.
  EXPECT_EQ(payload["apps"][0]["name"], "firefox");
  EXPECT_EQ(payload["apps"][1]["blocked"], true);
  EXPECT_EQ(payload["apps"].size(), 3u) << "ssh, the slowest, is left out";
}

TEST(MenuBarPayload, LatestSendBreaksTiesByLabelThenByPlace) {
  struct Case {
    const char* what;
    std::vector<AppTraffic> sample;
    std::optional<LatestSend> latest;
  };
  // Sends are summed per label and place across applications; receipts and the local network do
  // not count, and ties go to the label first in order, then the place first in order, so Akamai
  // in DE beats Akamai in US whichever row comes first.
  const std::vector<Case> cases = {
      {"the most bytes out",
       {appRow("a", {{"US", "US", "Fastly", 100, 0}}), appRow("b", {{"DE", "DE", "Akamai", 99, 5000}})},
       LatestSend{"US", "Fastly"}},
      {"bytes summed over applications",
       {appRow("a", {{"DE", "DE", "Akamai", 60, 0}}), appRow("b", {{"DE", "DE", "Akamai", 60, 0}}),
        appRow("c", {{"US", "US", "Fastly", 100, 0}})},
       LatestSend{"DE", "Akamai"}},
      {"equal bytes: the label first in order",
       {appRow("a", {{"US", "US", "Fastly", 100, 0}}), appRow("b", {{"DE", "DE", "Akamai", 100, 0}})},
       LatestSend{"DE", "Akamai"}},
      {"one label in two places: the same place whatever the order",
       {appRow("a", {{"US", "US", "Akamai", 100, 0}}), appRow("b", {{"DE", "DE", "Akamai", 100, 0}})},
       LatestSend{"DE", "Akamai"}},
      {"the same, listed the other way round",
       {appRow("b", {{"DE", "DE", "Akamai", 100, 0}}), appRow("a", {{"US", "US", "Akamai", 100, 0}})},
       LatestSend{"DE", "Akamai"}},
      {"local traffic and receipts only: none",
       {appRow("a", {{"LOCAL", std::nullopt, "Local network", 5000, 0}, {"US", "US", "Fastly", 0, 9000}})},
       std::nullopt},
      {"an operator without a headquarters country",
       {appRow("a", {{"??", std::nullopt, "Unmapped", 10, 0}})},
       LatestSend{std::nullopt, "Unmapped"}},
  };
  for (const Case& c : cases) EXPECT_EQ(latestSend(c.sample), c.latest) << c.what;

  // A latest send whose operator has no country reads as unknown in the dim text colour.
  const Json unknown = menuBarPayload({}, LatestSend{std::nullopt, "Unmapped"}, {}, Summary{}, OstrelTheme::dark(),
                                      map::MapView::location);
  EXPECT_EQ(unknown["latestCountry"], "Operator unknown");
  EXPECT_EQ(unknown["latestArgb"], OstrelTheme::dark().textDim.rgba());
  // The sample's own busiest send would be Zoom Video in the US; the Hetzner send passed in is
  // used instead.
  const Json given = menuBarPayload({}, LatestSend{"DE", "Hetzner"}, cannedSample(), Summary{}, OstrelTheme::dark(),
                                    map::MapView::location);
  EXPECT_EQ(given["latestCountry"], "Germany") << "the caller's latest send wins over the sample's";
  EXPECT_EQ(given["latestArgb"], OstrelTheme::dark().home.rgba());
}

TEST(MenuBarPayload, BusiestAppsBreakTiesByNameThenKey) {
  // b and a tie at 10 and are ordered by name, so b falls past the three kept; the twin shares the
  // name a and is ordered by key, "a" before "a (2)".
  std::vector<AppTraffic> sample = {appRow("b", {}, 10), appRow("a", {}, 10), appRow("c", {}, 50), appRow("d", {}, 1)};
  AppTraffic twin = appRow("a", {}, 10);
  twin.app.key = "a (2)";
  sample.insert(sample.begin(), twin);
  const Json apps = menuBarPayload({}, std::nullopt, sample, Summary{}, OstrelTheme::light(), map::MapView::location)["apps"];
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0]["name"], "c");
  EXPECT_EQ(apps[1]["name"], "a");
  EXPECT_EQ(apps[2]["name"], "a") << "the twin with the later key comes second";
  // The row has no sends at all, so its chip is empty and dim.
  EXPECT_EQ(apps[1]["chip"], "") << "sent nothing that can be placed";
  EXPECT_EQ(apps[1]["chipArgb"], OstrelTheme::light().textDim.rgba());

  // Fewer than three applications give just that many entries, with nothing padded.
  const Json two = menuBarPayload({}, std::nullopt, {appRow("x", {}, 1), appRow("y", {}, 2)}, Summary{},
                                  OstrelTheme::light(), map::MapView::location)["apps"];
  EXPECT_EQ(two.size(), 2u);
}

TEST(MenuBarPayload, AnEmptyMomentHasEveryKeyAndNothingInThem) {
  // With no rows and an empty summary every one of the 22 keys is still present, holding empty
  // text, empty arrays or zeros.
  const Json payload = menuBarPayload({}, std::nullopt, {}, Summary{}, OstrelTheme::light(), map::MapView::jurisdiction);
  EXPECT_EQ(payload.size(), 22u);
  EXPECT_EQ(payload["latestCountry"], "");
  EXPECT_EQ(payload["latestOperator"], "");
  EXPECT_EQ(payload["latestArgb"], OstrelTheme::light().textDim.rgba());
  EXPECT_EQ(payload["sentence"], "");
  ASSERT_EQ(payload["bars"].size(), 6u);
  for (const Json& bar : payload["bars"]) EXPECT_EQ(bar, Json::parse(R"({"home": 0.0, "external": 0.0, "dominated": false})"));
  // The zeros must be floats, not integers, since JSON equality alone would accept 0 for 0.0.
  EXPECT_TRUE(payload["bars"][0]["home"].is_number_float());
  EXPECT_EQ(payload["rateOut"], "0.0 KB/s");
  EXPECT_EQ(payload["rateIn"], "0.0 KB/s");
  EXPECT_EQ(payload["split"], Json::array());
  EXPECT_EQ(payload["apps"], Json::array());

  // Only local traffic: still nothing sent, nothing moving.
  const std::vector<AppTraffic> local = {
      appRow("avahi-daemon", {{"LOCAL", std::nullopt, "Local network", 5000, 7000}}, 2400)};
  // Local traffic is neither named as a latest send nor counted in the rate, yet the app still
  // gets a chip, Local in the local colour.
  const Json localOnly = menuBarPayload({}, std::nullopt, local, Summary::of(local, local), OstrelTheme::light(),
                                        map::MapView::location);
  EXPECT_EQ(localOnly["latestCountry"], "");
  EXPECT_EQ(localOnly["rateOut"], "0.0 KB/s");
  EXPECT_EQ(localOnly["split"], Json::array());
  EXPECT_EQ(localOnly["apps"][0]["chip"], "Local");
  EXPECT_EQ(localOnly["apps"][0]["chipArgb"], OstrelTheme::light().local.rgba());
}

TEST(MenuBarPayload, SentenceAndSplitOverThePeriod) {
  // Bytes of no known region name nothing in the sentence, yet they fill the whole split as one
  // slice.
  Summary unplaced;
  unplaced.unplacedOut = 4096;
  EXPECT_EQ(menuBarSentence(unplaced), "") << "no region to name";
  const Json split = menuBarPayload({}, std::nullopt, {}, unplaced, OstrelTheme::dark(), map::MapView::location)["split"];
  EXPECT_EQ(split, Json::parse(R"([{"fraction": 1.0, "argb": )" + std::to_string(OstrelTheme::dark().unplacedOperators.rgba()) + "}]"));

  Summary even;
  even.eeaOut = 500;
  even.usOut = 500;
  // 500 of 1001 is 49.95% and the US wins the tie with the EEA; one more byte to the EEA makes 501
  // of 1002, exactly 50.00%.
  even.elsewhereOut = 1;
  EXPECT_EQ(menuBarSentence(even), "Today, 49.95% of what you sent went to US-based operators.") << "equal: US first";
  even.eeaOut = 501;
  EXPECT_EQ(menuBarSentence(even), "Today, 50.00% of what you sent went to EEA-based operators.");
  // Unplaced bytes count in the denominator: 1 of 1 000 000 is 0.0001%, which prints as below
  // 0.01% instead of 0.00%.
  Summary tiny;
  tiny.elsewhereOut = 1;
  tiny.unplacedOut = 999999;
  EXPECT_EQ(menuBarSentence(tiny), "Today, <0.01% of what you sent went to operators based elsewhere.");
}

TEST(MenuBarPayload, RatesInKilobytesAndUp) {
  // Each step up is by 1024: 1048524 / 1024 = 1023.949 rounds to 1023.9 KB/s, but 1048525 / 1024 =
  // 1023.950 would print as 1024.0, so it moves to MB; GB is the top unit, so 2048 GB stays in GB.
  const std::vector<std::pair<double, const char*>> cases = {
      {0, "0.0 KB/s"},
      {512, "0.5 KB/s"},
      {1048524, "1023.9 KB/s"},
      {1048525, "1.0 MB/s"},
      {1024.0 * 1024 * 1024, "1.0 GB/s"},
      {2048.0 * 1024 * 1024 * 1024, "2048.0 GB/s"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatRate(bytes), text) << bytes;
}

}  // namespace
}  // namespace oq
