/*
 * Tests the root application widget and the start-up path. RootTest gives each test a settings
 * store in its own temporary folder and a fake desktop appearance; setMode writes a theme mode
 * through that store, and the root widget re-themes in response. A hidden root applies a change at
 * once, while a shown one cross-fades over 200 ms. System mode follows the desktop scheme, or the
 * application palette when the desktop has no preference. startApp keeps a platform that was set
 * before it runs, loads that platform's saved settings, makes its folders private, and installs
 * the style with the tooltip delays.
 */
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_platform.h"
#include "main/app_main.h"
#include "main/ostrel_quillan_app.h"
#include "settings/settings.h"
#include "ui/ostrel_style.h"
#include "ui/search_field.h"
#include "widget_test_app.h"

namespace oq {
namespace {

class AppearancePlatform : public test::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  // Hands out the member, so code asking the platform for its appearance gets the test's fake.
  DesktopAppearance* desktopAppearance() override { return &appearance; }
  test::FakeDesktopAppearance appearance;
};

class RootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::ensureWidgetApp(); }
  // One test sets a dark application palette; resetting it here keeps that palette from leaking
  // into later tests.
  void TearDown() override { QApplication::setPalette(QPalette()); }

  // copyWith changes only the theme mode, so the other settings stay as they were.
  void setMode(ThemeMode mode) { store.update(store.settings().copyWith({.themeMode = mode})); }

  QTemporaryDir dir;
  // Members are built in declaration order, so dir exists before the store takes a path inside it.
  SettingsStore store{dir.filePath("settings.json").toStdString(), Settings{}};
  test::FakeDesktopAppearance appearance;
};

TEST_F(RootTest, ThemeFollowsTheSettingAndCrossFades) {
  setMode(ThemeMode::light);
  OstrelQuillanApp root(store, &appearance);
  auto* home = new QLabel(QStringLiteral("home"));
  root.setHome(home);
  EXPECT_EQ(root.windowTitle(), "Ostrel Quillan");
  EXPECT_EQ(root.theme(), OstrelTheme::light());
  EXPECT_EQ(OstrelTheme::of(home), OstrelTheme::light());
  root.show();

  setMode(ThemeMode::dark);
  QVariantAnimation& fade = root.themeFade();
  ASSERT_EQ(fade.state(), QAbstractAnimation::Running);
  EXPECT_EQ(fade.duration(), 200);
  // Pausing the fade lets the test step it by hand; 100 ms of 200 is the half-way point, where the
  // lerp factor is 0.5.
  fade.pause();
  fade.setCurrentTime(99);
  // At 99 ms the fade is just short of half-way, so the map still has the light colours.
  EXPECT_EQ(root.theme().map, OstrelTheme::light().map);
  fade.setCurrentTime(100);
  EXPECT_EQ(root.theme(), OstrelTheme::light().lerp(OstrelTheme::dark(), 0.5));
  EXPECT_EQ(root.theme().map, OstrelTheme::dark().map) << "the map's colours switch half-way";
  EXPECT_EQ(OstrelTheme::of(home).surface, root.theme().surface);
  fade.setCurrentTime(200);
  EXPECT_EQ(root.theme(), OstrelTheme::dark());
  EXPECT_EQ(home->palette().color(QPalette::Window), OstrelTheme::dark().surface);

  // Changing to the set already shown does nothing; another setting does not re-theme.
  store.update(store.settings().copyWith({.showLocal = true}));
  EXPECT_NE(fade.state(), QAbstractAnimation::Running);
}

TEST_F(RootTest, SystemFollowsTheDesktopElseThePalette) {
  setMode(ThemeMode::system);
  appearance.setScheme(DesktopAppearance::Scheme::dark);
  OstrelQuillanApp root(store, &appearance);  // hidden: changes apply at once
  EXPECT_EQ(root.theme(), OstrelTheme::dark());
  appearance.setScheme(DesktopAppearance::Scheme::light);
  EXPECT_EQ(root.theme(), OstrelTheme::light());

  appearance.setScheme(DesktopAppearance::Scheme::noPreference);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QApplication::setPalette(dark);
  // Delivers the events queued by the palette change before the root is asked about it.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(root.wantsDark());
  EXPECT_EQ(root.theme(), OstrelTheme::dark());

  setMode(ThemeMode::light);
  EXPECT_EQ(root.theme(), OstrelTheme::light()) << "only the system choice follows the desktop";
  // With no desktop appearance, system mode can only go by the palette, which is still the dark
  // one set above.
  OstrelQuillanApp withoutDesktop(store, nullptr);
  setMode(ThemeMode::system);
  EXPECT_TRUE(withoutDesktop.wantsDark());
}

TEST(OstrelThemeOf, WithoutAScopeThePaletteDecides) {
  test::ensureWidgetApp();
  QWidget lone;
  QPalette dark;
  dark.setColor(QPalette::Window, Qt::black);
  lone.setPalette(dark);
  EXPECT_EQ(OstrelTheme::of(&lone), OstrelTheme::dark());
  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  lone.setPalette(light);
  EXPECT_EQ(OstrelTheme::of(&lone), OstrelTheme::light());
}

TEST(StartApp, SetsThePlatformLoadsTheSettingsAndSharesTheTooltipDelay) {
  test::ensureWidgetApp();
  QTemporaryDir dir;
  auto platform = std::make_unique<AppearancePlatform>(dir.path().toStdString());
  AppearancePlatform* fake = platform.get();
  Settings saved;
  saved.themeMode = ThemeMode::dark;
  ASSERT_TRUE(writeSettingsFile(fake->paths().settingsFile(), saved));
  // The platform passes its ownership here; fake stays as a raw pointer for the checks below.
  OstrelPlatform::setCurrent(std::move(platform));

  const std::unique_ptr<OstrelQuillanApp> root = startApp();
  EXPECT_EQ(&OstrelPlatform::current(), fake) << "a platform set before is kept";
  EXPECT_EQ(root->store().settings().themeMode, ThemeMode::dark);
  for (const std::string& folder : {fake->paths().supportDir(), fake->paths().configDir()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // The 0777 mask drops the file-type bits and leaves only the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder << ": made private at start";
  }
  EXPECT_EQ(root->theme(), OstrelTheme::dark());
  EXPECT_EQ(QLocale().name(), "en_US");

  QWidget plain;
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &plain), kToolTipDelayMs);
  SearchField field;
  QWidget* clear = field.findChild<QWidget*>(QStringLiteral("search-clear"));
  ASSERT_NE(clear, nullptr);
  // The search field's clear button has its own 500 ms delay, unlike the shared kToolTipDelayMs.
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, clear), 500);
  installOstrelStyle();  // once is enough: the style stays
  EXPECT_NE(dynamic_cast<OstrelStyle*>(QApplication::style()), nullptr);
}

}  // namespace
}  // namespace oq
