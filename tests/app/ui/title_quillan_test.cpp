// The bird in front of the window title: five clicks within five seconds, or every five minutes,
// make it dive for five seconds. Time runs on a clock the test steps.
#include <QPainter>

#include <gtest/gtest.h>

#include "manual_timers.h"
#include "ui/title_quillan.h"
#include "qt_test_app.h"
#include "widget_fixture.h"

namespace oq {
namespace {

using namespace std::chrono_literals;

class TitleQuillanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }

  void SetUp() override {
    scope = test::themedScope(false, QSize(60, 50));
    bird = new TitleQuillan(scope.get(), timers);
    bird->move(4, 4);
    scope->show();
  }

  void tap(int times = 1) {
    for (int i = 0; i < times; ++i) test::click(bird);
  }

  // The picture under that key, once any cross-fade has ended.
  QWidget* settledPicture(const QString& key) {
    EXPECT_TRUE(test::processEventsUntil([&] { return bird->findChildren<QWidget*>().size() == 1; }));
    return bird->findChild<QWidget*>(key);
  }

  test::ManualTimers timers;  // outlives the bird
  std::unique_ptr<ThemeScope> scope;
  TitleQuillan* bird = nullptr;
};

TEST_F(TitleQuillanTest, FiveTapsWithinFiveSecondsDiveForFiveSeconds) {
  EXPECT_EQ(bird->size(), QSize(37, 34));
  ASSERT_NE(settledPicture(TitleQuillan::kIdleKey), nullptr);
  tap(4);
  EXPECT_FALSE(bird->diving());
  EXPECT_EQ(bird->pokes(), 4);
  timers.advance(4999ms);
  tap();
  EXPECT_TRUE(bird->diving()) << "the fifth tap 4.999 s after the first";
  EXPECT_EQ(bird->pokes(), 0) << "a dive forgets the taps";
  EXPECT_EQ(bird->pictureKey(), TitleQuillan::kDiveKey);
  ASSERT_NE(settledPicture(TitleQuillan::kDiveKey), nullptr);
  EXPECT_EQ(bird->findChild<QWidget*>(TitleQuillan::kIdleKey), nullptr);

  tap();
  EXPECT_EQ(bird->pokes(), 1) << "a sixth tap starts a new series";
  timers.advance(4999ms);
  EXPECT_TRUE(bird->diving());
  timers.advance(1ms);
  EXPECT_FALSE(bird->diving());
  ASSERT_NE(settledPicture(TitleQuillan::kIdleKey), nullptr);
}

TEST_F(TitleQuillanTest, TapsOlderThanFiveSecondsDropOut) {
  for (int i = 0; i < 12; ++i) {
    tap();
    EXPECT_EQ(bird->pokes(), std::min(i + 1, 4)) << "four taps in any five seconds, never five";
    timers.advance(1300ms);
  }
  EXPECT_FALSE(bird->diving());
  timers.advance(5s);
  EXPECT_EQ(bird->pokes(), 0);
}

TEST_F(TitleQuillanTest, TapsDuringADiveStartItsFiveSecondsAgain) {
  tap(5);
  timers.advance(4s);
  tap(5);
  timers.advance(4s);
  EXPECT_TRUE(bird->diving()) << "8 s after the first dive, 4 s after the second";
  timers.advance(1s);
  EXPECT_FALSE(bird->diving());
}

TEST_F(TitleQuillanTest, DivesEveryFiveMinutesWhateverTheTaps) {
  timers.advance(299s);
  EXPECT_FALSE(bird->diving());
  timers.advance(1s);
  EXPECT_TRUE(bird->diving());
  timers.advance(5s);
  EXPECT_FALSE(bird->diving());

  timers.advance(100s);
  tap(5);  // at 405 s: dives until 410 s
  timers.advance(5s);
  EXPECT_FALSE(bird->diving());
  timers.advance(189s);
  EXPECT_FALSE(bird->diving());
  timers.advance(1s);
  EXPECT_TRUE(bird->diving()) << "600 s: the idle rhythm kept its own beat";
}

TEST_F(TitleQuillanTest, GoingAwayDuringADiveStopsEveryTimer) {
  tap(5);
  tap(2);
  EXPECT_TRUE(bird->diving());
  EXPECT_EQ(timers.running(), 1 + 1 + 2) << "idle, dive and two taps";
  delete bird;
  EXPECT_EQ(timers.running(), 0);
  timers.advance(600s);  // nothing left to call
}

// The dive picture has rushing air at its top left, where the bird at rest has nothing.
TEST_F(TitleQuillanTest, DrawsTheShippedPictures) {
  const QPoint air(4 + 6, 4 + 3);
  const QColor surface = OstrelTheme::light().surface;
  settledPicture(TitleQuillan::kIdleKey);
  EXPECT_TRUE(test::sameColour(test::renderWidget(*scope).pixelColor(air), surface));
  EXPECT_FALSE(test::sameColour(test::renderWidget(*scope).pixelColor(4 + 22, 4 + 17), surface)) << "the bird";
  tap(5);
  settledPicture(TitleQuillan::kDiveKey);
  EXPECT_FALSE(test::sameColour(test::renderWidget(*scope).pixelColor(air), surface, 20));
}

// Both pictures at 1x, 2x and 3x on the toolbar's light and dark fill, for a person to look at.
TEST_F(TitleQuillanTest, Screenshot) {
  const int cell = 140;
  QImage sheet(cell * 3, cell * 4, QImage::Format_ARGB32);
  QPainter painter(&sheet);
  int row = 0;
  for (const bool dark : {false, true}) {
    for (const bool dive : {false, true}) {
      const OstrelTheme& theme = OstrelTheme::forDark(dark);
      painter.fillRect(QRect(0, row * cell, 3 * cell, cell), theme.surfaceAlt);
      test::ManualTimers clock;
      auto holder = test::themedScope(dark, QSize(37, 34));
      auto* shown = new TitleQuillan(holder.get(), clock);
      holder->show();
      for (int i = 0; dive && i < TitleQuillan::kPokesNeeded; ++i) test::click(shown);
      test::processEventsUntil([&] { return shown->findChildren<QWidget*>().size() == 1; });
      for (int scale = 1; scale <= 3; ++scale) {
        QImage picture(QSize(37, 34) * scale, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(scale);
        picture.fill(theme.surfaceAlt);
        shown->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        picture.setDevicePixelRatio(1);  // shown pixel for pixel
        painter.drawImage(QPoint((scale - 1) * cell + 10, row * cell + 10), picture);
      }
      ++row;
    }
  }
  painter.end();
  test::saveScreenshot(sheet, QStringLiteral("title-quillan"));
}

}  // namespace
}  // namespace oq
