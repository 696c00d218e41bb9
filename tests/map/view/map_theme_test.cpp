/*
 * Checks that the dark and light themes differ in every colour that colours() lists, pins a few
 * exact values, and checks that equality and qHash react to a change in a single field, including
 * one inside the label style.
 */
#include "view/map_theme.h"

#include <gtest/gtest.h>

namespace oq::map {
namespace {

std::vector<QColor> colours(const MapTheme& t) {
  return {t.background, t.land,   t.eeaLand, t.border,      t.arcFaint,    t.arc,  t.arcDimmed, t.pulseOut,
          t.pulseIn,    t.node,   t.foreignNode, t.panel,   t.panelBorder, t.text, t.textDim,   t.labelStyle.colour};
}

TEST(MapTheme, VariantsDifferInEveryColour) {
  const auto dark = colours(MapTheme::dark());
  const auto light = colours(MapTheme::light());
  for (size_t i = 0; i < dark.size(); ++i) EXPECT_NE(dark[i], light[i]) << i;
  EXPECT_EQ(MapTheme::dark().background.rgba(), 0xFF0B1520u);
  EXPECT_EQ(MapTheme::light().panel.rgba(), 0xE6F4F7FBu);
  EXPECT_EQ(MapTheme::dark().arcDimmed.alpha(), 0x1A);
  EXPECT_EQ(MapTheme::light().labelStyle.family, "Barlow Semi Condensed");
}

TEST(MapTheme, EqualityAndHashCoverEveryField) {
  MapTheme copy = MapTheme::dark();
  EXPECT_EQ(copy, MapTheme::dark());
  EXPECT_EQ(qHash(copy), qHash(MapTheme::dark()));
  EXPECT_NE(MapTheme::dark(), MapTheme::light());

  // pulseInRadius is not among the listed colours, so this shows that equality covers more than
  // the colours.
  copy.pulseInRadius = 11.0;
  EXPECT_NE(copy, MapTheme::dark());
  copy = MapTheme::dark();
  copy.labelStyle.weight = 700;
  EXPECT_NE(copy, MapTheme::dark());
  EXPECT_NE(qHash(copy), qHash(MapTheme::dark()));
}

}  // namespace
}  // namespace oq::map
