// The geometry of the tray meter, the row meters and the dropdown's place on the screen.
#include <cmath>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "dropdown/dropdown_geometry.h"
#include "tray/meter_icon.h"
#include "widget_test_app.h"

namespace oq::host {
namespace {

TEST(BalanceMeterTest, SixBarsInThirtyPointsFollowTheirShares) {
  TrayMeter meter;
  meter.bars = {{1.0, 0.0, false}, {0.001, 0.0, false}, {0.0, 0.0, false},
                {0.5, 0.5, true},  {0.2, 0.4, false},   {0.0, 1.0, true}};
  const std::vector<MeterFill> fills = balanceMeterFills(QRectF(0, 0, 30, 18), meter);
  // Slots of 5 points, bars 3 wide with 1 point on either side; a full bar is 15 points tall and
  // stands 1.5 points above the bottom.
  ASSERT_EQ(fills.size(), 7u);
  EXPECT_EQ(fills[0].rect, QRectF(1, 1.5, 3, 15));
  EXPECT_EQ(fills[0].color, meter.homeColor);
  EXPECT_EQ(fills[1].rect, QRectF(6, 15.5, 3, 1));  // a tiny share still shows one point
  EXPECT_EQ(fills[2].rect, QRectF(16, 9, 3, 7.5));   // bar 2 has nothing: bar 3's home part
  EXPECT_EQ(fills[3].rect, QRectF(16, 1.5, 3, 7.5));
  EXPECT_EQ(fills[3].color, meter.externalColor);    // one country holds most of it
  EXPECT_EQ(fills[5].color, meter.mixedColor);
  EXPECT_EQ(fills[6].rect, QRectF(26, 1.5, 3, 15));
  EXPECT_TRUE(balanceMeterFills(QRectF(0, 0, 30, 18), TrayMeter{}).empty());
}

// In the tray's pixels every bar has one whole width and whole edges, a pixel apart at least: 3
// pixels wherever a slot holds them.
TEST(BalanceMeterTest, TheTrayIconFillsWholePixels) {
  TrayMeter meter;
  meter.bars = {{1.0, 0.0, false}, {0.001, 0.3, false}, {0.33, 0.33, true},
                {0.5, 0.5, true},  {0.2, 0.4, false},   {0.7, 0.01, true}};
  const struct {
    int side;
    qreal barWidth;
  } sizes[] = {{16, 1}, {22, 2}, {24, 3}, {32, 4}, {48, 7}, {64, 9}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.side);
    const std::vector<MeterFill> fills =
        balanceMeterFills(QRectF(0, 0, size.side, size.side), meter, size.side / 22.0, true);
    ASSERT_EQ(fills.size(), 11u);
    qreal lastLeft = -1, lastRight = -1;
    for (const MeterFill& fill : fills) {
      const QRectF& r = fill.rect;
      EXPECT_EQ(r.width(), size.barWidth);
      for (const qreal edge : {r.left(), r.top(), r.bottom()}) EXPECT_EQ(edge, std::round(edge)) << edge;
      EXPECT_GE(r.height(), 1);
      EXPECT_GE(r.left(), 0);
      EXPECT_LE(r.right(), size.side);
      if (r.left() != lastLeft) {  // the next bar
        EXPECT_GE(r.left(), lastRight + 1) << "a pixel between two bars";
        lastLeft = r.left();
        lastRight = r.right();
      }
    }
  }
}

// The icon draws the meter at any size a tray asks for, the listed ones and others, and hands out
// pictures that nothing keeps: the meter changes every second, and kept pictures of old meters
// would pile up for as long as the program runs.
TEST(BalanceMeterTest, TheTrayIconDrawsEachSizeAndKeepsNothing) {
  oq::test::ensureWidgetApp();
  TrayMeter meter;
  meter.bars = {{1.0, 0.0, false}, {0.0, 0.0, false}, {0.0, 0.0, false},
                {0.0, 0.0, false}, {0.0, 0.0, false}, {0.0, 1.0, true}};
  const QIcon icon = meterIcon(meter);
  EXPECT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
  for (const int side : {16, 20, 22, 48}) {
    SCOPED_TRACE(side);
    // Through the tray's own path: painting into the rectangle it gives.
    QImage shown(side + 4, side, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    QPainter painter(&shown);
    icon.paint(&painter, shown.rect());
    painter.end();
    const std::vector<MeterFill> fills =
        balanceMeterFills(QRectF(0, 0, side, side), meter, side / 22.0, true);
    ASSERT_EQ(fills.size(), 2u);
    // A square in the middle of the rectangle: the first bar home, the last external, no more.
    // A bar's first column, half way up (bars may be a pixel wide).
    const auto inside = [](const QRectF& r) { return QPoint(int(r.left()), int(r.center().y())); };
    const QPoint home = inside(fills[0].rect) + QPoint(2, 0);
    const QPoint external = inside(fills[1].rect) + QPoint(2, 0);
    EXPECT_EQ(shown.pixelColor(home), meter.homeColor);
    EXPECT_EQ(shown.pixelColor(external), meter.externalColor);
    EXPECT_EQ(shown.pixelColor(1, side / 3).alpha(), 0);

    const QPixmap picture = icon.pixmap(side, side);
    EXPECT_EQ(picture.size(), QSize(side, side));
    EXPECT_EQ(picture.toImage().pixelColor(inside(fills[0].rect)), meter.homeColor);
    EXPECT_TRUE(picture.isDetached()) << "the picture is kept elsewhere too";
  }
}

TEST(RowMeterTest, FullBarsAreEightPointsEachSideOfAOnePointGap) {
  const std::vector<RowMeterBar> bars =
      rowMeterBars(QSizeF(38, 18), {{1.0, 1.0}, {0.0, 0.01}, {0.5, -1.0}, {0, 0}, {0, 0}, {0, 0}});
  ASSERT_EQ(bars.size(), 6u);
  const qreal slot = 38.0 / 6.0;
  EXPECT_EQ(bars[0].out, QRectF((slot - 4) / 2, 0, 4, 8));
  EXPECT_EQ(bars[0].in, QRectF((slot - 4) / 2, 9, 4, 8));
  EXPECT_TRUE(bars[1].out.isEmpty());
  EXPECT_EQ(bars[1].in.height(), 1.0);
  EXPECT_EQ(bars[2].out, QRectF(2 * slot + (slot - 4) / 2, 4, 4, 4));
  EXPECT_TRUE(bars[2].in.isEmpty());
  EXPECT_TRUE(rowMeterBars(QSizeF(38, 18), {}).empty());
}

TEST(DropdownPlacementTest, CentredOnTheIconAndKeptInsideTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize panel(320, 300);
  struct Case {
    const char* what;
    QRect icon;
    QPoint pointer;
    DropdownPlacement expected;
  };
  const std::vector<Case> cases = {
      {"a top panel: under the icon", QRect(900, 0, 24, 24), {}, {751, 26, true}},
      {"near the right edge: 6 inside", QRect(1890, 0, 24, 24), {}, {1594, 26, true}},
      {"near the left edge: 6 inside", QRect(2, 0, 24, 24), {}, {6, 26, true}},
      {"a bottom panel: above the icon", QRect(1800, 1056, 24, 24), {}, {1594, 1054, false}},
      {"no icon geometry: at the pointer", QRect(), QPoint(500, 10), {340, 13, true}},
  };
  for (const Case& c : cases) {
    const DropdownPlacement placed = placeDropdown(c.icon, c.pointer, panel, screen);
    EXPECT_EQ(placed.x, c.expected.x) << c.what;
    EXPECT_EQ(placed.edgeY, c.expected.edgeY) << c.what;
    EXPECT_EQ(placed.below, c.expected.below) << c.what;
  }
  // The edge stays put as the panel grows: under the icon the top, over it the bottom.
  EXPECT_EQ((DropdownPlacement{10, 26, true}.origin(400)), QPoint(10, 26));
  EXPECT_EQ((DropdownPlacement{10, 1054, false}.origin(400)), QPoint(10, 654));
}

}  // namespace
}  // namespace oq::host
