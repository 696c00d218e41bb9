/*
 * Builds each of the two fixed PanelLooks once. Most colours are white or black ink at set alphas,
 * so they read on the matching background. The "Allow" colours are the same in both looks.
 */
#include "ask/panel_look.h"

namespace oq::host {
namespace {

PanelLook make(bool dark) {
  PanelLook look;
  look.dark = dark;
  const QColor ink = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  auto inkAt = [&](double alpha) {
    QColor colour = ink;
    // An alpha of 0.85 gives about 217 out of 255.
    colour.setAlphaF(float(alpha));
    return colour;
  };
  look.background = dark ? QColor(0x32, 0x32, 0x32) : QColor(0xEC, 0xEC, 0xEC);
  look.border = inkAt(dark ? 0.18 : 0.16);
  look.label = inkAt(0.85);
  look.secondaryLabel = inkAt(dark ? 0.55 : 0.5);
  look.quaternaryLabel = inkAt(0.1);
  look.buttonFill = dark ? QColor(0x5C, 0x5C, 0x5C) : QColor(0xFF, 0xFF, 0xFF);
  look.buttonLine = inkAt(dark ? 0.12 : 0.18);
  look.buttonText = inkAt(0.85);
  look.allowFill = QColor::fromRgba(0xFF507727);
  look.allowText = QColor(255, 255, 255);
  look.focusRing = dark ? QColor(0x1A, 0xA9, 0xFF) : QColor(0x00, 0x67, 0xF4);
  return look;
}

}  // namespace

// Each function-local static is built on its first call; the references returned stay valid for
// the rest of the program.
const PanelLook& PanelLook::of(bool dark) {
  static const PanelLook light = make(false);
  static const PanelLook darkLook = make(true);
  return dark ? darkLook : light;
}

}  // namespace oq::host
