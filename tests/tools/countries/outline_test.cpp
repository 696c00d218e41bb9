/*
 * Tests the outline geometry helpers: splitAtSeam cuts rings at a chosen seam longitude and moves
 * the pieces west of it east by 360, normaliseWinding fixes ring direction, and
 * poleOfInaccessibility picks an inside anchor point. boxOf and rectangle build and measure the
 * test shapes.
 */
#include "outline.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace oq::tools {
namespace {

struct Box {
  double west, east, south, north;
};

// Needs at least one point, since the box starts from ring[0].
Box boxOf(const Ring& ring) {
  Box b{ring[0].x, ring[0].x, ring[0].y, ring[0].y};
  for (const Point& p : ring) {
    b.west = std::min(b.west, p.x);
    b.east = std::max(b.east, p.x);
    b.south = std::min(b.south, p.y);
    b.north = std::max(b.north, p.y);
  }
  return b;
}

// Corners counter-clockwise from the south-west, so signedArea is positive: a 10 by 10 rectangle
// gives 100.
Ring rectangle(double west, double east, double south, double north) {
  return {{west, south}, {east, south}, {east, north}, {west, north}};
}

TEST(SplitAtSeam, EveryPieceLandsOnTheMapSpan) {
  struct Case {
    const char* name;
    Ring ring;
    std::vector<Box> pieces;  // in order: the lower turn first
  };
  // With the seam at -170, longitudes west of it move east by 360: -175..-165 becomes 185..190
  // plus -170..-165, and the 178 to -178 crossing unwraps into 178..182.
  const Case cases[] = {
      {"east of the seam", rectangle(10, 20, 0, 10), {{10, 20, 0, 10}}},
      {"across the seam", rectangle(-175, -165, 0, 10), {{185, 190, 0, 10}, {-170, -165, 0, 10}}},
      {"west of the seam", rectangle(-178, -172, 0, 5), {{182, 188, 0, 5}}},
      {"across the antimeridian", {{178, 0}, {-178, 0}, {-178, 5}, {178, 5}}, {{178, 182, 0, 5}}},
      {"across the antimeridian and the seam",
       {{170, 60}, {179, 60}, {-175, 60}, {-165, 65}, {170, 65}},
       {{170, 190, 60, 65}, {-170, -165, 62.5, 65}}},
      {"around the pole",
       {{-180, -80}, {-90, -70}, {0, -75}, {90, -70}, {180, -80}, {180, -90}, {-180, -90}},
       {{180, 190, -90, -79}, {-170, 180, -90, -70}}},
  };
  for (const Case& c : cases) {
    const std::vector<Polygon> parts = splitAtSeam(Polygon{c.ring, {}}, -170);
    ASSERT_EQ(parts.size(), c.pieces.size()) << c.name;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Box got = boxOf(parts[i].outer);
      EXPECT_NEAR(got.west, c.pieces[i].west, 1e-9) << c.name << " " << i;
      EXPECT_NEAR(got.east, c.pieces[i].east, 1e-9) << c.name << " " << i;
      // Latitude tolerance covers cut points: the -175,60 to -165,65 edge meets the seam halfway,
      // at latitude 62.5, the south of that piece.
      EXPECT_NEAR(got.south, c.pieces[i].south, 1.0) << c.name << " " << i;
      EXPECT_NEAR(got.north, c.pieces[i].north, 1.0) << c.name << " " << i;
    }
  }
}

TEST(SplitAtSeam, HolesFollowTheirOutline) {
  // The outline spans the -170 seam; one hole lies east of it and one west, so each must follow
  // the piece that contains it.
  Polygon polygon{rectangle(-175, -160, 0, 10), {rectangle(-168, -162, 2, 8), rectangle(-174, -172, 2, 4)}};
  const std::vector<Polygon> parts = splitAtSeam(polygon, -170);
  ASSERT_EQ(parts.size(), 2u);
  // -174 plus 360 is 186, the moved hole's west edge.
  ASSERT_EQ(parts[0].holes.size(), 1u);  // the west piece, moved east
  EXPECT_NEAR(boxOf(parts[0].holes[0]).west, 186, 1e-9);
  ASSERT_EQ(parts[1].holes.size(), 1u);
  EXPECT_NEAR(boxOf(parts[1].holes[0]).west, -168, 1e-9);
  double area = 0;
  for (const Polygon& p : parts) area += std::fabs(signedArea(p.outer));
  // The 15 by 10 outline has area 150, so the split neither loses nor duplicates area.
  EXPECT_NEAR(area, 150, 1e-9);
}

TEST(NormaliseWinding, OutlinesCounterClockwiseHolesClockwise) {
  Ring outer = rectangle(0, 10, 0, 10);
  std::reverse(outer.begin(), outer.end());
  Polygon polygon{outer, {rectangle(2, 4, 2, 4)}};
  ASSERT_LT(signedArea(polygon.outer), 0);
  normaliseWinding(polygon);
  // The outer ring becomes counter-clockwise (+100) and the 2 by 2 hole clockwise (-4).
  EXPECT_NEAR(signedArea(polygon.outer), 100, 1e-9);
  EXPECT_NEAR(signedArea(polygon.holes[0]), -4, 1e-9);
}

TEST(PoleOfInaccessibility, FindsTheRoomiestInsidePoint) {
  // A C shape: the middle of its box is outside, in the gap.
  const Polygon c{{{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 8}, {10, 8}, {10, 10}, {0, 10}}, {}};
  const Point inC = poleOfInaccessibility(c, 1e-3);
  EXPECT_TRUE(insidePolygon(c, inC)) << inC.x << "," << inC.y;
  // The C's thickest part is its spine from x 0 to 2, so the point lies there; the box centre 5,5
  // sits in the gap.
  EXPECT_LT(inC.x, 2.0);

  // A square with a hole in the middle: the anchor avoids the hole.
  const Polygon frame{rectangle(0, 10, 0, 10), {rectangle(3, 7, 3, 7)}};
  const Point inFrame = poleOfInaccessibility(frame, 1e-3);
  EXPECT_TRUE(insidePolygon(frame, inFrame)) << inFrame.x << "," << inFrame.y;

  // A plain square: its centre.
  const Point centre = poleOfInaccessibility(Polygon{rectangle(20, 30, -5, 5), {}}, 1e-3);
  EXPECT_NEAR(centre.x, 25, 0.05);
  EXPECT_NEAR(centre.y, 0, 0.05);
}

}  // namespace
}  // namespace oq::tools
