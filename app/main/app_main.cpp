/*
 * Sets up what the whole process shares, in order: the settings store, the locale and the style.
 * Then it makes the root widget and places the main window in it before starting that window.
 */
#include "main/app_main.h"

#include <QLocale>

#include "main/main_window.h"
#include "main/ostrel_quillan_app.h"
#include "platform/ostrel_platform.h"
#include "settings/settings_store.h"
#include "ui/ostrel_style.h"

namespace oq {

namespace {

SettingsStore& processSettings(OstrelPlatform& platform) {
  // Loading makes App's folders private first and takes the settings from their old place.
  static std::unique_ptr<SettingsStore> store = SettingsStore::load(platform.paths());
  return *store;
}

}  // namespace

std::unique_ptr<OstrelQuillanApp> startApp() {
  OstrelPlatform& platform = OstrelPlatform::current();
  SettingsStore& store = processSettings(platform);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  installOstrelStyle();
  auto root = std::make_unique<OstrelQuillanApp>(store, platform.desktopAppearance());
  auto* window = new MainWindow(store);
  root->setHome(window);
  window->start();
  return root;
}

}  // namespace oq
