/*
 * Tests the country table: pure layout and text helpers first, then the widget, driven as the
 * window drives it, in both themes. TableHarness re-sorts the original rows and pushes fresh
 * inputs each time a header click asks for a sort. That lets the tests check click order, arrows,
 * pixel colours, scrolling and the header inset. A final test covers the map pane's toggle and
 * export buttons, checking that an exported file matches countryTableCsv for the same rows and
 * view.
 */
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "export/csv_export.h"
#include "fake_platform.h"
#include "pane_fixtures.h"
#include "qt_test_app.h"
#include "ui/country_table.h"
#include "ui/country_table_layout.h"
#include "ui/map_pane_buttons.h"
#include "ui/painting.h"
#include "widget_fixture.h"
#include "zone_guard.h"

namespace oq {
namespace {

using test::sameColour;
using ::testing::ElementsAre;

// Checks column spans, rate text and header names without any widget.
TEST(CountryTableLayoutTest, ColumnsAndTexts) {
  const auto spans = countryColumnSpans(640);  // 640 - 28 - 402 = 210 to share, 5 : 4
  // The first column starts at the 14 px margin and takes 5/9 of the 210 px left to share: 210 * 5
  // / 9 ≈ 116.7 px, so its right edge is about 130.7.
  EXPECT_EQ(spans[0], (ColumnSpan{14, 14 + 210.0 * 5 / 9}));
  EXPECT_DOUBLE_EQ(spans[1].width(), 84);
  EXPECT_DOUBLE_EQ(spans[4].width(), 112);
  // The fifth and sixth columns are separated by an 18 px gap.
  EXPECT_EQ(spans[5].left, spans[4].right + 18);
  EXPECT_DOUBLE_EQ(spans[5].right, 640 - 14);
  // At 100 px the fixed widths exceed the pane, and the shared width is clamped to 0.
  EXPECT_EQ(countryColumnSpans(100)[0].width(), 0) << "never negative";

  struct Rate {
    double value;
    const char* text;
  };
  // Zero and negative rates both show a dash. 1023.6 divided by 1024 is about 0.9996, which rounds
  // to "1.0 KB/s", and 1536 / 1024 gives exactly "1.5 KB/s".
  for (const Rate& r : {Rate{0, "\u2013"}, Rate{-3, "\u2013"}, Rate{0.4, "<1 B/s"}, Rate{1, "1 B/s"},
                        Rate{1023.6, "1.0 KB/s"}, Rate{1536, "1.5 KB/s"}}) {
    EXPECT_EQ(rateText(r.value), r.text) << r.value;
  }
  EXPECT_EQ(countryHeaderText(CountryColumn::country, map::MapView::location), "Server country");
  EXPECT_EQ(countryHeaderText(CountryColumn::country, map::MapView::jurisdiction), "Operator country");
  EXPECT_EQ(countryHeaderText(CountryColumn::receiving, map::MapView::jurisdiction), "Receiving now");
}

// A table driven as the window drives it: a header click taps the sort and the rows come back
// sorted.
struct TableHarness {
  // Lays the table out to fill a themed scope, pushes the first inputs before showing it, and
  // processes events so geometry is settled before any test measures it.
  TableHarness(bool dark, QSize size, std::vector<CountryRow> rows) : scope(test::themedScope(dark, size)) {
    auto* layout = new QVBoxLayout(scope.get());
    layout->setContentsMargins(0, 0, 0, 0);
    table = new CountryTable(scope.get());
    layout->addWidget(table);
    unsorted = std::move(rows);
    // A header click only emits sortRequested. The harness taps the current sort with that column
    // and pushes again, which is how the table receives re-sorted rows.
    QObject::connect(table, &CountryTable::sortRequested, table, [this](CountryColumn column) {
      inputs.sort = inputs.sort.tap(column);
      push();
    });
    push();
    scope->show();
    QCoreApplication::processEvents();
  }
  void push() {
    // Sorts the untouched original rows each time, so the result depends only on the current sort
    // and never on earlier pushes.
    inputs.rows = test::shared(sortCountryRows(unsorted, inputs.sort));
    table->setInputs(inputs);
  }
  std::vector<std::string> codes() const {
    std::vector<std::string> result;
    // Reads the rows the table's view actually holds, not the harness's copy, so the tests see
    // what the widget shows.
    for (const CountryRow& row : table->rowsView()->rows()) result.push_back(row.country);
    return result;
  }

  std::unique_ptr<ThemeScope> scope;
  CountryTable* table;
  CountryTableInputs inputs;
  std::vector<CountryRow> unsorted;
};

// Builds a CountryRow in field order; outside defaults to false, meaning the country is inside the
// selection.
CountryRow row(const char* code, const char* name, bool home, int64_t sent, int64_t received, double sending,
               double receiving, std::vector<std::string> apps, bool outside = false) {
  return {code, name, home, sent, received, sending, receiving, std::move(apps), outside};
}

// DE and SE are home countries and US is the only one sending now. JP is outside the selection, so
// it should sink to the end of every ordering.
std::vector<CountryRow> fewRows() {
  return {
      row("US", "United States", false, 5000, 90000, 1500, 0, {"firefox", "zoom"}),
      row("DE", "Germany", true, 90000, 1000, 0.4, 20, {"thunderbird"}),
      row("JP", "Japan", false, 300, 300, 0, 0, {"firefox"}, true),
      row("SE", "Sweden", true, 7000, 7000, 0, 0, {"spotify"}),
  };
}

class CountryTableWidget : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  bool dark() const { return GetParam(); }
  const OstrelTheme& theme() const { return OstrelTheme::forDark(dark()); }
};

// With no sort, the order is US, DE, SE, JP. A click on Sent gives DE, SE, US (90000, 7000, 5000
// sent) with the arrow true. A second click reverses this to US, SE, DE with the arrow false. A
// third click returns to the empty sort with no arrow. JP stays last throughout.
TEST_P(CountryTableWidget, HeaderClicksSortAndShowTheArrow) {
  TableHarness harness(dark(), QSize(900, 400), fewRows());
  EXPECT_THAT(harness.codes(), ElementsAre("US", "DE", "SE", "JP"))
      << "the table's own order: abroad first, outside the selection last";
  CountryHeaderCell* sent = test::child<CountryHeaderCell>(*harness.table, "country-head-sent");
  CountryHeaderCell* country = test::child<CountryHeaderCell>(*harness.table, "country-head-country");
  EXPECT_EQ(sent->accessibleName(), "Sort by Sent");
  EXPECT_EQ(sent->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(sent->arrow());

  test::click(sent);
  EXPECT_EQ(harness.inputs.sort, (CountrySort{CountryColumn::sent, true}));
  EXPECT_THAT(harness.codes(), ElementsAre("DE", "SE", "US", "JP")) << "outside the selection stays last";
  EXPECT_EQ(sent->arrow(), true);
  test::click(sent);
  EXPECT_THAT(harness.codes(), ElementsAre("US", "SE", "DE", "JP"));
  EXPECT_EQ(sent->arrow(), false);
  test::click(sent);
  EXPECT_EQ(harness.inputs.sort, CountrySort{});
  EXPECT_FALSE(sent->arrow());

  test::click(country);
  EXPECT_THAT(harness.codes(), ElementsAre("DE", "SE", "US", "JP"));
  EXPECT_EQ(country->arrow(), false) << "countries start A to Z";
  // A click anywhere in the cell's area counts, also right of a left-aligned text.
  QTest::mouseClick(country, Qt::LeftButton, {}, QPoint(country->width() - 3, country->height() - 3));
  EXPECT_EQ(country->arrow(), true);

  // The active column's text is strong and its arrow follows it; the others are faint.
  const QImage image = test::renderWidget(*harness.scope);
  const QRect cell = QRect(country->mapTo(harness.scope.get(), QPoint()), country->size());
  bool strong = false;
  // Scans the first 100 px of the header cell's middle row for any pixel within 40 of the theme's
  // text colour, which marks the active column's strong text.
  for (int x = cell.left(); x < cell.left() + 100; ++x) {
    strong = strong || sameColour(image.pixelColor(x, cell.center().y()), theme().text, 40);
  }
  EXPECT_TRUE(strong);
}

// Each dot is found by its "country-dot-" key rect and sampled at the rect's centre in the
// rendered image.
TEST_P(CountryTableWidget, RowsShowDotsAmountsAndDimmedCountries) {
  TableHarness harness(dark(), QSize(900, 400), fewRows());
  const QImage image = test::renderWidget(*harness.scope);
  const auto dot = [&](const char* code) {
    const QRect r = harness.table->keyRect(QStringLiteral("country-dot-") + QLatin1String(code));
    EXPECT_FALSE(r.isEmpty()) << code;
    return image.pixelColor(r.center());
  };
  EXPECT_TRUE(sameColour(dot("DE"), theme().map.node));
  EXPECT_TRUE(sameColour(dot("US"), theme().map.foreignNode));
  EXPECT_TRUE(sameColour(dot("JP"), test::over(withAlpha(theme().map.foreignNode, 0.4), theme().map.background)))
      << "a country outside the selection is drawn at 40 %";
  // FR is not among the rows, so it has no dot and its key rect is empty.
  EXPECT_TRUE(harness.table->keyRect("country-dot-FR").isEmpty());

  // The header line runs under the header, in the map's border colour.
  EXPECT_TRUE(sameColour(image.pixelColor(300, 34), theme().map.border));
  // Sent amounts are in the map's "out" colour, right-aligned in their column.
  const auto spans = countryColumnSpans(900);
  // Shifts the first row's rect down 35 px into image coordinates below the header, whose line is
  // at y 34.
  const QRectF firstRow = harness.table->rowsView()->rowRect(0).translated(0, 35);
  bool pulseOut = false;
  // Searches the last 30 px of the Sent column, 8 px inside the row's top and bottom, for the out
  // colour within tolerance 30; a hit proves the amount is right-aligned.
  for (int x = qRound(spans[1].right) - 30; x < qRound(spans[1].right); ++x) {
    for (int y = qRound(firstRow.top()) + 8; y < qRound(firstRow.bottom()) - 8; ++y) {
      pulseOut = pulseOut || sameColour(image.pixelColor(x, y), theme().map.pulseOut, 30);
    }
  }
  EXPECT_TRUE(pulseOut);
}

// Without rows, the header line at y 34 is still drawn, and the space below at y 40, 80 and 200 is
// plain background.
TEST_P(CountryTableWidget, EmptyTableShowsOnlyItsHeader) {
  TableHarness harness(dark(), QSize(700, 300), {});
  const QImage image = test::renderWidget(*harness.scope);
  EXPECT_TRUE(sameColour(image.pixelColor(300, 34), theme().map.border));
  for (const int y : {40, 80, 200}) EXPECT_TRUE(sameColour(image.pixelColor(300, y), theme().map.background)) << y;
}

// The row view never gets narrower than 640 px, the width the layout test splits. A 500 px pane
// therefore scrolls sideways, and at full scroll the apps column ends at 500 - 14, keeping the
// same 14 px margin as the unscrolled layout.
TEST_P(CountryTableWidget, NarrowPanesScrollSideways) {
  TableHarness narrow(dark(), QSize(500, 300), fewRows());
  EXPECT_EQ(narrow.table->rowsView()->width(), 640);
  EXPECT_GT(narrow.table->sidewaysBar()->maximum(), 0);
  narrow.table->sidewaysBar()->setValue(narrow.table->sidewaysBar()->maximum());
  EXPECT_EQ(narrow.table->headerCell(CountryColumn::apps)->mapTo(narrow.table, QPoint()).x() +
                narrow.table->headerCell(CountryColumn::apps)->width(),
            500 - 14) << "scrolled to the end, the last column ends inside the pane";

  // At exactly 640 px there is nothing to scroll, and at 1000 px the row view widens to fill the
  // pane.
  TableHarness exact(dark(), QSize(640, 300), fewRows());
  EXPECT_EQ(exact.table->sidewaysBar()->maximum(), 0);
  TableHarness wide(dark(), QSize(1000, 300), fewRows());
  EXPECT_EQ(wide.table->rowsView()->width(), 1000);
}

// Switching to the jurisdiction view renames only the first header and its accessible name. A
// topInset of 62 moves the header down to y 62.
TEST_P(CountryTableWidget, ViewNamesTheFirstColumnAndTheInsetMovesTheHeader) {
  TableHarness harness(dark(), QSize(800, 300), fewRows());
  CountryHeaderCell* country = harness.table->headerCell(CountryColumn::country);
  EXPECT_EQ(country->text(), "Server country");
  harness.inputs.view = map::MapView::jurisdiction;
  harness.inputs.topInset = 62;
  harness.push();
  EXPECT_EQ(country->text(), "Operator country");
  EXPECT_EQ(country->accessibleName(), "Sort by Operator country");
  EXPECT_EQ(country->mapTo(harness.table, QPoint()).y(), 62);
  EXPECT_EQ(harness.table->headerCell(CountryColumn::sent)->text(), "Sent");
}

// Forty rows named C0 to C39, alternating home and abroad, overflow a 400 px pane.
TEST_P(CountryTableWidget, LongListsScrollAndKeepRoomBelowTheLastRow) {
  std::vector<CountryRow> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(row(("C" + std::to_string(i)).c_str(), "Somewhere", i % 2 == 0, 1000 + i, 10, 0, 0, {"app"}));
  }
  TableHarness harness(dark(), QSize(700, 400), many);
  QScrollBar* bar = harness.table->rowsView()->verticalScrollBar();
  const int viewport = harness.table->rowsView()->viewport()->height();
  // The scroll range is 40 rows of 30 px plus 96 px of free room, minus what the viewport already
  // shows.
  EXPECT_EQ(bar->maximum(), 40 * 30 + 96 - viewport);
  const QString first = QString::fromStdString("country-dot-" + harness.codes().front());
  const QString last = QString::fromStdString("country-dot-" + harness.codes().back());
  EXPECT_FALSE(harness.table->keyRect(first).isEmpty());
  // Rows scrolled out of view report an empty key rect, which is how the test tells visible dots
  // from hidden ones.
  EXPECT_TRUE(harness.table->keyRect(last).isEmpty());
  bar->setValue(bar->maximum());
  EXPECT_TRUE(harness.table->keyRect(first).isEmpty()) << "scrolled out of view";
  const QRect lastDot = harness.table->keyRect(last);
  ASSERT_FALSE(lastDot.isEmpty());
  // At full scroll, the last row's centre sits 15 px (half a 30 px row) above the 96 px kept free
  // at the bottom of the 400 px pane.
  EXPECT_NEAR(lastDot.center().y(), 400 - 96 - 15, 2) << "96 px stay free below the last row";
}

TEST_P(CountryTableWidget, PaneButtonsToggleAndExport) {
  // Runs under a ZoneGuard for "UTC" so nothing in the export test depends on the machine's zone.
  test::ZoneGuard zone("UTC");
  auto scope = test::themedScope(dark(), QSize(200, 120));
  auto* buttons = new MapPaneButtons(scope.get());
  buttons->move(12, 12);
  scope->show();
  auto* exportButton = test::child<MapPaneButton>(*scope, "map-table-export");
  auto* toggle = test::child<MapPaneButton>(*scope, "map-table-toggle");
  EXPECT_EQ(exportButton->accessibleName(), "Export the table");
  EXPECT_EQ(exportButton->text(), "Export");
  EXPECT_EQ(exportButton->height(), 32);
  EXPECT_GE(toggle->width(), 32);
  EXPECT_EQ(toggle->toolTip(), "Show as a table");
  EXPECT_EQ(toggle->accessibleName(), "Show as a table");
  EXPECT_EQ(toggle->cursor().shape(), Qt::PointingHandCursor);
  // The toggle sits under the 32 px export button with a 6 px gap.
  EXPECT_EQ(toggle->mapTo(buttons, QPoint()).y(), 32 + 6);

  QSignalSpy toggled(buttons, &MapPaneButtons::toggleRequested);
  test::click(toggle);
  // A click only emits toggleRequested. The tooltip and icon change only once setTableShown is
  // called, as the window would do in response.
  EXPECT_EQ(toggled.count(), 1);
  buttons->setTableShown(true);
  EXPECT_EQ(toggle->toolTip(), "Show the map");
  EXPECT_EQ(toggle->icon(), "map");
  const QImage image = test::renderWidget(*scope);
  // The pixel at (15, 28) lies inside the export button, which is moved to (12, 12), and must show
  // the map's panel colour.
  EXPECT_TRUE(sameColour(image.pixelColor(12 + 3, 12 + 16), theme().map.panel));

  // Export: the table as shown goes through the CSV export to where the user picks.
  QTemporaryDir dir;
  test::FakeFileSaver saver;
  saver.reply = dir.filePath(QStringLiteral("countries.csv")).toStdString();
  const std::vector<CountryRow> rows = fewRows();
  // Wires the export request to exportCountryTable with a fake saver that replies with a path in
  // the temporary directory.
  QObject::connect(buttons, &MapPaneButtons::exportRequested, buttons,
                   [&] { exportCountryTable(saver, rows, map::MapView::jurisdiction, buttons); });
  test::click(exportButton);
  // Keeps processing events until the file appears, so the test does not assume the export
  // finishes inside the click.
  ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(QString::fromStdString(*saver.reply)); }));
  // The saver was asked exactly once, with a suggested name starting with the app's countries
  // prefix.
  EXPECT_THAT(saver.asked, ElementsAre(::testing::StartsWith("ostrel-quillan-countries-")));
  std::ifstream in(*saver.reply);
  std::stringstream text;
  text << in.rdbuf();
  // The file must hold exactly what countryTableCsv produces for the same rows and view.
  EXPECT_EQ(text.str(), countryTableCsv(rows, map::MapView::jurisdiction));
}

// Runs every widget test once in the light theme (false) and once in the dark theme (true).
INSTANTIATE_TEST_SUITE_P(Themes, CountryTableWidget, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
