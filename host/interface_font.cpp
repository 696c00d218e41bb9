#include "interface_font.h"

#include <QApplication>

namespace oq::host {

QFont interfaceFont(qreal pixelSize, int weight) {
  QFont font = QApplication::font();
  // Pixel sizes are whole; fractional sizes go through the point size at the screen's 96 dpi.
  if (qFuzzyCompare(pixelSize, qreal(qRound(pixelSize)))) {
    font.setPixelSize(qRound(pixelSize));
  } else {
    font.setPointSizeF(pixelSize * 72.0 / 96.0);
  }
  font.setWeight(QFont::Weight(weight));
  return font;
}

}  // namespace oq::host
