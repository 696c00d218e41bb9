/*
 * Checks the colour maths and the two theme sets. mixArgb is expected to blend all four channels,
 * alpha included, rounding halves up and clamping t to [0, 1]. OstrelTheme::lerp is expected to
 * blend every named colour with mixArgb but to take the map theme whole from one side. The light
 * and dark sets are spot-checked by index and name, and jurisdictionColour by which codes count as
 * home.
 */
#include "ui/ostrel_theme.h"

#include <gtest/gtest.h>

#include "ui/colour_mix.h"

namespace oq {
namespace {

TEST(MixArgb, ChannelByChannel) {
  struct Case {
    uint32_t a, b;
    double t;
    uint32_t mixed;
  };
  const Case cases[] = {
      {0xFFF4F7FB, 0xFF111D2A, 0.0, 0xFFF4F7FB},
      {0xFFF4F7FB, 0xFF111D2A, 1.0, 0xFF111D2A},
      {0xFFF4F7FB, 0xFF111D2A, 0.5, 0xFF838A93},  // 244+17=261/2=130.5 rounds up to 131 (0x83)
      {0x0D0B1727, 0x14FFFFFF, 0.5, 0x11858B93},  // alpha mixes too
      {0xFF000000, 0xFFFFFFFF, 2.0, 0xFFFFFFFF},  // clamped
      {0xFF000000, 0xFFFFFFFF, -1.0, 0xFF000000},
  };
  for (const Case& c : cases) EXPECT_EQ(mixArgb(c.a, c.b, c.t), c.mixed) << std::hex << c.a << " " << c.t;
}

TEST(OstrelTheme, LerpAtZeroHalfAndOne) {
  const OstrelTheme& light = OstrelTheme::light();
  const OstrelTheme& dark = OstrelTheme::dark();
  EXPECT_EQ(light.lerp(dark, 0.0), light);
  EXPECT_EQ(light.lerp(dark, 1.0), dark);
  const OstrelTheme half = light.lerp(dark, 0.5);
  EXPECT_EQ(half.surface.rgba(), 0xFF838A93u);
  EXPECT_EQ(half.blocked.rgba(), mixArgb(0xFFC0271F, 0xFFFF5A5A, 0.5));
  // The map's colours switch in one step at the half-way point.
  EXPECT_EQ(light.lerp(dark, 0.49).map, light.map);
  EXPECT_EQ(half.map, dark.map);
  const auto named = half.namedColours();
  // The loop pairs colours by index, so it relies on the light set, the dark set and the blend
  // listing the same 37 names in the same order.
  ASSERT_EQ(named.size(), 37u);
  for (size_t i = 0; i < named.size(); ++i) {
    const QColor from = light.namedColours()[i].second;
    const QColor to = dark.namedColours()[i].second;
    EXPECT_EQ(named[i].second.rgba(), mixArgb(from.rgba(), to.rgba(), 0.5)) << named[i].first;
  }
}

TEST(OstrelTheme, TheTwoSets) {
  const auto light = OstrelTheme::light().namedColours();
  const auto dark = OstrelTheme::dark().namedColours();
  EXPECT_EQ(light.front().first, "surface");
  EXPECT_EQ(light.back().first, "unplacedOperators");
  EXPECT_EQ(light[9].first, "rowHover");
  // Entry 9 is translucent in both sets, alpha 0x0D in light and 0x14 in dark, so it is drawn over
  // whatever lies below.
  EXPECT_EQ(light[9].second.rgba(), 0x0D0B1727u);
  EXPECT_EQ(dark[9].second.rgba(), 0x14FFFFFFu);
  EXPECT_EQ(dark[33].first, "blocked");
  EXPECT_EQ(dark[33].second.rgba(), 0xFFFF5A5Au);
  EXPECT_EQ(OstrelTheme::light().map, map::MapTheme::light());
  EXPECT_EQ(OstrelTheme::dark().map, map::MapTheme::dark());
}

TEST(JurisdictionColour, OnlyAnAbsentCodeIsDim) {
  const OstrelTheme& theme = OstrelTheme::dark();
  EXPECT_EQ(jurisdictionColour(std::nullopt, theme), theme.textDim);
  EXPECT_EQ(jurisdictionColour("DE", theme), theme.home);
  EXPECT_EQ(jurisdictionColour("NO", theme), theme.home);
  EXPECT_EQ(jurisdictionColour("US", theme), theme.external);
  EXPECT_EQ(jurisdictionColour("LOCAL", theme), theme.external);
  EXPECT_EQ(jurisdictionColour("??", theme), theme.external);
}

}  // namespace
}  // namespace oq
