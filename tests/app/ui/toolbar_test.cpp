// The toolbar as the window's title bar: where its parts go, what its empty space and its buttons
// send to the host, the view switch, the message strips and the sidebar's grip.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "ui/filter_menu.h"
#include "ui/message_strip.h"
#include "ui/search_field.h"
#include "ui/sidebar_handle.h"
#include "ui/title_bar.h"
#include "ui/toolbar.h"
#include "ui/toolbar_icon_button.h"
#include "ui/view_switch.h"
#include "widget_fixture.h"

namespace oq {
namespace {

using test::child;
using test::click;
using test::sameColour;

// The tools always take the rightmost 320, and the switch is centred between the inset and the
// tools. In the wide case that is (480 + 1120) / 2 = 800, which puts it at 700 to 900 and leaves
// 220 on each side. Every case fits title width = min(max(inset, hint), switch left − 12). The
// first case gives min(480, 688) = 480, the second min(900, 688) = 688. In the 700-wide case the
// switch collapses to zero width at 430, so the title becomes 418.
TEST(ToolbarGeometryTest, PartsSitAboveTheirPanes) {
  struct Case {
    const char* what;
    double width, inset, switchWidth, titleHint;
    QRectF title, leftGap, viewSwitch, rightGap, tools;
  };
  const std::vector<Case> cases = {
      {"wide: the switch centred over the map, the title over the list", 1440, 480, 200, 300,
       QRectF(0, 0, 480, 52), QRectF(480, 0, 220, 52), QRectF(700, 0, 200, 52), QRectF(900, 0, 220, 52),
       QRectF(1120, 0, 320, 52)},
      {"a long title may reach 12 short of the switch", 1440, 480, 200, 900, QRectF(0, 0, 688, 52),
       QRectF(480, 0, 220, 52), QRectF(700, 0, 200, 52), QRectF(900, 0, 220, 52), QRectF(1120, 0, 320, 52)},
      {"narrower than tools and sidebar: no room for the switch, tools keep 320", 700, 480, 200, 300,
       QRectF(0, 0, 418, 52), QRectF(480, 0, 0, 52), QRectF(430, 0, 0, 52), QRectF(430, 0, 0, 52),
       QRectF(380, 0, 320, 52)},
      {"the switch squeezed to the room there is", 1000, 480, 300, 300, QRectF(0, 0, 468, 52),
       QRectF(480, 0, 0, 52), QRectF(480, 0, 200, 52), QRectF(680, 0, 0, 52), QRectF(680, 0, 320, 52)},
  };
  // SCOPED_TRACE puts the case's description on any failure inside this iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolbarGeometry g = toolbarGeometry(QSizeF(c.width, 52), c.inset, QSizeF(c.switchWidth, 30), c.titleHint);
    EXPECT_EQ(g.title, c.title);
    EXPECT_EQ(g.leftGap, c.leftGap);
    EXPECT_EQ(g.viewSwitch, c.viewSwitch);
    EXPECT_EQ(g.rightGap, c.rightGap);
    EXPECT_EQ(g.tools, c.tools);
  }
}

// Runs once with the light set and once with the dark set; GetParam() is true for dark.
class ToolbarTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  void SetUp() override {
    scope = test::themedScope(GetParam(), QSize(1440, 52));
    mascot = new QWidget;
    mascot->setObjectName(QStringLiteral("mascot"));
    mascot->setFixedSize(37, 34);
    // The toolbar keeps the window, the mascot and the theme scope; the tests read the mascot's
    // position to see where the title content starts.
    toolbar = new Toolbar(window, mascot, scope.get());
    toolbar->resize(1440, Toolbar::kHeight);
    scope->show();
  }
  const OstrelTheme& theme() const { return OstrelTheme::forDark(GetParam()); }

  // Declared before scope, so it is destroyed after scope and after the toolbar inside it, which
  // reports to it.
  test::FakeAppWindow window;
  std::unique_ptr<ThemeScope> scope;
  QWidget* mascot = nullptr;
  Toolbar* toolbar = nullptr;
};

TEST_P(ToolbarTest, EmptySpaceMovesAndMaximisesTheWindow) {
  for (const char* gap : {"toolbar-left-gap", "toolbar-right-gap"}) {
    SCOPED_TRACE(gap);
    QWidget* area = child<QWidget>(*toolbar, gap);
    ASSERT_GT(area->width(), 20);
    const int drags = window.drags;
    const int doubles = window.doubleClicks;
    // A press alone, or a move shorter than the drag distance, is no drag.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(5, 20));
    QTest::mouseMove(area, QPoint(6, 20));
    EXPECT_EQ(window.drags, drags);
    // The move to x 40 starts the drag; the move to x 60 must not start a second one while the
    // button is still down.
    QTest::mouseMove(area, QPoint(40, 24));
    QTest::mouseMove(area, QPoint(60, 24));
    EXPECT_EQ(window.drags, drags + 1) << "one drag per press";
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(60, 24));
    // Each gap adds one double click and one drag, so after the loop both counters stand at 2.
    // That is why the title checks below expect 2 double clicks and 3 drags.
    QTest::mouseDClick(area, Qt::LeftButton, {}, QPoint(5, 20));
    EXPECT_EQ(window.doubleClicks, doubles + 1);
  }
  // The title drags but does not maximise on a double click.
  QWidget* title = child<QWidget>(*toolbar, "toolbar-title");
  QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(300, 10));
  EXPECT_EQ(window.doubleClicks, 2);
  QTest::mousePress(title, Qt::LeftButton, {}, QPoint(300, 10));
  QTest::mouseMove(title, QPoint(340, 10));
  EXPECT_EQ(window.drags, 3);
  QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(340, 10));
}

TEST_P(ToolbarTest, WindowButtonsAndHelpSendTheirCommands) {
  // Clicks close, minimise and maximise in that order and expects one command per click, in the
  // same order.
  for (const char* name : {"window-close", "window-minimize", "window-maximize"}) click(child<QWidget>(*toolbar, name));
  // A double click on a button is no title-bar double click.
  EXPECT_EQ(window.buttons, (std::vector<std::string>{"close", "minimize", "toggleMaximize"}));
  QTest::mouseDClick(child<QWidget>(*toolbar, "window-maximize"), Qt::LeftButton);
  // A synthetic double click can deliver more than one click to the button, so any further entries
  // are allowed but must all be toggleMaximize.
  for (size_t i = 3; i < window.buttons.size(); ++i) EXPECT_EQ(window.buttons[i], "toggleMaximize");
  EXPECT_EQ(window.doubleClicks, 0);
  EXPECT_EQ(window.drags, 0);

  ToolbarIconButton* help = child<ToolbarIconButton>(*toolbar, "help-button");
  click(help);
  // The help menu is expected at the help button's bottom-left corner, mapped into the scope's
  // coordinates.
  const QPoint under = help->mapTo(scope.get(), QPoint(0, help->height()));
  ASSERT_EQ(window.helpMenus.size(), 1u);
  EXPECT_EQ(window.helpMenus[0], std::make_pair(under.x(), under.y()));
}

TEST_P(ToolbarTest, TitleKeepsRoomForTheButtonsExceptInFullScreen) {
  WindowTitle* title = toolbar->title();
  // With the window buttons shown, the mascot sits at x 84 and the close button ends to its left.
  // In full screen the buttons hide and the mascot moves to x 14.
  EXPECT_EQ(mascot->mapTo(toolbar, QPoint()).x(), 84);
  QWidget* close = child<QWidget>(*toolbar, "window-close");
  EXPECT_TRUE(close->isVisible());
  EXPECT_LT(close->mapTo(toolbar, QPoint(close->width(), 0)).x(), 84);
  // Half of the 52-high bar is 26.
  EXPECT_EQ(close->mapTo(toolbar, QPoint(0, close->height() / 2)).y(), 26) << "centred in the bar";

  title->setFullScreen(true);
  EXPECT_EQ(mascot->mapTo(toolbar, QPoint()).x(), 14);
  EXPECT_FALSE(close->isVisible());
  title->setFullScreen(false);
  EXPECT_EQ(mascot->mapTo(toolbar, QPoint()).x(), 84);
  EXPECT_TRUE(close->isVisible());

  // The bar's fill and its bottom line.
  const QImage image = test::renderWidget(*scope, 2.0);
  test::saveScreenshot(image, GetParam() ? "toolbar-dark" : "toolbar-light");
  EXPECT_TRUE(sameColour(image.pixelColor(1200, 10), theme().surfaceAlt));
  EXPECT_TRUE(sameColour(image.pixelColor(1200, 103), theme().border));
}

TEST_P(ToolbarTest, ToolsHaveTheirWidthAndFollowTheInset) {
  // The tools fill the rightmost 320 of the 1440. The search starts 12 inside them, at 1132, and
  // the settings button's right edge, at x + 28, ends 16 short of 1440.
  EXPECT_EQ(toolbar->tools()->geometry(), QRect(1120, 0, 320, 52));
  EXPECT_EQ(toolbar->search()->mapTo(toolbar, QPoint()).x(), 1132);
  EXPECT_EQ(child<ToolbarIconButton>(*toolbar, "settings-button")->mapTo(toolbar, QPoint(28, 0)).x(), 1440 - 16);
  const QRect before = toolbar->viewSwitch()->geometry();
  EXPECT_NEAR(before.center().x(), (480 + 1120) / 2, 1);
  // Moving the inset to 600 re-centres the switch at (600 + 1120) / 2 = 860, and the left gap
  // starts at the new inset.
  toolbar->setInset(600);
  EXPECT_NEAR(toolbar->viewSwitch()->geometry().center().x(), (600 + 1120) / 2, 1);
  EXPECT_EQ(toolbar->leftGap()->geometry().left(), 600);
}

TEST_P(ToolbarTest, ViewSwitchAsksAndShowsTheCurrentView) {
  ViewSwitch* views = toolbar->viewSwitch();
  QSignalSpy asked(views, &ViewSwitch::flipRequested);
  // A click only emits flipRequested with the chosen view; the checked segment stays on location
  // until setCurrent is called.
  click(child<QWidget>(*toolbar, "view-jurisdiction"));
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked[0][0].value<map::MapView>(), map::MapView::jurisdiction);
  EXPECT_TRUE(views->button(map::MapView::location)->isChecked()) << "the window says what is current";

  views->setCurrent(map::MapView::jurisdiction);
  EXPECT_TRUE(views->button(map::MapView::jurisdiction)->isChecked());
  EXPECT_FALSE(views->button(map::MapView::location)->isChecked());
  // The test polls for up to 5000 ms, so the selected fill need not appear at once.
  QTRY_COMPARE_WITH_TIMEOUT(views->button(map::MapView::jurisdiction)->grab().toImage().pixelColor(4, 13),
                            theme().segmentSelected, 5000);
}

// Instantiates the fixture with false and true; themeName names the runs light and dark.
INSTANTIATE_TEST_SUITE_P(Themes, ToolbarTest, ::testing::Bool(), test::themeName);

class StripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
};

TEST_F(StripTest, ActionDismissAndFill) {
  auto scope = test::themedScope(false, QSize(900, 120));
  int ran = 0;
  // The warning strip has an action whose callback counts runs; the info strip has no action but
  // has an icon name.
  auto* warning = new MessageStrip(true, QStringLiteral("Quit Firefox?"), StripAction{QStringLiteral("Quit"), [&ran] { ++ran; }},
                                   QString(), scope.get());
  auto* info = new MessageStrip(false, QStringLiteral("A <b>notice</b>"), std::nullopt, QStringLiteral("info_outline"),
                                scope.get());
  warning->setGeometry(0, 0, 900, warning->sizeHint().height());
  info->setGeometry(0, 60, 900, info->sizeHint().height());
  scope->show();
  EXPECT_EQ(warning->height(), 40) << "8 above and below a 24-high button";
  QSignalSpy dismissed(warning, &MessageStrip::dismissed);
  // Running the action must not dismiss the strip; only the dismiss button emits dismissed.
  click(child<QWidget>(*warning, "strip-action"));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dismissed.count(), 0);
  click(child<QWidget>(*warning, "strip-dismiss"));
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_EQ(info->findChild<QWidget*>(QStringLiteral("strip-action")), nullptr);
  EXPECT_EQ(info->message(), "A <b>notice</b>") << "shown as it is";

  const QImage image = test::renderWidget(*scope);
  const OstrelTheme& theme = OstrelTheme::light();
  // The probes sit 4 pixels into each strip; the info strip starts at y 60, so y 64 is inside it.
  EXPECT_TRUE(sameColour(image.pixelColor(4, 4), theme.warningFill));
  EXPECT_TRUE(sameColour(image.pixelColor(4, 64), theme.infoFill));
}

TEST_F(StripTest, SidebarHandleReportsOneDrag) {
  auto scope = test::themedScope(false, QSize(100, 300));
  auto* handle = new SidebarHandle(scope.get());
  handle->setGeometry(40, 0, SidebarHandle::kWidth, 300);
  scope->show();
  EXPECT_EQ(handle->cursor().shape(), Qt::SizeHorCursor);
  QSignalSpy started(handle, &SidebarHandle::dragStarted);
  QSignalSpy moved(handle, &SidebarHandle::dragged);
  QSignalSpy ended(handle, &SidebarHandle::dragEnded);
  // The press at x 3 and the move to x 30 should make the dragged value differ from the
  // dragStarted value by 27. The repeated release checks that only one dragEnded is emitted.
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(3, 100));
  QTest::mouseMove(handle, QPoint(30, 100));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(30, 100));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(30, 100));
  ASSERT_EQ(started.count(), 1);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved[0][0].toDouble() - started[0][0].toDouble(), 27.0);
  EXPECT_EQ(ended.count(), 1) << "a second release ends nothing";
}

}  // namespace
}  // namespace oq
