#include "geometry/arcs.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace oq::map {
namespace {

TEST(ArcGeometry, IntensityAndSpacingFollowTheRate) {
  struct Case {
    double rate;
    double intensity;
    double spacing;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {-5.0, 0.0, inf},
      {0.0, 0.0, inf},
      {100.0, 0.0, 900.0},
      {512.0, 0.0, 900.0},
      {65536.0, 0.5, 490.0},  // 64 KiB/s: half way on the logarithmic span
      {8388608.0, 1.0, 80.0},
      {100.0 * 1048576.0, 1.0, 80.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ArcGeometry::intensity(c.rate), c.intensity, 1e-12) << c.rate;
    EXPECT_EQ(ArcGeometry::pulseSpacingFor(c.rate) == inf, c.spacing == inf) << c.rate;
    if (c.spacing != inf) {
      EXPECT_NEAR(ArcGeometry::pulseSpacingFor(c.rate), c.spacing, 1e-9) << c.rate;
    }
  }
  EXPECT_GT(ArcGeometry::intensity(513.0), 0.0);
}

TEST(ArcGeometry, MeasureWalksTheCurveInTwentyFourSteps) {
  std::array<float, ArcGeometry::kTableSize> table{};
  // Control at the midpoint: a straight line, measured exactly.
  const double straight = ArcGeometry::measure({0, 0}, {150, 200}, {300, 400}, table);
  EXPECT_NEAR(straight, 500.0, 1e-9);
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_NEAR(table[12], 250.0f, 1e-3);
  EXPECT_FLOAT_EQ(table[24], static_cast<float>(straight));

  // A real arc is longer than its chord and a little shorter than the curve itself.
  const Offset from{0, 0}, control{200, -100}, to{400, 0};
  const double arc = ArcGeometry::measure(from, control, to, table);
  double fine = 0.0;
  for (int i = 1; i <= 10000; ++i) {
    fine += (arcPoint(from, control, to, i / 10000.0) - arcPoint(from, control, to, (i - 1) / 10000.0)).distance();
  }
  EXPECT_GT(arc, 400.0);
  EXPECT_LE(arc, fine);
  EXPECT_NEAR(arc, fine, fine * 1e-3);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_GT(table[i], table[i - 1]);
  EXPECT_EQ(arcPoint(from, control, to, 0.5), (Offset{200, -50}));
}

TEST(ArcBatches, WidthClassesRoundHalfAwayFromZeroWithinOneToFour) {
  const std::pair<double, int> cases[] = {{0.3, 1}, {1.0, 1}, {1.49, 1}, {1.5, 2}, {2.5, 3},
                                          {3.49, 3}, {4.0, 4}, {9.0, 4}, {std::nan(""), 1}};
  for (const auto& [width, widthClass] : cases) EXPECT_EQ(arcWidthClass(width), widthClass) << width;
}

ResolvedArc arc(double width, bool inSelection) {
  ResolvedArc a;
  a.width = width;
  a.inSelection = inSelection;
  return a;
}

TEST(ArcBatches, OnePathPerClassAndSelectionInFirstUseOrder) {
  const std::vector<ResolvedArc> arcs = {arc(1.0, false), arc(2.6, true), arc(1.2, false), arc(4.0, true),
                                         arc(2.5, false), arc(3.0, true)};
  struct Expected {
    int key;
    double strokeWidth;
    ArcColour colour;
    std::vector<size_t> arcs;
  };
  const auto check = [&](bool hasSelection, const std::vector<Expected>& expected) {
    const std::vector<ArcBatch> batches = arcBatches(arcs, hasSelection);
    ASSERT_EQ(batches.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(batches[i].key, expected[i].key) << i;
      EXPECT_DOUBLE_EQ(batches[i].strokeWidth, expected[i].strokeWidth) << i;
      EXPECT_EQ(batches[i].colour, expected[i].colour) << i;
      EXPECT_EQ(batches[i].arcs, expected[i].arcs) << i;
    }
  };
  // With a selection its arcs are thick in `arc`, the rest thin and dimmed.
  check(true, {{2, 0.5, ArcColour::arcDimmed, {0, 2}},
               {7, 5.5, ArcColour::arc, {1, 5}},
               {9, 6.5, ArcColour::arc, {3}},
               {6, 1.5, ArcColour::arcDimmed, {4}}});
  // Without one (every arc then counts as selected) all are thin in `arc`; an arc outside a
  // selection that is not shown would be faint.
  check(false, {{2, 0.5, ArcColour::arcFaint, {0, 2}},
                {7, 1.5, ArcColour::arc, {1, 5}},
                {9, 2.0, ArcColour::arc, {3}},
                {6, 1.5, ArcColour::arcFaint, {4}}});
  EXPECT_TRUE(arcBatches({}, true).empty());
}

}  // namespace
}  // namespace oq::map
