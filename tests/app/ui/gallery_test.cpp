// Pictures of the window's small pieces in both themes, for a person to look at: the toolbar's
// search field and buttons, the selection banner, a sorted list, the empty list and the menus.
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_list_fixture.h"
#include "canned_apps.h"
#include "ui/filter_menu.h"
#include "ui/period_menu.h"
#include "ui/popup_menu.h"
#include "ui/search_field.h"
#include "ui/selection_banner.h"
#include "ui/toolbar_icon_button.h"

namespace oq {
namespace {

// Needs the widget application before any widget is created, so it is set up once for the suite.
class Gallery : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
};

// Builds each piece in its own themed scope and renders it, then draws all of them onto one sheet
// that is saved as a screenshot.
TEST_P(Gallery, Screenshot) {
  const bool dark = GetParam();
  const OstrelTheme& theme = OstrelTheme::forDark(dark);
  test::ListHarness sorted(dark, QSize(480, 330));
  // The clock matches the one passed to cannedApps below, so the canned ages become last-activity
  // times just before now.
  sorted.inputs.now = 1'000'000;
  sorted.inputs.order = ListOrder{SortColumn::out, true};
  sorted.inputs.search = "o";
  // A total of 30 matches the canned app count, while only the first 8 apps (firefox to steam) are
  // fed.
  sorted.inputs.total = 30;
  std::vector<AppTraffic> apps = test::cannedApps(1'000'000);
  apps.resize(8);
  sorted.feed(apps);
  sorted.inputs.total = 30;
  // The first row blocked: its tile, and its menu with Unblock and Quit.
  sorted.inputs.blocked = {sorted.order().front()};
  sorted.push();
  test::ListHarness empty(dark, QSize(480, 200));
  // Nothing is fed to this list, so it shows its empty state for the search text.
  empty.inputs.search = "zoom call";
  empty.inputs.total = 30;
  empty.push();

  auto bar = test::themedScope(dark, QSize(480, 52));
  auto* row = new QHBoxLayout(bar.get());
  row->setContentsMargins(12, 0, 16, 0);
  auto* field = new SearchField(bar.get());
  row->addWidget(field, 1);
  row->addSpacing(10);
  auto* filter = new FilterMenu(bar.get());
  filter->setFilter(TrafficFilter{DestinationScope::outsideEea, SizeFloor::any});
  row->addWidget(filter);
  row->addSpacing(4);
  auto* settings = new ToolbarIconButton(QStringLiteral("settings"), QStringLiteral("Settings"), bar.get());
  row->addWidget(settings);
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Window, theme.surfaceAlt);
  bar->setPalette(palette);
  bar->show();
  // Typed text and keyboard focus show the search field in use, and the synthetic enter event
  // gives the filter button its hover look.
  field->setText(QStringLiteral("zoo"));
  field->input()->setFocus();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(filter, &enter);

  auto banner = test::themedScope(dark, QSize(480, 70));
  auto* centre = new QHBoxLayout(banner.get());
  centre->addWidget(new SelectionBanner(QStringLiteral("firefox · Cloudflare"), banner.get()), 0, Qt::AlignCenter);
  banner->show();
  // Lets layouts and the posted events settle before anything is grabbed.
  QCoreApplication::processEvents();

  // The menus, each opened under its button and pictured alone.
  auto* period = sorted.scope->findChild<PeriodMenu*>("period-menu");
  // The period menu is opened with two hours held, so that choice shows as current.
  period->setHeld(2 * kHourMs);
  period->open();
  const QImage periodMenu = period->openMenu()->grab().toImage();
  period->openMenu()->close();
  filter->open();
  const QImage filterMenu = filter->openMenu()->grab().toImage();
  filter->openMenu()->close();
  // A right click on the first row opens its row menu. Because that row was just blocked, the menu
  // shows the blocked actions.
  sorted.clickTarget("row-" + QString::fromStdString(sorted.order().front()), Qt::RightButton);
  const QImage rowMenu = sorted.list->rowMenu()->grab().toImage();
  sorted.list->rowMenu()->close();
  QCoreApplication::processEvents();

  // The sheet is 480 px wide for the stacked pieces plus three 300 px columns for the menus at x
  // 500, 800 and 1100. The pieces are placed by height: toolbar at y 0, banner at 60, sorted list
  // at 140 and empty list at 480.
  QImage sheet(480 + 3 * 300, 720, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(theme.surface);
  {
    QPainter painter(&sheet);
    painter.drawImage(0, 0, test::renderWidget(*bar));
    painter.drawImage(0, 60, test::renderWidget(*banner));
    painter.drawImage(0, 140, sorted.settledImage());
    painter.drawImage(0, 480, empty.settledImage());
    painter.drawImage(500, 20, periodMenu);
    painter.drawImage(800, 20, filterMenu);
    painter.drawImage(1100, 20, rowMenu);
  }
  test::saveScreenshot(sheet, dark ? "window_pieces_dark" : "window_pieces_light");
  // The sheet is for a person to look at; the only automatic check is that the period menu
  // produced an image.
  EXPECT_FALSE(periodMenu.isNull());
}

INSTANTIATE_TEST_SUITE_P(Themes, Gallery, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
