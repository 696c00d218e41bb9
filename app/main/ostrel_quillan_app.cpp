/*
 * Holds one home screen and themes it with the dark or light set. The set comes from the stored
 * theme mode or, for `system`, from desktopPrefersDark. Store changes, the desktop watcher and
 * application palette-change events all lead to follow. follow records the wanted set in target_
 * and, while the widget is visible, fades from the current theme to it using fade_'s 0-to-1 value.
 */
#include "main/ostrel_quillan_app.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

namespace oq {

OstrelQuillanApp::OstrelQuillanApp(SettingsStore& store, DesktopAppearance* appearance, QWidget* parent)
    : ThemeScope(parent), store_(store), appearance_(appearance) {
  setObjectName(QStringLiteral("ostrel-quillan-app"));
  setWindowTitle(QStringLiteral("Ostrel Quillan"));
  setAutoFillBackground(true);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  fade_.setDuration(kThemeChangeMs);
  fade_.setEasingCurve(QEasingCurve::Linear);
  fade_.setStartValue(0.0);
  fade_.setEndValue(1.0);
  // Each animation step themes with from_ blended toward target_, so at t = 0.5 every colour sits
  // halfway; from_ must be set before the fade starts.
  connect(&fade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& t) { setTheme(from_.lerp(target_, t.toDouble())); });

  connect(&store_, &SettingsStore::changed, this, &OstrelQuillanApp::follow);
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  if (appearance_) appearance_->watch([this](DesktopAppearance::Scheme) { follow(); }, this);
  target_ = OstrelTheme::forDark(wantsDark());
  setTheme(target_);
}

void OstrelQuillanApp::setHome(QWidget* home) {
  if (home_) home_->deleteLater();
  home_ = home;
  if (home_) layout_->addWidget(home_);
}

bool OstrelQuillanApp::wantsDark() const {
  switch (store_.settings().themeMode) {
    case ThemeMode::dark: return true;
    case ThemeMode::light: return false;
    case ThemeMode::system: break;
  }
  return desktopPrefersDark(appearance_);
}

void OstrelQuillanApp::follow() {
  const OstrelTheme& target = OstrelTheme::forDark(wantsDark());
  // Returning on an unchanged set keeps repeated notifications from restarting a running fade.
  if (target == target_) return;
  target_ = target;
  fade_.stop();
  if (!isVisible()) {
    setTheme(target_);  // nothing to watch: no fade while hidden
    return;
  }
  // The fade starts from whatever theme shows now, possibly half-faded, so a reversal mid-fade
  // blends on without a jump.
  from_ = theme();
  fade_.start();
}

bool OstrelQuillanApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) follow();
  return ThemeScope::eventFilter(watched, event);
}

}  // namespace oq
