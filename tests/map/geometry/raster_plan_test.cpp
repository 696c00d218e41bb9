#include "geometry/raster_plan.h"

#include "geometry/projected_outlines.h"

#include <gtest/gtest.h>

#include "map_fixtures.h"

namespace oq::map {
namespace {

const Mercator kProjection{10.0};

// A country with one ring, decoded from bytes like the asset's.
CountryData oneCountry(const char* code, std::vector<float> ring) {
  test::CountriesBytes bytes;
  bytes.u16(1).country(code, ring[0], ring[1], 0, 1).ring(ring);
  const std::string& s = bytes.str();
  return CountryData::decode(std::as_bytes(std::span<const char>(s.data(), s.size())));
}

TEST(CountriesRasterRules, TouchesCullsByBoxAndKeepsBoxesAcrossTheSeam) {
  constexpr double scale = 1000.0;
  const Rect europe{-50, -200, 50, -100};  // around the central meridian, north of the equator
  const Rect eastEdge{450, -100, 500, 100};
  struct Case {
    const char* what;
    std::vector<float> ring;
    bool inEurope;
    bool atEastEdge;
  };
  const Case cases[] = {
      {"France", {-4, 43, 8, 43, 8, 51, -4, 51}, true, false},
      {"Brazil", {-74, -33, -35, -33, -35, 5, -74, 5}, false, false},
      // East of 175 degrees and west of -175: the box's east edge lies west of its west edge.
      {"across the seam", {175, -20, -175, -20, -175, -15, 175, -15}, true, true},
      // Exactly 360 degrees wide: both edges project to the same x.
      {"360 degrees", {-180, -20, 180, -20, 180, -15, -180, -15}, true, true},
      {"seam to seam", {-170, 40, 190, 40, 190, 70, -170, 70}, true, false},
  };
  for (const Case& c : cases) {
    const CountryData data = oneCountry("XX", c.ring);
    const Country& country = data.countries()[0];
    EXPECT_EQ(touches(country, kProjection, scale, europe), c.inEurope) << c.what;
    EXPECT_EQ(touches(country, kProjection, scale, eastEdge), c.atEastEdge) << c.what;
  }
}

struct Recorder {
  std::vector<std::vector<Offset>> subpaths;
  int closed = 0;
  void moveTo(double x, double y) { subpaths.push_back({{x, y}}); }
  void lineTo(double x, double y) { subpaths.back().push_back({x, y}); }
  void closeSubpath() { ++closed; }
};

TEST(CountriesRasterRules, OutlinesAreCutAtTheSeam) {
  // Fiji-like: a ring from 178 E over the date line to 178 W and back (the seam is at 170 W).
  const CountryData data =
      oneCountry("FJ", {178, -18, -168, -18, -168, -16, 178, -16});
  Recorder path;
  traceOutline(ProjectedOutlines(data, kProjection), 0, 1000.0, path);
  ASSERT_EQ(path.subpaths.size(), 3u);  // east piece, west piece, back east
  EXPECT_EQ(path.closed, 1);
  for (const auto& subpath : path.subpaths) {
    for (size_t i = 1; i < subpath.size(); ++i) EXPECT_LE(std::abs(subpath[i].x - subpath[i - 1].x), 500.0);
  }
  EXPECT_GT(path.subpaths[0][0].x, 400.0);
  EXPECT_LT(path.subpaths[1][0].x, -400.0);

  Recorder plain;
  const CountryData germany = oneCountry("DE", {6, 47, 15, 47, 15, 55});
  traceOutline(ProjectedOutlines(germany, kProjection), 0, 1000.0, plain);
  ASSERT_EQ(plain.subpaths.size(), 1u);
  ASSERT_EQ(plain.subpaths[0].size(), 3u);
  const Offset last = kProjection.toWorld(15, 55) * 1000.0;
  EXPECT_NEAR(plain.subpaths[0][2].x, last.x, 1e-3);
  EXPECT_NEAR(plain.subpaths[0][2].y, last.y, 1e-3);
}

// A piece of the raster traces only the rings that can reach it.
TEST(CountriesRasterRules, OutlinesWithinARectLeaveOutOnlyRingsWhoseBoxMissesIt) {
  test::CountriesBytes bytes;
  bytes.u16(1).country("FR", 2, 46, 0, 2).ring({-5, 43, 8, 43, 8, 51}).ring({-61, 14, -60, 14, -60, 15});
  const std::string& s = bytes.str();
  const CountryData data = CountryData::decode(std::as_bytes(std::span<const char>(s.data(), s.size())));
  const ProjectedOutlines outlines(data, kProjection);
  const auto around = [](double lon, double lat, double by) {
    const Offset p = kProjection.toWorld(lon, lat) * 1000.0;
    return Rect{p.x - by, p.y - by, p.x + by, p.y + by};
  };
  const auto subpaths = [&](const Rect* within) {
    Recorder path;
    traceOutline(outlines, 0, 1000.0, path, within);
    return path.subpaths.size();
  };
  EXPECT_EQ(subpaths(nullptr), 2u);
  const Rect paris = around(2, 48, 1.0);  // inside the mainland's box, far from the island's
  EXPECT_EQ(subpaths(&paris), 1u);
  const Rect corner = around(-60, 14, 0.5);  // the island's box met at its corner only
  EXPECT_EQ(subpaths(&corner), 1u);
  const Rect sea = around(-30, 30, 1.0);
  EXPECT_EQ(subpaths(&sea), 0u);
}

TEST(CountriesRasterRules, ImageSizeIsCappedAtASide) {
  struct Case {
    Rect region;
    double dpr;
    int width, height;
    double ratio;
  };
  const Case cases[] = {
      {{0, 0, 3040, 2440}, 2.0, 6080, 4880, 2.0},
      {{0.5, 0, 100.2, 10}, 1.0, 100, 10, 1.0},         // partial pixels round up
      {{0, 0, 6080, 4880}, 2.0, 8192, 6576, 8192.0 / 6080},  // a zoom out's region, scaled down
      {{0, 0, 1000, 20000}, 1.0, 410, 8192, 8192.0 / 20000},
      {{0, 0, 0, 100}, 2.0, 0, 0, 2.0},                 // nothing to draw
  };
  for (const Case& c : cases) {
    const RasterImageSize size = rasterImageSize(c.region, c.dpr);
    EXPECT_EQ(size.width, c.width) << c.region.width();
    EXPECT_EQ(size.height, c.height) << c.region.width();
    EXPECT_DOUBLE_EQ(size.pixelRatio, c.ratio) << c.region.width();
  }
}

// Runs the keep rule the way the map does at every layout pass, recording a render whenever it
// does not keep.
struct Passes {
  RasterKeeper keeper;
  Size viewport{1600, 1000};
  double dpr = 2.0;
  int renders = 0;

  void pass(const MapCamera& camera, bool animating = false, bool sameLook = true, double meridian = 10.0) {
    RasterRequest request{camera, viewport, animating, meridian, dpr, sameLook};
    const RasterPlan plan = keeper.plan(request);
    if (plan.keep) return;
    ++renders;
    keeper.rendered(plan, plan.wanted.intersected(worldRect(plan.scale)), request);
  }
  MapCamera level(int level) const {
    const Bounds& bounds = level > 0 ? Bounds::world : Bounds::regional;
    const MapCamera fitted = MapCamera::fit(bounds, viewport, kProjection);
    if (level >= 0) return fitted.clamped(viewport);
    return MapCamera(fitted.center(), fitted.scale() * std::ldexp(1.0, -level)).clamped(viewport);
  }
};

TEST(RasterKeeper, SteadyViewRendersOnceAtEveryLevel) {
  for (int level = 1; level >= -6; --level) {
    Passes passes;
    for (int i = 0; i < 5; ++i) passes.pass(passes.level(level));
    EXPECT_EQ(passes.renders, 1) << "level " << level;
  }
}

TEST(RasterKeeper, PanRendersOncePerLeaveNotPerFrame) {
  Passes passes;
  const MapCamera start = passes.level(-2);
  passes.pass(start);
  // Pan east 100 logical pixels a frame for 60 frames (6000 pixels, almost four screens).
  std::vector<int> renderFrames;
  for (int frame = 1; frame <= 60; ++frame) {
    const int before = passes.renders;
    passes.pass(start.copyWith(start.center() + Offset{100.0 * frame / start.scale(), 0}));
    if (passes.renders > before) renderFrames.push_back(frame);
  }
  // The margin is 0.45 of the longest side, 720 pixels: the view leaves the raster every 8 frames.
  EXPECT_EQ(renderFrames, (std::vector<int>{8, 16, 24, 32, 40, 48, 56}));
}

TEST(RasterKeeper, ZoomAnimationStretchesAndRendersOnceAtTheEnd) {
  Passes passes;
  const MapCamera from = passes.level(0), to = passes.level(-1);
  passes.pass(from);
  const double layoutScale = passes.keeper.scale();
  for (int frame = 1; frame < 18; ++frame) {
    const double t = frame / 18.0;
    passes.pass(MapCamera(from.center() + (to.center() - from.center()) * t,
                          from.scale() + (to.scale() - from.scale()) * t), true);
  }
  EXPECT_EQ(passes.renders, 1);  // zooming in, the view only shrinks inside the raster
  EXPECT_EQ(passes.keeper.scale(), layoutScale);
  passes.pass(to);
  passes.pass(to);
  EXPECT_EQ(passes.renders, 2);
  EXPECT_EQ(passes.keeper.scale(), to.scale());
}

TEST(RasterKeeper, LookRatioAndMeridianChangesRenderAgain) {
  Passes passes;
  const MapCamera camera = passes.level(0);
  passes.pass(camera);
  passes.pass(camera, false, false);  // another theme
  EXPECT_EQ(passes.renders, 2);
  passes.dpr = 1.0;
  passes.pass(camera);
  EXPECT_EQ(passes.renders, 3);
  passes.pass(camera, false, true, 0.0);
  EXPECT_EQ(passes.renders, 4);
  passes.pass(camera);  // back to 10 degrees
  passes.pass(camera);
  EXPECT_EQ(passes.renders, 5);
}

TEST(RasterKeeper, WantedRegionGrowsByMarginAndCoversOnlyTheWorld) {
  RasterKeeper keeper;
  const MapCamera camera({0.1, -0.05}, 3000.0);
  const RasterPlan plan = keeper.plan({camera, {1600, 1000}, false, 10.0, 1.0, true});
  EXPECT_FALSE(plan.keep);
  EXPECT_EQ(plan.scale, 3000.0);
  EXPECT_DOUBLE_EQ(plan.view.left, 300.0 - 800.0);
  EXPECT_DOUBLE_EQ(plan.view.top, -150.0 - 500.0);
  EXPECT_DOUBLE_EQ(plan.wanted.left, plan.view.left - 720.0);
  EXPECT_DOUBLE_EQ(plan.wanted.bottom, plan.view.bottom + 720.0);
  // A small view grows by at least 64, a huge one by at most 4096.
  EXPECT_DOUBLE_EQ(keeper.plan({camera, {100, 50}, false, 10.0, 1.0, true}).wanted.width(), 100.0 + 128.0);
  EXPECT_DOUBLE_EQ(keeper.plan({camera, {20000, 50}, false, 10.0, 1.0, true}).wanted.width(), 20000.0 + 8192.0);
}

}  // namespace
}  // namespace oq::map
