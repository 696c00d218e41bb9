#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app_list_fixture.h"
#include "manual_frames.h"
#include "qt_test_app.h"
#include "canned_apps.h"
#include "model/tables/traffic_filter.h"
#include "ui/app_row_delegate.h"
#include "ui/latest_dot.h"
#include "ui/list_animations.h"
#include "ui/overlay_scroll_bar.h"
#include "ui/period_menu.h"
#include "ui/popup_menu.h"
#include "ui/search_field.h"
#include "ui/themed_text.h"

namespace oq {
namespace {

using test::appRow;
using test::ListHarness;
using test::Send;
using Keys = std::vector<std::string>;

AppTraffic busy(const std::string& name, double rate, int64_t out = 1000, int64_t in = 0, std::vector<int> pids = {7}) {
  return appRow(name, {{"DE", "DE", "Carrier", out, in}}, rate, 0, std::move(pids));
}

// An application with `count` operators, each with its own amount.
AppTraffic manyOperators(const std::string& name, int count) {
  std::vector<Send> sends;
  for (int i = 0; i < count; ++i) sends.push_back({"DE", "DE", "Operator " + std::to_string(100 + i), 1000 + i, 0});
  return appRow(name, sends, 1);
}

// The regions a widget it watches is asked to paint.
struct PaintSpy : QObject {
  std::vector<QRegion> regions;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

// What the window shows of a widget once pending paints are done.
QImage shownOnScreen(QWidget* widget) {
  test::drainEvents();
  const QRect inWindow(widget->mapTo(widget->window(), QPoint()), widget->size());
  return widget->screen()->grabWindow(widget->window()->winId()).toImage().copy(inWindow);
}

// Compares what the frames so far left on screen with a full paint of the same moment: empty
// when they agree, else where they differ.
std::string differenceFromAFullPaint(QWidget* widget) {
  const QImage frames = shownOnScreen(widget);
  widget->repaint();
  const QImage full = shownOnScreen(widget);
  QRect differ;
  for (int y = 0; y < full.height(); ++y) {
    for (int x = 0; x < full.width(); ++x) {
      if (full.pixel(x, y) != frames.pixel(x, y)) differ |= QRect(x, y, 1, 1);
    }
  }
  if (differ.isEmpty()) return {};
  return "pixels differ in " + std::to_string(differ.width()) + "x" + std::to_string(differ.height()) + " at " +
         std::to_string(differ.x()) + "," + std::to_string(differ.y());
}

class AppListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  ListHarness harness{false, QSize(480, 700)};
  AppList& list = *harness.list;
};

TEST_F(AppListTest, OneDataChangedPerSampleWhileTheRowsStay) {
  harness.feed({busy("a", 3), busy("b", 2)});
  QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(list.model(), &QAbstractItemModel::modelReset);
  harness.clockMs += 100;
  harness.feed({busy("a", 1, 2000), busy("b", 9, 3000)});
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 0);
  EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 1);
  harness.clockMs += 1000;  // a second on: the list re-sorts, which is a new layout
  harness.feed({busy("a", 1, 2000), busy("b", 9, 3000)});
  EXPECT_EQ(harness.order(), (Keys{"b", "a"}));
  EXPECT_EQ(reset.count(), 1);
}

TEST_F(AppListTest, PulsingDotsPaintOnlyTheirOwnRectangles) {
  const auto sending = [](int64_t out, int64_t at) { return appRow("a", {{"DE", "DE", "Carrier", out, 0}}, 3, at, {7}); };
  harness.feed({sending(1000, harness.clockMs), busy("b", 2)});
  harness.clockMs += 100;
  harness.feed({sending(2000, harness.clockMs), busy("b", 2)});  // a's sent dot pulses

  PaintSpy spy;
  test::drainEvents();  // the full paint of the new data
  harness.viewport()->installEventFilter(&spy);
  for (size_t frame = 1; frame <= 3; ++frame) {
    harness.clockMs += 50;  // the glow steps on: its picture changes
    ASSERT_TRUE(test::processEventsUntil([&] { return spy.regions.size() >= frame; }));
  }
  const size_t moving = spy.regions.size();
  EXPECT_FALSE(test::processEventsUntil([&] { return spy.regions.size() > moving; }, std::chrono::milliseconds(100)))
      << "frames in which the glow's picture stays paint nothing";
  const QRect out = harness.target(QStringLiteral("out-a"));
  for (const QRegion& region : spy.regions) {
    EXPECT_EQ(region.rectCount(), 1);
    EXPECT_LT(region.boundingRect().width(), 40);
    EXPECT_LT(region.boundingRect().height(), 40);
    EXPECT_TRUE(region.boundingRect().intersects(out)) << "the dot sits at the top right of the row's out cell";
  }
  harness.clockMs += ListAnimations::kPulseMs;  // the pulse is over: one frame paints the dot at rest
  const size_t frames = spy.regions.size();
  ASSERT_TRUE(test::processEventsUntil([&] { return spy.regions.size() > frames; }));
  test::drainEvents();
  EXPECT_FALSE(list.rows()->animating());
}

// A frame that changes only dots stamps the lines' kept pixels under them: the window must show
// what a full paint of the same moment paints, glows included (an operator row's reaches into the
// row above), with a row hovered and one selected.
TEST_F(AppListTest, DotFramesShowWhatAFullPaintPaints) {
  const auto sample = [&](int64_t bytes) {
    const int64_t at = harness.clockMs;
    harness.inputs.now = at;  // fresh dots glow
    harness.feed({appRow("a", {{"DE", "DE", "Carrier", bytes, bytes / 4}, {"US", "US", "Other", bytes / 2, bytes}}, 5, at, {7}),
                  appRow("b", {{"US", "US", "Carrier", bytes, bytes / 3}}, 3, at, {8}), busy("c", 1)});
  };
  harness.inputs.selectedApp = "c";
  sample(1000);
  harness.clickTarget(QStringLiteral("expand-a"));
  harness.clockMs += 1000;
  sample(2000);  // every dot of a, its operators and b pulses
  QTest::mouseMove(harness.viewport(), harness.target(QStringLiteral("row-b")).center());
  test::drainEvents();
  ASSERT_EQ(list.rows()->hoveredRow(), list.model()->rowOf("b"));

  QWidget* rows = harness.scope->findChild<QWidget*>(QStringLiteral("app-list-rows"));
  ASSERT_NE(rows, nullptr);
  QWidget* viewport = static_cast<QAbstractScrollArea*>(rows)->viewport();
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
  } count;
  viewport->installEventFilter(&count);
  for (int frame = 1; frame <= 6; ++frame) {
    harness.clockMs += 30;
    count.paints = 0;
    ASSERT_TRUE(test::processEventsUntil([&] { return count.paints > 0; }));
    EXPECT_EQ(differenceFromAFullPaint(viewport), "") << "frame " << frame;
  }
}

// Dots pulse in every row of a list scrolled into the middle, rows cut at both edges of the view:
// each frame shows what a list made at that moment, with the same rows and scrolled the same,
// shows in its first paint.
TEST_F(AppListTest, DotFramesOfAScrolledListShowWhatAFreshListShows) {
  const auto scrolled = [](ListHarness& h, int64_t nowMs) {
    const auto sample = [&](int64_t bytes) {
      const int64_t at = h.clockMs;
      h.inputs.now = at;  // fresh dots glow
      std::vector<AppTraffic> rows;
      for (int i = 0; i < 40; ++i) {
        rows.push_back(appRow("app " + std::to_string(100 + i), {{"DE", "DE", "Carrier", bytes + i, bytes / 4 + i}},
                              2.0 * (40 - i), at, {7}));
      }
      h.feed(rows);
    };
    sample(1000);
    h.clockMs += 1000;
    sample(2000);
    h.clockMs = nowMs;
    QScrollBar* bar = h.list->rows()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2 + 7);
  };
  ListHarness many{false, QSize(480, 700)};
  scrolled(many, many.clockMs + 1000);
  QWidget* viewport = many.viewport();
  PaintSpy spy;
  test::drainEvents();
  viewport->installEventFilter(&spy);
  for (int frame = 1; frame <= 5; ++frame) {
    many.clockMs += 30;
    spy.regions.clear();
    ASSERT_TRUE(test::processEventsUntil([&] { return !spy.regions.empty(); })) << "frame " << frame;
    ListHarness fresh{false, QSize(480, 700)};
    scrolled(fresh, many.clockMs);
    EXPECT_EQ(shownOnScreen(viewport), shownOnScreen(fresh.viewport())) << "frame " << frame;
  }
  viewport->removeEventFilter(&spy);
  // Every row with a pixel in the view is painted there, the two cut by its edges included.
  const QImage shown = shownOnScreen(viewport);
  const int offset = many.list->rows()->verticalScrollBar()->value();
  int cut = 0;
  for (int row = 0; row < 40; ++row) {
    const QRect part = QRect(0, row * int(listcol::kRowHeight) - offset, viewport->width(), int(listcol::kRowHeight)) &
                       viewport->rect();
    if (part.isEmpty()) continue;
    cut += part.height() < listcol::kRowHeight;
    const QImage pixels = shown.copy(part);
    bool painted = false;
    for (int y = 0; y < pixels.height() && !painted; ++y) {
      for (int x = 0; x < pixels.width() && !painted; ++x) painted = pixels.pixel(x, y) != pixels.pixel(0, 0);
    }
    EXPECT_TRUE(painted) << "row " << row;
  }
  EXPECT_EQ(cut, 2);
}

// Rows gliding to a new order repaint where they were, where they are and between, and nothing
// else: rows that keep their places are left as they were painted. Every frame, the last one
// included, shows what a full paint of the same moment paints: two rows swapping places, and in a
// list longer than the view, a row from far below it gliding up through it while the rows it
// passes glide down, one of them out of the view.
TEST_F(AppListTest, GlideFramesPaintOnlyTheRowsThatMoveAndShowWhatAFullPaintPaints) {
  const struct {
    int rows;
    int from;  // the row that moves, by its place
    int to;
    std::vector<int> standing;  // places of rows that keep theirs
  } cases[] = {{5, 1, 2, {0, 3, 4}}, {40, 30, 2, {0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    ListHarness glides{false, QSize(480, 700)};
    // Rates in order, the moving row's set to land at its new place.
    const auto apps = [&](bool moved) {
      std::vector<AppTraffic> rows;
      for (int i = 0; i < c.rows; ++i) {
        const double rate = !moved || i != c.from ? 2.0 * (c.rows - i)
                            : 2.0 * (c.rows - c.to) + (c.from < c.to ? -1 : 1);
        rows.push_back(busy("app " + std::to_string(100 + i), rate));
      }
      return rows;
    };
    glides.feed(apps(false));
    test::drainEvents();
    QEvent leave(QEvent::Leave);  // the list holds its order under the pointer
    QCoreApplication::sendEvent(glides.viewport(), &leave);
    glides.clockMs += 1000;
    glides.feed(apps(true));
    ASSERT_EQ(glides.order()[static_cast<size_t>(c.to)], "app " + std::to_string(100 + c.from));
    std::vector<QRect> standing;
    for (const int place : c.standing) standing.push_back(glides.target(QStringLiteral("row-app %1").arg(100 + place)));
    QWidget* viewport = glides.viewport();
    PaintSpy spy;
    test::drainEvents();  // the full paint of the new order
    viewport->installEventFilter(&spy);
    ASSERT_TRUE(glides.list->rows()->animating());
    for (int frame = 1; glides.list->rows()->animating(); ++frame) {
      ASSERT_LE(frame, 10);
      glides.clockMs += 40;
      spy.regions.clear();
      ASSERT_TRUE(test::processEventsUntil([&] { return !spy.regions.empty(); })) << "frame " << frame;
      test::drainEvents();
      for (const QRegion& region : spy.regions) {
        for (const QRect& row : standing) EXPECT_FALSE(region.intersects(row)) << "frame " << frame;
      }
      EXPECT_EQ(differenceFromAFullPaint(viewport), "") << "frame " << frame;
    }
    viewport->removeEventFilter(&spy);
    // Where the glide ended, the list shows what a list given that order at once shows.
    ListHarness settled{false, QSize(480, 700)};
    settled.feed(apps(true));
    ASSERT_EQ(settled.order(), glides.order());
    EXPECT_EQ(shownOnScreen(viewport), shownOnScreen(settled.viewport()));
  }
}

// A pulse frame repaints only what the old and the new step cover: a pixel of a step's picture
// outside its bounds would stay behind on screen.
TEST(LatestDotTest, EveryPulseStepPaintsInsideItsBounds) {
  const QRectF cell(40.3, 20.6, 50, 22);  // off the pixel grid, as list columns can be
  for (const qreal ratio : {1.0, 2.0}) {
    for (const bool fresh : {true, false}) {
      for (int step = 0; step <= latestDotPulseStep(1.0); ++step) {
        QImage image(QSize(140, 80) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintLatestDot(painter, latestDotCorner(cell), LatestPlace::away, fresh, step / double(latestDotPulseStep(1.0)));
        painter.end();
        const QRectF bounds = latestDotStepBounds(cell, step);
        EXPECT_TRUE(latestDotBounds(cell).contains(bounds));
        const QRect device = QRectF(bounds.topLeft() * ratio, bounds.size() * ratio).toAlignedRect();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
          for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) continue;
            ++painted;
            ASSERT_TRUE(device.contains(x, y)) << "step " << step << " fresh " << fresh << " ratio " << ratio
                                               << " pixel " << x << "," << y;
          }
        }
        EXPECT_GT(painted, 0);
      }
    }
  }
}

TEST_F(AppListTest, FramesRunOnlyWhileSomethingMovesOnAWindowOnScreen) {
  const auto sending = [](int64_t out, int64_t at) { return appRow("a", {{"DE", "DE", "Carrier", out, 0}}, 3, at, {7}); };
  harness.feed({sending(1000, harness.clockMs)});
  EXPECT_FALSE(list.rows()->animating()) << "nothing moves: no timer";
  harness.clockMs += 100;
  harness.feed({sending(2000, harness.clockMs)});
  EXPECT_TRUE(list.rows()->animating());

  harness.scope->showMinimized();
  EXPECT_TRUE(test::processEventsUntil([&] { return !list.rows()->animating(); }));
  harness.scope->showNormal();
  EXPECT_TRUE(test::processEventsUntil([&] { return list.rows()->animating(); }));
  harness.clockMs += ListAnimations::kPulseMs;
  EXPECT_TRUE(test::processEventsUntil([&] { return !list.rows()->animating(); })) << "the pulse is over";
}

// The list's frames come at every 16 ms frame moment while something moves: a dot's 800 ms glow
// takes 50 of them, and rows re-sorting glide through a painted frame at each moment of their
// 220 ms.
TEST(AppListFrames, ComeAtEveryFrameMomentWhileSomethingMoves) {
  test::ensureWidgetApp();
  test::ManualFrames frames;
  ListHarness harness(false, QSize(480, 700), frames);
  PaintSpy spy;
  harness.viewport()->installEventFilter(&spy);
  // The list's clock and the frame moments go on together, a moment at a time.
  const auto moment = [&] {
    harness.clockMs += 16;
    const int made = frames.advance(std::chrono::milliseconds(16));
    test::drainEvents();
    return made;
  };
  const auto sending = [](int64_t out, int64_t at) { return appRow("a", {{"DE", "DE", "Carrier", out, 0}}, 3, at, {7}); };
  harness.feed({sending(1000, harness.clockMs), busy("b", 2)});
  moment();
  harness.feed({sending(2000, harness.clockMs), busy("b", 2)});  // a's sent dot pulses
  ASSERT_TRUE(harness.list->rows()->animating());
  test::drainEvents();
  spy.regions.clear();
  int ticks = 0;
  while (harness.list->rows()->animating() && ticks < 1000) ticks += moment();
  EXPECT_EQ(ticks, ListAnimations::kPulseMs / 16);
  // The glow's picture changes at most moments (less often only as it eases out at the end).
  EXPECT_GE(spy.regions.size(), 30u);

  QEvent leave(QEvent::Leave);  // wherever earlier tests left the pointer
  QCoreApplication::sendEvent(harness.viewport(), &leave);
  harness.clockMs += 1000;
  harness.feed({busy("a", 1), busy("b", 9)});  // b overtakes a: the rows swap places
  ASSERT_EQ(harness.order(), (Keys{"b", "a"}));
  test::drainEvents();
  spy.regions.clear();
  int glideTicks = 0;
  while (harness.list->rows()->animating() && glideTicks < 1000) glideTicks += moment();
  EXPECT_EQ(glideTicks, (ListAnimations::kMoveMs + 15) / 16);
  EXPECT_EQ(spy.regions.size(), static_cast<size_t>(glideTicks)) << "every moment of the glide is painted";
}

TEST_F(AppListTest, ReSortWaitsOnItsOwnClockAndForThePointer) {
  harness.feed({busy("slow", 1), busy("fast", 9)});
  EXPECT_EQ(harness.order(), (Keys{"fast", "slow"}));
  harness.clockMs += 999;
  harness.feed({busy("slow", 20), busy("fast", 9)});
  EXPECT_EQ(harness.order(), (Keys{"fast", "slow"}));

  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(harness.viewport(), &enter);
  harness.clockMs += 5000;
  harness.feed({busy("slow", 20), busy("fast", 9), busy("new", 50)});
  EXPECT_EQ(harness.order(), (Keys{"fast", "slow", "new"})) << "held under the pointer; newcomers at the bottom";
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(harness.viewport(), &leave);
  EXPECT_EQ(harness.order(), (Keys{"new", "slow", "fast"})) << "leaving re-sorts once a second has passed";
}

TEST_F(AppListTest, SortsByEachColumnAndBack) {
  harness.feed({appRow("beta", {{"US", "US", "Cloud", 500, 10}}, 1), appRow("Alpha", {{"DE", "DE", "Tel", 100, 900}}, 2),
                appRow("gamma", {{"DE", "DE", "Tel", 50, 20}, {"US", "US", "Cloud", 50, 0}}, 3)});
  QWidget& root = *harness.scope;
  auto* out = test::child<ThemedText>(root, "head-out");
  EXPECT_EQ(harness.order(), (Keys{"gamma", "Alpha", "beta"}));
  EXPECT_EQ(test::child<ThemedText>(root, "app-list-count")->text(), "3 apps, most active first");

  test::click(out);
  EXPECT_EQ(harness.inputs.order, (ListOrder{SortColumn::out, true}));
  EXPECT_EQ(harness.order(), (Keys{"beta", "Alpha", "gamma"}));
  EXPECT_EQ(out->text(), "Out ▾");
  EXPECT_EQ(test::child<ThemedText>(root, "app-list-count")->text(), "3 apps");
  test::click(out);
  EXPECT_EQ(out->text(), "Out ▴");
  EXPECT_EQ(harness.order(), (Keys{"Alpha", "gamma", "beta"}));  // 100, 100 (by name), 500

  test::click(test::child<QWidget>(root, "head-in"));
  EXPECT_EQ(harness.order(), (Keys{"Alpha", "gamma", "beta"}));
  EXPECT_EQ(out->text(), "Out");
  test::click(test::child<QWidget>(root, "head-name"));
  EXPECT_EQ(harness.order(), (Keys{"Alpha", "beta", "gamma"}));
  test::click(test::child<QWidget>(root, "head-sent-to"));
  EXPECT_EQ(harness.order(), (Keys{"beta", "gamma", "Alpha"}));  // US 100%, then mixed, then EEA only
  auto* chip = test::child<QWidget>(root, "sort-chip");
  EXPECT_TRUE(chip->isVisible());

  test::click(test::child<QWidget>(root, "sort-clear"));
  EXPECT_EQ(harness.inputs.order, ListOrder{});
  EXPECT_FALSE(chip->isVisible());
  EXPECT_EQ(harness.order(), (Keys{"gamma", "Alpha", "beta"}));
  test::click(out);
  test::click(test::child<QWidget>(root, "head-now"));
  EXPECT_EQ(harness.inputs.order, ListOrder{});
}

// The "Name" cell spans its column, up to the next cell: a click past the word sorts by name.
TEST_F(AppListTest, TheNameCellTakesClicksAcrossItsColumn) {
  harness.feed({appRow("beta", {{"US", "US", "Cloud", 500, 10}}, 1), appRow("Alpha", {{"DE", "DE", "Tel", 100, 900}}, 2)});
  QWidget& root = *harness.scope;
  auto* name = test::child<ThemedText>(root, "head-name");
  auto* now = test::child<QWidget>(root, "head-now");
  ASSERT_TRUE(now->isVisible());
  EXPECT_EQ(name->x(), 16 + 56);
  EXPECT_EQ(name->geometry().right() + 1, now->x() - 10) << "the name column ends where the gap before Now starts";
  EXPECT_GT(name->width(), 3 * QFontMetrics(name->font()).horizontalAdvance(name->text()));
  test::click(name, QPoint(name->width() - 3, name->height() / 2));
  EXPECT_EQ(harness.inputs.order, (ListOrder{SortColumn::name, false}));
}

TEST_F(AppListTest, SelectingARowAndClearingIt) {
  harness.feed({busy("a", 3), busy("b", 2)});
  EXPECT_TRUE(harness.target("app-list-selected").isEmpty());
  harness.clickTarget("row-b");
  EXPECT_EQ(harness.inputs.selectedApp, "b");
  const QRect bar = harness.target("app-list-selected");
  EXPECT_EQ(bar.width(), 3);
  EXPECT_EQ(bar.top(), harness.target("row-b").top());
  harness.clickTarget("row-b");
  EXPECT_EQ(harness.inputs.selectedApp, std::nullopt);
  harness.clickTarget("row-a");
  EXPECT_EQ(harness.inputs.selectedApp, "a");
}

TEST_F(AppListTest, OperatorSubRowsExpandAndShowTheRest) {
  ListHarness tall(false, QSize(480, 1400));
  tall.feed({manyOperators("many", 25), manyOperators("five", 5), busy("plain", 0.5)});
  tall.clickTarget("expand-many");
  tall.settle();
  tall.clickTarget("expand-five");
  tall.settle();
  const AppListModel& model = *tall.list->model();
  const auto block = [&model](const std::string& key) {
    for (const ListBlock& b : model.blocks()) {
      if (b.key == key) return b;
    }
    return ListBlock{};
  };
  EXPECT_EQ(block("many").height, 44 + 6 * 30);
  EXPECT_EQ(model.data(model.index(model.rowOf("more-many"))).toString(), "20 more…");
  EXPECT_EQ(block("five").height, 44 + 5 * 30) << "exactly five: no more line";
  EXPECT_EQ(model.rowOf("more-five"), -1);
  EXPECT_EQ(model.line(model.rowOf("many") + 1).row->app.key, "many/Operator 124") << "largest first";

  tall.clickTarget("more-many");
  tall.settle();
  EXPECT_EQ(block("many").height, 44 + 25 * 30);
  EXPECT_EQ(model.rowOf("more-many"), -1);
  EXPECT_EQ(block("plain").top, block("many").top + 44 + 25 * 30);

  tall.clickTarget("row-five/Operator 102");
  EXPECT_EQ(tall.inputs.selectedApp, "five");
  EXPECT_EQ(tall.inputs.selectedOperator, "Operator 102");
  EXPECT_EQ(tall.target("app-list-selected").top(), tall.target("row-five/Operator 102").top());
  tall.clickTarget("row-five/Operator 102");
  EXPECT_EQ(tall.inputs.selectedApp, std::nullopt);

  tall.clickTarget("expand-many");
  EXPECT_EQ(block("many").height, 44);
  EXPECT_TRUE(tall.target("expand-many").isValid());
}

TEST_F(AppListTest, RowMenuHoldsTheOrderAndOffersItsActions) {
  harness.feed({busy("with-pids", 3), busy("no-pids", 2, 1000, 0, {})});
  harness.inputs.blocked = {"no-pids"};
  harness.push();
  QSignalSpy actions(&list, &AppList::processAction);

  harness.clickTarget("row-with-pids", Qt::RightButton);
  PopupMenu* menu = list.rowMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "row-menu");
  EXPECT_EQ(list.sortState().heldId(), "with-pids");
  for (const char* id : {"show-only", "export", "copy-destinations", "show-in-folder", "block", "quit", "kill"}) {
    EXPECT_NE(menu->findChild<QWidget*>(id), nullptr) << id;
  }
  EXPECT_EQ(menu->findChild<QWidget*>("unblock"), nullptr);
  // While it is open the order holds, even past a second.
  harness.clockMs += 5000;
  harness.feed({busy("with-pids", 1), busy("no-pids", 9, 1000, 0, {})});
  EXPECT_EQ(harness.order(), (Keys{"with-pids", "no-pids"}));
  test::click(menu->findChild<QWidget*>("block"));
  ASSERT_EQ(actions.count(), 1);
  EXPECT_EQ(actions.first().at(0).value<AppTraffic>().app.key, "with-pids");
  EXPECT_EQ(actions.first().at(1).value<ProcessAction>(), ProcessAction::block);
  EXPECT_FALSE(list.sortState().heldId());
  EXPECT_EQ(harness.order(), (Keys{"no-pids", "with-pids"})) << "closing lets the order move again";

  harness.clickTarget("menu-no-pids");
  menu = list.rowMenu();
  ASSERT_NE(menu, nullptr);
  for (const char* id : {"show-in-folder", "quit", "kill", "block"}) EXPECT_EQ(menu->findChild<QWidget*>(id), nullptr) << id;
  EXPECT_NE(menu->findChild<QWidget*>("unblock"), nullptr);
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_EQ(actions.count(), 1);
  EXPECT_FALSE(list.sortState().heldId());
}

TEST_F(AppListTest, SearchTextNarrowsTheRows) {
  // The window's part: the field's text narrows the rows the list is given.
  SearchField field(harness.scope.get());
  std::vector<AppTraffic> all;
  for (int i = 0; i < 12; ++i) all.push_back(busy((i < 3 ? "zoom-" : "other-") + std::to_string(i), i));
  QObject::connect(&field, &SearchField::textChanged, &list, [&](const QString& text) {
    std::vector<AppTraffic> shown = searchAndFilter(all, text.toStdString(), TrafficFilter{}, map::MapView::location);
    harness.inputs.search = text.toStdString();
    harness.inputs.apps = std::make_shared<const std::vector<AppTraffic>>(std::move(shown));
    harness.push();
  });
  harness.feed(all);
  QTest::keyClicks(field.input(), "ZOOM");
  harness.inputs.total = 12;
  harness.push();
  EXPECT_EQ(harness.order(), (Keys{"zoom-2", "zoom-1", "zoom-0"}));
  auto* count = test::child<ThemedText>(*harness.scope, "app-list-count");
  EXPECT_EQ(count->text(), "3 of 12, most active first");
  EXPECT_EQ(count->toolTip(), "9 apps are hidden by the search");

  QTest::keyClicks(field.input(), "X");
  QWidget* empty = test::child<QWidget>(*harness.scope, "app-list-empty");
  EXPECT_TRUE(empty->isVisible());
  EXPECT_FALSE(list.rows()->isVisible());
  EXPECT_EQ(test::child<ThemedText>(*harness.scope, "app-list-empty-title")->text(), "No apps match \"ZOOMX\"");
  QSignalSpy clear(&list, &AppList::clearSearchRequested);
  test::click(test::child<QWidget>(*harness.scope, "app-list-empty-action")->findChild<ThemedText*>());
  EXPECT_EQ(clear.count(), 1);
}

TEST_F(AppListTest, PeriodMenuInTheBar) {
  harness.feed({busy("a", 1)});
  QSignalSpy periods(&list, &AppList::periodChosen);
  auto* menu = test::child<PeriodMenu>(*harness.scope, "period-menu");
  test::click(menu);
  ASSERT_NE(menu->openMenu(), nullptr);
  test::click(menu->openMenu()->findChild<QWidget*>("period-6"));
  ASSERT_EQ(periods.count(), 1);
  EXPECT_EQ(periods.first().at(0).value<Period>(), Period::hour);
  harness.inputs.period = Period::hour;
  harness.inputs.apps = std::make_shared<const std::vector<AppTraffic>>();
  harness.push();
  EXPECT_EQ(test::child<ThemedText>(*harness.scope, "app-list-empty-line")->text(), "in last hour");
}

TEST_F(AppListTest, NarrowListsDropTheBarsThenTheNumbers) {
  harness.feed({busy("a", 1)});
  harness.scope->resize(480, 700);
  EXPECT_EQ(list.fit(), (ColumnFit{true, true}));
  EXPECT_FALSE(harness.target("meter-a").isEmpty());
  harness.scope->resize(450, 700);
  EXPECT_EQ(list.fit(), (ColumnFit{true, false}));
  EXPECT_TRUE(harness.target("meter-a").isEmpty());
  EXPECT_FALSE(test::child<QWidget>(*harness.scope, "head-now")->isVisible());
  harness.inputs.numbersAllowed = false;
  harness.push();
  EXPECT_EQ(list.fit(), (ColumnFit{false, true}));
  EXPECT_TRUE(harness.target("out-a").isEmpty());
}

TEST_F(AppListTest, TooltipsOfTheChipAndTheMenuButtonShowTextAsItIs) {
  harness.feed({appRow("<b>evil</b>", {{"US", "US", "Cloud", 700, 0}, {"DE", "DE", "Tel", 300, 0}}, 1)});
  const QPoint chip = harness.target("chip-<b>evil</b>").center();
  QHelpEvent help(QEvent::ToolTip, chip, harness.viewport()->mapToGlobal(chip));
  QCoreApplication::sendEvent(harness.viewport(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), Qt::convertFromPlainText("US 70%, EEA 30%", Qt::WhiteSpaceNoWrap));
  const QPoint menu = harness.target("menu-<b>evil</b>").center();
  QHelpEvent helpMenu(QEvent::ToolTip, menu, harness.viewport()->mapToGlobal(menu));
  QCoreApplication::sendEvent(harness.viewport(), &helpMenu);
  EXPECT_TRUE(QToolTip::text().contains("&lt;b&gt;evil&lt;/b&gt;")) << QToolTip::text().toStdString();
  QToolTip::hideText();
}

TEST_F(AppListTest, ScrollsByWheelAndByItsThumb) {
  std::vector<AppTraffic> apps;
  for (int i = 0; i < 40; ++i) apps.push_back(busy("app-" + std::to_string(100 + i), 40 - i));
  harness.feed(apps);
  QCoreApplication::processEvents();
  QScrollBar* bar = list.rows()->verticalScrollBar();
  auto* thumb = test::child<OverlayScrollBar>(*harness.scope, "overlay-scroll-bar");
  ASSERT_TRUE(thumb->isVisible());
  EXPECT_EQ(thumb->width(), OverlayScrollBar::kWidth);
  EXPECT_EQ(bar->maximum(), 40 * 44 - harness.viewport()->height());
  EXPECT_EQ(harness.viewport()->width(), 480) << "the rows take the whole width under the thumb";

  const QPoint middle = harness.viewport()->rect().center();
  QWheelEvent wheel(middle, harness.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(harness.viewport(), &wheel);
  EXPECT_GT(bar->value(), 0);
  EXPECT_TRUE(harness.target("row-app-100").isEmpty()) << "scrolled off the top";

  const QPoint grab = thumb->thumb().center().toPoint();
  QTest::mousePress(thumb, Qt::LeftButton, {}, grab);
  QTest::mouseMove(thumb, QPoint(grab.x(), thumb->height()));
  QTest::mouseRelease(thumb, Qt::LeftButton, {}, QPoint(grab.x(), thumb->height()));
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(harness.target("row-app-139").isEmpty());

  harness.feed({busy("alone", 1)});
  QCoreApplication::processEvents();
  EXPECT_FALSE(thumb->isVisible());
}

class AppListPixels : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
};

TEST_P(AppListPixels, ChipBarsAndSelectionInTheirColours) {
  ListHarness harness(GetParam(), QSize(480, 400));
  const OstrelTheme& theme = OstrelTheme::forDark(GetParam());
  AppTraffic home = appRow("home", {{"DE", "DE", "Tel", 1000, 0}}, 5);
  home.sentBars = {2097152, 32768, 0, 0, 0, 0};
  home.receivedBars = {0, 0, 0, 0, 0, 2097152};
  AppTraffic away = appRow("away", {{"US", "US", "Cloud", 900, 0}, {"DE", "DE", "Tel", 100, 0}}, 4);
  AppTraffic mixed = appRow("mixed", {{"US", "US", "Cloud", 40, 0}, {"DE", "DE", "Tel", 60, 0}}, 3);
  AppTraffic local = appRow("local", {{"LOCAL", std::nullopt, "Local network", 10, 10}}, 2);
  harness.feed({home, away, mixed, local});
  harness.inputs.selectedApp = "away";
  harness.push();
  const QImage image = harness.settledImage();
  const auto at = [&](const char* key, int x, int y) {
    return image.pixelColor(harness.inScope(QString::fromLatin1(key), QPoint(x, y)));
  };
  // Chips: fill just inside the left end, border on the left edge.
  EXPECT_TRUE(test::sameColour(at("chip-home", 5, 12), theme.homeFill));
  EXPECT_TRUE(test::sameColour(at("chip-away", 5, 12), theme.externalFill));
  EXPECT_TRUE(test::sameColour(at("chip-mixed", 5, 12), theme.mixedFill));
  EXPECT_TRUE(test::sameColour(at("chip-local", 5, 12), theme.localFill));
  EXPECT_TRUE(test::sameColour(at("chip-home", 0, 12), theme.home, 40));
  // Bars: a full one reaches the top of the meter, half of 13 px for 32 KiB, nothing in the band.
  EXPECT_TRUE(test::sameColour(at("meter-home", 3, 1), theme.accentOut));
  EXPECT_TRUE(test::sameColour(at("meter-home", 11, 4), theme.surface));
  EXPECT_TRUE(test::sameColour(at("meter-home", 11, 7), theme.accentOut));
  EXPECT_TRUE(test::sameColour(at("meter-home", 43, 14), theme.surface));
  EXPECT_TRUE(test::sameColour(at("meter-home", 43, 26), theme.accentIn));
  // The selected row: its accent bar and its fill once the colour has eased in.
  EXPECT_TRUE(test::sameColour(at("app-list-selected", 1, 20), theme.selectionAccent));
  EXPECT_TRUE(test::sameColour(at("row-away", 8, 4), theme.rowSelected));
  EXPECT_TRUE(test::sameColour(at("row-home", 8, 4), theme.surface));
}

TEST_P(AppListPixels, Screenshot) {
  const bool dark = GetParam();
  ListHarness harness(dark, QSize(480, 900));
  harness.inputs.now = 1'000'000;
  harness.inputs.blocked = {"telegram-desktop"};
  harness.inputs.total = 30;
  harness.feed(test::cannedApps(1'000'000));
  harness.inputs.total = 29;  // the history holds no row that moved nothing
  harness.push();
  harness.clickTarget("expand-chromium");
  harness.settle();
  harness.clickTarget("row-spotify");
  harness.clickTarget("expand-firefox");
  harness.settle();
  harness.clickTarget("row-firefox/Hetzner");
  const QImage image = harness.settledImage();
  test::saveScreenshot(image, dark ? "app_list_dark" : "app_list_light");
  EXPECT_EQ(harness.order().size(), 29u) << "one canned application moved nothing and is not listed";
}

INSTANTIATE_TEST_SUITE_P(Themes, AppListPixels, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
