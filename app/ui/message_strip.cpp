/*
 * Builds the strips that run across the window. MessageStrip lays out, in one row on the warning
 * or information fill, an icon, a stretching text, an optional outlined action and a dismiss
 * target. ErrorStrip shows only text, on the warning fill. Both keep the message in a ThemedText
 * whose tooltip carries it too, and setMessage updates the two together. Neither strip removes
 * itself: the action runs the caller's function, and the dismiss target only emits dismissed.
 */
#include "ui/message_strip.h"

#include <cmath>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include "ui/icon_target.h"
#include "ui/focus_ring.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/themed_text.h"
#include "view/fonts.h"

namespace oq {

namespace {

constexpr int kTextSize = 12;
// Side of the dismiss target's square.
constexpr int kDismiss = 24;

QFont actionFont() { return uiFont(kTextSize, 600); }

// The strip's action: its label in the warning colour inside a rounded outline of the same.
class StripButton : public QAbstractButton {
 public:
  StripButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setProperty(FocusRing::kRadius, 6);
    makeClickable(this);
  }
  QSize sizeHint() const override {
    // Leaves 12 px on each side of the label, at the fixed button height.
    return QSize(int(std::ceil(QFontMetricsF(actionFont()).horizontalAdvance(text()))) + 24,
                 MessageStrip::kButtonHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws only an outline; the transparent fill lets the strip's colour show inside.
    paintOutlinedBox(painter, QRectF(rect()), 6, Qt::transparent, theme.accentOut);
    painter.setPen(theme.accentOut);
    painter.setFont(actionFont());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
  }
};

ThemedText* messageText(const QString& message, ThemeColour colour, QWidget* parent) {
  auto* text = new ThemedText(message, uiFont(kTextSize), colour, parent);
  text->setObjectName(QStringLiteral("strip-text"));
  // An ignored width lets the layout give the text whatever space is left, so a long message
  // cannot widen the strip; the tooltip still carries the message.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  text->setToolTip(plainToolTip(message));
  return text;
}

}  // namespace

MessageStrip::MessageStrip(bool warning, const QString& message, std::optional<StripAction> action,
                           const QString& icon, QWidget* parent)
    : QWidget(parent), warning_(warning) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Warnings use the warning colour. Information uses the inbound accent with its default "i", but
  // the faint text colour with a custom icon.
  const ThemeColour iconColour = warning ? &OstrelTheme::accentOut
                                         : (icon.isEmpty() ? &OstrelTheme::accentIn : &OstrelTheme::textFaint);
  const QString glyph = !icon.isEmpty() ? icon : (warning ? QStringLiteral("warning_amber") : QStringLiteral("info_outline"));
  auto* mark = new ThemedText(iconGlyph(glyph), iconFont(kIcon), iconColour, this);
  mark->setObjectName(QStringLiteral("strip-icon"));
  mark->setFixedSize(kIcon, kIcon);
  mark->setAlignment(Qt::AlignCenter);
  text_ = messageText(message, warning ? &OstrelTheme::accentOut : &OstrelTheme::infoText, this);

  auto* row = new QHBoxLayout(this);
  // kLeft on the left and kInset elsewhere, so the dismiss target sits close to the right edge.
  row->setContentsMargins(kLeft, kInset, kInset, kInset);
  row->setSpacing(0);
  row->addWidget(mark, 0, Qt::AlignVCenter);
  row->addSpacing(8);
  row->addWidget(text_, 1, Qt::AlignVCenter);
  // An action without a function to run gets no button.
  if (action && action->run) {
    auto* button = new StripButton(action->label, this);
    button->setObjectName(QStringLiteral("strip-action"));
    // The lambda holds its own copy of run, so the connection does not depend on the optional
    // passed in.
    connect(button, &QAbstractButton::clicked, this, [run = action->run] { run(); });
    row->addSpacing(6);
    row->addWidget(button, 0, Qt::AlignVCenter);
    action_ = button;
  }
  dismiss_ = makeIconTarget(QStringLiteral("close"), 14, &OstrelTheme::textFaint, QSize(kDismiss, kDismiss),
                            QStringLiteral("Dismiss"), QStringLiteral("Dismiss"), this);
  dismiss_->setObjectName(QStringLiteral("strip-dismiss"));
  connect(dismiss_, &ThemedText::clicked, this, &MessageStrip::dismissed);
  // Added after the stretching text, so it stays at the right end.
  row->addWidget(dismiss_, 0, Qt::AlignVCenter);
}

void MessageStrip::setMessage(const QString& message) {
  text_->setText(message);
  text_->setToolTip(plainToolTip(message));
}

QString MessageStrip::message() const { return text_->text(); }

void MessageStrip::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  // Fill only; the child widgets draw everything else.
  QPainter(this).fillRect(rect(), warning_ ? theme.warningFill : theme.infoFill);
}

ErrorStrip::ErrorStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("strip-error"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  text_ = messageText(QString(), &OstrelTheme::accentOut, this);
  auto* row = new QHBoxLayout(this);
  // Equal margins on both sides, since no dismiss target sits at the right.
  row->setContentsMargins(MessageStrip::kLeft, MessageStrip::kInset, MessageStrip::kLeft, MessageStrip::kInset);
  row->addWidget(text_);
}

void ErrorStrip::setMessage(const QString& message) {
  text_->setText(message);
  text_->setToolTip(plainToolTip(message));
}

QString ErrorStrip::message() const { return text_->text(); }

void ErrorStrip::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), OstrelTheme::of(this).warningFill); }

}  // namespace oq
