// The host end of "ostrelquillan/window": each method with good and bad arguments, the calls to
// App, and the window's own shortcuts and menu.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "host_fixture.h"
#include "platform/channel_names.h"
#include "window/host_window.h"
#include "window/save_panel.h"
#include "window/window_channel.h"

namespace oq::host {
namespace {

// The window is held in a QPointer, so a test that deletes it leaves a null pointer, and the
// delete in TearDown then does nothing. App's end of the channel records every call the host sends
// and answers each with success.
class WindowChannelTest : public test::HostTest {
 protected:
  void SetUp() override {
    window = new HostWindow(new QWidget);
    channel = std::make_unique<WindowChannel>(*window, hub);
    MethodChannel(std::string(kWindowChannel), ChannelSide::app, hub)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          appSaw.push_back(call);
          result.success();
        });
  }
  void TearDown() override {
    // The channel is destroyed first because it was built on *window and must not outlive it.
    channel.reset();
    delete window;
  }

  // The save dialog the host opened, once it is there.
  QFileDialog* openDialog() {
    // Returns nullptr if no visible save dialog appears before processEventsUntil gives up.
    QFileDialog* found = nullptr;
    oq::test::processEventsUntil([&] {
      // Closed ones linger until the event loop deletes them.
      for (QFileDialog* dialog : window ? window->findChildren<QFileDialog*>("savePanel") : QList<QFileDialog*>()) {
        if (dialog->isVisible()) found = dialog;
      }
      return found != nullptr;
    });
    return found;
  }

  QPointer<HostWindow> window;
  std::unique_ptr<WindowChannel> channel;
  std::vector<MethodCall> appSaw;
};

TEST_F(WindowChannelTest, TheWindowIsFramelessAtItsSizeAndTellsWhetherItIsFullScreen) {
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window->minimumSize(), QSize(1100, 700));
  EXPECT_GE(window->width(), 1100);
  window->show();
  // The "ignored" argument shows that isFullScreen does not read its argument.
  ChannelReply reply = appCalls(kWindowChannel, "isFullScreen", "ignored");
  EXPECT_TRUE(reply.isValue() && reply.value == false);
  window->showFullScreen();
  reply = appCalls(kWindowChannel, "isFullScreen");
  EXPECT_TRUE(reply.isValue() && reply.value == true);
  // Entering and leaving full screen is told to App as it happens.
  window->showNormal();
  // Two notifications are expected: true from showFullScreen, then false from showNormal.
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return appSaw.size() == 2; }));
  EXPECT_EQ(appSaw[0].method, "fullScreen");
  EXPECT_EQ(appSaw[0].arguments, true);
  EXPECT_EQ(appSaw[1].arguments, false);
}

// The window stands in the middle of the screen's free area, to the pixel: as much room on the
// left as on the right, and above as below; one larger than the free area keeps its title bar on it.
TEST_F(WindowChannelTest, TheWindowStartsCentredOnTheScreen) {
  struct Case {
    QRect free;
    QSize size;
    QPoint at;
  };
  // Each position is free.topLeft plus half the spare room. For example, 1920 by 1080 with 1440 by
  // 900 gives (240, 90). Under the panel, y is 24 + (1056 - 900) / 2 = 102. On the second screen,
  // x is 1920 + (1280 - 1100) / 2 = 2010. The window too large for 1024 by 600 stays at the free
  // area's corner.
  const Case cases[] = {
      {QRect(0, 0, 1440, 900), QSize(1440, 900), QPoint(0, 0)},
      {QRect(0, 0, 1920, 1080), QSize(1440, 900), QPoint(240, 90)},
      {QRect(0, 24, 1920, 1056), QSize(1440, 900), QPoint(240, 102)},  // under a top panel
      {QRect(1920, 0, 1280, 1024), QSize(1100, 700), QPoint(2010, 162)},
      {QRect(0, 0, 1024, 600), QSize(1100, 700), QPoint(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1x%2").arg(c.free.width()).arg(c.free.height()).toStdString());
    EXPECT_EQ(HostWindow::centredIn(c.free, c.size), c.at);
  }
  // The real window on the test's screen.
  const QRect free = window->screen()->availableGeometry();
  const QRect placed = window->geometry();
  if (placed.width() <= free.width() && placed.height() <= free.height()) {
    // One pixel of slack is allowed, since an odd amount of spare room cannot be split evenly.
    EXPECT_LE(std::abs((placed.left() - free.left()) - (free.right() - placed.right())), 1);
    EXPECT_LE(std::abs((placed.top() - free.top()) - (free.bottom() - placed.bottom())), 1);
  } else {
    EXPECT_TRUE(free.contains(placed.topLeft()));
  }
}

TEST_F(WindowChannelTest, TitleBarGesturesAndButtonsActOnTheWindow) {
  window->show();
  // Both methods toggle maximising. The second call passes an empty array to show that the
  // argument is not read.
  for (const char* method : {"doubleClick", "toggleMaximize"}) {
    ASSERT_TRUE(appCalls(kWindowChannel, method).isValue());
    EXPECT_TRUE(window->isMaximized()) << method;
    ASSERT_TRUE(appCalls(kWindowChannel, method, ChannelValue::array()).isValue());
    EXPECT_FALSE(window->isMaximized()) << method;
  }
  // A drag without a pressed pointer does nothing, and is still answered.
  const QPoint before = window->pos();
  // The 12 is ignored; without a pressed pointer the window stays where it was.
  EXPECT_TRUE(appCalls(kWindowChannel, "drag", 12).isValue());
  EXPECT_EQ(window->pos(), before);

  ASSERT_TRUE(appCalls(kWindowChannel, "minimize").isValue());
  EXPECT_TRUE(window->isMinimized());
  window->showNormal();

  int closed = 0;
  window->onClosed = [&] { ++closed; };
  ASSERT_TRUE(appCalls(kWindowChannel, "close").isValue());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(closed, 1);
}

TEST_F(WindowChannelTest, TheHelpMenuOpensWhereAppSaysAndChecksForUpdates) {
  window->move(0, 0);
  window->show();
  QMenu* help = window->helpMenu();
  // x and y are window coordinates; the menu must open at their global position.
  ASSERT_TRUE(appCalls(kWindowChannel, "helpMenu", {{"x", 300}, {"y", 52}}).isValue());
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return help->isVisible(); }));
  EXPECT_EQ(help->pos(), window->mapToGlobal(QPoint(300, 52)));
  help->hide();
  // Nonsense places it somewhere on the screen, and never fails.
  for (const ChannelValue& nonsense : {ChannelValue("nonsense"), ChannelValue{{"x", 1e300}, {"y", "52"}}}) {
    ASSERT_TRUE(appCalls(kWindowChannel, "helpMenu", nonsense).isValue());
    ASSERT_TRUE(oq::test::processEventsUntil([&] { return help->isVisible(); })) << nonsense.dump();
    help->hide();
  }
  ASSERT_FALSE(help->actions().isEmpty());
  EXPECT_EQ(help->actions().first()->text(), QStringLiteral("Check for Updates\u2026"));
  int chosen = 0;
  QObject::connect(window, &HostWindow::checkForUpdatesChosen, [&] { ++chosen; });
  help->actions().first()->trigger();
  EXPECT_EQ(chosen, 1);
  // The host tells App with the method "checkForUpdates" and a null argument.
  channel->sendCheckForUpdates();
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return !appSaw.empty(); }));
  EXPECT_EQ(appSaw.back().method, "checkForUpdates");
  EXPECT_TRUE(appSaw.back().arguments.is_null());
}

TEST_F(WindowChannelTest, SavePanelOffersTheNameInTheDownloadFolderAndAnswersThePath) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(QDir(home.path()).mkpath("Downloads"));
  // HOME is redirected so that downloadFolder resolves to the temporary Downloads folder, and
  // restored at the end.
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  const QString downloads = QDir(home.path()).filePath("Downloads");
  EXPECT_EQ(QDir(downloadFolder()).canonicalPath(), QDir(downloads).canonicalPath());
  window->show();

  struct Case {
    ChannelValue arguments;
    QString offered;
  };
  // A missing map, a non-map or a non-text name all fall back to the name "Ostrel Quillan.csv".
  const std::vector<Case> cases = {
      {nullptr, "Ostrel Quillan.csv"},
      {"traffic.csv", "Ostrel Quillan.csv"},  // not a map: an empty map
      {{{"name", 7}}, "Ostrel Quillan.csv"},
      {{{"name", "countries 2024.csv"}}, "countries 2024.csv"},
  };
  for (const Case& c : cases) {
    std::optional<ChannelReply> reply;
    MethodChannel(std::string(kWindowChannel), ChannelSide::app, hub)
        .invokeMethod("savePanel", c.arguments, [&](const ChannelReply& r) { reply = r; });
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr) << c.arguments.dump();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(downloads).canonicalPath());
    EXPECT_EQ(dialog->nameFilters(), QStringList{"CSV files (*.csv)"});
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), c.offered) << c.arguments.dump();
    // The program goes on while the dialog is open: nothing blocks.
    EXPECT_FALSE(reply.has_value());
    // Cancelling answers null.
    dialog->reject();
    ASSERT_TRUE(oq::test::processEventsUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->isValue() && reply->value.is_null()) << c.arguments.dump();
  }

  std::optional<ChannelReply> reply;
  MethodChannel(std::string(kWindowChannel), ChannelSide::app, hub)
      .invokeMethod("savePanel", {{"name", "mine.csv"}}, [&](const ChannelReply& r) { reply = r; });
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // Calls QDialog's accept slot directly, so the reply is the offered path: "mine.csv" in the
  // download folder.
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->isValue() && reply->value.is_string());
  EXPECT_EQ(QFileInfo(QString::fromStdString(reply->value.get<std::string>())).fileName(), "mine.csv");
  EXPECT_EQ(QDir(QFileInfo(QString::fromStdString(reply->value.get<std::string>())).path()).canonicalPath(),
            QDir(downloads).canonicalPath());

  // The window going away with the dialog open counts as cancelling it.
  reply.reset();
  MethodChannel(std::string(kWindowChannel), ChannelSide::app, hub)
      .invokeMethod("savePanel", nullptr, [&](const ChannelReply& r) { reply = r; });
  ASSERT_NE(openDialog(), nullptr);
  // Deleting the window also nulls the QPointer, so TearDown does not delete it again.
  delete window;
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->isValue() && reply->value.is_null());
  qputenv("HOME", oldHome);
}

TEST_F(WindowChannelTest, UnknownMethodsAreNotImplementedAndAGoneWindowAnswersNothing) {
  // fullScreen is sent from the host to App, and performClose is not a host method, so neither is
  // implemented on this end.
  EXPECT_TRUE(appCalls(kWindowChannel, "fullScreen", true).isNotImplemented());
  EXPECT_TRUE(appCalls(kWindowChannel, "performClose", ChannelValue::object()).isNotImplemented());
  delete window;
  // With the window gone, every method, known or not, answers a null value instead of
  // not-implemented.
  for (const char* method : {"isFullScreen", "savePanel", "drag", "close", "somethingElse"}) {
    const ChannelReply reply = appCalls(kWindowChannel, method, ChannelValue::object());
    EXPECT_TRUE(reply.isValue() && reply.value.is_null()) << method;
  }
}

TEST_F(WindowChannelTest, CtrlQAndCtrlWOnlyCloseTheWindow) {
  int closed = 0;
  window->onClosed = [&] { ++closed; };
  for (const QKeyCombination keys : {QKeyCombination(Qt::ControlModifier, Qt::Key_Q),
                                     QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
    window->show();
    window->activateWindow();
    // Waits for activation so that the key click reaches the window's shortcut.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, keys.key(), keys.keyboardModifiers());
    EXPECT_FALSE(window->isVisible());
  }
  EXPECT_EQ(closed, 2);
  // The QPointer is still set: the shortcuts hid the window but did not delete it.
  EXPECT_NE(window, nullptr);
}

}  // namespace
}  // namespace oq::host
