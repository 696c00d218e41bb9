/*
 * Drives MapController with a fake ticker provider, so animation time moves only when a test
 * advances it, and counts the controller's changed signals. Zooms move through levels from 1, the
 * world, down to -6, 64 times the regional scale, and take 300 ms. Flips take 600 ms, and pans
 * apply at once. Requests made while an animation runs are dropped, and detaching or switching
 * providers ends running animations at once.
 */
#include "view/map_controller.h"

#include <cmath>

#include <gtest/gtest.h>

#include "fake_ticker.h"
#include "geometry/cubic.h"

namespace oq::map {
namespace {

using namespace std::chrono_literals;
using test::FakeTickerProvider;

const Size kSize{1000, 500};

class MapControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Counts every changed emission, so tests can tell which steps notify.
    QObject::connect(&controller, &MapController::changed, [this] { ++notified; });
  }
  MapCamera fitted(const Bounds& bounds, Size size = kSize) const {
    // The camera the controller is expected to hold at level 0 or 1: fitted to the bounds, then
    // clamped to the world.
    return MapCamera::fit(bounds, size, controller.projection()).clamped(size);
  }
  void expectCamera(const MapCamera& actual, const MapCamera& expected) {
    EXPECT_NEAR(actual.center().x, expected.center().x, 1e-12) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR(actual.center().y, expected.center().y, 1e-12) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR(actual.scale(), expected.scale(), 1e-9) << actual.toString() << " vs " << expected.toString();
  }

  FakeTickerProvider vsync;
  MapController controller;
  int notified = 0;
};

TEST_F(MapControllerTest, FirstAttachFitsTheRegionalViewQuietly) {
  EXPECT_EQ(controller.camera(), MapCamera());
  // The first attach fits the regional bounds without emitting changed.
  controller.attach(&vsync, kSize);
  expectCamera(controller.camera(), fitted(Bounds::regional));
  EXPECT_EQ(controller.level(), 0);
  EXPECT_EQ(notified, 0);
}

TEST_F(MapControllerTest, ZoomRunsOnTheCurveAndCommitsItsLevelAtTheEnd) {
  controller.attach(&vsync, kSize);
  const MapCamera start = controller.camera();
  controller.zoomIn();
  EXPECT_TRUE(controller.cameraAnimating());

  vsync.advance(75ms);
  const double quarter = kEaseInOut.transform(0.25);
  EXPECT_LT(quarter, 0.2);  // eased in: slower than linear at first
  // At 75 ms, a quarter of the 300 ms zoom, the scale has covered the eased fraction of the way
  // from 1x to 2x, interpolated linearly in scale.
  EXPECT_NEAR(controller.camera().scale(), start.scale() * (1 + quarter), 1e-9);
  vsync.advance(75ms);
  // At half time the eased curve gives 0.5, so the scale is 1.5x.
  EXPECT_NEAR(controller.camera().scale(), start.scale() * 1.5, 1e-9);
  EXPECT_EQ(controller.level(), 0);  // the level changes only at the end

  // Requests during the animation are dropped, not queued.
  controller.zoomIn();
  controller.zoomAt({10, 10}, -3);
  controller.panBy({300, 0});
  vsync.run(150ms);
  EXPECT_FALSE(controller.cameraAnimating());
  EXPECT_EQ(controller.level(), -1);
  // Only the first zoomIn takes effect, and the dropped zoomAt and pan leave the centre where it
  // was.
  expectCamera(controller.camera(), MapCamera(start.center(), start.scale() * 2).clamped(kSize));
  EXPECT_GE(notified, 3);
  vsync.run(300ms);
  EXPECT_EQ(controller.level(), -1);
}

TEST_F(MapControllerTest, LevelsStopAtTheWorldAndAtSixtyFourTimes) {
  controller.attach(&vsync, kSize);
  controller.zoomOut();
  vsync.run(300ms);
  EXPECT_EQ(controller.level(), 1);
  expectCamera(controller.camera(), fitted(Bounds::world));
  const int before = notified;
  // Level 1 already shows the whole world, so a further zoom out starts nothing and notifies
  // nobody.
  controller.zoomOut();
  EXPECT_FALSE(controller.cameraAnimating());
  EXPECT_EQ(notified, before);

  // A step of -20 is clamped to level -6, which is 2^6 = 64 times the regional scale; a zoomIn
  // from there starts nothing.
  controller.zoomAt(kSize.center(), -20);
  vsync.run(300ms);
  EXPECT_EQ(controller.level(), -6);
  EXPECT_NEAR(controller.camera().scale(), fitted(Bounds::regional).scale() * 64, 1e-6);
  controller.zoomIn();
  EXPECT_FALSE(controller.cameraAnimating());
}

TEST_F(MapControllerTest, ZoomKeepsTheWorldPointUnderTheFocus) {
  controller.attach(&vsync, kSize);
  const Offset focal{640, 180};
  const Offset world = controller.camera().toWorldPoint(focal, kSize);
  // zoomAt shifts the centre so the world point under the focal pixel stays under it while the
  // scale doubles.
  controller.zoomAt(focal, -1);
  vsync.run(300ms);
  const Offset after = controller.camera().toWorldPoint(focal, kSize);
  EXPECT_NEAR(after.x, world.x, 1e-12);
  EXPECT_NEAR(after.y, world.y, 1e-12);
  EXPECT_NE(controller.camera().center(), fitted(Bounds::regional).center());
}

TEST_F(MapControllerTest, PanMovesByPixelsAndStaysOnTheWorld) {
  controller.attach(&vsync, kSize);
  controller.zoomIn();
  vsync.run(300ms);
  const MapCamera before = controller.camera();
  controller.panBy({100, -50});
  // The centre moves opposite to the pixel offset, by the offset divided by the scale.
  EXPECT_NEAR(controller.camera().center().x, before.center().x - 100 / before.scale(), 1e-12);
  EXPECT_NEAR(controller.camera().center().y, before.center().y + 50 / before.scale(), 1e-12);
  controller.panBy({1e7, 0});
  // A huge pan is clamped so the view's left edge rests on the world's edge at -0.5.
  EXPECT_NEAR(controller.camera().center().x - kSize.width / 2 / before.scale(), -0.5, 1e-12);
}

TEST_F(MapControllerTest, FlipRunsOnceAndSwitchesTheViewAtTheEnd) {
  controller.attach(&vsync, kSize);
  EXPECT_EQ(controller.flipT(), 0.0);
  // Flipping to the view already shown starts nothing.
  controller.flip(MapView::location);  // already shown
  EXPECT_FALSE(controller.pendingView());

  controller.flip(MapView::jurisdiction);
  EXPECT_EQ(controller.pendingView(), MapView::jurisdiction);
  EXPECT_EQ(controller.toView(), MapView::jurisdiction);
  vsync.advance(300ms);
  // 300 ms into the 600 ms flip, flipT is 0.5; the shown view switches only when the flip ends.
  EXPECT_NEAR(controller.flipT(), 0.5, 1e-9);
  EXPECT_EQ(controller.view(), MapView::location);
  controller.flip(MapView::location);  // dropped while a flip runs
  EXPECT_EQ(controller.pendingView(), MapView::jurisdiction);

  const int before = notified;
  vsync.run(300ms);
  EXPECT_GT(notified, before);
  EXPECT_EQ(controller.view(), MapView::jurisdiction);
  EXPECT_FALSE(controller.pendingView());
  EXPECT_EQ(controller.flipT(), 0.0);
}

TEST_F(MapControllerTest, SizeChangesRefitByLevel) {
  controller.attach(&vsync, kSize);
  const Size wider{1400, 600};
  controller.attach(&vsync, wider);
  // At level 0 a resize refits the regional bounds to the new size.
  expectCamera(controller.camera(), fitted(Bounds::regional, wider));

  // Below level 0 the centre stays and the scale follows the regional fit.
  controller.zoomAt({900, 100}, -2);
  vsync.run(300ms);
  const Offset center = controller.camera().center();
  const Size smaller{1000, 500};
  controller.attach(&vsync, smaller);
  EXPECT_EQ(controller.camera().center(), center);
  // Level -2 keeps its centre and takes four times the regional fit for the new size.
  EXPECT_NEAR(controller.camera().scale(), MapCamera::fit(Bounds::regional, smaller, controller.projection()).scale() * 4, 1e-9);

  // During a zoom the size is stored but the camera is not refitted: the zoom ends at its target.
  controller.zoomOut();
  vsync.advance(100ms);
  // A resize during a zoom stores the size, but the zoom still ends at the scale it aimed for
  // under the old size.
  controller.attach(&vsync, wider);
  EXPECT_EQ(controller.size(), wider);
  vsync.run(300ms);
  EXPECT_EQ(controller.level(), -1);
  // Level -1 here is twice the regional fit for the 1000 by 500 size that was in force when the
  // zoom began.
  EXPECT_NEAR(controller.camera().scale(), MapCamera::fit(Bounds::regional, smaller, controller.projection()).scale() * 2, 1e-9);
}

TEST_F(MapControllerTest, DetachAppliesRunningAnimationsAtOnce) {
  controller.attach(&vsync, kSize);
  controller.zoomIn();
  controller.flip(MapView::jurisdiction);
  vsync.advance(50ms);

  FakeTickerProvider other;
  // Detaching with a provider that is not the attached one is ignored.
  controller.detach(&other);  // not the attached provider: nothing happens
  EXPECT_TRUE(controller.cameraAnimating());

  const int before = notified;
  controller.detach(&vsync);
  // Detaching jumps each running animation to its end without emitting changed, and stops every
  // ticker.
  EXPECT_FALSE(controller.cameraAnimating());
  EXPECT_EQ(controller.level(), -1);
  EXPECT_EQ(controller.view(), MapView::jurisdiction);
  EXPECT_FALSE(controller.pendingView());
  EXPECT_EQ(controller.flipT(), 0.0);
  EXPECT_EQ(notified, before);
  EXPECT_EQ(vsync.activeTickers(), 0u);

  // Without animations changes apply at once.
  controller.zoomIn();
  // With no provider, a zoom from level -1 lands on -2 at once and notifies.
  EXPECT_EQ(controller.level(), -2);
  controller.flip(MapView::location);
  EXPECT_EQ(controller.view(), MapView::location);
  EXPECT_EQ(notified, before + 2);

  // A new provider takes over; the old one's running animations end first.
  controller.attach(&vsync, kSize);
  controller.zoomOut();
  // Attaching another provider first completes the zoom out started on the old one, taking the
  // level from -2 to -1.
  controller.attach(&other, kSize);
  EXPECT_EQ(controller.level(), -1);
  controller.zoomOut();
  other.run(300ms);
  EXPECT_EQ(controller.level(), 0);
}

TEST_F(MapControllerTest, ViewsWithoutAreaKeepTheCameraFinite) {
  // Zero-width and zero-height sizes must keep the camera finite through a zoom, a pan and a
  // resize.
  controller.attach(&vsync, {0, 400});
  controller.zoomIn();
  vsync.run(300ms);
  controller.panBy({5, 5});
  controller.attach(&vsync, {800, 0});
  for (const MapCamera& camera : {controller.camera()}) {
    EXPECT_TRUE(std::isfinite(camera.center().x) && std::isfinite(camera.center().y) && std::isfinite(camera.scale()))
        << camera.toString();
  }
  controller.attach(&vsync, kSize);
  // The level -1 from that zoom survives, so at a real size again the scale is twice the regional
  // fit.
  EXPECT_NEAR(controller.camera().scale(), MapCamera::fit(Bounds::regional, kSize, controller.projection()).scale() * 2, 1e-9);
}

TEST_F(MapControllerTest, DisposeStopsEverything) {
  controller.attach(&vsync, kSize);
  controller.zoomIn();
  // After dispose, no request notifies, animates or refits.
  controller.dispose();
  EXPECT_EQ(vsync.activeTickers(), 0u);
  controller.flip(MapView::jurisdiction);
  controller.panBy({1, 1});
  controller.attach(&vsync, {300, 300});
  EXPECT_EQ(notified, 0);
}

}  // namespace
}  // namespace oq::map
