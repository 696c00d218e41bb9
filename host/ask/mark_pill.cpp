/*
 * Reads a Mark from a channel value and draws it as a capsule. fromChannel accepts only a text
 * label with two three-colour lists. MarkPill draws the light set until setDark chooses the dark
 * one.
 */
#include "ask/mark_pill.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "channel_args.h"
#include "tray/status_payload.h"
#include "view/fonts.h"

namespace oq::host {
namespace {

// Any length other than 3, or any entry that is not an integer, gives nullopt, so argbColor is
// only reached with an integer.
std::optional<std::array<QColor, 3>> threeColours(const ChannelValue& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  std::array<QColor, 3> colours;
  for (size_t i = 0; i < 3; ++i) {
    if (!value[i].is_number_integer()) return std::nullopt;
    colours[i] = *argbColor(value[i]);
  }
  return colours;
}

QFont pillFont() { return tabularFont(15, QFont::DemiBold); }

}  // namespace

std::optional<Mark> Mark::fromChannel(const ChannelValue& value) {
  const std::optional<QString> label = stringAt(value, "label");
  if (!label) return std::nullopt;
  const auto light = threeColours(valueAt(value, "light"));
  const auto dark = threeColours(valueAt(value, "dark"));
  if (!light || !dark) return std::nullopt;
  return Mark{*label, *light, *dark};
}

MarkPill::MarkPill(Mark mark, QWidget* parent) : QWidget(parent), mark_(std::move(mark)) {
  setObjectName(QStringLiteral("askPanelMark"));
  setFont(pillFont());
  // A stack never stretches the pill.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MarkPill::setDark(bool dark) {
  // Repaints only when the choice actually changes.
  if (dark == dark_) return;
  dark_ = dark;
  update();
}

QSize MarkPill::sizeHint() const {
  const qreal label = QFontMetricsF(font()).horizontalAdvance(mark_.label);
  // A 3-letter label measuring 31.4 gives 32 + 32 = 64, which is raised to the minimum of 100.
  return {std::max(int(std::ceil(label)) + 32, kMinimumWidth), kHeight};
}

void MarkPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A radius of half the height makes the ends fully round: 30 high, inset to 29, gives a radius
  // of 14.5.
  const qreal radius = capsule.height() / 2;
  painter.setPen(QPen(line(), 1.0));
  painter.setBrush(fill());
  painter.drawRoundedRect(capsule, radius, radius);
  painter.setPen(textColour());
  painter.drawText(rect(), Qt::AlignCenter, mark_.label);
}

}  // namespace oq::host
