#include "view/map_overlays.h"

#include <algorithm>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "view/fonts.h"

namespace oq::map {

namespace {

constexpr int kCaptionSize = 13;
constexpr int kLegendTextSize = 11;
constexpr int kLegendPadding = 8;
constexpr int kLegendRadius = 8;
constexpr int kSwatchDisc = 10;
constexpr int kSwatchGap = 6;
constexpr int kBandRadius = 3;
constexpr int kIconSize = 16;
constexpr int kIconButtonSide = 32;

QFont pixelFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(pixelFont(kLegendTextSize));
  return label;
}

// A small filled disc.
class Disc : public QWidget {
 public:
  explicit Disc(QWidget* parent) : QWidget(parent) { setFixedSize(kSwatchDisc, kSwatchDisc); }
  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(rect());
  }

 private:
  QColor colour_;
};

}  // namespace

// A disc in the swatch colour beside its label.
class Swatch : public QWidget {
 public:
  Swatch(const QString& text, QWidget* parent) : QWidget(parent), disc_(new Disc(this)), label_(plainLabel(text, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSwatchGap);
    row->addWidget(disc_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    label_->setMinimumWidth(0);
  }
  void setColours(const QColor& swatch, const QColor& text) {
    disc_->setColour(swatch);
    setTextColour(*label_, text);
  }

 private:
  Disc* disc_;
  QLabel* label_;
};

// "EEA, your home region" on the home-region colour.
class HomeBand : public QLabel {
 public:
  explicit HomeBand(QWidget* parent) : QLabel(QStringLiteral("EEA, your home region"), parent) {
    setTextFormat(Qt::PlainText);
    setFont(pixelFont(kLegendTextSize));
    setContentsMargins(6, 3, 6, 3);
  }
  void setColours(const QColor& fill, const QColor& text) {
    fill_ = fill;
    setTextColour(*this, text);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill_);
      painter.drawRoundedRect(rect(), kBandRadius, kBandRadius);
    }
    QLabel::paintEvent(event);
  }

 private:
  QColor fill_;
};

MapCaption::MapCaption(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("map-caption"));
  setTextFormat(Qt::PlainText);
  setFont(pixelFont(kCaptionSize, QFont::DemiBold));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setView(MapView::location);
}

void MapCaption::setView(MapView view) {
  setText(view == MapView::location ? QStringLiteral("Server location") : QStringLiteral("Operator jurisdiction"));
  adjustSize();
}

void MapCaption::setTheme(const MapTheme& theme) { setTextColour(*this, theme.text); }

MapLegend::MapLegend(QWidget* parent)
    : QWidget(parent),
      out_(new Swatch(QStringLiteral("Data out"), this)),
      in_(new Swatch(QStringLiteral("Data in"), this)),
      band_(new HomeBand(this)),
      note_(plainLabel(QStringLiteral("Operator jurisdiction: where the operator's parent company is headquartered"), this)),
      noteGap_(new QWidget(this)) {
  setObjectName(QStringLiteral("map-legend"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  note_->setObjectName(QStringLiteral("map-legend-note"));
  note_->setWordWrap(true);
  noteGap_->setFixedHeight(3);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kLegendPadding, kLegendPadding, kLegendPadding, kLegendPadding);
  column->setSpacing(0);
  column->addWidget(out_);
  column->addSpacing(3);
  column->addWidget(in_);
  column->addSpacing(4);
  column->addWidget(band_);
  column->addWidget(noteGap_);
  column->addWidget(note_);
  restyle();
  setView(MapView::location);
}

void MapLegend::setView(MapView view) {
  view_ = view;
  const bool jurisdiction = view == MapView::jurisdiction;
  note_->setVisible(jurisdiction);
  noteGap_->setVisible(jurisdiction);
  updateGeometry();
}

void MapLegend::setTheme(const MapTheme& theme) {
  theme_ = theme;
  restyle();
}

void MapLegend::restyle() {
  out_->setColours(theme_.pulseOut, theme_.textDim);
  in_->setColours(theme_.pulseIn, theme_.textDim);
  band_->setColours(theme_.eeaLand, theme_.text);
  setTextColour(*note_, theme_.textDim);
  update();
}

QSize MapLegend::sizeHint() const {
  // As wide as the widest row (a note on one line at most), within kMaxWidth.
  int widest = std::max({out_->sizeHint().width(), in_->sizeHint().width(), band_->sizeHint().width()});
  if (view_ == MapView::jurisdiction) {
    widest = std::max(widest, note_->fontMetrics().horizontalAdvance(note_->text()) + 1);
  }
  const int width = std::min(kMaxWidth, widest + 2 * kLegendPadding);
  const QLayout& column = *layout();
  return {width, column.hasHeightForWidth() ? column.totalHeightForWidth(width) : column.totalSizeHint().height()};
}

void MapLegend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme_.panel);
  painter.drawRoundedRect(rect(), kLegendRadius, kLegendRadius);
}

MapIconButton::MapIconButton(const QString& iconName, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent), glyph_(iconGlyph(iconName)) {
  setToolTip(toolTip);
  setAccessibleName(toolTip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setFixedSize(sizeHint());
}

void MapIconButton::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

QSize MapIconButton::sizeHint() const { return {kIconButtonSide, kIconButtonSide}; }

void MapIconButton::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void MapIconButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void MapIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || isDown() || keyboardFocus_) {
    QColor fill = colour_;
    fill.setAlphaF(isDown() ? 0.16f : 0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect());
  }
  painter.setFont(iconFont(kIconSize));
  painter.setPen(colour_);
  painter.drawText(rect(), Qt::AlignCenter, glyph_);
}

ZoomButtons::ZoomButtons(QWidget* parent)
    : QWidget(parent),
      zoomIn_(new MapIconButton(QStringLiteral("add"), QStringLiteral("Zoom in"), this)),
      zoomOut_(new MapIconButton(QStringLiteral("remove"), QStringLiteral("Zoom out"), this)) {
  setObjectName(QStringLiteral("map-zoom-buttons"));
  zoomIn_->setObjectName(QStringLiteral("map-zoom-in"));
  zoomOut_->setObjectName(QStringLiteral("map-zoom-out"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(zoomIn_);
  column->addWidget(zoomOut_);
  connect(zoomIn_, &QAbstractButton::clicked, this, &ZoomButtons::zoomInClicked);
  connect(zoomOut_, &QAbstractButton::clicked, this, &ZoomButtons::zoomOutClicked);
  adjustSize();
}

void ZoomButtons::setTheme(const MapTheme& theme) {
  zoomIn_->setColour(theme.textDim);
  zoomOut_->setColour(theme.textDim);
}

}  // namespace oq::map
