// The host end of "ostrelquillan/menubar" against App's real sender, and the tray item's menu and
// dropdown.
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "dropdown/dropdown_parts.h"
#include "dropdown/dropdown_view.h"
#include "host_fixture.h"
#include "platform/channel_names.h"
#include "platform/linux/linux_platform.h"
#include "tray/menu_bar_controller.h"

namespace oq::host {
namespace {

// A full "update" payload with two tray bars, a two-part split and one app row. Tests load it to
// start from a non-empty state.
const char* const kPayload = R"({
  "latestCountry": "Ireland", "latestOperator": "Cloudfront", "latestArgb": 4282557941,
  "sentence": "Today, 61.50% of what you sent went to US-based operators.",
  "bars": [{"home": 0.2, "external": 0.1, "dominated": false}, {"home": 1.0, "external": 0.0, "dominated": false}],
  "rateOut": "1.5 KB/s", "rateIn": "12.0 KB/s",
  "split": [{"fraction": 0.6, "argb": 4282557941}, {"fraction": 0.4, "argb": 4294198070}],
  "apps": [{"name": "curl", "chip": "US", "chipArgb": 4294198070, "blocked": false,
            "bars": [{"out": 1.0, "in": 0.3}]}]})";

// The platform and the controller both use the fixture's hub, so whatever the platform's meter
// pushes reaches this controller.
class MenuBarTest : public test::HostTest {
 protected:
  void SetUp() override {
    window.resize(400, 300);
    // The attached window is what the menu's first item, the gear, the top block and the menu row
    // show.
    controller.attach(&window);
  }
  // Closes any dropdown a test left open before the controller and window are destroyed.
  void TearDown() override { controller.closePanel(); }

  LinuxPlatform platform{hub};
  QWidget window;
  MenuBarController controller{hub};
};

TEST_F(MenuBarTest, AppsPushReachesTheDropdownTheMeterAndTheTooltipEvenWithoutATray) {
  int settingsOpened = 0;
  // Counts calls to the settings callback, so the test can show that pushing an update never
  // triggers it.
  auto meter = platform.statusMeter([&] { ++settingsOpened; });
  meter->push(ChannelValue::parse(kPayload));
  // The push travels through the hub, not directly, so the event loop runs until the model holds
  // the payload's country.
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return controller.model().content().latestCountry == "Ireland"; }));
  EXPECT_EQ(controller.model().content().apps.size(), 1u);
  EXPECT_EQ(controller.meter().bars.size(), 2u);
  EXPECT_EQ(controller.toolTip(), QStringLiteral("Ostrel Quillan\n\u2191 1.5 KB/s\n\u2193 12.0 KB/s"));
  // The controller still holds a tray icon object here, and that object carries the same tooltip.
  ASSERT_NE(controller.trayIcon(), nullptr);
  EXPECT_EQ(controller.trayIcon()->toolTip(), controller.toolTip());
  EXPECT_EQ(settingsOpened, 0);
}

TEST_F(MenuBarTest, BadArgumentsResetEveryFieldAndOtherMethodsAreNotImplemented) {
  // The malformed arguments are a null, a string, an array, a number and an empty object.
  for (const ChannelValue& argument : {ChannelValue(nullptr), ChannelValue("update"), ChannelValue::array({1}),
                                       ChannelValue(3.5), ChannelValue::object()}) {
    // Reloads the full payload before each bad argument, so every reset is seen starting from
    // filled fields.
    ASSERT_TRUE(appCalls(kMenuBarChannel, "update", ChannelValue::parse(kPayload)).isValue());
    const ChannelReply reply = appCalls(kMenuBarChannel, "update", argument);
    // A bad argument still succeeds with a null value rather than failing, and it clears the
    // dropdown, the meter and the tooltip.
    EXPECT_TRUE(reply.isValue() && reply.value.is_null()) << argument.dump();
    EXPECT_EQ(controller.model().content(), DropdownContent()) << argument.dump();
    EXPECT_EQ(controller.meter(), TrayMeter()) << argument.dump();
    EXPECT_EQ(controller.toolTip(), "Ostrel Quillan");
  }
  // When App calls, "openSettings" and any unknown method are answered as not implemented.
  EXPECT_TRUE(appCalls(kMenuBarChannel, "openSettings").isNotImplemented());
  EXPECT_TRUE(appCalls(kMenuBarChannel, "somethingElse", ChannelValue::object()).isNotImplemented());
}

TEST_F(MenuBarTest, TheGearOpensTheWindowAndAsksAppForItsSettings) {
  int settingsOpened = 0;
  auto meter = platform.statusMeter([&] { ++settingsOpened; });
  controller.togglePanel();
  DropdownView* panel = controller.panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  // The gear is found by its object name.
  QTest::mouseClick(panel->findChild<QAbstractButton*>("gear"), Qt::LeftButton);
  // The settings request reaches the callback through the event loop, so the test waits for it.
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return settingsOpened == 1; }));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(controller.panel(), nullptr);
}

TEST_F(MenuBarTest, TheTopBlockAndTheMenuRowOpenTheWindowAndCloseTheDropdown) {
  for (const char* target : {"topBlock", "menuRow"}) {
    // Hiding the window each round means the later visibility check proves the click opened it.
    window.hide();
    controller.togglePanel();
    DropdownView* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QWidget* clicked = panel->findChild<QWidget*>(target);
    ASSERT_NE(clicked, nullptr) << target;
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(clicked->width() / 3, clicked->height() / 2));
    EXPECT_TRUE(window.isVisible()) << target;
    EXPECT_EQ(controller.panel(), nullptr) << target;
  }
  // A second toggle closes an open dropdown.
  controller.togglePanel();
  ASSERT_NE(controller.panel(), nullptr);
  controller.togglePanel();
  EXPECT_EQ(controller.panel(), nullptr);
}

TEST_F(MenuBarTest, TheMenuOpensTheWindowOrQuits) {
  int quits = 0;
  controller.onQuit = [&] { ++quits; };
  const QList<QAction*> items = controller.menu()->actions();
  // The menu has exactly three entries: open, a separator, then quit.
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "Open Ostrel Quillan");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), "Quit Ostrel Quillan");
  window.hide();
  // Triggers the actions directly, so the menu never has to be shown.
  items[0]->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(quits, 0);
  items[2]->trigger();
  EXPECT_EQ(quits, 1);
}

TEST_F(MenuBarTest, AnOpenDropdownFollowsUpdatesAndKeepsItsTopEdge) {
  controller.togglePanel();
  DropdownView* panel = controller.panel();
  ASSERT_NE(panel, nullptr);
  // No update has been applied yet, so this is the empty panel's position and height.
  const QPoint top = panel->pos();
  const int emptyHeight = panel->height();
  ChannelValue busy = ChannelValue::parse(kPayload);
  // Copying the one app row twice gives three rows.
  busy["apps"].push_back(busy["apps"][0]);
  busy["apps"].push_back(busy["apps"][0]);
  // Applies the update to the controller directly, without going through the channel.
  controller.apply(busy);
  EXPECT_GT(panel->height(), emptyHeight);
  EXPECT_EQ(panel->findChildren<AppRow*>().size(), 3);
  // The panel grows downward and keeps its top edge in place.
  EXPECT_EQ(panel->pos(), top);
  // An empty object clears the content, so the panel shrinks back to its empty height.
  controller.apply(ChannelValue::object());
  EXPECT_EQ(panel->height(), emptyHeight);
  EXPECT_EQ(panel->pos(), top);
}

}  // namespace
}  // namespace oq::host
