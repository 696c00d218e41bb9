/*
 * Checks the frame-paced machinery: a vsync provider driving a map zoom to its end, an animation
 * whose listener destroys it mid-frame, the arithmetic that picks each frame moment, and frame
 * timers sharing one moment. The timer tests cover the real Qt event loop and a ManualFrames clock
 * that the test advances itself, where the count of moments made can be checked exactly.
 */
#include "view/ticker.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manual_frames.h"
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
  // More than two change signals shows the zoom ran over several frames rather than jumping
  // straight to its end.
  EXPECT_GT(frames, 2);
}

TEST(AnimationController, ListenerMayDestroyItDuringAFrame) {
  test::ensureQtApp();
  FrameTickerProvider vsync;
  bool completed = false;
  std::unique_ptr<AnimationController> animation;
  // The first callback resets the unique_ptr that owns the controller, so it is destroyed while
  // one of its own frames is being delivered.
  animation = std::make_unique<AnimationController>(
      vsync, std::chrono::milliseconds(0), [&] { animation.reset(); }, [&] { completed = true; });
  animation->forward();
  ASSERT_TRUE(test::processEventsUntil([&] { return animation == nullptr; }));
  // Once the listener has destroyed the controller, its completion callback must not run.
  EXPECT_FALSE(completed);
}


// Every frame timer waits for the same moments: the next multiple of 16 ms on the steady clock, in
// whole milliseconds rounded up, never none.
TEST(FrameMoments, WaitForTheNextSharedMoment) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // Worked cases: at 35 ms the next moment is 48 ms, so the wait is 13 ms. At 15.5 ms the half
  // millisecond left rounds up to 1. Exactly on 16 ms waits a full 16 rather than 0. 1,000,000,000
  // ms is a whole multiple of 16, so 1,000,000,007 ms leaves 9.
  const struct {
    nanoseconds now;
    milliseconds wait;
  } cases[] = {
      {nanoseconds(0), milliseconds(16)},
      {nanoseconds(1), milliseconds(16)},
      {milliseconds(15) + nanoseconds(500'000), milliseconds(1)},
      {milliseconds(16), milliseconds(16)},
      {milliseconds(35), milliseconds(13)},
      {milliseconds(1'000'000'007), milliseconds(9)},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameMoments::untilNextFrame(c.now), c.wait) << c.now.count() << " ns";
}

TEST(FrameTimer, RunsUntilItsCallbackStopsIt) {
  test::ensureQtApp();
  int frames = 0;
  std::unique_ptr<FrameTimer> timer;
  timer = std::make_unique<FrameTimer>([&] {
    // The callback stops its own timer on the third frame, so exactly three frames run.
    if (++frames == 3) timer->stop();
  });
  timer->start();
  EXPECT_TRUE(timer->isActive());
  ASSERT_TRUE(test::processEventsUntil([&] { return !timer->isActive(); }));
  EXPECT_EQ(frames, 3);
}

// All frame timers share one moment: each running one is called once per moment, in the order
// they started; one that a callback stops, destroys or starts waits for the next moment.
TEST(FrameTimer, TimersShareEachMoment) {
  oq::test::ManualFrames frames;
  std::vector<std::string> calls;
  std::unique_ptr<FrameTimer> late;
  std::unique_ptr<FrameTimer> doomed;
  // Call order inside a moment follows start order, not construction order.
  FrameTimer first([&] { calls.push_back("first"); }, frames);
  FrameTimer starter(
      [&] {
        calls.push_back("starter");
        doomed.reset();
        late->start();
      },
      frames);
  doomed = std::make_unique<FrameTimer>([&] { calls.push_back("doomed"); }, frames);
  late = std::make_unique<FrameTimer>([&] { calls.push_back("late"); }, frames);
  first.start();
  starter.start();
  doomed->start();
  // Sixteen milliseconds makes one moment. "doomed" is destroyed by "starter" before its turn, and
  // "late" is started during the moment, so neither runs in it.
  EXPECT_EQ(frames.advance(std::chrono::milliseconds(16)), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "starter"}));
  calls.clear();
  starter.stop();
  // The second moment has "late" in it because it was started in the first.
  EXPECT_EQ(frames.advance(std::chrono::milliseconds(16)), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "late"}));
  first.stop();
  late->stop();
  // With every timer stopped, even 100 ms of advance makes no moment.
  EXPECT_EQ(frames.advance(std::chrono::milliseconds(100)), 0) << "no timer runs: no moment is made";
}

}  // namespace
}  // namespace oq::map
