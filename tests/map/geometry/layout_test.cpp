/*
 * Tests MapLayout::resolve and arcWidth. resolve places drawn nodes at country anchors projected
 * by a Mercator and multiplied by the scale. It picks an origin (the VPN exit's anchor when known,
 * else home, else (0,0)) and runs arcs from it to every other node. Between two views at time t,
 * nodes placed in both views move linearly between anchors. Nodes placed in only one view keep
 * their anchor and fade with alpha t or 1 − t. With an app selected, only arcs of nodes in the
 * selection pulse.
 */
#include "geometry/layout.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "map_fixtures.h"

namespace oq::map {
namespace {

using test::destination;
using test::place;

// The same projection and scale are passed to resolve, so at() reproduces node positions exactly.
const Mercator kProjection{10.0};
constexpr double kScale = 1000.0;

// Five anchors and no outlines; ZZ and YY are absent so their lookups fail.
const CountryData& countries() {
  static const CountryData data = test::anchorsOnly(
      {{"DE", 10.0f, 51.0f}, {"US", -98.0f, 39.0f}, {"NL", 5.0f, 52.0f}, {"FR", 2.0f, 47.0f}, {"IE", -8.0f, 53.0f}});
  return data;
}

// Dereferences the anchor, so it is called only with the five codes above.
Offset at(const char* code) {
  const auto a = countries().anchor(code);
  return kProjection.toWorld(a->lon, a->lat) * kScale;
}

void expectNear(Offset actual, Offset expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
}

MapLayout resolve(const MapData& data, MapView view, MapView toView, double t) {
  return MapLayout::resolve(countries(), data, view, kProjection, toView, kScale, t);
}

TEST(MapLayout, OriginIsTheVpnExitOnTheMapElseHome) {
  struct Case {
    const char* home;
    std::optional<std::string> vpn;
    std::optional<std::string> originCode;  // none: (0, 0)
  };
  // A VPN country without an anchor falls back to home; a home without one leaves the origin at
  // (0,0).
  const Case cases[] = {
      {"DE", std::nullopt, "DE"},
      {"DE", "US", "US"},
      {"DE", "ZZ", "DE"},  // a VPN country without an anchor
      {"ZZ", std::nullopt, std::nullopt},
      {"ZZ", "YY", std::nullopt},
  };
  for (const Case& c : cases) {
    MapData data;
    data.homeCountry = c.home;
    data.vpnCountry = c.vpn;
    place(data, {destination("DE", "DE", 10, 10, {"a"}), destination("US", "US", 10, 10, {"a"})});
    const MapLayout layout = resolve(data, MapView::location, MapView::location, 0);
    const Offset origin = c.originCode ? at(c.originCode->c_str()) : Offset{};
    expectNear(layout.origin, origin, c.home);
    ASSERT_EQ(layout.nodes.size(), 2u);
    std::vector<std::string> arcKeys;
    for (const ResolvedArc& arc : layout.arcs) {
      arcKeys.push_back(arc.key);
      // Every arc starts at the origin.
      expectNear(arc.from, origin, arc.key);
    }
    for (const ResolvedNode& node : layout.nodes) {
      // With no origin country, no node is marked as the origin.
      EXPECT_EQ(node.isOrigin, c.originCode == node.country) << c.home << " " << node.country;
      // The origin node gets no arc; the home node gets one when the VPN exit is elsewhere.
      EXPECT_EQ(std::count(arcKeys.begin(), arcKeys.end(), node.key), node.isOrigin ? 0 : 1) << node.key;
    }
  }
}

TEST(MapLayout, ResolvedNodesOutsideAFlip) {
  MapData data;
  data.homeCountry = "DE";
  place(data, {destination("DE", "US", 10, 20, {"a"}, 1.5), destination("NL", "NL", 5, 5, {"b"}),
               destination("FR", std::nullopt, 9, 9, {"c"})});
  // At t = 0 the layout is the from-view; outside a flip, node keys are country codes.
  const MapLayout before = resolve(data, MapView::location, MapView::jurisdiction, 0);
  ASSERT_EQ(before.nodes.size(), 2u);  // offMap destinations are not drawn
  const ResolvedNode& de = before.nodes[0];
  EXPECT_EQ(de.key, "DE");
  EXPECT_EQ(de.country, "DE");
  EXPECT_EQ(de.kind, NodeKind::home);
  EXPECT_EQ(de.bytesIn, 20);
  EXPECT_DOUBLE_EQ(de.rateOut, 1.5);
  EXPECT_EQ(de.alpha, 1.0);
  EXPECT_TRUE(de.isOrigin);
  expectNear(de.position, at("DE"), "DE");
  EXPECT_EQ(before.nodes[1].kind, NodeKind::eea);

  const MapLayout after = resolve(data, MapView::location, MapView::jurisdiction, 1);  // t = 1: toView
  ASSERT_EQ(after.nodes.size(), 2u);
  EXPECT_EQ(after.nodes[0].key, "US");
  EXPECT_EQ(after.nodes[0].kind, NodeKind::foreign);
  expectNear(after.nodes[0].position, at("US"), "US");
}

TEST(MapLayout, FlipMovesBothPlacedAndFadesTheOthers) {
  MapData data;
  data.homeCountry = "DE";
  data.selectedApp = "b";
  place(data, {
      destination("DE", "US", 10, 20, {"a"}),         // placed in both views
      destination("??", "NL", 1, 1, {"b"}),           // only in jurisdiction
      destination("FR", "ZZ", 2, 2, {"a", "b"}),      // only in location: ZZ has no anchor
      destination("IE", std::nullopt, 3, 3, {"b"}),   // offMap: skipped
      destination("LOCAL", std::nullopt, 3, 3, {"b"}),  // placed in neither
  });
  const MapLayout mid = resolve(data, MapView::location, MapView::jurisdiction, 0.5);
  // Drawn nodes: DE|US moving, -|NL fading in, FR|ZZ fading out. During a flip, node and arc keys
  // are destination keys.
  ASSERT_EQ(mid.nodes.size(), 3u);

  const ResolvedNode& moving = mid.nodes[0];
  EXPECT_EQ(moving.key, "DE|US");
  EXPECT_EQ(moving.country, "US");
  EXPECT_EQ(moving.kind, NodeKind::foreign);
  EXPECT_EQ(moving.alpha, 1.0);
  // DE|US carried only app a, and b is selected.
  EXPECT_FALSE(moving.inSelection);
  expectNear(moving.position, (at("DE") + at("US")) / 2, "midpoint");

  const ResolvedNode& fadingIn = mid.nodes[1];
  EXPECT_EQ(fadingIn.country, "NL");
  EXPECT_EQ(fadingIn.kind, NodeKind::eea);
  // A node appearing only in the target view fades in with alpha t, here 0.5; one leaving fades
  // with 1 − t, so 0.75 and 0.25 at t = 0.75.
  EXPECT_DOUBLE_EQ(fadingIn.alpha, 0.5);
  EXPECT_TRUE(fadingIn.inSelection);
  expectNear(fadingIn.position, at("NL"), "NL");

  const ResolvedNode& fadingOut = mid.nodes[2];
  EXPECT_EQ(fadingOut.country, "FR");
  // A fading node is drawn at its own view's anchor rather than moving.
  expectNear(fadingOut.position, at("FR"), "FR");
  const MapLayout late = resolve(data, MapView::location, MapView::jurisdiction, 0.75);
  EXPECT_DOUBLE_EQ(late.nodes[1].alpha, 0.75);
  EXPECT_DOUBLE_EQ(late.nodes[2].alpha, 0.25);

  // Every drawn node but the origin gets an arc; with a selection only its arcs pulse.
  EXPECT_EQ(mid.arcs.size(), 3u);
  EXPECT_TRUE(mid.hasSelection);
  // -|NL and FR|ZZ carried the selected app b; DE|US did not, so its arc does not pulse.
  ASSERT_EQ(mid.pulseArcs.size(), 2u);
  EXPECT_EQ(mid.pulseArcs[0].key, "-|NL");
  EXPECT_EQ(mid.pulseArcs[1].key, "FR|ZZ");
}

TEST(MapLayout, ArcsBendAQuarterOfTheirChordNorth) {
  MapData data;
  data.homeCountry = "DE";
  place(data, {destination("US", "US", 1, 1, {"a"}), destination("DE", "DE", 1, 1, {"a"})});
  const MapLayout layout = resolve(data, MapView::location, MapView::location, 0);
  ASSERT_EQ(layout.arcs.size(), 1u);
  const ResolvedArc& arc = layout.arcs[0];
  expectNear(arc.from, at("DE"), "from");
  expectNear(arc.to, at("US"), "to");
  const Offset mid = (at("DE") + at("US")) / 2;
  // The control point sits a quarter of the chord length from the chord's midpoint toward negative
  // y.
  expectNear(arc.control, mid + Offset{0, -0.25 * (at("US") - at("DE")).distance()}, "control");
  EXPECT_FALSE(layout.hasSelection);
  // With no selection, every arc pulses.
  EXPECT_EQ(layout.pulseArcs.size(), 1u);
}

TEST(MapLayout, ArcWidthGrowsWithTheLogOfTheBytes) {
  struct Case {
    int64_t bytes;
    double width;
  };
  // Values of zero or below give width 1. The listed values fit 1 + 0.15 × log2(1 + bytes / 1024),
  // capped at 4, within 0.005: 1023 gives about 1.15, 1 MiB gives 2.5, and 1 GiB and above give 4.
  const Case cases[] = {
      {-5, 1.0}, {0, 1.0}, {1023, 1.15}, {1 << 20, 2.5}, {int64_t{1} << 30, 4.0}, {int64_t{1} << 40, 4.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(arcWidth(c.bytes), c.width, 0.005) << c.bytes;
}

}  // namespace
}  // namespace oq::map
