/*
 * Checks two things: how the share of an app's bytes is worded, and which chip sums up where the
 * app's sent bytes went. shareText turns a part of a total into a whole percent. The table shows
 * its ends: a nonzero part that rounds to nothing reads "<1%", and anything short of the whole
 * stays at "99%". SentToChip::of builds one app row from Send entries. For a map view, it picks
 * the chip's label, its kind, its breakdown text and the leading fraction.
 */
#include "ui/sent_to_chip.h"

#include <gtest/gtest.h>

#include "traffic_rows.h"

namespace oq {
namespace {

using test::appRow;
using test::Send;
using enum map::MapView;

// 1 of 1000 is 0.1%, so it reads "<1%". 5 of 1000 is 0.5% and rounds up to "1%", and 125 of 1000
// is 12.5%, which reads "13%". 995 of 1000 and 9999 of 10000 would round to 100 but stay "99%". A
// zero total or a negative part reads "0%".
TEST(ShareText, RoundsAndKeepsTheEndsHonest) {
  struct Case {
    double part, total;
    const char* text;
  };
  const Case cases[] = {
      {0, 10, "0%"},     {1, 0, "0%"},      {-1, 10, "0%"},     {1, 1000, "<1%"},  {5, 1000, "1%"},
      {125, 1000, "13%"}, {994, 1000, "99%"}, {995, 1000, "99%"}, {9999, 10000, "99%"}, {1000, 1000, "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(shareText(c.part, c.total), c.text) << c.part << "/" << c.total;
}

// The Send entries read as server place, operator country, operator name, bytes sent, bytes
// received. Local bytes stay out of the whole: in "home only", 900 local bytes leave DE at 100%.
// Unplaced bytes count in it: 60 of 100 gives 0.6. A share above half makes the chip external.
// With no share above half, the chip is mixed and labelled by the home region.
TEST(SentToChip, ByWhereTheBytesWent) {
  struct Case {
    const char* what;
    std::vector<Send> sends;
    map::MapView view;
    std::optional<SentToChip> chip;
  };
  const Case cases[] = {
      {"nothing", {}, location, std::nullopt},
      {"local only", {{"LOCAL", std::nullopt, "Local network", 0, 40}}, location, SentToChip::kLocal},
      {"only unplaced", {{"??", std::nullopt, "Unmapped", 50, 0}}, location, std::nullopt},
      {"home only", {{"DE", "DE", "Carrier", 100, 5}, {"LOCAL", std::nullopt, "Local network", 900, 0}}, location,
       SentToChip{"EEA 100%", ChipKind::home, "EEA 100%", 1.0}},
      {"mostly one outside place",
       {{"US", "US", "Cloud", 70, 0}, {"DE", "DE", "Carrier", 30, 0}},
       location,
       SentToChip{"US 70%", ChipKind::external, "US 70%, EEA 30%", 0.7}},
      {"no place above half",
       {{"US", "US", "Cloud", 40, 0}, {"DE", "DE", "Carrier", 30, 0}, {"CN", "CN", "Telecom", 30, 0}},
       location,
       SentToChip{"EEA 30%", ChipKind::mixed, "US 40%, CN 30%, EEA 30%", 0.3}},
      {"a tie with the home region goes to it by name",
       {{"US", "US", "Cloud", 50, 0}, {"DE", "DE", "Carrier", 50, 0}},
       location,
       SentToChip{"EEA 50%", ChipKind::mixed, "EEA 50%, US 50%", 0.5}},
      {"unplaced bytes count in the whole",
       {{"US", "US", "Cloud", 60, 0}, {"DE", "DE", "Carrier", 20, 0}, {"??", std::nullopt, "Unmapped", 20, 0}},
       location,
       SentToChip{"US 60%", ChipKind::external, "US 60%, EEA 20%, ?? 20%", 0.6}},
      {"an Irish server of a US operator, by location",
       {{"IE", "US", "Cloud", 80, 0}},
       location,
       SentToChip{"EEA 100%", ChipKind::home, "EEA 100%", 1.0}},
      {"the same by jurisdiction",
       {{"IE", "US", "Cloud", 80, 0}},
       jurisdiction,
       SentToChip{"US 100%", ChipKind::external, "US 100%", 1.0}},
      {"an operator without a country is unplaced by jurisdiction",
       {{"DE", std::nullopt, "AS64500", 80, 0}, {"DE", "DE", "Carrier", 20, 0}},
       jurisdiction,
       SentToChip{"EEA 20%", ChipKind::mixed, "EEA 20%, ?? 80%", 0.2}},
  };
  // Every case wraps its sends in one row named "App", and the case's name is printed when it
  // fails.
  for (const Case& c : cases) EXPECT_EQ(SentToChip::of(appRow("App", c.sends), c.view), c.chip) << c.what;
}

}  // namespace
}  // namespace oq
