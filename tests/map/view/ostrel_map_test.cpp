// The map widget driven as a person would: wheel, pinch, buttons, drags, hovers and taps.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHelpEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QToolTip>
#include <QWheelEvent>

#include "manual_frames.h"
#include "map_widget_fixture.h"
#include "view/map_overlays.h"

namespace oq::map::test {
namespace {

using namespace std::chrono_literals;

// Adds one render to the shared fixture so the map is laid out before any input arrives. wheel()
// and pinch() always act at (400, 250), the middle of the fixture's 800 by 500 widget.
class OstrelMapTest : public MapWidgetTest {
 protected:
  void SetUp() override {
    MapWidgetTest::SetUp();
    // The base SetUp skips before it creates the map when countries.bin is missing, so rendering
    // here would dereference an empty pointer.
    if (IsSkipped()) return;
    render(1.0);  // lays the map out as a shown one is
  }
  void wheel(QPoint pixels, QPoint angle) {
    const QPointF centre(400, 250);
    // The argument order is pixel delta, then angle delta, then buttons, modifiers, scroll phase
    // and the inverted flag.
    QWheelEvent event(centre, map->mapToGlobal(centre), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(map.get(), &event);
  }
  void pinch(Qt::NativeGestureType type, double value = 0.0) {
    const QPointF centre(400, 250);
    // Two fingers, the same point as local, scene and global position, then value: for
    // ZoomNativeGesture, value is the step that the pinch adds to its scale.
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, centre, centre,
                              map->mapToGlobal(centre), value, QPointF());
    QCoreApplication::sendEvent(map.get(), &event);
  }
  // findChild matches on object name and returns null when no child has that name.
  QAbstractButton* button(const char* name) const { return map->findChild<QAbstractButton*>(QString::fromLatin1(name)); }
  // Only labels visible relative to the map are counted, so legend rows hidden in the current view
  // drop out of the list.
  QStringList legendTexts() const {
    QStringList texts;
    for (const QLabel* label : map->findChild<QWidget*>(QStringLiteral("map-legend"))->findChildren<QLabel*>()) {
      if (label->isVisibleTo(map.get())) texts << label->text();
    }
    return texts;
  }
};

// Zooming in lowers the level: a 120-unit notch up takes level 0 to -1.
TEST_F(OstrelMapTest, WheelStepsOneLevelPerNotchAndIgnoresSmallScrolls) {
  wheel({}, {0, 120});  // a notch up: 15 pixels upwards
  settle();
  EXPECT_EQ(controller.level(), -1);
  wheel({0, 2}, {0, 0});  // 2 pixels of a touchpad do nothing, either way
  wheel({0, -2}, {0, 0});
  settle();
  EXPECT_EQ(controller.level(), -1);
  // The 2-pixel scrolls do nothing and this 3-pixel scroll steps a level, so the pixel threshold
  // lies above 2 and at most 3.
  wheel({0, -3}, {0, -24});  // pixels win over the angle: 3 pixels downwards
  settle();
  EXPECT_EQ(controller.level(), 0);
}

// The pinch scale is a product of steps since Begin: 1 + 0.1 gives 1.1, which does not zoom, and
// times 1.2 gives 1.32, which does. So the threshold lies between 1.1 and 1.32. A step that
// arrives while the camera animates is dropped, and the next step finds the scale still at 1.32,
// so it zooms again. After End, a fresh pinch starts from 1, and 0.75 zooms out one level.
TEST_F(OstrelMapTest, PinchHeldWideZoomsOneLevelPerAnimation) {
  pinch(Qt::BeginNativeGesture);
  pinch(Qt::ZoomNativeGesture, 0.1);
  EXPECT_FALSE(controller.cameraAnimating());  // 1.1: not yet
  pinch(Qt::ZoomNativeGesture, 0.2);           // 1.32
  EXPECT_TRUE(controller.cameraAnimating());
  pinch(Qt::ZoomNativeGesture, 0.0);  // dropped while the zoom runs
  settle();
  EXPECT_EQ(controller.level(), -1);
  pinch(Qt::ZoomNativeGesture, 0.0);  // still 1.32 since the pinch began
  settle();
  EXPECT_EQ(controller.level(), -2);
  pinch(Qt::EndNativeGesture);
  pinch(Qt::ZoomNativeGesture, -0.25);  // a new pinch closing to 0.75
  settle();
  EXPECT_EQ(controller.level(), -1);
}

TEST_F(OstrelMapTest, ZoomButtonsStepLevelsAndExplainThemselves) {
  button("map-zoom-in")->click();
  settle();
  EXPECT_EQ(controller.level(), -1);
  button("map-zoom-out")->click();
  settle();
  button("map-zoom-out")->click();
  settle();
  EXPECT_EQ(controller.level(), 1);

  // Sends a tooltip help event to each button's middle and reads the text QToolTip shows. Hiding
  // the tip afterwards keeps the second button from being checked against the first button's text.
  for (const auto& [name, text] : {std::pair{"map-zoom-in", "Zoom in"}, std::pair{"map-zoom-out", "Zoom out"}}) {
    QAbstractButton* zoom = button(name);
    const QPoint middle = zoom->rect().center();
    QHelpEvent help(QEvent::ToolTip, middle, zoom->mapToGlobal(middle));
    QCoreApplication::sendEvent(zoom, &help);
    EXPECT_EQ(QToolTip::text(), QString::fromLatin1(text));
    QToolTip::hideText();
  }
}

// The centre moves against the pointer in world units. The pointer ends -100, +20 view pixels from
// its start, so at camera scale s the centre moves by +100/s and -20/s. Because the drag passed
// the drag distance, the release emits no tap, even though the press landed on a node.
TEST_F(OstrelMapTest, DragPansWithoutTapping) {
  QSignalSpy taps(map.get(), &OstrelMap::tapped);
  const Offset before = controller.camera().center();
  const QPointF start = anchorOf("IT");  // a drag may begin on a node
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  mouse(QEvent::MouseMove, start + QPointF(-4, 0));  // within the drag distance: nothing yet
  EXPECT_EQ(controller.camera().center(), before);
  mouse(QEvent::MouseMove, start + QPointF(-60, 0));
  mouse(QEvent::MouseMove, start + QPointF(-100, 20));
  mouse(QEvent::MouseButtonRelease, start + QPointF(-100, 20), Qt::LeftButton);
  const double scale = controller.camera().scale();
  EXPECT_NEAR(controller.camera().center().x, before.x + 100.0 / scale, 1e-12);
  EXPECT_NEAR(controller.camera().center().y, before.y - 20.0 / scale, 1e-12);
  EXPECT_EQ(taps.count(), 0);
}

// hoverChanged fires only when the hovered key changes. The trace is: IT gives 1 signal; the arc
// gives "" and makes 2; the sea also gives "", so there is no signal; IT again makes 3; Leave
// gives "" and makes 4, and clears hoveredKey.
TEST_F(OstrelMapTest, HoverReportsNodesAndPointsAtArcs) {
  QSignalSpy hovers(map.get(), &OstrelMap::hoverChanged);
  mouse(QEvent::MouseMove, anchorOf("IT") + QPointF(3, 3));
  ASSERT_EQ(hovers.count(), 1);
  EXPECT_EQ(hovers.at(0).at(0).toString(), "IT");
  EXPECT_EQ(map->cursor().shape(), Qt::PointingHandCursor);

  mouse(QEvent::MouseMove, arcMiddle("US"));  // onto an arc: no node, still something to tap
  ASSERT_EQ(hovers.count(), 2);
  EXPECT_EQ(hovers.at(1).at(0).toString(), "");
  EXPECT_EQ(map->cursor().shape(), Qt::PointingHandCursor);

  mouse(QEvent::MouseMove, at(-20, -25));  // open sea
  EXPECT_EQ(hovers.count(), 2);
  EXPECT_EQ(map->cursor().shape(), Qt::ArrowCursor);

  mouse(QEvent::MouseMove, anchorOf("IT"));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(map.get(), &leave);
  ASSERT_EQ(hovers.count(), 4);
  EXPECT_EQ(hovers.at(3).at(0).toString(), "");
  EXPECT_FALSE(map->hoveredKey().has_value());
}

// Three clicks make two signals. A point 5 pixels above the IT node still hits the node, the arc's
// middle reports the arc's key, and open sea emits nothing.
TEST_F(OstrelMapTest, TapReportsTheNodeElseTheArcElseNothing) {
  QSignalSpy taps(map.get(), &OstrelMap::tapped);
  click(anchorOf("IT") + QPointF(0, -5));
  click(arcMiddle("US"));
  click(at(-20, -25));
  ASSERT_EQ(taps.count(), 2);
  EXPECT_EQ(taps.at(0).at(0).toString(), "IT");
  EXPECT_EQ(taps.at(1).at(0).toString(), "US");
}

// The caption names the target view of a flip after a single frame. The jurisdiction view adds a
// fourth legend row. The legend sits 12 pixels in from the bottom-right corner; the -1 is there
// because QRect's right() and bottom() are one less than x plus width and y plus height.
TEST_F(OstrelMapTest, CaptionAndLegendFollowTheView) {
  const auto* caption = map->findChild<QLabel*>(QStringLiteral("map-caption"));
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), "Server location");
  EXPECT_EQ(legendTexts(), (QStringList{"Data out", "Data in", "EEA, your home region"}));

  controller.flip(MapView::jurisdiction);
  vsync.advance(16ms);
  EXPECT_EQ(caption->text(), "Operator jurisdiction");  // the view a running flip leads to
  settle();
  EXPECT_EQ(caption->text(), "Operator jurisdiction");
  EXPECT_EQ(legendTexts(), (QStringList{"Data out", "Data in", "EEA, your home region",
                                        "Operator jurisdiction: where the operator's parent company is headquartered"}));
  const QWidget* legend = map->findChild<QWidget*>(QStringLiteral("map-legend"));
  EXPECT_EQ(legend->width(), MapLegend::kMaxWidth);
  EXPECT_EQ(legend->geometry().right(), map->width() - 12 - 1);
  EXPECT_EQ(legend->geometry().bottom(), map->height() - 12 - 1);
}

// The clock runs only when some rate is nonzero, motion is allowed and the map is shown.
// Minimising and restoring take effect through queued window events, so those checks wait; hide()
// and show() stop and start the clock at once. While the map is hidden, the controller zooms
// without animating and creates no ticker.
TEST_F(OstrelMapTest, PulseClockRunsOnlyForLiveTrafficOnAShownMapWithMotion) {
  EXPECT_FALSE(map->pulseClockRunning());  // idle traffic
  EXPECT_EQ(vsync.activeTickers(), 0u);     // a still map ticks nothing at all
  map->setData(traffic(0.0, 300.0));
  EXPECT_TRUE(map->pulseClockRunning());
  map->setReduceMotion(true);
  EXPECT_FALSE(map->pulseClockRunning());
  map->setReduceMotion(false);
  EXPECT_TRUE(map->pulseClockRunning());

  map->showMinimized();
  EXPECT_TRUE(oq::test::processEventsUntil([&] { return !map->pulseClockRunning(); }));
  map->showNormal();
  EXPECT_TRUE(oq::test::processEventsUntil([&] { return map->pulseClockRunning(); }));

  map->hide();
  EXPECT_FALSE(map->pulseClockRunning());
  controller.zoomIn();  // a hidden map lets the controller jump
  EXPECT_EQ(controller.level(), -1);
  EXPECT_EQ(vsync.activeTickers(), 0u);
  map->show();
  EXPECT_TRUE(map->pulseClockRunning());
  map->setData(traffic());
  EXPECT_FALSE(map->pulseClockRunning());
}

// Records the regions of the paint events a widget gets.
class PaintSpy : public QObject {
 public:
  // The filter sees each of the widget's events first. Returning false lets the widget still
  // handle and paint them as usual.
  explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

// After the full frame that follows new data, each of the next five pulse frames must repaint a
// nonempty region under a third of the map that still covers every dot. Each wait ends once paint
// number frame + 1 arrives.
TEST_F(OstrelMapTest, PulseFramePaintsOnlyWhereTheDotsAre) {
  map->setData(traffic(3000.0, 30000.0));
  ASSERT_TRUE(map->pulseClockRunning());
  vsync.advance(16ms);
  oq::test::drainEvents();  // the full frame after the new data

  PaintSpy onMap(map.get());
  for (int frame = 0; frame < 5; ++frame) {
    vsync.advance(16ms);
    ASSERT_TRUE(oq::test::processEventsUntil([&] { return onMap.regions.size() > static_cast<size_t>(frame); }));
  }
  const int mapArea = map->width() * map->height();
  for (const QRegion& region : onMap.regions) {
    int area = 0;
    for (const QRect& r : region) area += r.width() * r.height();
    EXPECT_GT(area, 0);
    EXPECT_LT(area, mapArea / 3);
    // Every dot of the frame lies in it.
    for (const PulseBuffer* buffer : {&map->scene().pulses().outBuffer(), &map->scene().pulses().inBuffer()}) {
      for (size_t i = 0; i < buffer->count(); ++i) {
        // Each dot has four floats. Elements 2 and 3 place the sprite's top-left corner in layout
        // units, so the probe goes 4 pixels into the dot.
        const float* t = &buffer->transforms()[i * 4];
        EXPECT_TRUE(region.contains(layoutToView({t[2], t[3]}).toPoint() + QPoint(4, 4)));
      }
    }
  }
}

// While traffic flows the pulse clock ticks at every 16 ms frame moment, and every tick paints the
// dots where they moved to.
TEST_F(OstrelMapTest, PulseClockTicksAtEveryFrameMoment) {
  // The map's own tickers on frame moments of a clock stepped by hand, counting what they tick.
  struct CountingTickers : TickerProvider {
    // Wraps a FrameTickerProvider over the hand-stepped moments and counts every tick before
    // passing it on to the map's callback.
    explicit CountingTickers(FrameMoments& moments) : frames(moments) {}
    std::unique_ptr<Ticker> createTicker(Ticker::Callback onTick) override {
      return frames.createTicker([this, onTick = std::move(onTick)](std::chrono::milliseconds elapsed) {
        ++ticks;
        onTick(elapsed);
      });
    }
    FrameTickerProvider frames;
    int ticks = 0;
  };
  oq::test::ManualFrames moments;
  CountingTickers tickers(moments);
  MapController ownController;
  OstrelMap live(&ownController, nullptr, &tickers);
  live.resize(800, 500);
  live.setData(traffic(3000.0, 30000.0));
  live.show();
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return live.countriesLoaded(); }));
  ASSERT_TRUE(live.pulseClockRunning());
  oq::test::drainEvents();

  PaintSpy paints(&live);
  // This makes 63 advances: 62 of 16 ms reach 992 ms, and the last is min(16, 8) = 8 ms, reaching
  // 1000 ms. That gives moments at 16 through 992, which is 62 ticks, each followed by one paint.
  for (auto done = 0ms; done < 1000ms; done += 16ms) {
    moments.advance(std::min(16ms, 1000ms - done));
    oq::test::drainEvents();
  }
  EXPECT_EQ(tickers.ticks, 62) << "the moments at 16, 32, ... 992 ms";
  EXPECT_EQ(paints.regions.size(), 62u);
  live.setReduceMotion(true);
  // advance reports how many moments it made. With reduced motion the clock has stopped, so none
  // are made and the tick count stays at 62.
  EXPECT_EQ(moments.advance(1000ms), 0) << "standing dots: no moment is made at all";
  EXPECT_EQ(tickers.ticks, 62);
}

// The overlays lie over arcs whose dots move under them: they are painted again with those frames,
// from their kept looks; a change of theme or hover paints a look anew.
TEST_F(OstrelMapTest, PulseFramesCopyTheOverlaysKeptLooks) {
  // Many busy destinations spread arcs across the world, so that within 60 frames some dot is
  // likely to pass under the legend or a zoom button.
  MapData data = traffic(30000.0, 300000.0);
  for (const char* code : {"BR", "CA", "NO", "RU", "IN", "ZA", "AR", "MX", "IS", "FI"}) {
    place(data, {destination(code, code, 1000, 1000, {"a"}, 30000.0, 300000.0)});
  }
  map->setData(data);
  vsync.advance(16ms);
  oq::test::drainEvents();

  const auto* caption = map->findChild<MapCaption*>(QStringLiteral("map-caption"));
  const auto* legend = map->findChild<MapLegend*>(QStringLiteral("map-legend"));
  auto* zoomIn = map->findChild<MapIconButton*>(QStringLiteral("map-zoom-in"));
  // Collects the paint counters of each overlay's kept look: the caption, the legend, the zoom-in
  // button and each visible legend label. A counter that stays unchanged across pulse frames means
  // those frames copied the kept look instead of painting it again.
  const auto looks = [&] {
    std::vector<int> paints{caption->look().paints(), legend->look().paints(), zoomIn->look().paints()};
    for (const LookLabel* label : legend->findChildren<LookLabel*>()) {
      if (label->isVisibleTo(map.get())) paints.push_back(label->look().paints());
    }
    return paints;
  };
  const std::vector<int> before = looks();
  for (int paints : before) EXPECT_GE(paints, 1);
  PaintSpy onMap(map.get());
  // findChild returned a const pointer, but installing the event filter needs a non-const widget.
  PaintSpy onLegend(const_cast<MapLegend*>(legend));
  PaintSpy onButton(zoomIn);
  for (int frame = 0; frame < 60; ++frame) {
    vsync.advance(16ms);
    ASSERT_TRUE(oq::test::processEventsUntil([&] { return onMap.regions.size() > static_cast<size_t>(frame); }));
  }
  EXPECT_FALSE(onLegend.regions.empty() && onButton.regions.empty()) << "no dot passed under an overlay";
  EXPECT_EQ(looks(), before);

  map->setTheme(MapTheme::light());
  oq::test::drainEvents();
  // A theme change paints the button's look and the legend's look exactly once each.
  EXPECT_EQ(zoomIn->look().paints(), before[2] + 1);
  EXPECT_EQ(legend->look().paints(), before[1] + 1);
}

// After setController, the old controller has no widget to drive its animation: it jumps at once,
// while the new one animates on the map's ticker.
TEST_F(OstrelMapTest, ReplacedControllerIsLeftAlone) {
  MapController other;
  map->setController(&other);
  render(1.0);
  controller.zoomIn();  // the old controller is detached: it jumps at once and nothing repaints
  EXPECT_EQ(controller.level(), -1);
  other.zoomIn();
  EXPECT_TRUE(other.cameraAnimating());
  settle();
  EXPECT_EQ(other.level(), -1);
}

}  // namespace
}  // namespace oq::map::test
