/*
 * Builds the summary column as three cards (live rates, where the data went, top operators) plus a
 * footnote, and fills them from one Summary. setInputs computes that Summary from the period's
 * rows and the live sample, stores the period and the selected name, and calls refresh, which
 * rewrites every text, the split bar, the legend values and visibility, and the operator lines.
 * The unit toggle only flips showBytes_ and refreshes. Whether the legend fits on one line depends
 * on the viewport width, so both resizing and refresh end in placeLegend.
 */
#include "ui/summary_pane.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "format/number_format.h"
#include "ui/history_days.h"
#include "ui/ostrel_theme.h"
#include "ui/overlay_scroll_bar.h"
#include "ui/painting.h"
#include "ui/paragraph_text.h"
#include "view/fonts.h"

namespace oq {

namespace {

constexpr int kCardGap = 10;
constexpr int kCardPadding = 12;
// The extra 1 keeps content clear of the 1 px border that Column paints at x = 0.
constexpr int kColumnLeft = 1 + 12;  // the pane's left border and its margin
constexpr int kColumnRight = 12;
// What lies beside a legend row: the column's margins and a card's padding.
constexpr int kLegendInset = kColumnLeft + kColumnRight + 2 * kCardPadding;

const QString kFootnote = QStringLiteral(
    "Operator jurisdiction is where the operator's parent company is headquartered. It is not a statement about "
    "which laws apply to a particular transfer.");

// The scrolling column's content: the surface, with the pane's left border.
class Column : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Fills the whole column, then draws the pane's left border as a 1 px strip.
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.surface);
    painter.fillRect(QRectF(0, 0, 1, height()), theme.border);
  }
};

// A rounded raised box whose padded vertical layout is exposed through column() for the pane to
// fill.
class Card : public QWidget {
 public:
  explicit Card(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout_->setSpacing(0);
  }
  QVBoxLayout* column() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    paintOutlinedBox(painter, QRectF(rect()), 10, theme.surfaceRaised, theme.border);
  }

 private:
  QVBoxLayout* layout_;
};

// Creates the heading empty; refresh sets its text. The key becomes the object name.
ThemedText* heading(QWidget* parent, const char* key) {
  auto* text = new ThemedText(QString(), uiFont(13, 600), &OstrelTheme::text, parent);
  text->setObjectName(QString::fromLatin1(key));
  return text;
}

}  // namespace

// --- Pane ---

SummaryPane::SummaryPane(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("summary-pane"));
  setFrameShape(QFrame::NoFrame);
  // Both native bars are hidden; the OverlayScrollBar built at the end of the constructor is given
  // the vertical bar and the viewport.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The column is resized to the viewport, so cards take its full width and placeLegend can
  // measure against viewport()->width().
  setWidgetResizable(true);
  setFocusPolicy(Qt::NoFocus);  // the keyboard goes to its controls; the pane itself has no keys
  // Created without a parent; setWidget at the end hands it to the scroll area.
  auto* column = new Column;
  auto* list = new QVBoxLayout(column);
  list->setContentsMargins(kColumnLeft, 12, kColumnRight, 16);
  list->setSpacing(0);

  // Right now.
  auto* now = new Card(column);
  nowHeading_ = heading(now, "summary-now-heading");
  now->column()->addWidget(nowHeading_);
  now->column()->addSpacing(8);
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(8);
  // Each tile holds a pointer to a theme member rather than a colour, so the colour is read from
  // the current theme when it paints.
  liveOut_ = new RateTile(QStringLiteral("Out"), &OstrelTheme::accentOut, now);
  liveOut_->setObjectName(QStringLiteral("summary-live-out"));
  liveIn_ = new RateTile(QStringLiteral("In"), &OstrelTheme::accentIn, now);
  liveIn_->setObjectName(QStringLiteral("summary-live-in"));
  tiles->addWidget(liveOut_, 1);
  tiles->addWidget(liveIn_, 1);
  now->column()->addLayout(tiles);
  list->addWidget(now);
  list->addSpacing(kCardGap);

  // Where the data went.
  auto* where = new Card(column);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  // The heading wraps to a second line beside the toggle rather than cut a selected name short;
  // its first line stays level with the toggle.
  whereHeading_ = new ParagraphText(QString(), uiFont(13, 600), &OstrelTheme::text, 0, where);
  whereHeading_->setObjectName(QStringLiteral("summary-where-heading"));
  whereHeading_->setMaxLines(2);
  auto* toggle = new UnitToggle(where);
  auto* headingColumn = new QVBoxLayout;
  // Adds a top margin equal to half the gap between the toggle's height and one heading line,
  // centring the heading's first line on the toggle. For example, a 22 px toggle and a 16 px line
  // give 3 px. qMax stops a taller line from making the margin negative.
  headingColumn->setContentsMargins(0, qMax(0, qRound((toggle->sizeHint().height() - whereHeading_->lineSpacing()) / 2)),
                                    0, 0);
  headingColumn->addWidget(whereHeading_);
  top->addLayout(headingColumn, 1);
  // The pane keeps both halves so that refresh can set their checked states from showBytes_.
  percentHalf_ = toggle->percent();
  bytesHalf_ = toggle->bytes();
  connect(percentHalf_, &QAbstractButton::clicked, this, [this] { setShowBytes(false); });
  connect(bytesHalf_, &QAbstractButton::clicked, this, [this] { setShowBytes(true); });
  // Top alignment keeps the toggle level with the first line when the heading wraps to two.
  top->addWidget(toggle, 0, Qt::AlignTop);
  where->column()->addLayout(top);
  where->column()->addSpacing(2);
  whereLine_ = new ThemedText(QString(), uiFont(11), &OstrelTheme::textFaint, where);
  whereLine_->setObjectName(QStringLiteral("summary-where-line"));
  where->column()->addWidget(whereLine_);
  where->column()->addSpacing(10);
  total_ = new ThemedText(QString(), tabularFont(22, 600), &OstrelTheme::textStrong, where);
  total_->setObjectName(QStringLiteral("summary-total"));
  where->column()->addWidget(total_);
  where->column()->addSpacing(10);
  splitBar_ = new SplitBar(where);
  where->column()->addWidget(splitBar_);
  where->column()->addSpacing(10);
  // This order fixes the legend_ indices: refresh fills values from an array in the same order and
  // treats index 3 as local and index 4 as unmapped.
  const std::array<std::tuple<const char*, const char*, ThemeColour>, 5> legend = {{
      {"summary-legend-eea", "EEA-based operators", &OstrelTheme::home},
      {"summary-legend-us", "US-based operators", &OstrelTheme::usOperators},
      {"summary-legend-other", "Other", &OstrelTheme::elsewhereOperators},
      {"summary-legend-local", "Never left this computer", &OstrelTheme::local},
      {"summary-legend-unmapped", "Unmapped", &OstrelTheme::unplacedOperators},
  }};
  for (size_t i = 0; i < legend.size(); ++i) {
    const auto& [key, label, colour] = legend[i];
    legend_[i] = new LegendRow(QString::fromUtf8(label), colour, where);
    legend_[i]->setObjectName(QString::fromLatin1(key));
    where->column()->addWidget(legend_[i]);
  }
  list->addWidget(where);
  list->addSpacing(kCardGap);

  // Top operators.
  auto* operators = new Card(column);
  topHeading_ = heading(operators, "summary-top-heading");
  operators->column()->addWidget(topHeading_);
  operators->column()->addSpacing(8);
  // Shown by refresh only while the summary has no top operators.
  nothing_ = new ThemedText(QStringLiteral("Nothing attributed yet."), uiFont(11.5), &OstrelTheme::textFaint, operators);
  nothing_->setObjectName(QStringLiteral("summary-no-operators"));
  operators->column()->addWidget(nothing_);
  // One line per possible top operator is created up front; refresh fills the first ones and hides
  // the rest.
  for (size_t i = 0; i < operators_.size(); ++i) {
    operators_[i] = new OperatorLine(operators);
    operators_[i]->setObjectName(QStringLiteral("summary-operator-%1").arg(i));
    operators->column()->addWidget(operators_[i]);
  }
  list->addWidget(operators);
  list->addSpacing(14);

  auto* footnote = new ParagraphText(kFootnote, uiFont(10.5), &OstrelTheme::textFaint, 1.4, column);
  footnote->setObjectName(QStringLiteral("summary-footnote"));
  auto* note = new QHBoxLayout;
  note->setContentsMargins(4, 0, 4, 0);
  note->addWidget(footnote);
  list->addLayout(note);
  // The stretch keeps the cards at the top when the content is shorter than the viewport.
  list->addStretch(1);

  setWidget(column);
  new OverlayScrollBar(verticalScrollBar(), viewport(), this);
  // Runs once on the empty Summary so that every heading and value has text before the first
  // setInputs.
  refresh();
}

// Every call replaces the whole Summary; showBytes_ is left as it was.
void SummaryPane::setInputs(const std::vector<AppTraffic>& rows, const std::vector<AppTraffic>& sample, Period period,
                            const std::optional<std::string>& selectedName) {
  summary_ = Summary::of(rows, sample);
  period_ = period;
  selectedName_ = selectedName;
  refresh();
}

// The base handler runs first so the viewport already has its new width when the legend is
// measured.
void SummaryPane::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  placeLegend();
}

// Every legend row keeps its value beside its label while all of them fit so; else every row puts
// its value under its label, so that the values still line up.
void SummaryPane::placeLegend() {
  // Example: the inset is 13 + 12 + 2 × 12 = 49, so a 320 px viewport leaves 271 px for a row.
  const int width = viewport()->width() - kLegendInset;
  // Hidden rows are skipped, so an unshown local or unmapped row cannot force stacking.
  const bool oneLine = std::all_of(legend_.begin(), legend_.end(), [&](const LegendRow* row) {
    return row->isHidden() || row->fitsOnOneLine(width);
  });
  for (LegendRow* row : legend_) row->setStacked(!oneLine);
}

void SummaryPane::setShowBytes(bool showBytes) {
  showBytes_ = showBytes;
  refresh();
}

// Rebuilds everything from summary_, period_, selectedName_ and showBytes_.
void SummaryPane::refresh() {
  const Summary& s = summary_;
  // An empty name is used only when nothing is selected; each heading below picks its wording from
  // selectedName_ itself.
  const QString name = selectedName_ ? plainText(*selectedName_) : QString();
  nowHeading_->setText(selectedName_ ? QStringLiteral("Right now \u00B7 ") + name : QStringLiteral("Right now"));
  liveOut_->setValue(plainText(formatBytes(s.liveOut / 5) + "/s"));
  liveIn_->setValue(plainText(formatBytes(s.liveIn / 5) + "/s"));

  whereHeading_->setText(selectedName_ ? QStringLiteral("Where ") + name + QStringLiteral("'s data went")
                                       : QStringLiteral("Where your data went"));
  // Names the period in lower case after the fixed prefix.
  whereLine_->setText(plainText("by operator jurisdiction, " + lowerCaseLabelOf(period_)));
  total_->setText(plainText(formatBytes(s.sent())));
  splitBar_->setSummary(s);
  // Both halves are set on each refresh so the toggle matches showBytes_ whichever half was
  // clicked.
  percentHalf_->setChecked(!showBytes_);
  bytesHalf_->setChecked(showBytes_);
  // Same order as the legend array built in the constructor, pairing each jurisdiction's out and
  // in bytes.
  const std::array<std::pair<int64_t, int64_t>, 5> parts = {{
      {s.eeaOut, s.eeaIn},
      {s.usOut, s.usIn},
      {s.elsewhereOut, s.elsewhereIn},
      {s.localOut, s.localIn},
      {s.unplacedOut, s.unplacedIn},
  }};
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto [out, in] = parts[i];
    // In bytes mode a row shows its out and in amounts; in percent mode it shows only the out
    // bytes as a share of s.moved().
    legend_[i]->setValue(showBytes_ ? plainText(formatBytes(out) + " \u2191 " + formatBytes(in) + " \u2193")
                                    : plainText(sharePercent(out, s.moved())));
  }
  // The local and the unmapped rows show only when they carried something.
  legend_[3]->setVisible(s.localOut > 0 || s.localIn > 0);
  legend_[4]->setVisible(s.unplacedOut > 0 || s.unplacedIn > 0);
  // Runs after visibility changes, because the fit test skips hidden rows and the values may have
  // changed width.
  placeLegend();

  // Each heading names the selected application when one is selected.
  topHeading_->setText(selectedName_ ? QStringLiteral("Operators ") + name + QStringLiteral(" sent to")
                                     : QStringLiteral("Top operators by data sent"));
  nothing_->setVisible(s.topOperators.empty());
  // Lines past the summary's operator count are hidden and keep their last content.
  for (size_t i = 0; i < operators_.size(); ++i) {
    const bool shown = i < s.topOperators.size();
    if (shown) operators_[i]->setOperator(s.topOperators[i]);
    operators_[i]->setVisible(shown);
  }
}

}  // namespace oq
