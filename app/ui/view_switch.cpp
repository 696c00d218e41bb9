/*
 * Holds two `ViewButton`s that read one shared `fade_` animation. Each button paints its highlight
 * by how close the fade value is to its own `at`, so a flip slides the highlight from one to the
 * other. Clicks only emit `flipRequested`; the checked state and the fade change only through
 * `setCurrent`. `place` lays out the buttons inside the track that `paintEvent` draws.
 */
#include "ui/view_switch.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "ui/colour_mix.h"
#include "ui/focus_ring.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"

namespace oq {

namespace {

QFont labelFont() { return uiFont(13, 500); }

// One half of the switch. It paints by the switch's fade: `at` is the fade value at which it is
// fully the current one.
class ViewButton : public QAbstractButton {
 public:
  ViewButton(const QString& label, double at, const QVariantAnimation& fade, QWidget* parent)
      : QAbstractButton(parent), at_(at), fade_(fade) {
    setText(label);
    setCheckable(true);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setProperty(FocusRing::kRadius, 6);
    makeClickable(this);
  }

  QSize sizeHint() const override {
    // The width is the text's advance plus one, rounded up, plus padding on both sides. For
    // example, 60.3 becomes 62, and adding 32 gives 94.
    const qreal text = QFontMetricsF(labelFont()).horizontalAdvance(text_()) + 1;
    return QSize(int(std::ceil(text)) + 2 * ViewSwitch::kButtonPadding, ViewSwitch::kButtonHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    // With the fade at 0.3, Location gets t 0.7 and Jurisdiction 0.3, so the two always sum to 1
    // during a flip.
    const double t = 1.0 - std::abs(fade_.currentValue().toDouble() - at_);  // 1 when current
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (t > 0) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(theme.segmentSelected, t));
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // The fill and the label colour are both driven by the same t.
    painter.setPen(QColor::fromRgba(mixArgb(theme.textDim.rgba(), theme.textStrong.rgba(), t)));
    painter.setFont(labelFont());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
  }
  // With this empty, a click never toggles the check mark itself.
  void nextCheckState() override {}  // the window says which view is current

 private:
  QString text_() const { return text(); }
  double at_;
  const QVariantAnimation& fade_;
};

}  // namespace

ViewSwitch::ViewSwitch(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("view-switch"));
  fade_.setDuration(kFadeMs);
  fade_.setEasingCurve(QEasingCurve::Linear);
  fade_.setStartValue(0.0);
  // Equal start and end values at time 0 make `currentValue` read 0, which is Location, before any
  // flip.
  fade_.setEndValue(0.0);
  fade_.setCurrentTime(0);
  location_ = new ViewButton(QStringLiteral("Location"), 0.0, fade_, this);
  location_->setObjectName(QStringLiteral("view-location"));
  jurisdiction_ = new ViewButton(QStringLiteral("Jurisdiction"), 1.0, fade_, this);
  jurisdiction_->setObjectName(QStringLiteral("view-jurisdiction"));
  // This matches the `current_` default.
  location_->setChecked(true);
  connect(location_, &QAbstractButton::clicked, this, [this] { Q_EMIT flipRequested(map::MapView::location); });
  connect(jurisdiction_, &QAbstractButton::clicked, this,
          [this] { Q_EMIT flipRequested(map::MapView::jurisdiction); });
  // Each button reads the fade while painting, so both must repaint on every step.
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this] {
    location_->update();
    jurisdiction_->update();
  });
  // The switch never grows past its hint. With a zero minimum it can shrink to the zero width
  // `toolbarGeometry` gives when there is no room.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QAbstractButton* ViewSwitch::button(map::MapView view) const {
  return view == map::MapView::location ? location_ : jurisdiction_;
}

void ViewSwitch::setCurrent(map::MapView view) {
  if (view == current_) return;
  current_ = view;
  location_->setChecked(view == map::MapView::location);
  jurisdiction_->setChecked(view == map::MapView::jurisdiction);
  // The flip starts from the present value, so a reversal mid-flip turns back from where it is,
  // e.g. from 0.6 down to 0. It still runs for the full 150 ms.
  const double from = fade_.currentValue().toDouble();
  fade_.stop();
  fade_.setStartValue(from);
  fade_.setEndValue(view == map::MapView::location ? 0.0 : 1.0);
  if (isVisible()) {
    fade_.start();
  } else {
    // Jumping to the end time leaves the buttons painted in their final state.
    fade_.setCurrentTime(kFadeMs);  // nothing to watch: the end at once
  }
}

QSize ViewSwitch::sizeHint() const {
  const QSize a = location_->sizeHint();
  const QSize b = jurisdiction_->sizeHint();
  return QSize(a.width() + b.width() + 2 * kInset, kButtonHeight + 2 * kInset);
}

void ViewSwitch::place() {
  // Centred in the height it is given; squeezed, both halves shrink alike.
  const QSize hint = sizeHint();
  // Example: hint 200 and width 150 give scale 0.75. A Location hint of 94 becomes 70, and
  // Jurisdiction takes the remaining 76 of the inner 146.
  const double scale = hint.width() > 0 ? std::min(1.0, double(width()) / hint.width()) : 0.0;
  // The buttons are centred vertically.
  const int top = (height() - kButtonHeight) / 2;
  const int first = int(location_->sizeHint().width() * scale);
  const int inner = std::max(0, width() - 2 * kInset);
  location_->setGeometry(kInset, top, std::min(first, inner), kButtonHeight);
  jurisdiction_->setGeometry(kInset + location_->width(), top, std::max(0, inner - location_->width()), kButtonHeight);
}

void ViewSwitch::resizeEvent(QResizeEvent*) { place(); }

void ViewSwitch::paintEvent(QPaintEvent*) {
  // A switch given zero width paints nothing.
  if (width() <= 0) return;
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The track starts `kInset` above the buttons and is `2 * kInset` taller, so it surrounds them
  // evenly.
  const int top = (height() - kButtonHeight) / 2 - kInset;
  paintOutlinedBox(painter, QRectF(0, top, width(), kButtonHeight + 2 * kInset), 8, theme.segmentTrack,
                   theme.controlBorder);
}

}  // namespace oq
