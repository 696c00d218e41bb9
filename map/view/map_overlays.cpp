/*
 * Builds the widgets drawn over the map: the view caption, the legend and the zoom buttons. Each
 * of them paints through a LookCache, which keeps a pixmap of the widget's look under a hash of
 * everything that look shows and repaints it only when that hash, the size or the pixel ratio
 * changes; otherwise a paint event is a pixmap copy. LookLabel is the text base for the caption,
 * the home band and the legend's plain rows; a subclass draws a background in paintUnder and folds
 * its state into underKey. Themes reach the rows through each widget's setTheme and setColours,
 * and ZoomButtons re-emits its two buttons' clicks as its own signals.
 */
#include "view/map_overlays.h"

#include <algorithm>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QStyle>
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

// A copy of the application's default font changed only in pixel size and weight.
QFont pixelFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

// Both text roles get the colour, so a widget drawing with either role picks it up.
void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

// Legend rows are LookLabels as well, so each caches its own look; plain text keeps the text from
// being read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new LookLabel(text, parent);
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
    // The colour is the whole key; size and pixel-ratio changes are caught by draw itself.
    look_.draw(painter, *this, colour_.rgba(), [this](QPainter& look) {
      look.setRenderHint(QPainter::Antialiasing);
      look.setPen(Qt::NoPen);
      look.setBrush(colour_);
      look.drawEllipse(rect());
    });
  }

 private:
  QColor colour_;
  LookCache look_;
};

}  // namespace

// A disc in the swatch colour beside its label.
class Swatch : public QWidget {
 public:
  // disc_ and label_ are initialised in their declaration order, disc first.
  Swatch(const QString& text, QWidget* parent) : QWidget(parent), disc_(new Disc(this)), label_(plainLabel(text, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSwatchGap);
    row->addWidget(disc_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    // A zero minimum width lets the label shrink below its text inside a legend capped at
    // kMaxWidth.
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

// Paints into a transparent pixmap at device resolution when anything in the key changed, then
// copies it at the widget's origin.
void LookCache::draw(QPainter& painter, const QWidget& widget, size_t key,
                     const std::function<void(QPainter&)>& paint) {
  // The ratio of what is painted on: the screen's backing store, or an image the widget is
  // rendered into (the painter's device is the widget either way).
  const QPaintDevice* target = painter.paintEngine() != nullptr ? painter.paintEngine()->paintDevice() : nullptr;
  const qreal ratio = (target != nullptr ? target : painter.device())->devicePixelRatioF();
  // The pixmap's size in device pixels: a 32 by 32 widget at ratio 1.5 needs 48 by 48.
  const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
  // A null pixmap covers the first paint, so the initial key_ of 0 never reuses an empty look.
  if (pixmap_.isNull() || key != key_ || pixmap_.devicePixelRatioF() != ratio || pixmap_.size() != pixels) {
    pixmap_ = QPixmap(pixels);
    pixmap_.setDevicePixelRatio(ratio);
    // Transparent before painting, so rounded corners and anti-aliased edges show the map beneath.
    pixmap_.fill(Qt::transparent);
    QPainter look(&pixmap_);
    paint(look);
    key_ = key;
    ++paints_;
  }
  // The pixmap carries the ratio, so it covers exactly the widget's logical area.
  painter.drawPixmap(QPointF(0, 0), pixmap_);
}

LookLabel::LookLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setTextFormat(Qt::PlainText); }

void LookLabel::paintEvent(QPaintEvent*) {
  // As a label of plain text paints itself, from the kept look.
  const QColor colour = palette().color(foregroundRole());
  const QRect area = contentsRect();
  // The key must list everything the paint below reads; anything read but left out of the hash
  // would leave a stale look on screen, and underKey adds the subclass's background.
  const size_t key = qHashMulti(0, text(), colour.rgba(), font().key(), wordWrap(), alignment().toInt(), area.left(),
                                area.top(), area.width(), area.height(), isEnabled(), underKey());
  QPainter painter(this);
  look_.draw(painter, *this, key, [this](QPainter& look) {
    paintUnder(look);
    look.setFont(font());
    // Alignment is mirrored for right-to-left layouts, and word wrap is passed on when set.
    const int flags = QStyle::visualAlignment(layoutDirection(), alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    // Drawing into contentsRect keeps the contents margins, which is how the home band insets its
    // text.
    style()->drawItemText(&look, contentsRect(), flags, palette(), isEnabled(), text(), foregroundRole());
  });
}

// "EEA, your home region" on the home-region colour.
class HomeBand : public LookLabel {
 public:
  explicit HomeBand(QWidget* parent) : LookLabel(QStringLiteral("EEA, your home region"), parent) {
    setFont(pixelFont(kLegendTextSize));
    // The margins inset only the text; the band's fill covers the whole rect.
    setContentsMargins(6, 3, 6, 3);
  }
  void setColours(const QColor& fill, const QColor& text) {
    fill_ = fill;
    setTextColour(*this, text);
    // The fill feeds underKey, so a new fill changes the key and the repaint redraws the look.
    update();
  }

 protected:
  void paintUnder(QPainter& painter) override {
    // Saved and restored so the band's pen and brush do not carry into the text drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(rect(), kBandRadius, kBandRadius);
    painter.restore();
  }
  size_t underKey() const override { return fill_.rgba(); }

 private:
  QColor fill_;
};

MapCaption::MapCaption(QWidget* parent) : LookLabel(QString(), parent) {
  setObjectName(QStringLiteral("map-caption"));
  setFont(pixelFont(kCaptionSize, QFont::DemiBold));
  // Mouse events pass through to the map underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setView(MapView::location);
}

void MapCaption::setView(MapView view) {
  setText(view == MapView::location ? QStringLiteral("Server location") : QStringLiteral("Operator jurisdiction"));
  // Resized to fit the new text, since the two captions differ in length.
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
  // The gap is shown and hidden together with the note, so the location view has no trailing
  // space.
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
  // Styled with the default dark theme until setTheme; setView then hides the note for the
  // location view.
  restyle();
  setView(MapView::location);
}

void MapLegend::setView(MapView view) {
  view_ = view;
  const bool jurisdiction = view == MapView::jurisdiction;
  note_->setVisible(jurisdiction);
  noteGap_->setVisible(jurisdiction);
  // The size hint depends on view_, so layouts must ask again.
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
    // The note counts at its one-line width plus one pixel; the cap below makes it wrap: a 400 px
    // note gives 400 + 1 + 16, capped to 260.
    widest = std::max(widest, note_->fontMetrics().horizontalAdvance(note_->text()) + 1);
  }
  const int width = std::min(kMaxWidth, widest + 2 * kLegendPadding);
  const QLayout& column = *layout();
  // With the wrapping note present the height depends on the chosen width, so it is asked of the
  // layout for that width.
  return {width, column.hasHeightForWidth() ? column.totalHeightForWidth(width) : column.totalSizeHint().height()};
}

void MapLegend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The panel colour is the key; each row caches its own look on top.
  look_.draw(painter, *this, theme_.panel.rgba(), [this](QPainter& look) {
    look.setRenderHint(QPainter::Antialiasing);
    look.setPen(Qt::NoPen);
    look.setBrush(theme_.panel);
    look.drawRoundedRect(rect(), kLegendRadius, kLegendRadius);
  });
}

MapIconButton::MapIconButton(const QString& iconName, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent), glyph_(iconGlyph(iconName)) {
  setToolTip(toolTip);
  setAccessibleName(toolTip);
  setCursor(Qt::PointingHandCursor);
  // Tab focus only, so a mouse click does not give the button focus.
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
  // Only Tab and Backtab count, so focus gained any other way shows no highlight.
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void MapIconButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void MapIconButton::paintEvent(QPaintEvent*) {
  enum State { plain, highlighted, down };
  // Pressed wins over hover and keyboard focus.
  const State state = isDown() ? down : (underMouse() || keyboardFocus_ ? highlighted : plain);
  QPainter painter(this);
  // Keyed by colour and state, so hovering swaps between cached looks.
  look_.draw(painter, *this, qHashMulti(0, colour_.rgba(), static_cast<int>(state)), [&](QPainter& look) {
    look.setRenderHint(QPainter::Antialiasing);
    if (state != plain) {
      QColor fill = colour_;
      // A pressed button gets twice the disc opacity of a highlighted one.
      fill.setAlphaF(state == down ? 0.16f : 0.08f);
      look.setPen(Qt::NoPen);
      look.setBrush(fill);
      look.drawEllipse(rect());
    }
    look.setFont(iconFont(kIconSize));
    look.setPen(colour_);
    look.drawText(rect(), Qt::AlignCenter, glyph_);
  });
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
  // Both buttons use the dim text colour of the theme.
  zoomIn_->setColour(theme.textDim);
  zoomOut_->setColour(theme.textDim);
}

}  // namespace oq::map
