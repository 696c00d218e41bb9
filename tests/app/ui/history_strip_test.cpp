/*
 * Exercises HistoryStrip as a widget, once with the light theme and once with the dark.
 * StripHarness builds the strip inside a themed scope and feeds it canned inputs. It loops each
 * rangeChosen signal back into inputs.range and pushes the inputs again, as a window would. Tests
 * drive the bars with synthetic mouse events and clicks. They then read the picks, the shaded
 * span, named child widgets and rendered pixels.
 */
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "pane_fixtures.h"
#include "ui/history_strip.h"
#include "ui/paragraph_text.h"
#include "ui/themed_text.h"
#include "widget_fixture.h"
#include "zone_guard.h"

namespace oq {
namespace {

using test::sameColour;

constexpr int64_t kNow = 1'772'884'800'000;  // 2026-03-07 12:00 UTC

// A strip driven as the window drives it: a pick becomes the range, and the range comes back in.
class StripHarness {
 public:
  // The stretch above the strip takes the spare height of the scope, which keeps the strip at the
  // bottom.
  StripHarness(bool dark, QSize size, int days = 30) : scope(test::themedScope(dark, size)) {
    auto* layout = new QVBoxLayout(scope.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    strip = new HistoryStrip(scope.get());
    layout->addWidget(strip);
    // The totals are chosen to check formatting: 123,456,789 bytes is 117.7 MB and 987,654 is
    // 964.5 KB. The week period starts seven days before kNow.
    inputs.days = test::cannedDays(days, kNow);
    inputs.period = Period::week;
    inputs.periodFromMs = kNow - 7 * kDayMs;
    inputs.sentTotal = 123'456'789;
    inputs.receivedTotal = 987'654;
    inputs.sidebarWidth = 420;
    inputs.height = size.height();
    // Records every pick, then makes it the input range and pushes again. The strip therefore
    // shades and words its own pick only through the inputs coming back, as with the window.
    QObject::connect(strip, &HistoryStrip::rangeChosen, strip, [this](const std::optional<HistoryRange>& range) {
      picks.push_back(range);
      inputs.range = range;
      push();
    });
    // Inputs are pushed before the scope is shown, so the first layout and paint already have
    // days. processEvents lets the layout settle before a test measures anything.
    push();
    scope->show();
    QCoreApplication::processEvents();
  }
  void push() { strip->setInputs(inputs); }

  QWidget* bars() const { return strip->bars(); }
  // The middle of day i's slot across the bars.
  QPoint slot(int day) const {
    // Slots are the bars' width divided evenly by the day count. A point at the slot middle stays
    // inside that day after rounding.
    const double width = bars()->width() / static_cast<double>(inputs.days.size());
    return QPoint(qRound((day + 0.5) * width), bars()->height() / 2);
  }
  void drag(int from, int to) {
    send(QEvent::MouseButtonPress, slot(from), Qt::LeftButton);
    // A drag is a press at the first slot, a move over every slot up to and including the last in
    // the drag's direction, and a release with no button still held.
    const int step = from < to ? 1 : -1;
    for (int day = from; day != to + step; day += step) send(QEvent::MouseMove, slot(day), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, slot(to), Qt::NoButton);
  }
  void send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    const QPointF local(at);
    // The event is delivered synchronously to the bars, so any pick it causes is recorded before
    // send returns.
    QMouseEvent event(type, local, bars()->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(bars(), &event);
  }
  QString status() const { return scope->findChild<ThemedText*>("history-status")->text(); }
  QString paragraph() const { return scope->findChild<ParagraphText*>("history-paragraph")->text(); }
  LivePill* pill() const { return scope->findChild<LivePill*>("history-live-pill"); }

  // Declared before the other members so the UTC guard is in place before the scope and the canned
  // days are made. It is also destroyed after them.
  test::ZoneGuard zone{"UTC"};
  std::unique_ptr<ThemeScope> scope;
  HistoryStrip* strip = nullptr;
  HistoryStripInputs inputs;
  std::vector<std::optional<HistoryRange>> picks;
};

class HistoryStripWidget : public ::testing::TestWithParam<bool> {
 protected:
  // A widget application must exist before any test in the suite builds widgets.
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  bool dark() const { return GetParam(); }
  const OstrelTheme& theme() const { return OstrelTheme::forDark(dark()); }
};

TEST_P(HistoryStripWidget, DraggingBackwardsPicksARangeAndThePeriodChanges) {
  StripHarness harness(dark(), QSize(1200, 164));
  EXPECT_EQ(harness.status(), "Showing right now");
  EXPECT_TRUE(harness.pill()->live());
  EXPECT_EQ(harness.pill()->accessibleName(), "Live");
  EXPECT_EQ(harness.paragraph(), "Updates with all filters. Currently showing last week selected above.");

  harness.drag(9, 5);
  ASSERT_EQ(harness.picks.size(), 1u);
  // The pick is ordered low to high and ends where the day after the last picked one starts: days
  // 5 to 9 end at day 10's start.
  const HistoryRange expected{harness.inputs.days[5].dayStartMs, harness.inputs.days[10].dayStartMs};
  EXPECT_EQ(harness.picks[0], expected);
  EXPECT_EQ(harness.strip->shaded(), (DaySpan{5, 9}));
  EXPECT_EQ(harness.status(), "Showing 5 days");
  EXPECT_EQ(harness.paragraph(),
            "Updates with all filters. Currently showing Feb 11 \u2013 Feb 15, dragged on the bars.");
  EXPECT_FALSE(harness.pill()->live());
  EXPECT_EQ(harness.pill()->accessibleName(), "Back to live");
  EXPECT_EQ(harness.pill()->cursor().shape(), Qt::PointingHandCursor);

  // The picked days stay shaded and the others dim.
  const QImage image = test::renderWidget(*harness.scope);
  // Pixels are sampled near the top of the bars, beside the middle of slot 7 (picked) and slot 2
  // (not picked).
  const QPoint inside = harness.bars()->mapTo(harness.scope.get(), QPoint(harness.slot(7).x() - 12, 3));
  EXPECT_TRUE(sameColour(image.pixelColor(inside), theme().shadeFill));
  const QPoint outside = harness.bars()->mapTo(harness.scope.get(), QPoint(harness.slot(2).x() - 12, 3));
  EXPECT_TRUE(sameColour(image.pixelColor(outside), theme().surfaceAlt));

  // The pill goes back to live.
  test::click(harness.pill());
  ASSERT_EQ(harness.picks.size(), 2u);
  EXPECT_FALSE(harness.picks[1]);
  EXPECT_EQ(harness.status(), "Showing right now");
  EXPECT_EQ(harness.strip->shaded(), std::nullopt);
  test::click(harness.pill());
  EXPECT_EQ(harness.picks.size(), 2u) << "the live pill does nothing while live";
  EXPECT_EQ(harness.pill()->cursor().shape(), Qt::ArrowCursor);
}

TEST_P(HistoryStripWidget, ATapOnTheLastSlotPicksToday) {
  StripHarness harness(dark(), QSize(1200, 164));
  // The rightmost pixel column lies in the last slot. Under UTC a one-day pick is exactly kDayMs
  // long.
  QTest::mouseClick(harness.bars(), Qt::LeftButton, {}, QPoint(harness.bars()->width() - 1, 10));
  ASSERT_EQ(harness.picks.size(), 1u);
  EXPECT_EQ(harness.picks[0], (HistoryRange{harness.inputs.days.back().dayStartMs,
                                            harness.inputs.days.back().dayStartMs + kDayMs}));
  EXPECT_EQ(harness.status(), "Showing Mar 7");

  // A range the days have moved away from shades nothing.
  harness.inputs.range = HistoryRange{kNow - 90 * kDayMs, kNow - 89 * kDayMs};
  harness.push();
  EXPECT_EQ(harness.status(), "Showing a selection");
  EXPECT_EQ(harness.strip->shaded(), std::nullopt);
}

TEST_P(HistoryStripWidget, BarsWithNoWidthPickNothing) {
  // The application list takes all the width the live control leaves: the bars have none.
  StripHarness harness(dark(), QSize(600, 104));
  // A sidebar as wide as the strip leaves the bars no width. dayAt then finds no day, so the press
  // and release pick nothing.
  harness.inputs.sidebarWidth = 600;
  harness.push();
  EXPECT_EQ(harness.bars()->width(), 0);
  harness.send(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton);
  harness.send(QEvent::MouseButtonRelease, QPoint(0, 0), Qt::NoButton);
  EXPECT_TRUE(harness.picks.empty());
  EXPECT_EQ(harness.status(), "Showing right now");
}

TEST_P(HistoryStripWidget, TitleTotalsAndAParagraphThatFits) {
  StripHarness tall(dark(), QSize(1200, 164));
  tall.inputs.selectionLabel = "firefox \u00B7 Cloudflare";
  tall.inputs.search = "  mail ";
  tall.inputs.filter = {DestinationScope::outsideEea, SizeFloor::mb1};
  tall.push();
  // The selection label is joined to the title with a middle dot.
  EXPECT_EQ(tall.scope->findChild<ThemedText*>("history-title")->text(), "Traffic Totals \u00B7 firefox \u00B7 Cloudflare");
  EXPECT_EQ(tall.scope->findChild<ThemedText*>("history-sent-total")->text(), "117.7 MB");
  EXPECT_EQ(tall.scope->findChild<ThemedText*>("history-received-total")->text(), "964.5 KB");
  auto* paragraph = tall.scope->findChild<ParagraphText*>("history-paragraph");
  EXPECT_TRUE(paragraph->isVisible());
  EXPECT_GE(paragraph->shownLines(), 2);
  // linesThatFit caps the paragraph at four lines.
  EXPECT_LE(paragraph->shownLines(), 4);

  // In the compact strip a long paragraph is cut, or left out; the title and the totals stay.
  StripHarness compact(dark(), QSize(1200, 104));
  compact.inputs.selectionLabel = tall.inputs.selectionLabel;
  compact.inputs.search = tall.inputs.search;
  compact.inputs.filter = tall.inputs.filter;
  compact.push();
  EXPECT_TRUE(compact.strip->compact());
  auto* cut = compact.scope->findChild<ParagraphText*>("history-paragraph");
  // A hidden paragraph counts as zero lines shown.
  EXPECT_LT(cut->isVisible() ? cut->shownLines() : 0, paragraph->shownLines());
  EXPECT_TRUE(cut->isCut());
  const QRect title = compact.scope->findChild<ThemedText*>("history-title")->geometry();
  const QRect caption = compact.scope->findChild<ThemedText*>("history-sent-caption")->geometry();
  const QRect totals = compact.scope->findChild<ThemedText*>("history-sent-total")->geometry();
  // The totals keep at least 8 px between their bottom and the strip's lower edge.
  EXPECT_LE(totals.bottom(), 104 - 8);
  if (cut->isVisible()) {
    EXPECT_GE(cut->geometry().top(), title.bottom());
    EXPECT_LE(cut->geometry().bottom(), caption.top()) << "the paragraph never runs into the totals";
  }

  // Squeezed further, the paragraph goes and the title and the totals stay.
  compact.inputs.height = 70;
  compact.push();
  EXPECT_FALSE(cut->isVisible());
  EXPECT_TRUE(compact.scope->findChild<ThemedText*>("history-title")->isVisible());
  EXPECT_TRUE(compact.scope->findChild<ThemedText*>("history-sent-total")->isVisible());
}

TEST_P(HistoryStripWidget, LabelsAndPeriodMark) {
  StripHarness harness(dark(), QSize(1200, 164), 7);
  const QImage image = test::renderWidget(*harness.scope);
  QWidget* bars = harness.bars();
  // The week period reaches back beyond the first day: no mark under the days.
  const int markY = bars->height() - 18 + 2;
  bool mark = false;
  for (int x = 0; x < bars->width(); ++x) {
    // The tolerance of 12 lets anti-aliased edges still count as the faint text colour.
    mark = mark || sameColour(image.pixelColor(bars->mapTo(harness.scope.get(), QPoint(x, markY))), theme().textFaint, 12);
  }
  EXPECT_FALSE(mark);

  // The last hour at noon: only today is underlined.
  harness.inputs.period = Period::hour;
  harness.inputs.periodFromMs = kNow - kHourMs;
  harness.push();
  const QImage hour = test::renderWidget(*harness.scope);
  const auto markAt = [&](int day) {
    return sameColour(hour.pixelColor(bars->mapTo(harness.scope.get(), QPoint(harness.slot(day).x(), markY))),
                      theme().textFaint, 12);
  };
  EXPECT_TRUE(markAt(6));
  EXPECT_FALSE(markAt(5));
}

// The bool parameter selects dark when true, and themeName gives each instance a readable name.
INSTANTIATE_TEST_SUITE_P(Themes, HistoryStripWidget, ::testing::Values(false, true), test::themeName);

}  // namespace
}  // namespace oq
