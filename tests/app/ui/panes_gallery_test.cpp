// Pictures of the map pane's table with its buttons, the summary pane and the history strip in both
// themes, with canned data, for a person to look at.
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "pane_fixtures.h"
#include "ui/country_table.h"
#include "ui/history_strip.h"
#include "ui/map_pane_buttons.h"
#include "ui/summary_pane.h"
#include "widget_fixture.h"
#include "zone_guard.h"

namespace oq {
namespace {

// A fixed instant keeps the canned apps, day starts and date labels identical on every run.
constexpr int64_t kNow = 1'772'884'800'000;  // 2026-03-07 12:00 UTC

// The parameter is the dark-theme flag; the suite runs once with false and once with true.
class PanesGallery : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
};

// The table filling a pane, with the pane's buttons 12 px from its lower left corner.
std::unique_ptr<ThemeScope> tablePane(bool dark, QSize size, const CountryTableInputs& inputs) {
  // The returned scope owns the table and buttons through Qt parenting, so the picture stays alive
  // as long as the pointer does.
  auto scope = test::themedScope(dark, size);
  auto* layout = new QVBoxLayout(scope.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* table = new CountryTable(scope.get());
  layout->addWidget(table);
  table->setInputs(inputs);
  auto* buttons = new MapPaneButtons(scope.get());
  buttons->setTableShown(true);
  buttons->adjustSize();
  // Puts the buttons 12 px in from the bottom-left corner; raise keeps them drawn over the table,
  // which is a sibling.
  buttons->move(12, size.height() - 12 - buttons->height());
  buttons->raise();
  scope->show();
  return scope;
}

// Builds a wide table sorted by sent bytes with firefox selected, a narrow jurisdiction table with
// a 62 px top inset, two summary panes and two history strips. It composes them onto one sheet and
// also saves several of them singly. Its only assertion is that the sheet exists; the pictures are
// there to be looked at.
TEST_P(PanesGallery, Screenshot) {
  const bool dark = GetParam();
  const OstrelTheme& theme = OstrelTheme::forDark(dark);
  // Pins the time zone to UTC, so local day starts, and with them the history days, do not depend
  // on the machine.
  test::ZoneGuard zone("UTC");
  const std::vector<AppTraffic> apps = test::cannedApps(kNow);

  CountryTableInputs wide;
  wide.sort = {CountryColumn::sent, true};
  wide.rows = test::shared(test::cannedCountryRows(apps, map::MapView::location, wide.sort, std::string("firefox")));
  auto table = tablePane(dark, QSize(900, 460), wide);
  CountryTableInputs narrow;
  narrow.view = map::MapView::jurisdiction;
  narrow.topInset = 62;
  narrow.rows = test::shared(test::cannedCountryRows(apps, map::MapView::jurisdiction));
  auto narrowTable = tablePane(dark, QSize(500, 460), narrow);

  auto summary = test::themedScope(dark, QSize(320, 920));
  auto* column = new QVBoxLayout(summary.get());
  column->setContentsMargins(0, 0, 0, 0);
  auto* pane = new SummaryPane(summary.get());
  column->addWidget(pane);
  pane->setInputs(apps, apps, Period::days3, std::nullopt);
  summary->show();
  auto selected = test::themedScope(dark, QSize(320, 920));
  auto* selectedColumn = new QVBoxLayout(selected.get());
  selectedColumn->setContentsMargins(0, 0, 0, 0);
  auto* selectedPane = new SummaryPane(selected.get());
  selectedColumn->addWidget(selectedPane);
  // The second pane shows only the first app, for one hour, under that app's name, with bytes
  // shown.
  selectedPane->setInputs({apps[0]}, {apps[0]}, Period::hour, apps[0].app.name);
  selectedPane->setShowBytes(true);
  selected->show();

  // Each strip gets thirty canned days ending at kNow, a three-day period, a search and a filter.
  // The picked variant also gets the range from day 20's start to day 25's start and a selection
  // label.
  const auto strip = [&](QSize size, bool picked) {
    auto scope = test::themedScope(dark, size);
    auto* layout = new QVBoxLayout(scope.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* history = new HistoryStrip(scope.get());
    layout->addWidget(history);
    HistoryStripInputs inputs;
    inputs.days = test::cannedDays(30, kNow);
    inputs.period = Period::days3;
    inputs.periodFromMs = kNow - 3 * kDayMs;
    inputs.search = "mail";
    inputs.filter = {DestinationScope::outsideEea, SizeFloor::any};
    inputs.sentTotal = 1'234'567'890;
    inputs.receivedTotal = 9'876'543'210;
    inputs.sidebarWidth = 480;
    inputs.height = size.height();
    if (picked) {
      inputs.range = HistoryRange{inputs.days[20].dayStartMs, inputs.days[25].dayStartMs};
      inputs.selectionLabel = "firefox";
    }
    history->setInputs(inputs);
    scope->show();
    return scope;
  };
  auto tall = strip(QSize(1400, 164), false);
  auto compact = strip(QSize(1400, 104), true);
  // Lets pending layout and paint events run before anything is rendered.
  QCoreApplication::processEvents();

  // Width is the 1400 px strips plus two 320 px summary panes and 40 px of gaps (2080 px). The
  // border-colour fill shows through the gaps between the pictures.
  QImage sheet(1400 + 2 * 320 + 40, 1100, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(theme.border);
  {
    QPainter painter(&sheet);
    painter.drawImage(0, 0, test::renderWidget(*table));
    painter.drawImage(910, 0, test::renderWidget(*narrowTable));
    painter.drawImage(0, 480, test::renderWidget(*tall));
    painter.drawImage(0, 660, test::renderWidget(*compact));
    painter.drawImage(1420, 0, test::renderWidget(*summary));
    painter.drawImage(1420 + 330, 0, test::renderWidget(*selected));
  }
  const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
  test::saveScreenshot(sheet, QStringLiteral("panes") + suffix);
  test::saveScreenshot(test::renderWidget(*table), QStringLiteral("country_table") + suffix);
  test::saveScreenshot(test::renderWidget(*summary), QStringLiteral("summary_pane") + suffix);
  // The tall strip is also rendered at twice the scale.
  test::saveScreenshot(test::renderWidget(*tall, 2.0), QStringLiteral("history_strip_2x") + suffix);
  EXPECT_FALSE(sheet.isNull());
}

// test::themeName names each instance after its theme.
INSTANTIATE_TEST_SUITE_P(Themes, PanesGallery, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
