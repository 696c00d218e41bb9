/*
 * Fills the whole widget as a rounded box in the theme's control fill and border, with the radius
 * given at construction.
 */
#include "ui/control_box.h"

#include <QPainter>

#include "ui/ostrel_theme.h"
#include "ui/painting.h"

namespace oq {

void ControlBox::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), radius_, theme.controlFill, theme.controlBorder);
}

}  // namespace oq
