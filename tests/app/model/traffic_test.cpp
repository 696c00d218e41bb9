/*
 * Tests the traffic model's helpers: display names, destination buckets used as map keys, the
 * model's constants, the split of bytes between home and external operators, and the removal of
 * local-network traffic from a window's rows. Each row is built by testing::appRow through the
 * local row() wrapper, which also stamps lastSentMs so rows kept or rewritten by withoutLocal can
 * be compared field by field.
 */
#include "model/traffic.h"

#include <gtest/gtest.h>

#include <limits>

#include "traffic_rows.h"

namespace oq {
namespace {

// Arguments follow the member order of TrafficDestination's braced initialiser: country, optional
// headquarters, then label.
TrafficDestination bucket(std::string country, std::optional<std::string> hq, std::string label) {
  return {std::move(country), std::move(hq), std::move(label)};
}

// The fixed lastSentMs of 7000 lets the tests check that withoutLocal carries the field through to
// rows it rewrites.
AppTraffic row(const std::string& name, DestinationTotals destinations) {
  AppTraffic r = testing::appRow(name, std::move(destinations));
  r.lastSentMs = 7000;
  return r;
}

// Surrounding spaces, tabs and newlines go before the name rule applies, and the rule is
// case-sensitive: lowercase "avahi-daemon" becomes "Linux" but the uppercase spelling is kept, as
// is a bare "Helper".
TEST(DisplayNameFor, TrimsThenAppliesTheRowRule) {
  EXPECT_EQ(displayNameFor("  Slack Helper (Renderer) "), "Slack");
  EXPECT_EQ(displayNameFor("\tavahi-daemon\n"), "Linux");
  EXPECT_EQ(displayNameFor("AVAHI-DAEMON"), "AVAHI-DAEMON");
  EXPECT_EQ(displayNameFor("apsd"), "apsd");
  EXPECT_EQ(displayNameFor("Helper"), "Helper");
}

TEST(TrafficDestination, KeyEqualityAndHash) {
  const auto withHq = bucket("US", "US", "Cloud");
  const auto withoutHq = bucket("US", std::nullopt, "Cloud");
  EXPECT_EQ(withHq.key(), "US|US|Cloud");
  EXPECT_EQ(withoutHq.key(), "US|??|Cloud");
  EXPECT_NE(withHq, withoutHq);
  // "??" as a real value is still a different bucket from an absent headquarters.
  EXPECT_NE(bucket("US", "??", "Cloud"), withoutHq);

  DestinationTotals totals;
  totals[withHq] = {1, 2};
  totals[withoutHq] = {3, 4};
  // A freshly built bucket equal to withHq finds the same entry: {1, 2} plus 10 out gives {11, 2},
  // and the map still holds two entries.
  totals[bucket("US", "US", "Cloud")].out += 10;
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals.begin()->second, (ByteCounts{11, 2}));
  EXPECT_TRUE(bucket("LOCAL", std::nullopt, "Local network").isLocalNetwork());
}

TEST(TrafficModel, Constants) {
  EXPECT_EQ(Destination::LOCAL.country, "LOCAL");
  EXPECT_EQ(Destination::LOCAL.label, "Local network");
  EXPECT_EQ(Destination::LOCAL.attribution, Attribution::manual);
  EXPECT_EQ(Destination::UNKNOWN.country, "??");
  EXPECT_EQ(Destination::UNKNOWN.confidence, Confidence::low);
  EXPECT_EQ(eeaCountries.size(), 30u);
  EXPECT_TRUE(isEea("NO"));
  EXPECT_FALSE(isEea("CH"));
  EXPECT_FALSE(isEea("GB"));
  EXPECT_EQ(nameOf(Attribution::hostname), "hostname");
  EXPECT_EQ(nameOf(Confidence::medium), "medium");
}

TEST(HomeExternalSplit, GoesByHeadquartersAndSkipsLocal) {
  DestinationTotals d;
  d[bucket("US", "DE", "EuroCloud")] = {100, 50};        // server abroad, operator at home
  d[bucket("DE", "US", "BigCloud")] = {10, 0};           // server at home, operator abroad
  d[bucket("FR", std::nullopt, "AS 1234")] = {5, 5};     // no operator: external
  d[bucket("LOCAL", std::nullopt, "Local network")] = {1000, 1000};
  d[bucket("SE", "SE", "Quiet")] = {0, 0};
  // Each bucket adds out plus in. EuroCloud's 150 goes to the first (home) total; BigCloud's 10
  // and the operator-less AS 1234's 10 go to the second, giving 20. The local bucket's 2000 is
  // skipped and the zero Quiet bucket adds nothing.
  EXPECT_EQ(homeExternalSplit(d), (std::pair<int64_t, int64_t>{150, 20}));
}

TEST(WithoutLocal, DropsLocalBucketsAndEmptiedRows) {
  const std::vector<AppTraffic> remoteOnly = {row("a", {{bucket("US", "US", "X"), {1, 2}}})};
  EXPECT_EQ(withoutLocal(remoteOnly), remoteOnly);
  EXPECT_FALSE(hasLocalTraffic(remoteOnly));

  const auto local = bucket("LOCAL", std::nullopt, "Local network");
  const std::vector<AppTraffic> rows = {
      row("onlyLocal", {{local, {5, 5}}}),
      row("mixed", {{local, {100, 0}}, {bucket("US", "US", "X"), {1, 2}}}),
      row("remote", {{bucket("DE", "DE", "Y"), {3, 4}}}),
  };
  // onlyLocal loses its only bucket and is dropped. mixed keeps just its US bucket, so its totals
  // fall to 1 out and 2 in while its rate stays as appRow computed it. remote comes back
  // unchanged.
  const auto result = withoutLocal(rows);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].app.key, "mixed");
  EXPECT_EQ(result[0].bytesOut, 1);
  EXPECT_EQ(result[0].bytesIn, 2);
  EXPECT_EQ(result[0].destinations.size(), 1u);
  EXPECT_DOUBLE_EQ(result[0].rate, 103.0 / 5.0);  // the rate keeps its local bytes
  EXPECT_EQ(result[0].lastSentMs, 7000);
  EXPECT_EQ(result[1], rows[2]);

  // Local buckets are left out of the totals: only mixed's US {1, 2} and remote's {3, 4} count,
  // giving {4, 6}.
  EXPECT_EQ(windowTotals(rows), (ByteCounts{4, 6}));

  // Totals of rows each at the largest count (a day picked on the strip) stay there, both ways.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::vector<AppTraffic> full = {row("a", {{bucket("US", "US", "X"), {kMax, 1}}}),
                                        row("b", {{bucket("DE", "DE", "Y"), {1, kMax}}}),
                                        row("c", {{bucket("DE", "DE", "Y"), {kMax, kMax}}})};
  // Sums past the int64 range saturate at kMax in each direction instead of wrapping.
  EXPECT_EQ(windowTotals(full), (ByteCounts{kMax, kMax}));
}

}  // namespace
}  // namespace oq
