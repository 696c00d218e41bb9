#pragma once
// App's root widget: it holds the window's only screen and themes it, following the settings'
// theme choice (light, dark, or the desktop's) and cross-fading every colour over 200 ms when it
// changes.

#include <QVariantAnimation>

#include "platform/services.h"
#include "settings/settings_store.h"
#include "ui/theme_scope.h"

class QVBoxLayout;

namespace oq {

class OstrelQuillanApp : public ThemeScope {
  Q_OBJECT

 public:
  static constexpr int kThemeChangeMs = 200;

  // The store lives as long as the process; `appearance` (the desktop's choice) may be absent.
  OstrelQuillanApp(SettingsStore& store, DesktopAppearance* appearance, QWidget* parent = nullptr);

  SettingsStore& store() const { return store_; }
  // The screen the root shows (the main window); the root takes it over.
  void setHome(QWidget* home);
  QWidget* home() const { return home_; }

  // Whether the dark set is the one wanted now: the setting, or for `system` the desktop's choice,
  // else the darkness of the application's palette.
  bool wantsDark() const;
  // The cross-fade between the sets (running while a change shows).
  QVariantAnimation& themeFade() { return fade_; }

 protected:
  // Watches the application for palette changes: they may change what `system` means.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  SettingsStore& store_;
  DesktopAppearance* appearance_;
  QVariantAnimation fade_;
  OstrelTheme from_;
  OstrelTheme target_;
  QVBoxLayout* layout_;
  QWidget* home_ = nullptr;
};

}  // namespace oq
