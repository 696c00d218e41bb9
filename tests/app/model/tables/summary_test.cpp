/*
 * Checks Summary::of, which splits period traffic by operator jurisdiction and totals the live
 * sample. Also checks sharePercent, which formats a part of a total as a two-decimal percentage.
 * Local traffic is kept apart: it counts toward moved() but stays out of sent(), the live totals
 * and the top operators.
 */
#include "model/tables/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../traffic_rows.h"

namespace oq {
namespace {

using ::testing::ElementsAre;
using testing::appRow;

TrafficDestination to(std::string country, std::optional<std::string> hq, std::string label) {
  return {std::move(country), std::move(hq), std::move(label)};
}

TEST(SummaryTest, SplitsThePeriodByJurisdictionAndTheLiveWindowWithoutLocal) {
  const std::vector<AppTraffic> rows = {
      appRow("web", {{to("DE", "DE", "Hetzner"), {100, 1}},
                     {to("IE", "US", "Google"), {200, 2}},
                     {to("JP", "JP", "NTT"), {300, 3}},
                     {to("FR", std::nullopt, "Unmapped"), {400, 4}},
                     {to("LOCAL", std::nullopt, "Local network"), {500, 5}}}),
      appRow("mail", {{to("US", "NO", "Telenor"), {10, 20}},  // the operator's country decides, not the server's
                      {to("LOCAL", "US", "Tailscale"), {7, 8}}}),  // local first, whatever the operator
  };
  const std::vector<AppTraffic> sample = {
      appRow("web", {{to("DE", "DE", "Hetzner"), {5000, 2500}}, {to("LOCAL", std::nullopt, "Local network"), {9, 9}}}),
      appRow("mail", {{to("??", std::nullopt, "Unknown"), {5, 5}}}),
  };
  // Worked totals: EEA is DE's 100 plus Telenor's 10 under a Norwegian operator. sent() adds EEA,
  // US, elsewhere and unplaced, 110 + 200 + 300 + 400 = 1010, and moved() adds local's 507 for
  // 1517. The live totals take 5000 + 5 out, keeping the unknown address but not the local 9.
  const Summary s = Summary::of(rows, sample);
  EXPECT_EQ(s.liveOut, 5005);
  EXPECT_EQ(s.liveIn, 2505);
  EXPECT_EQ(s.eeaOut, 110);
  EXPECT_EQ(s.eeaIn, 21);
  EXPECT_EQ(s.usOut, 200);
  EXPECT_EQ(s.usIn, 2);
  EXPECT_EQ(s.elsewhereOut, 300);
  EXPECT_EQ(s.elsewhereIn, 3);
  EXPECT_EQ(s.unplacedOut, 400);
  EXPECT_EQ(s.unplacedIn, 4);
  EXPECT_EQ(s.localOut, 507);
  EXPECT_EQ(s.localIn, 13);
  EXPECT_EQ(s.sent(), 1010);
  EXPECT_EQ(s.moved(), 1517);
}

TEST(SummaryTest, TopOperatorsByBytesSentThenLabelAtMostFive) {
  const std::vector<AppTraffic> rows = {
      appRow("web", {{to("US", "US", "Zeta"), {50, 0}},
                     {to("DE", "DE", "Alpha"), {50, 0}},
                     {to("FR", std::nullopt, "Unmapped"), {70, 0}},
                     {to("SE", "SE", "Small"), {1, 900}},
                     {to("LOCAL", std::nullopt, "Local network"), {9000, 0}}}),
      // The same label under another headquarters: the bytes add up, the last one's country stays.
      appRow("mail", {{to("IE", "US", "Alpha"), {5, 0}}, {to("JP", "JP", "Kappa"), {40, 0}},
                      {to("GB", "GB", "Sixth"), {2, 0}}}),
  };
  // Local's 9000 is left out and ranking uses sent bytes only. Small, with 1 sent and 900
  // received, ranks sixth and drops off, while Alpha's 50 + 5 = 55 puts it ahead of Zeta.
  const Summary s = Summary::of(rows, {});
  EXPECT_THAT(s.topOperators, ElementsAre(OperatorTotal{"Unmapped", std::nullopt, 70},
                                          OperatorTotal{"Alpha", "US", 55}, OperatorTotal{"Zeta", "US", 50},
                                          OperatorTotal{"Kappa", "JP", 40}, OperatorTotal{"Sixth", "GB", 2}));
}

TEST(SummaryTest, OnlyLocalTrafficSendsNothing) {
  const Summary s = Summary::of({appRow("resolver", {{to("LOCAL", std::nullopt, "Local network"), {300, 100}}})}, {});
  EXPECT_EQ(s.sent(), 0);
  EXPECT_EQ(s.moved(), 300);
  EXPECT_TRUE(s.topOperators.empty());
  // With nothing sent, shares are still taken of moved(), so local holds all of it.
  EXPECT_EQ(sharePercent(s.eeaOut, s.moved()), "0.00%");
  EXPECT_EQ(sharePercent(s.localOut, s.moved()), "100.00%");
}

TEST(SharePercentTest, Cases) {
  struct Case {
    int64_t part, total;
    const char* expected;
  };
  // A non-positive part or total gives 0.00%, and a share below 0.005% shows as <0.01%. In the
  // last case part × 100 exceeds what int64_t holds, yet 100.00% is expected.
  const Case cases[] = {
      {0, 100, "0.00%"},           {5, 0, "0.00%"},
      {-3, 100, "0.00%"},          {5, -1, "0.00%"},
      {1, 1'000'000, "<0.01%"},    {1, 20'000, "0.01%"},  // exactly 0.005 % rounds up
      {1, 3, "33.33%"},            {2, 3, "66.67%"},
      {1, 8, "12.50%"},            {100, 100, "100.00%"},
      {1, 1, "100.00%"},           {int64_t{1} << 62, int64_t{1} << 62, "100.00%"},  // past part × 100 in 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(sharePercent(c.part, c.total), c.expected) << c.part << " of " << c.total;
}

}  // namespace
}  // namespace oq
