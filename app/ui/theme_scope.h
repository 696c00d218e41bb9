#pragma once
// A widget whose descendants paint with its theme (OstrelTheme::of finds the nearest one). It also
// gives them a palette made from the theme, so that stock widgets inside (text inputs, scroll
// bars, tooltips) follow it too.

#include <QWidget>

#include "ui/ostrel_theme.h"

namespace oq {

class ThemeScope : public QWidget {
  Q_OBJECT

 public:
  explicit ThemeScope(QWidget* parent = nullptr, const OstrelTheme& theme = OstrelTheme::light());

  const OstrelTheme& theme() const { return theme_; }
  // Repaints everything inside when the theme differs.
  void setTheme(const OstrelTheme& theme);

 Q_SIGNALS:
  void themeChanged();

 private:
  void applyPalette();

  OstrelTheme theme_;
};

}  // namespace oq
