// The desktop's light or dark choice comes from the portal's settings on the session bus. A
// private bus daemon and a fake portal stand in for the desktop.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "platform/linux/linux_appearance.h"
#include "qt_test_app.h"
#include "test_bus.h"

namespace oq {

// The portal's settings interface, answering "color-scheme" with a value the test sets.
class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // The portal code returned for the scheme; 1 is what the tests expect to read as dark.
  uint scheme = 1;
  // Answered for the GNOME desktop interface's "enable-animations"; false, so the first answer
  // turns animations off.
  bool animations = false;

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key) {
    // Read wraps the value's variant in another variant.
    if (group == "org.freedesktop.appearance" && key == "color-scheme") {
      return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
    if (group == "org.gnome.desktop.interface" && key == "enable-animations") {
      return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
    }
    // Any other group or key gets an empty string rather than a D-Bus error.
    return QDBusVariant(QString());
  }
};

namespace {

using Scheme = DesktopAppearance::Scheme;
// The object path where the fake settings are exported and from which change signals are sent.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

class AppearanceTest : public ::testing::Test {
 protected:
  // Skips when dbus-daemon is absent; otherwise it starts the private bus and opens two named
  // connections to it, one acting as the portal and one as the app, so the portal's signals reach
  // the app over a real bus.
  void SetUp() override {
    test::ensureQtApp();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus.start()) << bus.error().toStdString();
    const QString address = bus.address();
    portalSide = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name("portal")));
    appSide = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name("app")));
    ASSERT_TRUE(portalSide->isConnected());
    ASSERT_TRUE(appSide->isConnected());
  }

  // The connection objects are released before their names are disconnected, so a later test's
  // connectToBus with the same name opens a fresh connection instead of reusing this one.
  void TearDown() override {
    portalSide.reset();
    appSide.reset();
    QDBusConnection::disconnectFromBus(name("portal"));
    QDBusConnection::disconnectFromBus(name("app"));
  }

  // Exports every slot of the fake under the portal path and takes the portal's service name; a
  // test that skips this models a desktop with no portal.
  void publishPortal() {
    ASSERT_TRUE(portalSide->registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalSide->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }

  // Emits SettingChanged with the value wrapped once in a D-Bus variant, unlike Read, which wraps
  // it twice.
  void announce(const QString& group, const QString& key, const QVariant& value) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    ASSERT_TRUE(portalSide->send(signal));
  }

  // The side keeps the portal's and the app's connections apart within this process.
  QString name(const char* side) const {
    return QStringLiteral("appearance-test-%1-%2").arg(QLatin1String(side)).arg(QCoreApplication::applicationPid());
  }

  test::PrivateBus bus;
  std::unique_ptr<QDBusConnection> portalSide;
  std::unique_ptr<QDBusConnection> appSide;
  FakePortalSettings portal;
};

// Codes 1 and 2 map to dark and light, and anything else, including other types and an empty
// variant, is no preference. Values are unwrapped through nested D-Bus variants, and animations
// are off only for a boolean false.
TEST(AppearanceValue, PortalCodesAndWrapping) {
  using L = LinuxDesktopAppearance;
  EXPECT_EQ(L::schemeOf(QVariant(1u)), Scheme::dark);
  EXPECT_EQ(L::schemeOf(QVariant(2u)), Scheme::light);
  EXPECT_EQ(L::schemeOf(QVariant(0u)), Scheme::noPreference);
  EXPECT_EQ(L::schemeOf(QVariant(7u)), Scheme::noPreference);
  EXPECT_EQ(L::schemeOf(QVariant(QStringLiteral("dark"))), Scheme::noPreference);
  EXPECT_EQ(L::schemeOf(QVariant()), Scheme::noPreference);
  const QVariant wrapped = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(2u))));
  EXPECT_EQ(L::schemeOf(wrapped), Scheme::light);
  EXPECT_FALSE(L::animationsOf(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(false))))));
  EXPECT_TRUE(L::animationsOf(QVariant(true)));
  EXPECT_TRUE(L::animationsOf(QVariant(0u))) << "only a boolean can turn animations off";
}

// The first read gives dark. Only the freedesktop appearance group's color-scheme key changes the
// scheme, so the accent-color and the GNOME group's color-scheme announcements are not heard, and
// the watcher records dark then light.
TEST_F(AppearanceTest, ReadsTheChoiceAndFollowsItsChanges) {
  publishPortal();
  LinuxDesktopAppearance appearance(*appSide);
  std::vector<Scheme> heard;
  QObject context;
  appearance.watch([&heard](Scheme scheme) { heard.push_back(scheme); }, &context);
  ASSERT_TRUE(test::processEventsUntil([&] { return appearance.scheme() == Scheme::dark; }));

  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2u);
  announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 2u);
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u);
  ASSERT_TRUE(test::processEventsUntil([&] { return appearance.scheme() == Scheme::light; }));
  EXPECT_EQ(heard, (std::vector<Scheme>{Scheme::dark, Scheme::light})) << "other settings are not the choice";

  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0u);
  ASSERT_TRUE(test::processEventsUntil([&] { return appearance.scheme() == Scheme::noPreference; }));
}

// Animations start on and turn off once the fake's reply arrives. The freedesktop group's
// enable-animations is ignored, so only the GNOME announcement turns them back on.
TEST_F(AppearanceTest, FollowsTheDesktopsAnimationSetting) {
  publishPortal();
  LinuxDesktopAppearance appearance(*appSide);
  std::vector<bool> heard;
  QObject context;
  appearance.watchAnimations([&heard](bool enabled) { heard.push_back(enabled); }, &context);
  EXPECT_TRUE(appearance.animationsEnabled()) << "on until the desktop answers";
  ASSERT_TRUE(test::processEventsUntil([&] { return !appearance.animationsEnabled(); }));

  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("enable-animations"), true);
  announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
  ASSERT_TRUE(test::processEventsUntil([&] { return appearance.animationsEnabled(); }));
  EXPECT_EQ(heard, (std::vector<bool>{false, true})) << "only the desktop interface's setting counts";
  EXPECT_EQ(appearance.scheme(), Scheme::dark) << "the scheme is followed alongside";
}

// No portal service is registered here, so the initial read fails.
TEST_F(AppearanceTest, WithoutAPortalThereIsNoPreference) {
  LinuxDesktopAppearance appearance(*appSide);
  bool heard = false;
  QObject context;
  appearance.watch([&heard](Scheme) { heard = true; }, &context);
  // The bus answers in order: once a later call is answered, the read's failure is in too.
  appSide->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
  test::drainEvents();
  EXPECT_EQ(appearance.scheme(), Scheme::noPreference);
  EXPECT_TRUE(appearance.animationsEnabled());
  EXPECT_FALSE(heard);
  // A connection name that was never opened still yields an appearance object, and it reports no
  // preference.
  LinuxDesktopAppearance unconnected(QDBusConnection(QStringLiteral("no-such-connection")));
  EXPECT_EQ(unconnected.scheme(), Scheme::noPreference);
}

}  // namespace
}  // namespace oq

#include "appearance_test.moc"
