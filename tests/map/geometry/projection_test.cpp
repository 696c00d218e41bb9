/*
 * Checks the Mercator projection and the map camera built on it. toWorld maps longitude and
 * latitude to world units centred on the projection's meridian, with x wrapping into -0.5 to 0.5
 * and y cut at plus or minus yMax, north negative. MapCamera::fit picks a centre and scale so
 * bounds fill a pixel size, and clamped keeps the view over the world. translate and toWorldPoint
 * convert between world and pixel coordinates, where scale is pixels per world unit.
 */
#include "geometry/projection.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace oq::map {
namespace {

// The argument is the central longitude: in the cases below 10 degrees maps to x 0, and 100
// degrees to (100 - 10) / 360 = 0.25.
const Mercator kProjection{10.0};

TEST(Mercator, ToWorld) {
  // Pinned, since the y cases below and the camera tests all derive their expectations from yMax.
  EXPECT_DOUBLE_EQ(Mercator::yMax(), 0.3227008790403291);
  struct Case {
    double lon, lat, x, y;
  };
  const double yMax = Mercator::yMax();
  // Longitudes wrap by 360, so 370 and -710 land on the meridian just as 10 does; -175 lies 185
  // degrees west of the meridian and wraps to 175 east, so x is 175 / 360.
  const Case cases[] = {
      {10, 0, 0.0, 0.0},
      {-170, 0, -0.5, 0.0},            // the left edge stays left
      {190, 0, 0.5, 0.0},              // and the right edge right
      {-175, 0, 175.0 / 360.0, 0.0},   // 0.486...: wrapped to the east edge
      {370, 0, 0.0, 0.0},
      {-710, 0, 0.0, 0.0},
      {10, 75, 0.0, -yMax},
      {10, 89.9, 0.0, -yMax},          // cut at 75 degrees
      {10, -90, 0.0, yMax},
      {100, 45, 0.25, -0.1402739},     // north is up: y negative
  };
  for (const Case& c : cases) {
    const Offset p = kProjection.toWorld(c.lon, c.lat);
    EXPECT_NEAR(p.x, c.x, 1e-12) << c.lon << "," << c.lat;
    // y is checked more loosely because the 45-degree value is given only to seven places.
    EXPECT_NEAR(p.y, c.y, 1e-5) << c.lon << "," << c.lat;
  }
}

TEST(Mercator, FarOrNonFiniteLongitudesReturnAtOnce) {
  // A huge longitude must give the same x as its remainder modulo 360, while infinities and NaN
  // come back as a NaN x.
  EXPECT_NEAR(kProjection.toWorld(1e30, 0).x, kProjection.toWorld(std::fmod(1e30, 360.0), 0).x, 1e-12);
  EXPECT_TRUE(std::isnan(kProjection.toWorld(std::numeric_limits<double>::infinity(), 0).x));
  EXPECT_TRUE(std::isnan(kProjection.toWorld(-std::numeric_limits<double>::infinity(), 0).x));
  EXPECT_TRUE(std::isnan(kProjection.toWorld(std::nan(""), 0).x));
}

TEST(MapCamera, FitsTheTwoBounds) {
  const MapCamera world = MapCamera::fit(Bounds::world, {1000, 500}, kProjection);
  EXPECT_NEAR(world.center().x, 0.0, 1e-12);
  EXPECT_NEAR(world.center().y, 0.0, 1e-12);
  // The world is 1 wide and 2 * yMax high: 1000 / 1 = 1000 against 500 / 0.645 = 774.7, and the
  // smaller scale wins so the whole height fits.
  EXPECT_NEAR(world.scale(), 500.0 / (2 * Mercator::yMax()), 1e-9);
  EXPECT_NEAR(world.scale(), 774.7, 0.1);

  const Offset west = kProjection.toWorld(Bounds::regional.west, Bounds::regional.north);
  const Offset east = kProjection.toWorld(Bounds::regional.east, Bounds::regional.south);
  EXPECT_NEAR(west.x, -0.375, 1e-12);
  EXPECT_NEAR(east.x, 0.1528, 1e-4);
  const MapCamera regional = MapCamera::fit(Bounds::regional, {1000, 500}, kProjection);
  EXPECT_NEAR(regional.center().x, (west.x + east.x) / 2, 1e-12);
  EXPECT_NEAR(regional.center().y, (west.y + east.y) / 2, 1e-12);
  // The regional box is fitted by the tighter of its two axes and centred on the middle of its
  // projected corners.
  EXPECT_NEAR(regional.scale(), std::min(1000 / (east.x - west.x), 500 / (east.y - west.y)), 1e-9);

  // A box across the seam takes the short way round.
  const MapCamera pacific = MapCamera::fit({150, -160, -40, 40}, {500, 500}, kProjection);
  // From 150 east to 160 west is 50 degrees the short way, so the width term is 500 / (50 / 360);
  // the latitudes -40 to 40 are symmetric, so the height is twice the y at 40 south.
  EXPECT_NEAR(pacific.scale(), std::min(500 / (50.0 / 360), 500 / (2 * kProjection.toWorld(0, -40).y)), 1e-9);
}

TEST(MapCamera, ViewsWithoutAreaGiveFiniteCameras) {
  // Sizes with no area cannot hold the bounds, so fit falls back to scale 1, and clamping and
  // inverting must still give finite values.
  for (const Size size : {Size{0, 0}, Size{0, 500}, Size{800, 0}, Size{-5, 10}}) {
    const MapCamera fitted = MapCamera::fit(Bounds::regional, size, kProjection);
    EXPECT_EQ(fitted.scale(), 1.0);
    const MapCamera clamped = fitted.clamped(size);
    EXPECT_TRUE(std::isfinite(clamped.center().x) && std::isfinite(clamped.center().y)) << clamped.toString();
    const Offset back = clamped.toWorldPoint({1, 1}, size);
    EXPECT_TRUE(std::isfinite(back.x) && std::isfinite(back.y));
  }
  const MapCamera zero({0.2, 0.1}, 0.0);
  // A camera with zero scale is returned unchanged by clamped.
  EXPECT_EQ(zero.clamped({800, 600}), zero);
}

TEST(MapCamera, ClampedKeepsTheViewOnTheWorld) {
  const Size size{1000, 500};
  const MapCamera inside({0.1, -0.05}, 4000);
  EXPECT_EQ(inside.clamped(size), inside);

  const MapCamera pastEast = MapCamera({0.49, 0.0}, 4000).clamped(size);
  // At scale 4000 the half width is 500 / 4000 = 0.125 world units, so a centre at 0.49 would show
  // up to 0.615; clamping moves it back to 0.375.
  EXPECT_NEAR(pastEast.center().x + 500.0 / 4000, 0.5, 1e-12);  // the view's right edge is the world's

  const MapCamera pastSouth = MapCamera({0.0, 0.5}, 4000).clamped(size);
  EXPECT_NEAR(pastSouth.center().y + 250.0 / 4000, Mercator::yMax(), 1e-12);

  // At scale 500 the view spans 2 by 1 world units, more than the world on both axes, so the
  // centre goes to the origin.
  const MapCamera wide = MapCamera({0.3, 0.2}, 500).clamped(size);  // view wider than the world
  EXPECT_EQ(wide.center(), (Offset{0.0, 0.0}));
}

TEST(MapCamera, TranslateAndToWorldPointAreInverses) {
  const Size size{1280, 720};
  for (const MapCamera camera : {MapCamera({0.1, -0.2}, 777.5), MapCamera({-0.45, 0.3}, 0.25), MapCamera()}) {
    for (const Offset world : {Offset{0, 0}, Offset{-0.5, 0.32}, Offset{0.123, -0.3}}) {
      // Forward mapping: pixel = world * scale + translate(size). toWorldPoint must undo it,
      // including for a tiny scale and the default camera.
      const Offset pixel = world * camera.scale() + camera.translate(size);
      const Offset back = camera.toWorldPoint(pixel, size);
      EXPECT_NEAR(back.x, world.x, 1e-12);
      EXPECT_NEAR(back.y, world.y, 1e-12);
    }
  }
}

}  // namespace
}  // namespace oq::map
