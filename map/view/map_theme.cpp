/*
 * Builds the two fixed themes, turns a label style into a QFont, and hashes a theme so it can key
 * Qt's hash containers. Each theme is a function-local static made on first use and handed out by
 * reference. The hash mixes every field of MapTheme, colours by their RGBA value, so two themes
 * that compare equal always hash alike.
 */
#include "view/map_theme.h"

#include <QHash>
#include <QHashFunctions>

#include "view/fonts.h"

namespace oq::map {

namespace {

// QRgb keeps alpha in its top byte, so each constant below reads as 0xAARRGGBB; fromRgba keeps
// that alpha instead of making the colour opaque.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

const QString kLabelFamily = QStringLiteral("Barlow Semi Condensed");

}  // namespace

QFont MapLabelStyle::font() const {
  // Qt registers the shipped face under a name of its own ("... SemiBold"): asking for the plain
  // family would silently fall back to another face.
  QFont result(family == kLabelFamily ? labelFontFamily() : family);
  result.setPixelSize(pixelSize);
  result.setWeight(static_cast<QFont::Weight>(weight));
  return result;
}

const MapTheme& MapTheme::dark() {
  // The braces follow MapTheme's field order: fifteen colours, the label style, then the out and
  // in pulse radii; reordering the struct silently reassigns these values.
  static const MapTheme theme{
      argb(0xFF0B1520), argb(0xFF18273A), argb(0xFF23405F), argb(0xFF2A3B4E), argb(0x664E6075),
      argb(0xFFCFE0F0), argb(0x1A4E6075), argb(0xFFF4A93B), argb(0xFF3CC6BC), argb(0xFF7FCF84),
      argb(0xFFD96F86), argb(0xCC111D2A), argb(0xFF3A4C60), argb(0xFFE7EEF5), argb(0xFF9FB0C2),
      MapLabelStyle{kLabelFamily, 10, 600, argb(0xFF9FB0C2)},
      14.0, 10.0,
  };
  return theme;
}

const MapTheme& MapTheme::light() {
  static const MapTheme theme{
      argb(0xFFE4EDF5), argb(0xFFFAFCFD), argb(0xFFB4D0EE), argb(0xFFDCE4EC), argb(0x66516984),
      argb(0xFF1B3450), argb(0x1F516984), argb(0xFF9E5C0A), argb(0xFF0A6F69), argb(0xFF226B3C),
      argb(0xFF9E2540), argb(0xE6F4F7FB), argb(0xFFAFBDCC), argb(0xFF16263A), argb(0xFF4C607A),
      MapLabelStyle{kLabelFamily, 10, 600, argb(0xFF3A4E64)},
      14.0, 10.0,
  };
  return theme;
}

size_t qHash(const MapTheme& theme, size_t seed) {
  QtPrivate::QHashCombine combine;
  for (const QColor* colour :
       {&theme.background, &theme.land, &theme.eeaLand, &theme.border, &theme.arcFaint, &theme.arc,
        &theme.arcDimmed, &theme.pulseOut, &theme.pulseIn, &theme.node, &theme.foreignNode, &theme.panel,
        &theme.panelBorder, &theme.text, &theme.textDim, &theme.labelStyle.colour}) {
    seed = combine(seed, colour->rgba());
  }
  // The label colour is already in the loop above, so only the label's other fields follow.
  seed = combine(seed, theme.labelStyle.family);
  seed = combine(seed, theme.labelStyle.pixelSize);
  seed = combine(seed, theme.labelStyle.weight);
  seed = combine(seed, theme.pulseOutRadius);
  return combine(seed, theme.pulseInRadius);
}

}  // namespace oq::map
