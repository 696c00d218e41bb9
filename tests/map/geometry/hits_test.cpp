#include <gtest/gtest.h>

#include "geometry/hit_test.h"

namespace oq::map {
namespace {

ResolvedNode node(const char* key, Offset position) {
  ResolvedNode n;
  n.key = key;
  n.position = position;
  return n;
}

ResolvedArc straightArc(const char* key, Offset from, Offset to) {
  ResolvedArc a;
  a.key = key;
  a.from = from;
  a.to = to;
  a.control = (from + to) / 2.0;
  return a;
}

TEST(HitTest, NodesWithinTwelveUnitsTheNearestFirst) {
  const std::vector<ResolvedNode> nodes = {node("DE", {100, 100}), node("FR", {120, 100}), node("US", {400, 100}),
                                           node("JP", {420, 100})};
  struct Case {
    Offset point;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {{100, 100}, "DE"},
      {{100, 111.99}, "DE"},
      {{100, 112}, std::nullopt},  // exactly 12 away does not hit
      {{108, 100}, "DE"},          // 8 from DE, 12 from FR
      {{111, 100}, "FR"},
      {{110, 100}, "DE"},          // as near to both: the earlier one
      {{410, 100}, "US"},
      {{250, 300}, std::nullopt},  // empty sea
  };
  for (const Case& c : cases) EXPECT_EQ(hitNode(nodes, c.point), c.key) << c.point.x << "," << c.point.y;
  EXPECT_EQ(hitNode({}, {0, 0}), std::nullopt);
}

TEST(HitTest, ArcsWithinTenUnitsOfTheirCurveTheClosestFirst) {
  ResolvedArc curved;
  curved.key = "US";
  curved.from = {0, 0};
  curved.to = {400, 0};
  curved.control = {200, -100};  // the curve's top is at (200, -50)
  const std::vector<ResolvedArc> arcs = {curved, straightArc("JP", {0, 0}, {400, 40}),
                                         straightArc("BR", {0, 0}, {400, 40})};
  struct Case {
    Offset point;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {{200, -50}, "US"},  {{200, -41}, "US"},   {{200, -39}, std::nullopt},  // 11 below the top
      {{200, 20}, "JP"},                                                     // on both straight arcs: the earlier
      {{200, 29}, "JP"},   {{600, 0}, std::nullopt},
      {{100, -32}, "US"},  // near the curve, far from the chord
  };
  for (const Case& c : cases) EXPECT_EQ(hitArc(arcs, c.point), c.key) << c.point.x << "," << c.point.y;

  // Of two arcs the one whose curve passes closer wins.
  const std::vector<ResolvedArc> pair = {straightArc("A", {0, 0}, {100, 0}), straightArc("B", {0, 6}, {100, 6})};
  EXPECT_EQ(hitArc(pair, {50, 2}), std::optional<std::string>("A"));
  EXPECT_EQ(hitArc(pair, {50, 4}), std::optional<std::string>("B"));
  EXPECT_EQ(hitArc(pair, {50, 3}), std::optional<std::string>("A"));
}

TEST(HitTest, SegmentDistance) {
  EXPECT_DOUBLE_EQ(segmentDistanceSquared({5, 3}, {0, 0}, {10, 0}), 9.0);
  EXPECT_DOUBLE_EQ(segmentDistanceSquared({-3, 4}, {0, 0}, {10, 0}), 25.0);  // beyond the start
  EXPECT_DOUBLE_EQ(segmentDistanceSquared({13, 4}, {0, 0}, {10, 0}), 25.0);  // beyond the end
  EXPECT_DOUBLE_EQ(segmentDistanceSquared({3, 4}, {0, 0}, {0, 0}), 25.0);    // no length
}

}  // namespace
}  // namespace oq::map
