// Notifications on a real session bus the test starts, with a notification server the test
// registers on it.
#include "host_fixture.h"
#include "log/log.h"
#include "notify/notification_server.h"
#include "notify/notifications.h"
#include "platform/linux/linux_platform.h"
#include "bus_fakes.h"

namespace oq::host {
namespace {

// Each test gets its own private session bus; the platform shares the fixture's hub, so its notice
// calls reach whichever Notifications object the test builds on that hub.
class NotificationsOnABusTest : public test::HostTest {
 protected:
  // The test stops here, with the bus's error text, when the private dbus-daemon cannot be started
  // or does not listen.
  void SetUp() override { ASSERT_TRUE(bus.start()) << bus.error().toStdString(); }

  test::PrivateBus bus;
  LinuxPlatform platform{hub};
};

TEST_F(NotificationsOnABusTest, ANoticeArrivesAsPlainTextAndReplacesItsPredecessor) {
  // This server lists "body-markup", so the body must arrive escaped while the summary is passed
  // as given.
  test::FakeNotificationServer server(bus.connection("server"), {"body", "body-markup"});
  ASSERT_TRUE(server.registered());
  DBusNotificationServer dbus(bus.connection("host"));
  Notifications notifications(dbus, hub);

  platform.notifications().show("new-sender-<evil>", "<evil> & co",
                                "<evil> & co sent data for the first time, to <b>Ireland</b>.");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return server.shown.size() == 1; }));
  const test::FakeNotificationServer::Shown first = server.shown[0];
  EXPECT_EQ(first.app, "Ostrel Quillan");
  EXPECT_EQ(first.summary, "<evil> & co");
  // Each < becomes &lt;, each > &gt; and each & &amp;, so the <b> tags reach the server as text
  // and not as markup.
  EXPECT_EQ(first.body, "&lt;evil&gt; &amp; co sent data for the first time, to &lt;b&gt;Ireland&lt;/b&gt;.");
  // A first notice replaces nothing; the second show with the same id "new-sender-<evil>" must
  // carry the id the server returned for the first.
  EXPECT_EQ(first.replaces, 0u);

  platform.notifications().show("new-sender-<evil>", "<evil> & co", "again");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return server.shown.size() == 2; }));
  EXPECT_EQ(server.shown[1].replaces, first.id);
}

TEST_F(NotificationsOnABusTest, AServerWithoutMarkupGetsTheTextAsItIs) {
  // Without "body-markup" in the capabilities, the body is passed on with no escaping.
  test::FakeNotificationServer server(bus.connection("server"), {"body"});
  DBusNotificationServer dbus(bus.connection("host"));
  Notifications notifications(dbus, hub);
  platform.notifications().show("id", "curl", "a <b> & c");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return server.shown.size() == 1; }));
  EXPECT_EQ(server.shown[0].body, "a <b> & c");
}

TEST_F(NotificationsOnABusTest, WithNoServerTheProgramGoesOn) {
  LogCapture log;
  // No server is registered on the bus, so the notice can only be dropped with a log line; the
  // wait below allows up to 10 seconds for it.
  DBusNotificationServer dbus(bus.connection("host"), 2000);
  Notifications notifications(dbus, hub);
  platform.notifications().show("new-sender-curl", "curl", "sent data");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return log.contains("notification dropped, no notification server: curl"); },
                                           std::chrono::seconds(10)));
  // Once the unanswered question is settled nothing is left asking, so the next show asks again
  // and can find a server that appeared since.
  EXPECT_FALSE(notifications.asking());
  // A server that turns up later gets the next notice.
  test::FakeNotificationServer server(bus.connection("server"), {"body"});
  platform.notifications().show("new-sender-ssh", "ssh", "sent data");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return server.shown.size() == 1; }));
  EXPECT_EQ(server.shown[0].summary, "ssh");
}

TEST_F(NotificationsOnABusTest, WithNoBusAtAllTheProgramGoesOn) {
  LogCapture log;
  // A connection named after a bus that was never connected: the notice is dropped with the same
  // log line as when no server answers.
  DBusNotificationServer dbus(QDBusConnection(QStringLiteral("no such bus")));
  Notifications notifications(dbus, hub);
  platform.notifications().show("x", "curl", "sent data");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return log.contains("notification dropped, no notification server: curl"); }));
}

}  // namespace
}  // namespace oq::host
