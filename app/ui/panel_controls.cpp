/*
 * Draws the panel's buttons and segmented controls itself, in theme colours looked up at each
 * paint. PanelButton sizes itself to its label and emits clicked on a completed left click or an
 * activation key. SegmentedControl lays Segment children side by side in a track. A segment only
 * emits the control's picked signal, and the fill moves only after setCurrent, so whoever handles
 * picked decides the selection.
 */
#include "ui/panel_controls.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/focus_ring.h"
#include "ui/ostrel_theme.h"

namespace oq {
namespace {

constexpr int kTrackInset = 2;
constexpr qreal kTrackRadius = 8;
constexpr qreal kSegmentRadius = 6;

// Space, Return and the keypad's Enter activate a focused control.
bool isActivationKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

PanelButton::PanelButton(const QString& label, Look look, bool danger, QWidget* parent)
    : QWidget(parent), label_(label), look_(look), danger_(danger) {
  setFont(uiFont(look_.fontSize, look_.weight));
  // The size is fixed once, from the label and font at construction.
  setFixedSize(sizeHint());
  setFocusPolicy(Qt::TabFocus);
  setProperty(FocusRing::kNoRing, true);  // it draws its own
  setAccessibleName(label);
  makeClickable(this);
}

QSize PanelButton::sizeHint() const {
  // The label's advance rounded up plus the inset on each side: a 41.3 px label with inset 12
  // gives 42 + 24 = 66.
  return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(label_)) + 2 * look_.inset, look_.height);
}

void PanelButton::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  // A danger button takes accentOut for both its outline and its text.
  paintOutlinedBox(painter, QRectF(rect()), look_.radius, theme.controlFill,
                   danger_ ? theme.accentOut : theme.controlBorder);
  painter.setPen(danger_ ? theme.accentOut : theme.text);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.selectionAccent, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The focus ring is a 1.5 px stroke 1 px inside the edge, its radius one less so it follows
    // the outer corner.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), look_.radius - 1, look_.radius - 1);
  }
}

void PanelButton::mousePressEvent(QMouseEvent* event) { click_.press(event); }

void PanelButton::mouseReleaseEvent(QMouseEvent* event) {
  if (click_.release(event, this)) Q_EMIT clicked();
}

void PanelButton::keyPressEvent(QKeyEvent* event) {
  if (isActivationKey(event)) {
    Q_EMIT clicked();
    return;
  }
  QWidget::keyPressEvent(event);
}

// One option of a segmented control: a rounded fill when it is the current one, and its label.
class Segment : public QWidget {
 public:
  Segment(SegmentedControl* control, int index, const QString& label)
      : QWidget(control), control_(control), index_(index), label_(label) {
    setFont(uiFont(control->look_.fontSize, 500));
    setFocusPolicy(Qt::TabFocus);
    setProperty(FocusRing::kNoRing, true);  // it draws its own
    setAccessibleName(label);
    makeClickable(this);
  }

  QSize sizeHint() const override {
    const auto& look = control_->look_;
    return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(label_)) + 2 * look.inset, look.segmentHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    // Read from the control at paint time, so setCurrent only has to call update on each segment.
    const bool current = control_->current() == index_;
    QPainter painter(this);
    if (current) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(theme.segmentSelected);
      painter.drawRoundedRect(QRectF(rect()), kSegmentRadius, kSegmentRadius);
    }
    if (hasFocus()) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(theme.selectionAccent, 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kSegmentRadius - 1, kSegmentRadius - 1);
    }
    painter.setPen(current ? theme.textStrong : theme.textDim);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
  }

  void mousePressEvent(QMouseEvent* event) override { click_.press(event); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // picked is emitted even for the current segment; repeats are dropped later, in setCurrent.
    if (click_.release(event, this)) Q_EMIT control_->picked(index_);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (isActivationKey(event)) {
      Q_EMIT control_->picked(index_);
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  SegmentedControl* control_;
  int index_;
  QString label_;
  ClickGesture click_;
};

SegmentedControl::SegmentedControl(const QString& objectName, std::vector<Option> options, Look look, QWidget* parent)
    : QWidget(parent), look_(look) {
  setObjectName(objectName);
  // Each segment starts where the previous one ended, kTrackInset in from the track's left and top
  // edges.
  int x = kTrackInset;
  for (size_t i = 0; i < options.size(); ++i) {
    auto* segment = new Segment(this, static_cast<int>(i), options[i].label);
    segment->setObjectName(objectName + QLatin1Char('-') + options[i].id);
    segment->setGeometry(QRect(QPoint(x, kTrackInset), segment->sizeHint()));
    x += segment->width();
    segments_.push_back(segment);
  }
  // Segments of 60 and 80 px give a width of 2 + 60 + 80 + 2 = 144.
  setFixedSize(sizeHint());
}

QSize SegmentedControl::sizeHint() const {
  int width = 2 * kTrackInset;
  for (const QWidget* segment : segments_) width += segment->sizeHint().width();
  return QSize(width, look_.segmentHeight + 2 * kTrackInset);
}

// The accessible description marks the chosen segment for assistive tools, and every segment
// repaints so the fill moves.
void SegmentedControl::setCurrent(int index) {
  if (index == current_) return;
  current_ = index;
  for (size_t i = 0; i < segments_.size(); ++i) {
    segments_[i]->setAccessibleDescription(static_cast<int>(i) == current_ ? QStringLiteral("selected") : QString());
    segments_[i]->update();
  }
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), kTrackRadius, theme.segmentTrack, theme.controlBorder);
}

}  // namespace oq
