/*
 * Renders three small themed widgets offscreen, in both themes, and checks their sizes, texts,
 * signals and chosen pixels. These are the mirror meter's bars, the toolbar icon button's hover,
 * dot and press handling, and the selection banner's width limits and clear button. Each test puts
 * its widget in a themedScope, shows it and samples the rendered image against the theme's
 * colours.
 */
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ui/mirror_meter.h"
#include "ui/selection_banner.h"
#include "ui/toolbar_icon_button.h"
#include "widget_fixture.h"

namespace oq {
namespace {

using test::sameColour;

// The parameter picks the theme: false for light, true for dark.
class SmallWidgets : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  bool dark() const { return GetParam(); }
  const OstrelTheme& theme() const { return OstrelTheme::forDark(dark()); }
};

TEST_P(SmallWidgets, MeterBarsRiseAndFallFromTheMiddle) {
  auto scope = test::themedScope(dark(), QSize(80, 60));
  auto* meter = new MirrorMeter(scope.get());
  meter->move(10, 10);
  // The first list gives bytes sent per bar and the second bytes received. Bar one has 2 MiB both
  // ways, bar two 32 KiB sent, and the rest nothing.
  meter->setBars({2097152, 32768, 0, 0, 0, 0}, {2097152});
  scope->show();
  // 28 px of height makes 13 px for upward bars, a 2 px middle band and 13 px for downward bars.
  EXPECT_EQ(meter->size(), QSize(46, 28));
  const QImage image = test::renderWidget(*scope);
  const auto at = [&](int x, int y) { return image.pixelColor(10 + x, 10 + y); };
  // A full bar fills the upper half to the top; the 2 px band at the middle stays empty.
  EXPECT_TRUE(sameColour(at(3, 1), theme().accentOut));
  EXPECT_TRUE(sameColour(at(3, 12), theme().accentOut));
  EXPECT_TRUE(sameColour(at(3, 14), theme().surface));
  EXPECT_TRUE(sameColour(at(3, 26), theme().accentIn));
  // 32 KiB is half-way on the log scale: 7.25 px of the 13.
  EXPECT_TRUE(sameColour(at(11, 4), theme().surface));
  EXPECT_TRUE(sameColour(at(11, 7), theme().accentOut));
  // The received list has only one value, so the second bar has nothing below the band.
  EXPECT_TRUE(sameColour(at(11, 20), theme().surface)) << "no received value: no bar";
}

TEST_P(SmallWidgets, ToolbarButtonHoverDotAndPress) {
  auto scope = test::themedScope(dark(), QSize(60, 60));
  auto* button = new ToolbarIconButton(QStringLiteral("settings"), QStringLiteral("Settings"), scope.get());
  scope->show();
  EXPECT_EQ(button->size(), QSize(28, 28));
  EXPECT_EQ(button->toolTip(), "Settings");
  EXPECT_EQ(button->accessibleName(), "Settings");
  EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);

  // Before setOnPressed the cursor is an arrow and a click calls nothing. Setting a callback is
  // what turns the cursor into a pointing hand.
  QTest::mouseClick(button, Qt::LeftButton);  // nothing to call: nothing happens
  int presses = 0;
  button->setOnPressed([&presses] { ++presses; });
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(presses, 1);

  EXPECT_TRUE(sameColour(test::renderWidget(*scope).pixelColor(2, 14), theme().surface));
  // Offscreen there is no real pointer, so enter and leave events are sent to the button directly.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(button, &enter);
  button->setDot(true);
  QImage image = test::renderWidget(*scope);
  EXPECT_TRUE(button->hovered());
  EXPECT_TRUE(sameColour(image.pixelColor(2, 14), theme().surfaceRaised));
  // The point is 4 px plus 3 px in from the top-right corner, where the dot is expected in the
  // incoming accent colour.
  EXPECT_TRUE(sameColour(image.pixelColor(28 - 4 - 3, 4 + 3), theme().accentIn));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->hovered());
  EXPECT_TRUE(sameColour(test::renderWidget(*scope).pixelColor(2, 14), theme().surface));
}

// The banner sits centred in a 700 px row. A short name leaves it at kMinWidth, while a long one
// holds it at kMaxWidth and elides the name.
TEST_P(SmallWidgets, BannerKeepsBetweenItsWidthsAndClears) {
  auto scope = test::themedScope(dark(), QSize(700, 100));
  auto* layout = new QHBoxLayout(scope.get());
  auto* banner = new SelectionBanner(QStringLiteral("ssh"), scope.get());
  layout->addWidget(banner, 0, Qt::AlignCenter);
  scope->show();
  EXPECT_EQ(banner->width(), SelectionBanner::kMinWidth);
  EXPECT_FALSE(banner->nameElided());
  EXPECT_EQ(banner->accessibleName(), "Showing only ssh");

  // 120 wide characters are far beyond kMaxWidth, so the name must be cut.
  banner->setName(QString(120, QLatin1Char('w')));
  layout->activate();
  EXPECT_EQ(banner->width(), SelectionBanner::kMaxWidth);
  EXPECT_TRUE(banner->nameElided());

  QSignalSpy cleared(banner, &SelectionBanner::cleared);
  auto* clear = test::child<QWidget>(*scope, "selection-banner-clear");
  EXPECT_EQ(clear->size(), QSize(27, 27));
  EXPECT_EQ(clear->toolTip(), "Show every app again");
  EXPECT_EQ(clear->accessibleName(), "Clear the selection");
  test::click(clear);
  EXPECT_EQ(cleared.count(), 1);
  // Clearing only emits `cleared`; the banner is still there and is left to its owner to hide.
  EXPECT_EQ(test::child<QWidget>(*scope, "selection-banner"), banner);

  // A name that leaves the width as it is still moves the button to after the name.
  banner->setName(QStringLiteral("ssh"));
  layout->activate();
  ASSERT_EQ(banner->width(), SelectionBanner::kMinWidth);
  const int afterShort = clear->x();
  banner->setName(QStringLiteral("firefox"));
  layout->activate();
  ASSERT_EQ(banner->width(), SelectionBanner::kMinWidth);
  // Both names keep the minimum width, yet the clear button moves right with the longer name.
  EXPECT_GT(clear->x(), afterShort);
}

INSTANTIATE_TEST_SUITE_P(Themes, SmallWidgets, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
