// The main window's state on canned samples with the clock and the save timer in the test's hand:
// start-up, the per-sample path, saving, the VPN probe, the filter's questions and shutdown.
#include <gmock/gmock.h>

#include "history/sqlite.h"
#include "window_fixture.h"

namespace oq::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sums bytesOut over the records whose appId equals app and skips the rest, so an app with no
// records gives 0; the shutdown and exit tests use it to read what had reached the file at a given
// moment.
int64_t bytesOutOf(const std::vector<HistoryRecord>& records, const std::string& app) {
  int64_t sum = 0;
  for (const HistoryRecord& r : records) sum += r.appId == app ? r.bytesOut : 0;
  return sum;
}

// Linear scan that returns the first row whose app key matches, or nullptr when none does; the
// pointer points into rows and is only valid while that container lives.
const AppTraffic* rowOf(const Rows& rows, const std::string& key) {
  for (const AppTraffic& row : rows) {
    if (row.app.key == key) return &row;
  }
  return nullptr;
}

class WindowStateTest : public WindowFixture {};

// A sender stored before the window exists must come back in the first rules push as allowed, and
// start's steps must run in a fixed order.
TEST_F(WindowStateTest, StartsUpInOrderWithTheStoredSendersInTheFirstRulesPush) {
  {
    // The store lives in its own scope so its connection is closed before the window opens the
    // same history file.
    auto store = HistoryStore::open(platform->paths().historyFile());
    store->addSender("Mail");
  }
  MainWindowState& window = make();
  // The meter is made by the constructor, but none of the journaled steps run until start is
  // called.
  EXPECT_EQ(platform->meter->created, 1) << "the meter comes with the window";
  EXPECT_TRUE(platform->journal.empty());
  window.start();
  // Synchronous steps in their order; the country outlines follow on the next turn of the loop.
  EXPECT_THAT(platform->journal, ElementsAre("history", "timer", "flowSource"));
  EXPECT_TRUE(platform->window.listening);
  drainEvents();
  EXPECT_THAT(platform->journal, ElementsAre("history", "timer", "flowSource", "countries"));
  // The filter host sees its state query and then the first rules push, so calls[1] below is that
  // setBlocked push.
  EXPECT_THAT(filterHost.methods(), ElementsAre("state", "setBlocked"));
  EXPECT_EQ(filterHost.calls[1].arguments.dump(), R"({"rows":[],"allowed":["Mail"],"askNew":true})");
  EXPECT_THAT(questionsHost.methods(), ElementsAre("start"));
  EXPECT_FALSE(window.starting());
  EXPECT_EQ(window.error(), std::nullopt);
  EXPECT_EQ(window.monitoringSource(), "this computer, through nettop");
  // start asks the source to start exactly once.
  EXPECT_EQ(source_->starts, 1);
}

TEST_F(WindowStateTest, WithoutADatabaseTheErrorShowsAndEverythingElseRuns) {
  // The only database candidate is a file the fixture never writes, so the lookup has nothing to
  // open.
  platform->files.candidates = {folder.file("missing.mmdb")};
  MainWindowState& window = started();
  EXPECT_EQ(window.error(), MainWindowState::kNoDatabase);
  EXPECT_EQ(window.monitoringSource(), MainWindowState::kNotReading);
  EXPECT_EQ(window.feed(), nullptr);
  EXPECT_THAT(filterHost.methods(), ElementsAre("state", "setBlocked"));
  // The save timer is still set up without a database.
  EXPECT_TRUE(saveTick);
}

TEST_F(WindowStateTest, EverySampleIsRecordedShownAndAnnouncedOnceAsANewSender) {
  MainWindowState& window = started();
  // Reset after start so the count covers only this sample's rebuilds.
  changes = 0;
  // The trailing 100 is bytes in; only bytes out are checked.
  sample({flow("curl", 40, kUsOperatorIp, 5000, 100)});
  EXPECT_EQ(changes, 1) << "one rebuild per sample";
  ASSERT_EQ(window.live().size(), 1u);
  ASSERT_NE(rowOf(window.rows(), "curl"), nullptr);
  // The row holds this sample's 5000 bytes out, not twice that.
  EXPECT_EQ(rowOf(window.rows(), "curl")->bytesOut, 5000) << "the sample's own bytes, once";
  EXPECT_THAT(platform->notices.shown,
              ElementsAre(FakeNotifications::Shown{"new-sender-curl", "curl is sending data off this computer",
                                                   "A new app. First data went to Quillan Test Carrier (US)."}));
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  EXPECT_EQ(platform->notices.shown.size(), 1u) << "announced once";
  // The rows add samples up: 5000 + 5000 = 10000, while live holds only the latest sample.
  EXPECT_EQ(rowOf(window.rows(), "curl")->bytesOut, 10000);

  // The memory outlives the window: a new one over the same file does not announce it again.
  state.reset();
  source_ = nullptr;
  auto source = std::make_unique<FakeFlowSource>();
  source_ = source.get();
  platform->sources.push_back(std::move(source));
  started();
  // curl was remembered in the history file by the first window, so only wget is new and the shown
  // count goes from 1 to 2.
  sample({flow("curl", 41, kUsOperatorIp, 5000), flow("wget", 42, kGermanIp, 10)});
  ASSERT_EQ(platform->notices.shown.size(), 2u);
  EXPECT_EQ(platform->notices.shown[1].id, "new-sender-wget");
}

TEST_F(WindowStateTest, NoAnnouncementWhileTheFilterAsksItself) {
  started();
  // Once the filter reports "filtering", new senders produce no notice.
  filterIs("filtering");
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  EXPECT_THAT(platform->notices.shown, IsEmpty());
}

// A sample reaches the file only when the fixture's captured minute tick runs.
TEST_F(WindowStateTest, TheMinuteSaveWritesTheSamplesToTheFile) {
  started();
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  ASSERT_TRUE(saveTick);
  EXPECT_THAT(onDisk().minutes, IsEmpty());
  saveTick();
  const HistorySnapshot saved = onDisk();
  // The record is the sample's minute (kStart), the app, the operator's destination, 5000 bytes
  // out and 0 bytes in.
  EXPECT_THAT(saved.minutes, ElementsAre(HistoryRecord{kStart, "curl", kUsDestination, 5000, 0}));
  EXPECT_EQ(saved.apps.size(), 1u);
}

TEST_F(WindowStateTest, AFailedSaveIsShownAndItsChangesGoIntoTheNextOne) {
  MainWindowState& window = started();
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  {
    // A second connection to the same file, opened for writing, takes the write lock so the save
    // fails.
    sqlite::Database other(platform->paths().historyFile(), sqlite::Database::Mode::readWrite);
    other.exec("BEGIN IMMEDIATE");  // another writer holds the lock
    changes = 0;
    saveTick();
    // The failure shows as a notice with the database's message, and the panel is told through one
    // changed signal.
    EXPECT_EQ(window.historyNotice(), "History could not be saved (database is locked).");
    EXPECT_EQ(changes, 1) << "the settings panel shows the notice";
    other.exec("ROLLBACK");
  }
  // The clock moves to the next minute, so wget's bytes belong to the minute kStart + 60000.
  now += 60'000;
  sample({flow("wget", 42, kGermanIp, 50)});
  saveTick();
  EXPECT_EQ(window.historyNotice(), std::nullopt);
  // The failed minute is written by the next save, beside the new one; curl's bytes, still in the
  // live window, stay in the minute they moved in.
  EXPECT_THAT(onDisk().minutes, ElementsAre(HistoryRecord{kStart, "curl", kUsDestination, 5000, 0},
                                            HistoryRecord{kStart + 60'000, "wget", kGermanDestination, 50, 0}));
}

// The wall clock set a month ahead for one save, then put right: the saved history is all still
// there. Only once the wall clock has kept pace with the program's own clock for an hour does what
// is past the retention go; what is dated after now stays.
TEST_F(WindowStateTest, AWallClockSetAheadDeletesNothingAndOnlyAClockKeptAnHourPrunes) {
  constexpr int64_t kHour = 3'600'000;
  constexpr int64_t kDay = 24 * kHour;
  // Rounds kStart down to its hour: kStart % 3,600,000 is 840,000 (14 minutes), so hour is
  // 1,780,999,200,000.
  const int64_t hour = kStart - kStart % kHour;
  const HistoryRecord tenDaysOld{hour - 10 * kDay, "curl", kUsDestination, 100, 1};
  const HistoryRecord fortyDaysOld{hour - 40 * kDay, "wget", kGermanDestination, 200, 2};
  {
    auto store = HistoryStore::open(platform->paths().historyFile());
    HistoryChanges seeded;
    // Seeded oldest first, which is the order the loaded hours are expected in below.
    seeded.hourStarts = {fortyDaysOld.startMs, tenDaysOld.startMs};
    seeded.hourRecords = {fortyDaysOld, tenDaysOld};
    ASSERT_TRUE(store->apply(seeded));
  }
  auto hoursOnDisk = [&] { return onDisk().hours; };
  MainWindowState& window = started();
  // The forty-day-old hour survives the first save.
  saveTick();
  EXPECT_THAT(hoursOnDisk(), ElementsAre(fortyDaysOld, tenDaysOld)) << "nothing goes at the start";

  // now and wallClockSetBy move together, so ownClockMs (now - wallClockSetBy) stays at kStart:
  // the wall clock jumps while the program's own clock does not.
  const int64_t ahead = 31 * kDay;
  now += ahead;
  wallClockSetBy += ahead;
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  // The sample's minute at the jumped clock; the 75 seconds that follow move past it before the
  // save.
  const int64_t futureMinute = now - now % 60'000;
  now += 75'000;
  saveTick();
  EXPECT_THAT(hoursOnDisk(), ElementsAre(fortyDaysOld, tenDaysOld)) << "a jump deletes nothing";
  EXPECT_FALSE(window.wallClockTrusted());

  // Both values go back by the same amount, so the own clock again equals the wall clock at kStart
  // + 75000.
  now -= ahead;
  wallClockSetBy -= ahead;
  saveTick();
  // The save right after the jump back plus 59 more, one per minute, keep the clocks in step for
  // 59 minutes: one short of the hour.
  for (int minute = 0; minute < 59; ++minute) {
    now += 60'000;
    saveTick();
  }
  EXPECT_FALSE(window.wallClockTrusted()) << "the hour counts from the jump back";
  EXPECT_THAT(hoursOnDisk(), ElementsAre(fortyDaysOld, tenDaysOld));
  EXPECT_THAT(onDisk().minutes, ElementsAre(HistoryRecord{futureMinute, "curl", kUsDestination, 5000, 0}));

  // The sixtieth minute in step makes the clock trusted, so the forty-day-old hour goes while the
  // minute dated a month ahead stays.
  now += 60'000;
  saveTick();
  EXPECT_TRUE(window.wallClockTrusted());
  EXPECT_THAT(hoursOnDisk(), ElementsAre(tenDaysOld)) << "what is past the retention goes once the clock is trusted";
  EXPECT_THAT(onDisk().minutes, ElementsAre(HistoryRecord{futureMinute, "curl", kUsDestination, 5000, 0}))
      << "rows dated after now stay";
}

TEST_F(WindowStateTest, OneRouteProbeAtATimeAndTheVpnCountryFollowsIt) {
  MainWindowState& window = started();
  // All three samples fall while the first route read is still unanswered.
  for (int i = 0; i < 3; ++i) sample({flow("curl", 40, kUsOperatorIp, 500)});
  EXPECT_EQ(platform->routes.pending.size(), 1u) << "samples during a probe start no other";
  EXPECT_TRUE(window.probingVpn());
  // These routes send traffic through a tunnel to the US operator's address, which the fixture
  // database places in JP.
  platform->routes.answer(vpnRoutes(kUsOperatorIp));
  ASSERT_TRUE(processEventsUntil([&] { return !window.probingVpn(); }));
  EXPECT_EQ(window.vpnCountry(), "JP");
  sample({flow("curl", 40, kUsOperatorIp, 500)});
  // The first answer took the pending read off the queue, so this sample starts a new probe.
  ASSERT_EQ(platform->routes.pending.size(), 1u);
  // An empty table means no tunnel was found, so the VPN country is cleared.
  platform->routes.answer({});
  ASSERT_TRUE(processEventsUntil([&] { return !window.probingVpn(); }));
  EXPECT_EQ(window.vpnCountry(), std::nullopt);
}

TEST_F(WindowStateTest, QuestionsAreAnsweredInOrderExactlyOnceAndTheRulesFollowTheQueue) {
  WindowDeps d = deps();
  // A settle that throws for "Broken" checks that one failing question does not stop the queue;
  // the answers below show Broken allowed.
  d.settleQuestion = [](const NewAppQuestion& q, bool askNew, const std::set<std::string>& blocked, bool known) {
    if (q.row == "Broken") throw std::runtime_error("no rules for this one");
    return settle(q, askNew, blocked, known);
  };
  // Torrent is already blocked, so its question is answered as not allowed without a panel; only
  // Zoom, Chat and Flaky get alerts.
  settings->update(settings->settings().copyWith({.blockedApps = std::set<std::string>{"Torrent"}}));
  MainWindowState& window = started(d);
  filterIs("filtering");
  // The panels stay open until the test answers them; never two at once.
  std::deque<MethodResult> panels;
  int mostOpen = 0;
  // The handler keeps each result unanswered so the panel stays open, and mostOpen records the
  // largest number of panels open at once.
  questionsHost.answers["alert"] = [&](const MethodCall&, MethodResult result) {
    panels.push_back(result);
    mostOpen = std::max<int>(mostOpen, static_cast<int>(panels.size()));
  };
  // Counts the pushes made so far, so that later pushes can be told apart from them.
  const size_t pushesBefore = filterHost.argumentsOf("setBlocked").size();
  for (const char* row : {"Zoom", "Torrent", "Broken", "Chat", "Flaky"}) {
    // Each ask is acknowledged at once; the decision arrives later as an "answer" call to the
    // host.
    EXPECT_TRUE(questionsHost.call("ask", {{"row", row}, {"remoteIp", kUsOperatorIp}, {"port", 443}}).isValue());
  }
  ASSERT_TRUE(processEventsUntil([&] { return panels.size() == 1; }));
  EXPECT_EQ(window.questionsWaiting(), 4u);
  // Switching asking off and on while a question is open is held back rather than pushed.
  settings->update(settings->settings().copyWith({.blockNewApps = false}));
  settings->update(settings->settings().copyWith({.blockNewApps = true}));
  EXPECT_EQ(filterHost.argumentsOf("setBlocked").size(), pushesBefore) << "no push while a question is open";

  panels.front().success("allow");
  panels.pop_front();
  ASSERT_TRUE(processEventsUntil([&] { return panels.size() == 1; }));  // Chat
  panels.front().success("block");
  panels.pop_front();
  ASSERT_TRUE(processEventsUntil([&] { return panels.size() == 1; }));  // Flaky
  // A panel that fails counts as allow for that connection, but the app is not remembered as
  // known.
  panels.front().error("gone", "the host lost its panel");
  panels.pop_front();
  ASSERT_TRUE(processEventsUntil([&] { return questionsHost.argumentsOf("answer").size() == 5; }));
  // Lets the held rules go out as a single push after the last answer.
  drainEvents();

  EXPECT_EQ(mostOpen, 1);
  std::vector<std::string> answers;
  for (const auto& a : questionsHost.argumentsOf("answer")) answers.push_back(a.dump());
  EXPECT_THAT(answers, ElementsAre(R"({"row":"Zoom","allow":true})", R"({"row":"Torrent","allow":false})",
                                   R"({"row":"Broken","allow":true})", R"({"row":"Chat","allow":false})",
                                   R"({"row":"Flaky","allow":true})"));
  const auto alerts = questionsHost.argumentsOf("alert");
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0]["title"], "Zoom wants to send data off this computer");
  EXPECT_EQ(alerts[0]["body"], "To Quillan Test Carrier (US), 198.51.100.7, port 443.");

  // One push after the drain, with the choices: Zoom known, Chat blocked, Flaky neither.
  const auto pushes = filterHost.argumentsOf("setBlocked");
  ASSERT_EQ(pushes.size(), pushesBefore + 1);
  // Blocked rows come out sorted, and Flaky is in neither list.
  EXPECT_EQ(pushes.back().dump(), R"({"rows":["Chat","Torrent"],"allowed":["Zoom"],"askNew":true})");
  EXPECT_EQ(window.settings().blockedApps, (std::set<std::string>{"Chat", "Torrent"}));
  EXPECT_TRUE(window.newSenders().knows("Zoom"));
  EXPECT_FALSE(window.newSenders().knows("Flaky")) << "no answer is no consent";
  EXPECT_FALSE(window.asking());
  EXPECT_FALSE(window.rulesHeld());

  // The queue goes on after all that: a known row is allowed without a panel.
  EXPECT_TRUE(questionsHost.call("ask", {{"row", "Zoom"}}).isValue());
  ASSERT_TRUE(processEventsUntil([&] { return questionsHost.argumentsOf("answer").size() == 6; }));
  EXPECT_EQ(questionsHost.argumentsOf("alert").size(), 3u);
}

TEST_F(WindowStateTest, ShutdownSavesTheHistoryBeforeTheFeedStops) {
  started();
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  int64_t savedWhenStopped = -1;
  int stops = 0;
  // Reads the file at the moment the source closes, showing whether the save came first.
  QObject::connect(source_, &FlowSource::closed, [&] {
    ++stops;
    savedWhenStopped = bytesOutOf(onDisk().minutes, "curl");
  });
  state.reset();  // the source goes with the feed
  source_ = nullptr;
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(savedWhenStopped, 5000);
  // Tearing the window down also disposes the meter, stops listening, drops the exit hook and the
  // filter handlers, and destroys the timer handle, whose destroyed signal clears saveTick.
  EXPECT_EQ(platform->meter->disposed, 1);
  EXPECT_FALSE(platform->window.listening);
  EXPECT_FALSE(platform->exits.onExit);
  EXPECT_TRUE(filterHost.call("state", {{"state", "disabled"}}).isNotImplemented()) << "the handlers are gone";
  EXPECT_FALSE(saveTick) << "the save timer is gone";
}

TEST_F(WindowStateTest, TheExitRequestSavesThenAllows) {
  started();
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  bool allowed = false;
  ASSERT_TRUE(platform->exits.onExit) << "the window listens for the host's exit request";
  // The window calls the given continuation only after saving, so the check inside sees curl's
  // 5000 bytes on disk.
  platform->exits.onExit([&] {
    allowed = true;
    EXPECT_EQ(bytesOutOf(onDisk().minutes, "curl"), 5000);
  });
  EXPECT_TRUE(allowed);
}

TEST_F(WindowStateTest, TheMenuBarIsFedOncePerSampleOnceAThemeWasCaptured) {
  WindowDeps d = deps();
  std::vector<std::string> seen;
  // Records each payload request as the sample's application count over the destination count of
  // today's first row.
  d.menuBarPayload = [&](const MenuBarInputs& in) {
    // The sample's applications / today's destinations, all applications together.
    seen.push_back(std::to_string(in.sample.size()) + "/" + std::to_string(in.todayRows.at(0).destinations.size()));
    return nlohmann::ordered_json{{"apps", in.sample.size()}};
  };
  MainWindowState& window = started(d);
  // Before any traffic the meter already answers the host's "openSettings".
  int opened = 0;
  QObject::connect(&window, &MainWindowState::settingsRequested, [&] { ++opened; });
  ASSERT_TRUE(platform->meter->onOpenSettings);
  // The settings request works before any sample has arrived.
  platform->meter->onOpenSettings();
  EXPECT_EQ(opened, 1);

  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  // Without a captured theme, no payload is built or pushed.
  EXPECT_THAT(platform->meter->pushes, IsEmpty()) << "no theme captured yet";
  window.setMenuTheme(OstrelTheme::dark());
  sample({flow("curl", 40, kUsOperatorIp, 5000), flow("wget", 42, kGermanIp, 10)});
  // Only the sample after the theme builds a payload: two apps, and today's row carries the two
  // destinations.
  EXPECT_THAT(seen, ElementsAre("2/2"));
  ASSERT_EQ(platform->meter->pushes.size(), 1u);
  EXPECT_EQ(platform->meter->pushes[0]["apps"], 2);
}

TEST_F(WindowStateTest, SettingsApplyAtOnceAndOnlyTheAskNewSwitchPushesTheRules) {
  MainWindowState& window = started();
  sample({flow("curl", 40, kUsOperatorIp, 5000), flow("db", 43, "192.168.1.20", 700)});
  EXPECT_EQ(rowOf(window.rows(), "db"), nullptr) << "local traffic is hidden";
  const size_t pushes = filterHost.argumentsOf("setBlocked").size();

  settings->update(settings->settings().copyWith({.showLocal = true}));
  // Changing showLocal rebuilds the rows straight away.
  EXPECT_NE(rowOf(window.rows(), "db"), nullptr) << "shown at once, not at the next sample";
  settings->update(settings->settings().copyWith({.retention = Retention::days7}));
  EXPECT_EQ(window.history().retentionDays(), 7);
  drainEvents();
  // Neither showLocal nor retention changes the rules, so nothing is pushed.
  EXPECT_EQ(filterHost.argumentsOf("setBlocked").size(), pushes);

  settings->update(settings->settings().copyWith({.blockNewApps = false}));
  drainEvents();
  // Only the blockNewApps change pushes, and it pushes once with askNew false.
  ASSERT_EQ(filterHost.argumentsOf("setBlocked").size(), pushes + 1);
  EXPECT_EQ(filterHost.argumentsOf("setBlocked").back()["askNew"], false);
  EXPECT_EQ(window.pushedAskNew(), false);
}

TEST_F(WindowStateTest, TheHomeCountryIsReadAgainWithEverySample) {
  MainWindowState& window = started();
  EXPECT_EQ(window.homeCountry(), "DE");
  home = "NO";
  // Changing home alone does nothing; the value is read again only when a sample arrives.
  EXPECT_EQ(window.homeCountry(), "DE");
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  EXPECT_EQ(window.homeCountry(), "NO");
}

TEST_F(WindowStateTest, TheFilterIsNudgedOnceAndUpdatedOnceWhenItFirstFilters) {
  started();
  filterIs("disabled");
  filterIs("filtering");
  filterIs("disabled");
  filterIs("filtering");
  // Two rounds of disabled and filtering give one "enable" and one "update" in all.
  EXPECT_THAT(filterHost.methods(), ElementsAre("state", "setBlocked", "enable", "update"));
}

// What only an administrator can do (install the service, approve the user) is not asked for at
// launch; each of the user's requests that needs the filter gets its explanation, every time.
TEST_F(WindowStateTest, WhatNeedsAnAdministratorWaitsForTheUsersRequestAndAnswersEachOne) {
  const std::string how = "An administrator installs its system service.";
  const nlohmann::ordered_json missing = {{"state", "notInstalled"}, {"detail", how}, {"inApplications", false}};
  // Every install request is answered that the service is missing, with the detail text the alert
  // is expected to quote.
  filterHost.answerWith("install", ChannelReply::success(missing));
  MainWindowState& window = started();
  EXPECT_TRUE(filterHost.call("state", missing).isValue());
  drainEvents();
  // Being told the service is missing asks for nothing and shows nothing at launch.
  EXPECT_THAT(filterHost.methods(), ElementsAre("state", "setBlocked")) << "nothing asked, nothing shown";

  auto alerts = [&] { return filterHost.argumentsOf("alert").size(); };
  // The same block request twice gives two alerts and two install calls, not one.
  window.setBlocked("Firefox", true);
  ASSERT_TRUE(processEventsUntil([&] { return alerts() == 1; }));
  window.setBlocked("Firefox", true);
  ASSERT_TRUE(processEventsUntil([&] { return alerts() == 2; }));
  window.installFilter();  // the settings' button
  ASSERT_TRUE(processEventsUntil([&] { return alerts() == 3; }));
  // The alert text is a fixed sentence followed by the state's detail.
  EXPECT_EQ(filterHost.argumentsOf("alert").back()["message"], "Its system service is not running on this computer. " + how);
  EXPECT_EQ(filterHost.argumentsOf("install").size(), 3u);

  // A user waiting for the approval who switches on asking about new apps.
  const nlohmann::ordered_json waiting = {{"state", "awaitingApproval"}, {"detail", ""}, {"inApplications", true}};
  filterHost.answerWith("install", ChannelReply::success(waiting));
  EXPECT_TRUE(filterHost.call("state", waiting).isValue());
  // With approval pending, switching asking off needs nothing from the filter.
  settings->update(settings->settings().copyWith({.blockNewApps = false}));
  drainEvents();
  EXPECT_EQ(alerts(), 3u) << "switching it off asks for nothing";
  settings->update(settings->settings().copyWith({.blockNewApps = true}));
  ASSERT_TRUE(processEventsUntil([&] { return alerts() == 4; }));
  // Switching asking on again alerts with a pointer to the settings, makes a fourth install call
  // and sends no update.
  EXPECT_EQ(filterHost.argumentsOf("alert").back()["opensSettings"], true);
  EXPECT_EQ(filterHost.argumentsOf("install").size(), 4u);
  EXPECT_TRUE(filterHost.argumentsOf("update").empty());
}

TEST_F(WindowStateTest, ALiveSampleSomeoneHoldsIsNeverChangedByTheNextOnes) {
  MainWindowState& window = started();
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  // Keeps a shared handle to the first live sample; the later samples must not change what it
  // points to.
  const SharedRows held = window.sharedLive();
  for (int i = 0; i < 3; ++i) sample({flow("wget", 42, kGermanIp, 10 + i)});
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front().app.key, "curl");
  EXPECT_EQ(held->front().bytesOut, 5000);
  EXPECT_NE(rowOf(window.live(), "wget"), nullptr);
}

TEST_F(WindowStateTest, AnOutageShowsThroughQuietSecondsUntilTheSourceReadsAgain) {
  MainWindowState& window = started();
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  // The source cannot read: every second is an empty sample, and the fifth failure is reported.
  for (int second = 0; second < 5; ++second) sample({});
  EXPECT_TRUE(window.live().empty()) << "the rates read zero";
  source_->emitError("nettop did not answer within 5 seconds: live traffic is not read until it does");
  for (int second = 0; second < 3; ++second) sample({});
  EXPECT_EQ(window.error(), "nettop did not answer within 5 seconds: live traffic is not read until it does");
  const int before = changes;
  // Resuming clears the error and rebuilds once.
  Q_EMIT source_->resumed();
  EXPECT_EQ(window.error(), std::nullopt);
  EXPECT_EQ(changes, before + 1);
}

TEST_F(WindowStateTest, AStreamErrorShowsUntilTheNextSample) {
  MainWindowState& window = started();
  source_->emitError("nettop failed 5 times in a row");
  EXPECT_EQ(window.error(), "nettop failed 5 times in a row");
  // While the stream is in error, the source reads as not reading.
  EXPECT_EQ(window.monitoringSource(), MainWindowState::kNotReading);
  sample({flow("curl", 40, kUsOperatorIp, 5000)});
  EXPECT_EQ(window.error(), std::nullopt);
}

}  // namespace
}  // namespace oq::test
