#include "ui/summary_pane.h"

#include <cctype>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "format/number_format.h"
#include "ui/ostrel_theme.h"
#include "ui/overlay_scroll_bar.h"
#include "ui/painting.h"
#include "ui/paragraph_text.h"
#include "view/fonts.h"

namespace oq {

namespace {

constexpr int kCardGap = 10;
constexpr int kCardPadding = 12;
constexpr qreal kTileLeft = 10, kTileTop = 8, kTileRight = 10, kTileBottom = 9, kTileGap = 2;
constexpr qreal kSquare = 8, kSquareGap = 7, kLegendGap = 4;
constexpr qreal kBadge = 30, kBadgeGap = 6, kBytesGap = 8, kBytes = 58;

const QString kFootnote = QStringLiteral(
    "Operator jurisdiction is where the operator's parent company is headquartered. It is not a statement about "
    "which laws apply to a particular transfer.");

QString qText(const std::string& text) { return plainText(text); }

QFont tileCaptionFont() { return uiFont(11); }
QFont tileValueFont() { return tabularFont(19, 600); }
QFont legendFont() { return uiFont(11.5); }
QFont legendValueFont() { return tabularFont(11.5, 600); }
QFont operatorFont() { return uiFont(12); }
QFont badgeFont() { return uiFont(10, 600); }
QFont operatorBytesFont() { return tabularFont(11.5); }
QFont unitFont() { return uiFont(10.5, 600); }

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The scrolling column's content: the surface, with the pane's left border.
class Column : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.surface);
    painter.fillRect(QRectF(0, 0, 1, height()), theme.border);
  }
};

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

ThemedText* heading(QWidget* parent, const char* key) {
  auto* text = new ThemedText(QString(), uiFont(13, 600), &OstrelTheme::text, parent);
  text->setObjectName(QString::fromLatin1(key));
  return text;
}

// The sent bytes split by jurisdiction, as a rounded bar of coloured parts.
class SplitBar : public QWidget {
 public:
  explicit SplitBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summary-split-bar"));
    setFixedHeight(10);
  }
  void setSummary(const Summary& summary) {
    summary_ = summary;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    const int64_t moved = summary_.moved();
    if (moved <= 0) {
      painter.fillPath(shape, theme.segmentTrack);
      return;
    }
    painter.setClipPath(shape);
    const std::pair<int64_t, ThemeColour> parts[] = {
        {summary_.eeaOut, &OstrelTheme::home},
        {summary_.usOut, &OstrelTheme::usOperators},
        {summary_.elsewhereOut, &OstrelTheme::elsewhereOperators},
        {summary_.localOut, &OstrelTheme::local},
        {summary_.unplacedOut, &OstrelTheme::unplacedOperators},
    };
    qreal x = 0;
    for (const auto& [bytes, colour] : parts) {
      if (bytes <= 0) continue;
      const qreal w = width() * static_cast<double>(bytes) / static_cast<double>(moved);
      painter.fillRect(QRectF(x, 0, w, height()), theme.*colour);
      x += w;
    }
  }

 private:
  Summary summary_;
};

// One half of the unit switch: "%" or "bytes".
class UnitHalf : public QAbstractButton {
 public:
  UnitHalf(const QString& text, const char* key, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QString::fromLatin1(key));
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    makeClickable(this);
    setFixedSize(qCeil(QFontMetricsF(unitFont()).horizontalAdvance(text) + 14), 18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(theme.segmentSelected);
      painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    painter.setFont(unitFont());
    painter.setPen(isChecked() ? theme.textStrong : theme.textDim);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
  }
};

class UnitToggle : public QWidget {
 public:
  explicit UnitToggle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summary-unit-toggle"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    percent = new UnitHalf(QStringLiteral("%"), "summary-unit-percent", this);
    bytes = new UnitHalf(QStringLiteral("bytes"), "summary-unit-bytes", this);
    row->addWidget(percent);
    row->addWidget(bytes);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  UnitHalf* percent;
  UnitHalf* bytes;

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    paintOutlinedBox(painter, QRectF(rect()), 6, theme.controlFill, theme.controlBorder);
  }
};

}  // namespace

// --- Small parts ---

RateTile::RateTile(const QString& caption, ThemeColour colour, QWidget* parent)
    : QWidget(parent), caption_(caption), colour_(colour) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RateTile::setValue(const QString& value) {
  if (value == value_) return;
  value_ = value;
  update();
}

QSize RateTile::sizeHint() const {
  const qreal height = kTileTop + QFontMetricsF(tileCaptionFont()).height() + kTileGap +
                       QFontMetricsF(tileValueFont()).height() + kTileBottom;
  return QSize(120, qCeil(height));
}

QSize RateTile::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void RateTile::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), 8, theme.segmentTrack, theme.controlBorder);
  const qreal inner = qMax<qreal>(0, width() - kTileLeft - kTileRight);
  const QFontMetricsF captionMetrics(tileCaptionFont());
  painter.setFont(tileCaptionFont());
  painter.setPen(theme.textFaint);
  painter.drawText(QRectF(kTileLeft, kTileTop, inner, captionMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);

  // The value keeps its size while it fits and shrinks as a whole when it does not.
  QFont valueFont = tileValueFont();
  const qreal natural = QFontMetricsF(valueFont).horizontalAdvance(value_);
  const qreal valueTop = kTileTop + captionMetrics.height() + kTileGap;
  const qreal valueHeight = QFontMetricsF(valueFont).height();
  painter.setPen(theme.*colour_);
  painter.setFont(valueFont);
  painter.save();
  if (natural > inner && natural > 0) {
    const qreal scale = inner / natural;
    painter.translate(kTileLeft, valueTop + valueHeight / 2);
    painter.scale(scale, scale);
    painter.drawText(QRectF(0, -valueHeight / 2, natural, valueHeight), Qt::AlignLeft | Qt::AlignVCenter, value_);
  } else {
    painter.drawText(QRectF(kTileLeft, valueTop, inner, valueHeight), Qt::AlignLeft | Qt::AlignVCenter, value_);
  }
  painter.restore();
}

LegendRow::LegendRow(const QString& label, ThemeColour colour, QWidget* parent)
    : QWidget(parent), label_(label), colour_(colour) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(label);
}

void LegendRow::setValue(const QString& value) {
  if (value == value_) return;
  value_ = value;
  setAccessibleDescription(value);
  update();
}

// A row keeps its 4 px gap below itself, so that a hidden row takes its gap with it.
QSize LegendRow::sizeHint() const {
  const qreal line = qMax(QFontMetricsF(legendFont()).height(), QFontMetricsF(legendValueFont()).height());
  return QSize(200, qCeil(line + kLegendGap));
}

void LegendRow::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  painter.setClipRect(QRectF(0, 0, width(), height() - kLegendGap));
  const qreal lineHeight = height() - kLegendGap;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.*colour_);
  painter.drawRoundedRect(QRectF(0, (lineHeight - kSquare) / 2, kSquare, kSquare), 2, 2);
  const qreal valueWidth = QFontMetricsF(legendValueFont()).horizontalAdvance(value_);
  painter.setFont(legendValueFont());
  painter.setPen(theme.text);
  painter.drawText(QRectF(width() - valueWidth - 1, 0, valueWidth + 1, lineHeight),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, value_);
  const qreal labelLeft = kSquare + kSquareGap;
  const qreal labelWidth = qMax<qreal>(0, width() - valueWidth - labelLeft - 6);
  painter.setFont(legendFont());
  painter.setPen(theme.textDim);
  painter.drawText(QRectF(labelLeft, 0, labelWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(legendFont()).elidedText(label_, Qt::ElideRight, labelWidth));
}

OperatorLine::OperatorLine(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

void OperatorLine::setOperator(const OperatorTotal& total) {
  if (total == total_) return;
  total_ = total;
  setAccessibleName(qText(total.label));
  update();
}

QSize OperatorLine::sizeHint() const {
  const qreal badge = QFontMetricsF(badgeFont()).height() + 4;
  return QSize(200, qCeil(qMax(badge, QFontMetricsF(operatorFont()).height())) + 6);
}

void OperatorLine::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  const qreal bytesLeft = width() - kBytes;
  const qreal badgeLeft = bytesLeft - kBytesGap - kBadge;
  const qreal labelWidth = qMax<qreal>(0, badgeLeft - kBadgeGap);
  painter.setFont(operatorFont());
  painter.setPen(theme.text);
  painter.drawText(QRectF(0, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(operatorFont()).elidedText(qText(total_.label), Qt::ElideRight, labelWidth));

  // The headquarters badge: home region, elsewhere, or unknown.
  const qreal badgeHeight = QFontMetricsF(badgeFont()).height() + 4;
  const QRectF badge(badgeLeft, (height() - badgeHeight) / 2, kBadge, badgeHeight);
  const std::optional<std::string>& hq = total_.hqCountry;
  if (!hq) {
    paintOutlinedBox(painter, badge, 5, Qt::transparent, theme.badgeBorder);
  } else if (isEea(*hq)) {
    paintOutlinedBox(painter, badge, 5, theme.homeFill, theme.home);
  } else {
    paintOutlinedBox(painter, badge, 5, theme.externalFill, theme.external);
  }
  painter.setFont(badgeFont());
  painter.setPen(hq ? theme.chipText : theme.text);
  painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetricsF(badgeFont()).elidedText(hq ? qText(*hq) : QStringLiteral("??"), Qt::ElideRight, kBadge));

  painter.setFont(operatorBytesFont());
  painter.setPen(theme.textDim);
  painter.drawText(QRectF(bytesLeft, 0, kBytes, height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   qText(formatBytes(total_.bytes)));
}

// --- Pane ---

SummaryPane::SummaryPane(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("summary-pane"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  auto* column = new Column;
  auto* list = new QVBoxLayout(column);
  list->setContentsMargins(1 + 12, 12, 12, 16);
  list->setSpacing(0);

  // Right now.
  auto* now = new Card(column);
  nowHeading_ = heading(now, "summary-now-heading");
  now->column()->addWidget(nowHeading_);
  now->column()->addSpacing(8);
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(8);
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
  whereHeading_ = heading(where, "summary-where-heading");
  top->addWidget(whereHeading_, 1);
  auto* toggle = new UnitToggle(where);
  percentHalf_ = toggle->percent;
  bytesHalf_ = toggle->bytes;
  connect(percentHalf_, &QAbstractButton::clicked, this, [this] { setShowBytes(false); });
  connect(bytesHalf_, &QAbstractButton::clicked, this, [this] { setShowBytes(true); });
  top->addWidget(toggle, 0, Qt::AlignVCenter);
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
  nothing_ = new ThemedText(QStringLiteral("Nothing attributed yet."), uiFont(11.5), &OstrelTheme::textFaint, operators);
  nothing_->setObjectName(QStringLiteral("summary-no-operators"));
  operators->column()->addWidget(nothing_);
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
  list->addStretch(1);

  setWidget(column);
  new OverlayScrollBar(verticalScrollBar(), viewport(), this);
  refresh();
}

void SummaryPane::setInputs(const std::vector<AppTraffic>& rows, const std::vector<AppTraffic>& sample, Period period,
                            const std::optional<std::string>& selectedName) {
  summary_ = Summary::of(rows, sample);
  period_ = period;
  selectedName_ = selectedName;
  refresh();
}

void SummaryPane::setShowBytes(bool showBytes) {
  showBytes_ = showBytes;
  refresh();
}

void SummaryPane::refresh() {
  const Summary& s = summary_;
  const QString name = selectedName_ ? qText(*selectedName_) : QString();
  nowHeading_->setText(selectedName_ ? QStringLiteral("Right now \u00B7 ") + name : QStringLiteral("Right now"));
  liveOut_->setValue(qText(formatBytes(s.liveOut / 5) + "/s"));
  liveIn_->setValue(qText(formatBytes(s.liveIn / 5) + "/s"));

  whereHeading_->setText(selectedName_ ? QStringLiteral("Where ") + name + QStringLiteral("'s data went")
                                       : QStringLiteral("Where your data went"));
  whereLine_->setText(qText("by operator jurisdiction, " + lowerCase(labelOf(period_))));
  total_->setText(qText(formatBytes(s.sent())));
  static_cast<SplitBar*>(splitBar_)->setSummary(s);
  percentHalf_->setChecked(!showBytes_);
  bytesHalf_->setChecked(showBytes_);
  const std::array<std::pair<int64_t, int64_t>, 5> parts = {{
      {s.eeaOut, s.eeaIn},
      {s.usOut, s.usIn},
      {s.elsewhereOut, s.elsewhereIn},
      {s.localOut, s.localIn},
      {s.unplacedOut, s.unplacedIn},
  }};
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto [out, in] = parts[i];
    legend_[i]->setValue(showBytes_ ? qText(formatBytes(out) + " \u2191 " + formatBytes(in) + " \u2193")
                                    : qText(sharePercent(out, s.moved())));
  }
  // The local and the unmapped rows show only when they carried something.
  legend_[3]->setVisible(s.localOut > 0 || s.localIn > 0);
  legend_[4]->setVisible(s.unplacedOut > 0 || s.unplacedIn > 0);

  topHeading_->setText(selectedName_ ? QStringLiteral("Operators ") + name + QStringLiteral(" sent to")
                                     : QStringLiteral("Top operators by data sent"));
  nothing_->setVisible(s.topOperators.empty());
  for (size_t i = 0; i < operators_.size(); ++i) {
    const bool shown = i < s.topOperators.size();
    if (shown) operators_[i]->setOperator(s.topOperators[i]);
    operators_[i]->setVisible(shown);
  }
}

}  // namespace oq
