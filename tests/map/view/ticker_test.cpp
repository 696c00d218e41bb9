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


// Every frame timer waits for the same moments: the next multiple of its period on the steady
// clock, in whole milliseconds rounded up, never none; ambient moments are every third frame moment.
TEST(FrameTimer, WaitsForTheNextSharedMoment) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  constexpr milliseconds frame = FrameTimer::kPeriod;
  constexpr milliseconds ambient = FrameTimer::kAmbientPeriod;
  const struct {
    nanoseconds now;
    milliseconds period;
    milliseconds wait;
  } cases[] = {
      {nanoseconds(0), frame, milliseconds(16)},
      {nanoseconds(1), frame, milliseconds(16)},
      {milliseconds(15) + nanoseconds(500'000), frame, milliseconds(1)},
      {milliseconds(16), frame, milliseconds(16)},
      {milliseconds(35), frame, milliseconds(13)},
      {milliseconds(1'000'000'007), frame, milliseconds(9)},
      {nanoseconds(0), ambient, milliseconds(48)},
      {milliseconds(16), ambient, milliseconds(32)},
      {milliseconds(35), ambient, milliseconds(13)},
      {milliseconds(1'000'000'007), ambient, milliseconds(25)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameTimer::untilNextFrame(c.now, c.period), c.wait) << c.now.count() << " ns, " << c.period.count() << " ms";
  }
}

TEST(FrameTimer, RunsUntilItsCallbackStopsIt) {
  test::ensureQtApp();
  int frames = 0;
  std::unique_ptr<FrameTimer> timer;
  timer = std::make_unique<FrameTimer>([&] {
    if (++frames == 3) timer->stop();
  });
  timer->start();
  EXPECT_TRUE(timer->isActive());
  ASSERT_TRUE(test::processEventsUntil([&] { return !timer->isActive(); }));
  EXPECT_EQ(frames, 3);
}

}  // namespace
}  // namespace oq::map
