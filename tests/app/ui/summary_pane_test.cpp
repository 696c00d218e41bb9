/*
 * Tests the summary pane. It gets period data from a history query, the live rows, the period and
 * an optional selected name, then shows live rates, where the sent bytes went, the leading
 * operators and a percent-or-bytes switch. cannedHistory records one fixed sample ten times, a
 * minute apart, so every total can be worked out by hand. The sums are grouped by operator
 * jurisdiction: EEA, US, other, local and unmapped. Each test builds the pane in a themed scope
 * for both themes.
 */
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/traffic_history.h"
#include "traffic_rows.h"
#include "ui/paragraph_text.h"
#include "ui/summary_pane.h"
#include "ui/themed_text.h"
#include "qt_test_app.h"
#include "widget_fixture.h"

namespace oq {
namespace {

using test::Send;
using test::appRow;
using test::sameColour;

// This is a fixed time in milliseconds. The ten recordings fall in the ten minutes before it, so a
// query for the last hour covers all of them.
constexpr int64_t kNow = 1'772'841'600'000;

// Ten minutes of a mail client and a resolver, recorded sample by sample: steady traffic, so each
// sample's own bytes are a fifth of the five-sample window, and these come back as exactly ten times
// a fifth.
TrafficHistory cannedHistory() {
  std::vector<AppTraffic> sample = {
      appRow("mail", {{"DE", "DE", "Hetzner", 5000, 10000},
                      {"IE", "US", "Google", 10000, 50000},
                      {"JP", "JP", "NTT", 500, 1000},
                      {"FR", std::nullopt, "Unmapped", 250, 0}}),
      appRow("resolver", {{"LOCAL", std::nullopt, "Local network", 1000, 1000}}),
  };
  // Each destination gets one sampleBytes entry holding a fifth of its out and in bytes, for
  // example 5000 sent to Hetzner gives 1000.
  for (AppTraffic& row : sample) {
    for (const auto& [destination, bytes] : row.destinations) {
      row.sampleBytes.push_back({bytes.out / 5, bytes.in / 5});
    }
  }
  TrafficHistory history;
  // With i from 0 to 9, the timestamps run from kNow minus 10 minutes to kNow minus 1 minute.
  for (int i = 0; i < 10; ++i) history.record(sample, kNow - 10 * kMinuteMs + i * kMinuteMs);
  return history;
}

class SummaryPaneWidget : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  bool dark() const { return GetParam(); }
  const OstrelTheme& theme() const { return OstrelTheme::forDark(dark()); }

  void build(QSize size = QSize(320, 900)) {
    scope = test::themedScope(dark(), size);
    auto* layout = new QVBoxLayout(scope.get());
    layout->setContentsMargins(0, 0, 0, 0);
    pane = new SummaryPane(scope.get());
    layout->addWidget(pane);
    scope->show();
  }
  // Some headings are ParagraphText and others ThemedText, so the paragraph is tried first.
  QString text(const char* key) {
    if (auto* paragraph = scope->findChild<ParagraphText*>(QString::fromLatin1(key))) return paragraph->text();
    return test::child<ThemedText>(*scope, key)->text();
  }
  QString value(const char* key) { return test::child<LegendRow>(*scope, key)->value(); }
  bool shown(const char* key) { return test::child<QWidget>(*scope, key)->isVisible(); }

  std::unique_ptr<ThemeScope> scope;
  SummaryPane* pane = nullptr;
};

TEST_P(SummaryPaneWidget, FiguresOfACannedHistory) {
  build();
  const TrafficHistory history = cannedHistory();
  const std::vector<AppTraffic> live = {
      appRow("mail", {{"DE", "DE", "Hetzner", 52'000, 5'000}, {"LOCAL", std::nullopt, "Local network", 900, 900}})};
  // The mail row is the only live row. Its rates come from the live data, while the shares come
  // from the queried history.
  pane->setInputs(history.query(Period::hour, kNow, live), live, Period::hour, std::nullopt);

  // Sent: 10 × (1000 + 2000 + 100 + 50) = 31500 bytes; local 2000 more moved.
  EXPECT_EQ(pane->summary().sent(), 31'500);
  // Moved adds the local bytes sent: 10 × 1000/5 = 2000, so 31500 + 2000 = 33500.
  EXPECT_EQ(pane->summary().moved(), 33'500);
  EXPECT_EQ(text("summary-now-heading"), "Right now");
  EXPECT_EQ(test::child<RateTile>(*scope, "summary-live-out")->value(), "10.2 KB/s") << "52000 / 5 bytes a second";
  // 5000 / 5 = 1000 bytes a second received. The 900 local bytes are not counted.
  EXPECT_EQ(test::child<RateTile>(*scope, "summary-live-in")->value(), "1000 B/s") << "the local network left out";
  EXPECT_EQ(text("summary-where-heading"), "Where your data went");
  EXPECT_EQ(text("summary-where-line"), "by operator jurisdiction, last hour");
  // 31500 / 1024 ≈ 30.76, so the total is what was sent off the computer, without local traffic.
  EXPECT_EQ(text("summary-total"), "30.8 KB");
  EXPECT_EQ(value("summary-legend-eea"), "29.85%");  // 10000 of 33500
  // The Irish server belongs to a US operator, so by jurisdiction its 20000 bytes go to the US:
  // 20000 / 33500 = 59.70%. NTT's 1000 gives 2.99%, local's 2000 gives 5.97%, and the 500 unmapped
  // bytes give 1.49%.
  EXPECT_EQ(value("summary-legend-us"), "59.70%");
  EXPECT_EQ(value("summary-legend-other"), "2.99%");
  EXPECT_EQ(value("summary-legend-local"), "5.97%");
  EXPECT_EQ(value("summary-legend-unmapped"), "1.49%");
  EXPECT_TRUE(shown("summary-legend-local"));
  EXPECT_TRUE(shown("summary-legend-unmapped"));

  // Operators by bytes sent; the unmapped one has no headquarters.
  std::vector<std::string> operators;
  // There are five operator lines, and only the visible ones are collected.
  for (int i = 0; i < 5; ++i) {
    auto* line = test::child<OperatorLine>(*scope, ("summary-operator-" + std::to_string(i)).c_str());
    if (line->isVisible()) operators.push_back(line->total().label);
  }
  // The order follows bytes sent: Google 20000, Hetzner 10000, NTT 1000, Unmapped 500.
  EXPECT_THAT(operators, ::testing::ElementsAre("Google", "Hetzner", "NTT", "Unmapped"));
  EXPECT_FALSE(shown("summary-no-operators"));

  // The unit switch shows both directions in bytes, out before in.
  test::click(test::child<QWidget>(*scope, "summary-unit-bytes"));
  EXPECT_TRUE(pane->showBytes());
  // US sent: 20000 / 1024 ≈ 19.5 KB. US received: 10 × 50000/5 = 100000, which is ≈ 97.7 KB.
  EXPECT_EQ(value("summary-legend-us"), "19.5 KB \u2191 97.7 KB \u2193");
  EXPECT_EQ(value("summary-legend-unmapped"), "500 B \u2191 0 B \u2193");
  test::click(test::child<QWidget>(*scope, "summary-unit-percent"));
  EXPECT_FALSE(pane->showBytes());
  EXPECT_EQ(value("summary-legend-us"), "59.70%");
}

TEST_P(SummaryPaneWidget, ASelectionNamesTheCards) {
  build();
  // With no live rows the rate reads "0 B/s". The selected name replaces the generic wording in
  // all three headings.
  pane->setInputs({appRow("mail", {{"DE", "DE", "Hetzner", 10, 10}})}, {}, Period::all, std::string("Thunderbird"));
  EXPECT_EQ(text("summary-now-heading"), "Right now \u00B7 Thunderbird");
  EXPECT_EQ(text("summary-where-heading"), "Where Thunderbird's data went");
  EXPECT_EQ(text("summary-top-heading"), "Operators Thunderbird sent to");
  EXPECT_EQ(text("summary-where-line"), "by operator jurisdiction, show all");
  EXPECT_EQ(test::child<RateTile>(*scope, "summary-live-out")->value(), "0 B/s");
}

// In the pane's own width, a selected name wraps the heading beside the toggle, and bytes too wide
// to sit beside their labels go under them: every text is whole.
TEST_P(SummaryPaneWidget, TheHeadingAndTheLegendFitInThePanesWidth) {
  build();
  // DE's 6'815'744 bytes sent are 6.5 MiB and its 18'874'368 bytes received are 18 MiB, which is
  // what the bytes view shows.
  const std::vector<AppTraffic> rows = {appRow("firefox", {{"DE", "DE", "Hetzner", 6'815'744, 18'874'368},
                                                           {"US", "US", "Amazon", 1'572'864, 9'437'184},
                                                           {"JP", "JP", "NTT", 524'288, 2'097'152},
                                                           {"LOCAL", std::nullopt, "Local network", 1024, 1024},
                                                           {"FR", std::nullopt, "Unmapped", 512, 0}})};
  pane->setInputs(rows, {}, Period::hour, std::string("browser"));
  // Events are drained so wrapping and stacking are settled at the pane's real width.
  test::drainEvents();
  auto* heading = test::child<ParagraphText>(*scope, "summary-where-heading");
  EXPECT_EQ(heading->text(), "Where browser's data went");
  EXPECT_FALSE(heading->isCut());
  const QWidget* toggle = test::child<QWidget>(*scope, "summary-unit-toggle");
  // The heading's right edge must not pass the toggle's left edge, so a longer name wraps instead
  // of running under it.
  EXPECT_LE(heading->mapTo(scope.get(), QPoint(heading->width(), 0)).x(), toggle->mapTo(scope.get(), QPoint()).x())
      << "the toggle stays at the heading's right";
  const char* keys[] = {"summary-legend-eea", "summary-legend-us", "summary-legend-other", "summary-legend-local",
                        "summary-legend-unmapped"};
  for (const char* key : keys) {
    auto* row = test::child<LegendRow>(*scope, key);
    EXPECT_FALSE(row->isStacked()) << key << ": shares sit beside their labels";
    EXPECT_TRUE(row->labelFits()) << key;
  }

  test::click(test::child<QWidget>(*scope, "summary-unit-bytes"));
  test::drainEvents();
  auto* eea = test::child<LegendRow>(*scope, "summary-legend-eea");
  EXPECT_EQ(eea->value(), "6.5 MB \u2191 18.0 MB \u2193");
  for (const char* key : keys) {
    auto* row = test::child<LegendRow>(*scope, key);
    EXPECT_TRUE(row->isStacked()) << key << ": all rows alike, the bytes under the label";
    EXPECT_TRUE(row->labelFits()) << key;
    // A stacked row must take its full two-line height, not the height of a one-line row.
    EXPECT_EQ(row->height(), row->sizeHint().height()) << key;
  }
  // The bytes are drawn on the second line, under the label: ink in the value's colour there.
  const QImage image = test::renderWidget(*scope);
  // The sample line is 15 px in and five eighths of the way down, which is on the second line.
  // Counting pixels that differ from the card colour finds the value's ink there.
  const QPoint secondLine = eea->mapTo(scope.get(), QPoint(15, eea->height() * 5 / 8));
  int ink = 0;
  for (int x = 0; x < 60; ++x) {
    if (!sameColour(image.pixelColor(secondLine + QPoint(x, 0)), theme().surfaceRaised)) ++ink;
  }
  EXPECT_GT(ink, 5);
}

TEST_P(SummaryPaneWidget, OnlyLocalTrafficAndNothingAttributed) {
  build();
  pane->setInputs({appRow("resolver", {{"LOCAL", std::nullopt, "Local network", 300, 100}})}, {}, Period::week,
                  std::nullopt);
  // Local traffic is not sent off the computer, so the total is 0 B. Only the local share is
  // nonzero.
  EXPECT_EQ(text("summary-total"), "0 B");
  EXPECT_EQ(value("summary-legend-eea"), "0.00%");
  EXPECT_EQ(value("summary-legend-us"), "0.00%");
  EXPECT_EQ(value("summary-legend-other"), "0.00%");
  EXPECT_EQ(value("summary-legend-local"), "100.00%");
  // The unmapped row is hidden when it has nothing, but the local row shows at 100%.
  EXPECT_FALSE(shown("summary-legend-unmapped"));
  EXPECT_TRUE(shown("summary-no-operators"));
  EXPECT_EQ(text("summary-no-operators"), "Nothing attributed yet.");

  // The split bar is one local segment.
  QWidget* bar = test::child<QWidget>(*scope, "summary-split-bar");
  const QImage image = test::renderWidget(*scope);
  const QPoint middle = bar->mapTo(scope.get(), bar->rect().center());
  EXPECT_TRUE(sameColour(image.pixelColor(middle), theme().local));

  // With no rows at all, nothing moved: the bar shows only its track and the local row is hidden
  // too.
  pane->setInputs({}, {}, Period::week, std::nullopt);
  const QImage empty = test::renderWidget(*scope);
  EXPECT_TRUE(sameColour(empty.pixelColor(middle), theme().segmentTrack)) << "nothing moved: an empty track";
  EXPECT_FALSE(shown("summary-legend-local"));
}

TEST_P(SummaryPaneWidget, SplitBarPartsFollowTheBytesSent) {
  build();
  // Half to the home region, a quarter to the US, a quarter elsewhere.
  pane->setInputs({appRow("app", {{"DE", "DE", "Hetzner", 2000, 0},
                                  {"US", "US", "Cloudflare", 1000, 0},
                                  {"JP", "JP", "NTT", 1000, 0}})},
                  {}, Period::hour, std::nullopt);
  QWidget* bar = test::child<QWidget>(*scope, "summary-split-bar");
  const QImage image = test::renderWidget(*scope);
  // Samples 5 px down at a fraction of the bar's width. The values 0.25, 0.62 and 0.88 fall inside
  // the three segments, clear of their borders.
  const auto at = [&](double fraction) {
    return image.pixelColor(bar->mapTo(scope.get(), QPoint(qRound(bar->width() * fraction), 5)));
  };
  EXPECT_TRUE(sameColour(at(0.25), theme().home));
  EXPECT_TRUE(sameColour(at(0.62), theme().usOperators));
  EXPECT_TRUE(sameColour(at(0.88), theme().elsewhereOperators));
}

// Runs every pane test once per theme, named by test::themeName.
INSTANTIATE_TEST_SUITE_P(Themes, SummaryPaneWidget, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
