#include "view/ticker.h"

#include <gtest/gtest.h>

#include "qt_test_app.h"
#include "view/map_controller.h"

namespace oq::map {
namespace {

TEST(FrameTicker, DrivesAControllerZoomToItsEnd) {
  test::ensureQtApp();
  FrameTickerProvider vsync;
  MapController controller;
  int frames = 0;
  QObject::connect(&controller, &MapController::changed, [&] { ++frames; });
  controller.attach(&vsync, {800, 600});
  controller.zoomIn();
  ASSERT_TRUE(test::processEventsUntil([&] { return !controller.cameraAnimating(); }));
  EXPECT_EQ(controller.level(), -1);
  EXPECT_GT(frames, 2);
}

TEST(AnimationController, ListenerMayDestroyItDuringAFrame) {
  test::ensureQtApp();
  FrameTickerProvider vsync;
  bool completed = false;
  std::unique_ptr<AnimationController> animation;
  animation = std::make_unique<AnimationController>(
      vsync, std::chrono::milliseconds(0), [&] { animation.reset(); }, [&] { completed = true; });
  animation->forward();
  ASSERT_TRUE(test::processEventsUntil([&] { return animation == nullptr; }));
  EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace oq::map
