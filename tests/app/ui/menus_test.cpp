/*
 * Widget tests for the search field, the period menu and the filter menu, placed in one shown,
 * active, themed window. They open popups by mouse and keyboard, then check the popup shadow, item
 * ids, arrow-key movement, emitted signals and text colours sampled from grabbed pixels. TearDown
 * closes any popup still open, so none carries into the next test.
 */
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/filter_menu.h"
#include "ui/period_menu.h"
#include "ui/popup_menu.h"
#include "ui/search_field.h"
#include "widget_fixture.h"

namespace oq {
namespace {

class Menus : public ::testing::Test {
 protected:
  // One widget application serves the whole suite.
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  void SetUp() override {
    scope = test::themedScope(false, QSize(400, 300));
    auto* layout = new QVBoxLayout(scope.get());
    field = new SearchField(scope.get());
    period = new PeriodMenu(scope.get());
    filter = new FilterMenu(scope.get());
    // Each change is fed back through setFilter, so filter() and the dot follow the clicks as the
    // later checks expect.
    QObject::connect(filter, &FilterMenu::changed, filter, [this](const TrafficFilter& value) { filter->setFilter(value); });
    layout->addWidget(field);
    layout->addWidget(filter);
    layout->addWidget(period, 0, Qt::AlignLeft);
    layout->addStretch(1);
    scope->show();
    // Makes the window active so that focus and key events reach the widgets.
    QApplication::setActiveWindow(scope.get());
  }
  void TearDown() override {
    if (PopupMenu* open = period->openMenu()) open->close();
    if (PopupMenu* open = filter->openMenu()) open->close();
  }

  // Returns the period button's open popup, recording a failure if there is none or if it is
  // hidden; callers still ASSERT on null before using it.
  PopupMenu* openedMenu() {
    PopupMenu* menu = period->openMenu();
    EXPECT_NE(menu, nullptr);
    if (menu) {
      EXPECT_TRUE(menu->isVisible());
    }
    return menu;
  }

  std::unique_ptr<ThemeScope> scope;
  SearchField* field = nullptr;
  PeriodMenu* period = nullptr;
  FilterMenu* filter = nullptr;
};

// An open menu casts its shadow on the window itself, a compositor or not, and takes it away again.
TEST_F(Menus, AnOpenMenuCastsItsShadowOnTheWindow) {
  // Clicking the button opens the popup.
  test::click(period);
  PopupMenu* menu = openedMenu();
  ASSERT_NE(menu, nullptr);
  QPointer<QWidget> shadow = menu->shadow();
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->objectName(), "menu-shadow");
  EXPECT_EQ(shadow->parentWidget(), scope.get());
  EXPECT_TRUE(shadow->isVisible());
  EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The popup's rectangle converted into window coordinates, so it can be compared with the
  // shadow's geometry.
  const QRect menuRect(scope->mapFromGlobal(menu->pos()), menu->size());
  // The shadow covers the popup plus at least 8 px below it.
  EXPECT_TRUE(shadow->geometry().contains(menuRect.adjusted(0, 0, 0, 8)));

  // Beside the menu's right edge and under its bottom the window is darker than without it.
  const QPoint beside(menuRect.right() + 4, std::min(menuRect.center().y(), scope->height() - 4));
  // The window is rendered while the shadow is up, to compare with a rendering after close.
  const QImage shaded = test::renderWidget(*scope);
  menu->close();
  // The QPointer turns null once the shadow widget is destroyed, so this checks deletion and not
  // only hiding.
  EXPECT_TRUE(shadow.isNull()) << "closing takes the shadow away";
  // Lets the window repaint without the shadow before the second rendering.
  QCoreApplication::processEvents();
  const QImage plain = test::renderWidget(*scope);
  // The sample point must be at least 7 lightness steps darker with the shadow than without it.
  EXPECT_LT(shaded.pixelColor(beside).lightness(), plain.pixelColor(beside).lightness() - 6);
}

// With the period set to an hour, clicking "period-4" emits hours24 exactly once. The popup then
// closes on its own, which may take an event-loop turn, hence the timed wait.
TEST_F(Menus, PeriodMenuOpensAndPicksWithTheMouse) {
  QSignalSpy chosen(period, &PeriodMenu::periodChosen);
  period->setPeriod(Period::hour);
  EXPECT_EQ(period->toolTip(), "Period");
  test::click(period);
  PopupMenu* menu = openedMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "period-menu-popup");
  // The popup's top sits at or below the button's bottom edge, allowing 1 px of rounding.
  EXPECT_GE(menu->mapToGlobal(QPoint(0, 0)).y(), period->mapToGlobal(QPoint(0, period->height())).y() - 1)
      << "it opens under its button";
  test::click(test::child<QWidget>(*menu, "period-4"));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.takeFirst().at(0).value<Period>(), Period::hours24);
  QTRY_VERIFY_WITH_TIMEOUT(period->openMenu() == nullptr, 5000);
}

// Space opens the popup. The first Down lands on period-0, the next skips the divider to period-1,
// and two Ups wrap from period-0 to the last item, "export". Return there emits exportRequested
// only.
TEST_F(Menus, PeriodMenuWorksFromTheKeyboard) {
  QSignalSpy chosen(period, &PeriodMenu::periodChosen);
  QSignalSpy exported(period, &PeriodMenu::exportRequested);
  period->setFocus();
  QTest::keyClick(period, Qt::Key_Space);
  PopupMenu* menu = openedMenu();
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_EQ(menu->currentId(), "period-0");
  QTest::keyClick(menu, Qt::Key_Down);  // over the divider
  EXPECT_EQ(menu->currentId(), "period-1");
  QTest::keyClick(menu, Qt::Key_Up);
  QTest::keyClick(menu, Qt::Key_Up);  // round to the end
  EXPECT_EQ(menu->currentId(), "export");
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(exported.count(), 1);
  EXPECT_EQ(chosen.count(), 0);

  // Return opens the popup as well; Escape then closes it, emitting closed once and no choice.
  QTest::keyClick(period, Qt::Key_Return);
  menu = openedMenu();
  ASSERT_NE(menu, nullptr);
  QSignalSpy closed(menu, &PopupMenu::closed);
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(chosen.count(), 0);
  EXPECT_EQ(exported.count(), 1);
}

// With two hours of history held, items 1 to 5 are drawn in the faint text colour and the rest in
// the normal one, but a faint item still emits periodChosen when clicked.
TEST_F(Menus, PeriodsLongerThanTheHistoryAreFaintButChoosable) {
  period->setHeld(2 * kHourMs);
  test::click(period);
  PopupMenu* menu = openedMenu();
  ASSERT_NE(menu, nullptr);
  const QImage image = menu->grab().toImage();
  const auto inkOf = [&](const char* id) {
    QWidget* item = test::child<QWidget>(*menu, id);
    // The darkest pixel of the label: the colour the text is drawn in.
    QColor darkest(Qt::white);
    // Samples the item inset 30 px on the left and 4 px elsewhere. Positions are scaled by
    // devicePixelRatio, because the grabbed image is in device pixels while geometry is logical.
    const QRect area = item->geometry().adjusted(30, 4, -4, -4);
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = image.pixelColor(x * image.devicePixelRatio(), y * image.devicePixelRatio());
        if (c.lightness() < darkest.lightness()) darkest = c;
      }
    }
    return darkest;
  };
  const OstrelTheme& theme = OstrelTheme::light();
  for (const char* faint : {"period-1", "period-2", "period-3", "period-4", "period-5"}) {
    EXPECT_TRUE(test::sameColour(inkOf(faint), theme.textFaint, 12)) << faint;
  }
  for (const char* plain : {"period-0", "period-6", "period-7", "period-8"}) {
    EXPECT_TRUE(test::sameColour(inkOf(plain), theme.text, 12)) << plain;
  }
  QSignalSpy chosen(period, &PeriodMenu::periodChosen);
  test::click(test::child<QWidget>(*menu, "period-1"));
  EXPECT_EQ(chosen.count(), 1);
}

// Escape asks to clear even in an empty field. Typing four letters emits four textChanged signals
// and shows the clear button, and clicking that button emits clearRequested. The button hides only
// after clear() empties the text.
TEST_F(Menus, SearchFieldTypesClearsAndTakesTheShortcut) {
  QSignalSpy texts(field, &SearchField::textChanged);
  QSignalSpy clears(field, &SearchField::clearRequested);
  auto* clear = test::child<QWidget>(*scope, "search-clear");
  EXPECT_FALSE(clear->isVisible());
  EXPECT_EQ(field->height(), SearchField::kHeight);
  EXPECT_EQ(field->input()->placeholderText(), "Search apps or countries");

  // Escape in an empty field still asks to clear.
  field->input()->setFocus();
  QTest::keyClick(field->input(), Qt::Key_Escape);
  EXPECT_EQ(clears.count(), 1);

  QTest::keyClicks(field->input(), "zoom");
  EXPECT_EQ(texts.count(), 4);
  EXPECT_EQ(texts.last().at(0).toString(), "zoom");
  EXPECT_TRUE(clear->isVisible());
  EXPECT_EQ(clear->toolTip(), "Clear (Esc)");
  EXPECT_EQ(clear->accessibleName(), "Clear the search");
  test::click(clear);
  EXPECT_EQ(clears.count(), 2);
  field->clear();
  EXPECT_FALSE(clear->isVisible());

  field->setText(QStringLiteral("firefox"));
  // The Ctrl+F shortcut lives on the window, so it works while another widget (the period button)
  // has focus, and it selects the existing text.
  field->installFocusShortcut(scope.get());
  period->setFocus();
  QTest::keySequence(scope.get(), QKeySequence(Qt::CTRL | Qt::Key_F));
  EXPECT_TRUE(field->input()->hasFocus());
  EXPECT_EQ(field->input()->selectedText(), "firefox");
}

// Samples the middle of the field's top edge: the control border colour while unfocused, the
// selection accent while the input has focus, each within a tolerance of 20.
TEST_F(Menus, SearchFieldOutlineFollowsTheFocus) {
  const OstrelTheme& theme = OstrelTheme::light();
  const QPoint edge(field->width() / 2, 0);
  period->setFocus();
  EXPECT_TRUE(test::sameColour(field->grab().toImage().pixelColor(edge), theme.controlBorder, 20));
  field->input()->setFocus();
  EXPECT_TRUE(test::sameColour(field->grab().toImage().pixelColor(edge), theme.selectionAccent, 20));
}

// "show-everything" ignores clicks while nothing is filtered. Picking outsideEea emits one change
// and lights the dot. By keyboard, End reaches show-everything, Up reaches mb1, and a second Up
// picks kb100 while keeping the chosen scope.
TEST_F(Menus, FilterMenuPicksScopesAndFloorsAndShowsItsDot) {
  QSignalSpy changes(filter, &FilterMenu::changed);
  EXPECT_EQ(filter->toolTip(), "Filter");
  EXPECT_FALSE(filter->dot());
  test::click(filter);
  PopupMenu* menu = filter->openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "filter-menu-popup");
  test::click(menu->findChild<QWidget*>("show-everything"));  // disabled while nothing is filtered
  EXPECT_EQ(changes.count(), 0);
  test::click(menu->findChild<QWidget*>(FilterMenu::idOf(DestinationScope::outsideEea)));
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(filter->filter(), (TrafficFilter{DestinationScope::outsideEea, SizeFloor::any}));
  EXPECT_TRUE(filter->dot());
  QTRY_VERIFY_WITH_TIMEOUT(filter->openMenu() == nullptr, 5000);

  // From the keyboard: the first value is the first scope; Home and End skip captions.
  filter->setFocus();
  QTest::keyClick(filter, Qt::Key_Space);
  menu = filter->openMenu();
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_End);
  EXPECT_EQ(menu->currentId(), "show-everything");
  QTest::keyClick(menu, Qt::Key_Up);
  EXPECT_EQ(menu->currentId(), FilterMenu::idOf(SizeFloor::mb1));
  QTest::keyClick(menu, Qt::Key_Up);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(filter->filter(), (TrafficFilter{DestinationScope::outsideEea, SizeFloor::kb100}));

  // A filter set from code also lights the dot. "show-everything" then resets the filter to its
  // default and clears the dot.
  filter->setFilter(TrafficFilter{DestinationScope::any, SizeFloor::kb100});
  EXPECT_TRUE(filter->dot());
  QTRY_VERIFY_WITH_TIMEOUT(filter->openMenu() == nullptr, 5000);
  test::click(filter);
  test::click(filter->openMenu()->findChild<QWidget*>("show-everything"));
  EXPECT_EQ(filter->filter(), TrafficFilter{});
  EXPECT_FALSE(filter->dot());
}

TEST_F(Menus, FilterMenuCaptionFollowsTheView) {
  // Finds the caption by its accessible-name prefix and returns an empty string if no item has it.
  const auto caption = [this] {
    for (QWidget* item : filter->openMenu()->findChildren<QWidget*>()) {
      if (item->accessibleName().startsWith("Destination, ")) return item->accessibleName();
    }
    return QString();
  };
  test::click(filter);
  EXPECT_EQ(caption(), "Destination, by server location");
  filter->openMenu()->close();
  QTRY_VERIFY_WITH_TIMEOUT(filter->openMenu() == nullptr, 5000);
  // The view is changed only after the popup has fully closed, and the next open shows the
  // jurisdiction caption.
  filter->setView(map::MapView::jurisdiction);
  test::click(filter);
  EXPECT_EQ(caption(), "Destination, by operator jurisdiction");
}

}  // namespace
}  // namespace oq
