/*
 * Builds a palette from the scope's theme and puts it on the scope, so stock widgets inside take
 * the theme's colours. setTheme rebuilds it, repaints and emits themeChanged only when the new
 * theme differs from the current one.
 */
#include "ui/theme_scope.h"

#include <QPalette>

namespace oq {

ThemeScope::ThemeScope(QWidget* parent, const OstrelTheme& theme) : QWidget(parent), theme_(theme) {
  applyPalette();
}

void ThemeScope::setTheme(const OstrelTheme& theme) {
  // An equal theme returns here, so no palette rebuild, repaint or themeChanged signal follows.
  if (theme == theme_) return;
  theme_ = theme;
  applyPalette();
  update();
  Q_EMIT themeChanged();
}

void ThemeScope::applyPalette() {
  // Starts from the current palette, so roles not set below keep their values.
  QPalette palette = this->palette();
  // The same colours go into all three groups, so a window losing focus looks no different.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, theme_.surface);
    palette.setColor(group, QPalette::WindowText, theme_.text);
    palette.setColor(group, QPalette::Base, theme_.controlFill);
    palette.setColor(group, QPalette::AlternateBase, theme_.surfaceAlt);
    palette.setColor(group, QPalette::Text, theme_.text);
    palette.setColor(group, QPalette::PlaceholderText, theme_.textFaint);
    palette.setColor(group, QPalette::Button, theme_.controlFill);
    palette.setColor(group, QPalette::ButtonText, theme_.text);
    palette.setColor(group, QPalette::Highlight, theme_.selectionAccent);
    palette.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(group, QPalette::ToolTipBase, theme_.surfaceRaised);
    palette.setColor(group, QPalette::ToolTipText, theme_.text);
    palette.setColor(group, QPalette::Mid, theme_.controlBorder);
    palette.setColor(group, QPalette::Dark, theme_.border);
  }
  // These two run after the loop so that they override the loop's Disabled text colours; moved
  // before it, they would be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::Text, theme_.textFaint);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, theme_.textFaint);
  setPalette(palette);
}

}  // namespace oq
