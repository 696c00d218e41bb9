#pragma once
// The colours of the ask panel in the desktop's light and dark appearance: the system's label,
// background and control colours as fixed sRGB values, and the green of "Allow".

#include <QColor>

namespace oq::host {

struct PanelLook {
  bool dark = false;
  QColor background;
  QColor border;
  QColor label;            // titles and the product name
  QColor secondaryLabel;   // the body, the placeholder's symbol
  QColor quaternaryLabel;  // the placeholder's tile
  QColor buttonFill;       // "Block"
  QColor buttonLine;
  QColor buttonText;
  QColor allowFill;        // "Allow": 0xFF507727 in both appearances
  QColor allowText;
  QColor focusRing;

  static const PanelLook& of(bool dark);
};

}  // namespace oq::host
