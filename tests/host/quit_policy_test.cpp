// When the process ends: App is asked first every time, closing the window ends it only without a
// tray, and termination signals and logind's shut-down take the same path.
#include <csignal>

#include <QDBusConnection>
#include <QTemporaryDir>

#include "fake_platform.h"
#include "history/history_store.h"
#include "host_fixture.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_services.h"
#include "bus_fakes.h"
#include "session/app_delegate.h"
#include "session/shutdown_inhibitor.h"
#include "window/host_window.h"
#include "window/main_window_state.h"

namespace oq::host {
namespace {

class QuitPolicyTest : public test::HostTest {
 protected:
  // A stand-in for App's side (the last test uses the real window state): it saves, then allows the exit.
  void appSavesOnExit() {
    // Registers App's side on the platform lifecycle. Each request hands over an allow callback,
    // and the shut-down test below shows that the exit waits until that callback is called. Here
    // it logs "saved" and allows at once.
    platform.lifecycle().listen([this](std::function<void()> allow) {
      events.push_back("saved");
      allow();
    });
  }
  // Hooks in the order AppDelegate takes them: whether a tray is shown, then the exit action. Here
  // exiting only logs "exit <code>", so the test process keeps running.
  AppDelegate::Hooks hooks() {
    return {[this] { return trayShown; }, [this](int code) { events.push_back("exit " + std::to_string(code)); }};
  }
  // rfind at position 0 tests whether the last entry starts with "exit". For example, "exit 0"
  // counts and "saved" does not. An empty log is never an exit.
  bool exited() const { return !events.empty() && events.back().rfind("exit", 0) == 0; }

  LinuxPlatform platform{hub};
  // Starts true, so closing the window only hides it until a test clears the flag.
  bool trayShown = true;
  std::vector<std::string> events;
};

TEST_F(QuitPolicyTest, QuittingAsksAppToSaveThenExitsWithZeroOnce) {
  appSavesOnExit();
  AppDelegate delegate(hub, hooks());
  int closing = 0;
  QObject::connect(&delegate, &AppDelegate::terminating, [&] { ++closing; });
  // The second terminate must not save or exit again, and terminating must be emitted only once.
  delegate.terminate("Quit Ostrel Quillan");
  delegate.terminate("Quit Ostrel Quillan");
  // The exit arrives through the event loop, not inside terminate, so the test waits for it.
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return exited(); }));
  // Draining after the first exit gives a duplicate save or exit from the second terminate time to
  // show up before the log is compared.
  oq::test::drainEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"saved", "exit 0"}));
  EXPECT_EQ(closing, 1);
  EXPECT_TRUE(delegate.reallyQuitting());
}

TEST_F(QuitPolicyTest, WithoutAnAppListenerItExitsAtOnce) {
  // No listener is registered, so nothing logs "saved" before the exit.
  AppDelegate delegate(hub, hooks());
  delegate.terminate("SIGTERM");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return exited(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"exit 0"}));
}

TEST_F(QuitPolicyTest, ClosingTheWindowQuitsOnlyWhenNoTrayCanBringItBack) {
  appSavesOnExit();
  AppDelegate delegate(hub, hooks());
  HostWindow window(new QWidget);
  // Routes the window's close to the delegate, which checks the tray hook to decide whether to
  // quit.
  window.onClosed = [&] { delegate.windowClosed(); };
  window.show();
  window.close();
  // With trayShown still true, the close only hides the window: nothing is logged and the delegate
  // is not quitting.
  oq::test::drainEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(delegate.reallyQuitting());

  // Without a tray, the same close now goes through App's save and then the exit.
  trayShown = false;
  window.show();
  window.close();
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return exited(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"saved", "exit 0"}));
}

TEST_F(QuitPolicyTest, TerminationSignalsSaveAndExit) {
  for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
    // Each signal gets a fresh log, listener and delegate, so the expected log is the same for all
    // three.
    events.clear();
    appSavesOnExit();
    AppDelegate delegate(hub, hooks());
    // Called before raise so that the delegate, and not the default action of these signals,
    // handles each one.
    delegate.watchForSignals();
    ASSERT_EQ(::raise(number), 0);
    ASSERT_TRUE(oq::test::processEventsUntil([&] { return exited(); })) << number;
    EXPECT_EQ(events, (std::vector<std::string>{"saved", "exit 0"})) << number;
  }
}

TEST_F(QuitPolicyTest, ShutDownHoldsLogindsDelayLockUntilTheHistoryIsSaved) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.start()) << bus.error().toStdString();
  test::FakeLogind logind(bus.connection("logind"));
  ASSERT_TRUE(logind.registered());

  std::function<void()> allow;
  // Keeps allow instead of calling it, so the test decides when App's save is finished.
  platform.lifecycle().listen([&](std::function<void()> a) {
    events.push_back("saving");
    allow = std::move(a);
  });
  AppDelegate delegate(hub, hooks());
  delegate.watchForSessionEnd(bus.connection("host"));
  ShutdownInhibitor* inhibitor = delegate.shutdownInhibitor();
  // The delay lock is taken asynchronously over the bus, so the test waits until the inhibitor
  // reports holding it.
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return inhibitor->holding(); }));
  // The arguments follow logind's Inhibit call: what, who, why and mode. The mode "delay" makes a
  // shut-down wait for the lock's release.
  EXPECT_EQ(logind.inhibited(), (QStringList{"shutdown", "Ostrel Quillan", "Saving the traffic history", "delay"}));
  EXPECT_FALSE(logind.lockReleased());

  // A cancelled shut-down changes nothing.
  logind.announceShutdown(false);
  oq::test::drainEvents();
  EXPECT_TRUE(events.empty());

  logind.announceShutdown(true);
  // Only the confirmed shut-down reaches App. The test waits until the listener has received its
  // allow callback.
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return bool(allow); }));
  // While App saves, the system waits for the lock.
  oq::test::drainEvents();
  EXPECT_TRUE(inhibitor->holding());
  EXPECT_FALSE(logind.lockReleased());
  // Finishing the save lets the delegate exit and release the lock.
  allow();
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return exited(); }));
  EXPECT_FALSE(inhibitor->holding());
  // Logind may see the release only after the exit, so this is a separate wait.
  EXPECT_TRUE(oq::test::processEventsUntil([&] { return logind.lockReleased(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"saving", "exit 0"}));
}

// App's own lifecycle service on the test's hub; everything else of the platform is a fake.
class LifecyclePlatform : public oq::test::FakePlatform {
 public:
  LifecyclePlatform(ChannelHub& hub, std::string root) : FakePlatform(std::move(root)), exits_(hub) {}
  AppLifecycle& lifecycle() override { return exits_; }

 private:
  // A LinuxAppLifecycle on the test's hub, so the delegate and the window state meet on the same
  // channel.
  LinuxAppLifecycle exits_;
};

TEST_F(QuitPolicyTest, TheWindowStateHasSavedTheHistoryWhenTheProcessEnds) {
  // nowMs always returns this value, so the ingested sample is stored under this minute.
  constexpr int64_t kMinute = 1'781'000'040'000;
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  LifecyclePlatform app(hub, folder.path().toStdString());
  SettingsStore settings(folder.filePath("settings.json").toStdString(), Settings{});
  WindowDeps deps;
  deps.platform = &app;
  deps.hub = &hub;
  deps.nowMs = [] { return kMinute; };
  deps.homeCountry = [] { return std::string("DE"); };
  // A null pointer: the window runs without country data.
  deps.loadCountries = [] { return std::shared_ptr<const map::CountryData>(); };
  deps.console = [](const std::string&) {};
  MainWindowState window(settings, deps);
  // start comes before ingest, so the state is running when the sample arrives.
  window.start();

  const TrafficDestination carrier{"JP", "US", "Quillan Test Carrier"};
  AppTraffic curl;
  curl.app = {"curl", "curl", {40}};
  curl.destinations[carrier] = ByteCounts{5000, 500};
  curl.sampleBytes = {{5000, 500}};
  // One sample: curl exchanged 5000 and 500 bytes with the carrier.
  window.ingest({curl});

  std::vector<HistoryRecord> onDiskAtExit;
  // The tray hook returns true and the exit hook reads the history file at the moment of exit. No
  // test listener is registered; the window state registered through app's lifecycle is what
  // delays the exit.
  AppDelegate delegate(hub, {[] { return true; },
                             [&](int code) {
                               events.push_back("exit " + std::to_string(code));
                               // If the store cannot be opened, onDiskAtExit stays empty and the
                               // check below fails.
                               auto store = HistoryStore::open(app.paths().historyFile());
                               if (store) onDiskAtExit = store->load().minutes;
                             }});
  delegate.terminate("SIGTERM");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return exited(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"exit 0"}));
  // Exactly one record must be on disk: minute kMinute, curl, the carrier and both byte counts.
  EXPECT_EQ(onDiskAtExit, (std::vector<HistoryRecord>{{kMinute, "curl", carrier, 5000, 500}}))
      << "the sample's bytes, written before the process ends";
}

}  // namespace
}  // namespace oq::host
