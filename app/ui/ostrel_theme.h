#pragma once
// The window's palette: one light and one dark set of named colours plus the map's colours. Every
// widget of the window takes its colours from here by name when it paints, so a theme change
// reaches everything at once.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QColor>

#include "view/map_theme.h"

class QWidget;

namespace oq {

// name, light, dark
#define OQ_THEME_COLOURS(X)                             \
  X(surface, 0xFFF4F7FB, 0xFF111D2A)                    \
  X(surfaceAlt, 0xFFE9EFF5, 0xFF0F1A26)                 \
  X(surfaceRaised, 0xFFE2EAF2, 0xFF1B2836)              \
  X(controlFill, 0xFFFFFFFF, 0xFF16222F)                \
  X(segmentTrack, 0xFFD3DDE8, 0xFF0B1520)               \
  X(segmentSelected, 0xFFFFFFFF, 0xFF2A3D52)            \
  X(tileFill, 0xFFD6E1EC, 0xFF223246)                   \
  X(shadeFill, 0xFFDBE7F5, 0xFF17283A)                  \
  X(rowSelected, 0xFFC6DAEF, 0xFF243850)                \
  X(rowHover, 0x0D0B1727, 0x14FFFFFF)                   \
  X(warningFill, 0xFFFBECD4, 0xFF3A2A1A)                \
  X(infoFill, 0xFFD9F0ED, 0xFF16323A)                   \
  X(infoText, 0xFF0A4A46, 0xFFCDE7E4)                   \
  X(border, 0xFFDAE2EA, 0xFF1F2D3C)                     \
  X(divider, 0xFFE3E9F0, 0xFF1A2837)                    \
  X(controlBorder, 0xFFC7D2DE, 0xFF2A3B4E)              \
  X(badgeBorder, 0xFFAFBDCC, 0xFF3A4C60)                \
  X(selectionAccent, 0xFF4A7FBF, 0xFF4E7CA8)            \
  X(textStrong, 0xFF0B1727, 0xFFF2F6FA)                 \
  X(text, 0xFF16263A, 0xFFE7EEF5)                       \
  X(textDim, 0xFF4C607A, 0xFF9FB0C2)                    \
  X(textFaint, 0xFF5A6D82, 0xFF7F92A7)                  \
  X(chipText, 0xFF0E3560, 0xFFDDEBF7)                   \
  X(accentOut, 0xFF9E5C0A, 0xFFF4A93B)                  \
  X(accentIn, 0xFF0A6F69, 0xFF3CC6BC)                   \
  X(homeFill, 0xFFCDEBD8, 0xFF21422F)                   \
  X(home, 0xFF226B3C, 0xFF7FCF84)                       \
  X(externalFill, 0xFFF5D5DC, 0xFF42232C)               \
  X(external, 0xFF9E2540, 0xFFD96F86)                   \
  X(localFill, 0xFFCBDFF4, 0xFF23405F)                  \
  X(local, 0xFF1F5FA8, 0xFF7FB2E8)                      \
  X(mixedFill, 0xFFFADCC8, 0xFF4A2C14)                  \
  X(mixed, 0xFFB04A10, 0xFFF0843C)                      \
  X(blocked, 0xFFC0271F, 0xFFFF5A5A)                    \
  X(usOperators, 0xFF9E2540, 0xFFD96F86)                \
  X(elsewhereOperators, 0xFFC4778A, 0xFF8E4E5C)         \
  X(unplacedOperators, 0xFFBFC9D5, 0xFF2F3D4E)

struct OstrelTheme {
#define OQ_THEME_FIELD(name, light, dark) QColor name;
  OQ_THEME_COLOURS(OQ_THEME_FIELD)
#undef OQ_THEME_FIELD
  map::MapTheme map;

  static const OstrelTheme& light();
  static const OstrelTheme& dark();
  static const OstrelTheme& forDark(bool dark) { return dark ? OstrelTheme::dark() : light(); }

  // The theme a fraction t of the way to `other`: every named colour mixed channel by channel;
  // the map's colours switch to the other's at once at the half-way point.
  OstrelTheme lerp(const OstrelTheme& other, double t) const;

  // The theme the widget paints with: that of its nearest ThemeScope, else the light or the dark
  // set by the lightness of the widget's palette.
  static const OstrelTheme& of(const QWidget* widget);

  // Every named colour with its name, in the table's order.
  std::vector<std::pair<std::string_view, QColor>> namedColours() const;

  bool operator==(const OstrelTheme&) const = default;
};

// The colour of an operator's headquarters country: textDim when unknown, home inside the home
// region, external for anything else ("LOCAL" and "??" included).
QColor jurisdictionColour(const std::optional<std::string>& countryCode, const OstrelTheme& theme);

// Gives a control the pointing-hand cursor, and nothing else.
void makeClickable(QWidget* widget);

}  // namespace oq
