#include "ui/list_animations.h"

#include <gtest/gtest.h>

namespace oq {
namespace {

TEST(ListAnimations, BlocksGlideFromWhereTheyAre) {
  ListAnimations motion;
  motion.placeBlocks({{"a", {0, 44}}, {"b", {44, 44}}}, 1000);
  EXPECT_EQ(motion.blockAt("b", 1000), (BlockPlace{44, 44}));  // new blocks appear in place
  EXPECT_FALSE(motion.running(1000));

  motion.placeBlocks({{"b", {0, 44}}, {"a", {44, 104}}}, 2000);
  EXPECT_TRUE(motion.running(2000));
  EXPECT_EQ(motion.blockAt("b", 2000), (BlockPlace{44, 44}));
  const BlockPlace middle = motion.blockAt("b", 2110);
  EXPECT_GT(middle.top, 0);
  EXPECT_LT(middle.top, 22);  // the curve eases out: past half the way at half the time
  EXPECT_EQ(motion.blockAt("b", 2220), (BlockPlace{0, 44}));
  EXPECT_EQ(motion.blockAt("a", 2220), (BlockPlace{44, 104}));
  EXPECT_FALSE(motion.running(2220));

  // Turning back half-way starts from where the block is drawn, not from its old place.
  motion.placeBlocks({{"b", {0, 44}}, {"a", {0, 44}}}, 3000);
  const BlockPlace drawn = motion.blockAt("a", 3110);
  EXPECT_GT(drawn.top, 0);
  EXPECT_LT(drawn.top, 22);
  motion.placeBlocks({{"b", {0, 44}}, {"a", {44, 44}}}, 3110);
  EXPECT_EQ(motion.blockAt("a", 3110), drawn);
  EXPECT_EQ(motion.blockAt("a", 3330), (BlockPlace{44, 44}));
}

TEST(ListAnimations, DotsPulseWhenTheirTimeGrowsInTheDefaultOrder) {
  ListAnimations motion;
  int asked = 0;
  std::pair<bool, bool> shown{true, false};
  const auto update = [&](int64_t out, int64_t in, bool pulse, int64_t now) {
    motion.updateDots("a", out, in, pulse, now, [&] {
      ++asked;
      return shown;
    });
  };
  update(1000, 1000, true, 0);
  EXPECT_EQ(motion.pulse("a", true, 0), 0.0) << "a new dot starts at its end";
  motion.forgetOtherDots();
  update(1000, 1000, true, 400);
  EXPECT_EQ(asked, 1) << "nothing grew: no need to look at the dots";

  update(2000, 1000, true, 500);
  EXPECT_EQ(motion.pulse("a", true, 500), 1.0);
  EXPECT_EQ(motion.pulse("a", false, 500), 0.0);
  EXPECT_GT(motion.pulse("a", true, 900), 0.0);
  EXPECT_LT(motion.pulse("a", true, 900), 0.5);
  EXPECT_EQ(motion.pulse("a", true, 1300), 0.0);
  EXPECT_TRUE(motion.running(1299));
  EXPECT_FALSE(motion.running(1300));

  update(3000, 3000, true, 2000);
  EXPECT_EQ(motion.pulse("a", false, 2000), 0.0) << "the received dot was not shown before";
  update(4000, 3000, false, 2100);
  EXPECT_EQ(motion.pulse("a", true, 2100), 0.0) << "in a chosen column new bytes set the pulse to its end";

  shown = {false, false};
  update(5000, 3000, true, 3000);
  EXPECT_EQ(motion.pulse("a", true, 3000), 0.0) << "a dot that went away does not pulse";

  motion.forgetOtherDots();
  motion.forgetOtherDots();  // not updated since: gone, and new again next time
  shown = {true, true};
  update(6000, 6000, true, 4000);
  EXPECT_EQ(motion.pulse("a", true, 4000), 0.0);
}

TEST(ListAnimations, SelectionFadesInAndOut) {
  ListAnimations motion;
  motion.setSelected(std::string("a"), 0);
  EXPECT_EQ(motion.selectedAmount("a", 0), 0.0);
  EXPECT_DOUBLE_EQ(motion.selectedAmount("a", 100), 0.5);
  EXPECT_EQ(motion.selectedAmount("a", 200), 1.0);
  motion.setSelected(std::string("b"), 1000);
  EXPECT_DOUBLE_EQ(motion.selectedAmount("a", 1050), 0.75);
  EXPECT_DOUBLE_EQ(motion.selectedAmount("b", 1050), 0.25);
  motion.setSelected(std::nullopt, 1100);  // half-way back from where it stood
  EXPECT_DOUBLE_EQ(motion.selectedAmount("b", 1100), 0.5);
  EXPECT_DOUBLE_EQ(motion.selectedAmount("b", 1200), 0.25);
  EXPECT_DOUBLE_EQ(motion.selectedAmount("b", 1300), 0.0);
  EXPECT_EQ(motion.selectedAmount("c", 1300), 0.0);
}

// What moves is asked every frame and found again only after a change: a glide, pulse or fade
// that went away before its end moves no more.
TEST(ListAnimations, MotionEndsWithWhatIsLeftOfIt) {
  ListAnimations motion;
  const auto dots = [&](int64_t out, bool shown, int64_t now) {
    motion.updateDots("a", out, 0, true, now, [&] { return std::pair(shown, false); });
  };
  motion.placeBlocks({{"a", {0, 44}}, {"b", {44, 44}}}, 0);
  motion.placeBlocks({{"a", {44, 44}}, {"b", {0, 44}}}, 1000);
  EXPECT_TRUE(motion.movesMoreThanDots(1219));
  motion.placeBlocks({{"a", {44, 44}}}, 1100);  // b goes mid-glide; a's glide goes on
  EXPECT_TRUE(motion.movesMoreThanDots(1219));
  EXPECT_FALSE(motion.movesMoreThanDots(1220));
  motion.placeBlocks({}, 1150);
  EXPECT_FALSE(motion.movesMoreThanDots(1150));
  EXPECT_FALSE(motion.running(1150));

  dots(1000, true, 2000);
  dots(2000, true, 2000);  // the dot pulses
  EXPECT_TRUE(motion.running(2799));
  EXPECT_FALSE(motion.movesMoreThanDots(2000)) << "dots alone";
  const ListAnimations::Pulses pulses = motion.pulses("a");
  EXPECT_EQ(ListAnimations::pulseAt(pulses.outStartMs, 2300), motion.pulse("a", true, 2300));
  EXPECT_EQ(ListAnimations::pulseAt(pulses.inStartMs, 2300), 0.0);
  dots(3000, false, 2100);  // shown no more: its pulse ends at once
  EXPECT_FALSE(motion.running(2100));
  dots(4000, true, 2200);
  dots(5000, true, 2300);
  EXPECT_TRUE(motion.running(2300));
  motion.forgetOtherDots();
  motion.forgetOtherDots();  // the line went
  EXPECT_FALSE(motion.running(2300));

  motion.setSelected(std::string("a"), 3000);
  EXPECT_TRUE(motion.movesMoreThanDots(3199));
  EXPECT_FALSE(motion.running(3200));
}

}  // namespace
}  // namespace oq
