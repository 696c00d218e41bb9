/*
 * Builds the light and dark themes once each from the one colour table, by expanding the same
 * X-macro with either column, and blends between two themes for transitions. Lookup walks a
 * widget's parents for a ThemeScope before falling back on its palette.
 */
#include "ui/ostrel_theme.h"

#include <QWidget>

#include "model/traffic.h"
#include "ui/colour_mix.h"
#include "ui/theme_scope.h"

namespace oq {

const OstrelTheme& OstrelTheme::light() {
#define OQ_THEME_LIGHT(name, light, dark) QColor::fromRgba(light),
  static const OstrelTheme theme{OQ_THEME_COLOURS(OQ_THEME_LIGHT) map::MapTheme::light()};
#undef OQ_THEME_LIGHT
  return theme;
}

const OstrelTheme& OstrelTheme::dark() {
#define OQ_THEME_DARK(name, light, dark) QColor::fromRgba(dark),
  static const OstrelTheme theme{OQ_THEME_COLOURS(OQ_THEME_DARK) map::MapTheme::dark()};
#undef OQ_THEME_DARK
  return theme;
}

OstrelTheme OstrelTheme::lerp(const OstrelTheme& other, double t) const {
  // Copying from the nearer side carries over the map theme, which is not mixed (t below 0.5 keeps
  // this one's). Every table colour is then overwritten by the channel mix.
  OstrelTheme result = t < 0.5 ? *this : other;
#define OQ_THEME_MIX(name, light, dark) result.name = QColor::fromRgba(mixArgb(name.rgba(), other.name.rgba(), t));
  OQ_THEME_COLOURS(OQ_THEME_MIX)
#undef OQ_THEME_MIX
  return result;
}

const OstrelTheme& OstrelTheme::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (const auto* scope = qobject_cast<const ThemeScope*>(w)) return scope->theme();
  }
  // A null widget, or a palette window colour of lightness 0.5 or more, gets the light theme.
  const bool dark = widget && widget->palette().color(QPalette::Window).lightnessF() < 0.5;
  return forDark(dark);
}

std::vector<std::pair<std::string_view, QColor>> OstrelTheme::namedColours() const {
  return {
#define OQ_THEME_NAMED(name, light, dark) {#name, name},
      OQ_THEME_COLOURS(OQ_THEME_NAMED)
#undef OQ_THEME_NAMED
  };
}

QColor jurisdictionColour(const std::optional<std::string>& countryCode, const OstrelTheme& theme) {
  if (!countryCode) return theme.textDim;
  return isEea(*countryCode) ? theme.home : theme.external;
}

void makeClickable(QWidget* widget) { widget->setCursor(Qt::PointingHandCursor); }

}  // namespace oq
