// The user's actions through the real window state with fake services: each action's happy path,
// its refusal and its error text. One fresh window per case.
#include <filesystem>

#include <gmock/gmock.h>

#include "filter/filter_control.h"
#include "window_fixture.h"

namespace oq::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A destination with no country, which the copied text shows as "--" in that column.
const TrafficDestination kLocal{"LOCAL", std::nullopt, "Local network"};

// A row for one application with processes 11 and 12 by default and two destinations, a small
// local one and a large foreign one, so the order of the copied lines can be checked.
AppTraffic firefox(std::vector<int> pids = {11, 12}) {
  AppTraffic row;
  row.app.key = "Firefox";
  row.app.name = "Firefox";
  for (int pid : pids) row.app.pids.insert(pid);
  row.destinations = {{kLocal, {5, 6}}, {kUsDestination, {1200, 300}}};
  return row;
}

// Process 11 as one needing an administrator, with an optional service label; the kill case with a
// label adds that it stays off until restart.
AdminEnd rootProcess(std::optional<std::string> label) { return {11, "/opt/firefox/firefox", std::move(label)}; }

// One row of the table: arrange sets up the fakes, act drives the window, and check runs last for
// anything beyond the notice and the console lines.
struct ActionCase {
  const char* what;
  std::function<void(WindowFixture&)> arrange;
  std::function<void(MainWindowState&)> act;
  // After the action and everything it started: the strip's notice, the console's lines, and what
  // else the case looks at.
  std::optional<std::string> notice;
  std::vector<std::string> console;
  std::function<void(WindowFixture&, MainWindowState&)> check = {};
};

// Lets gtest name a failing parameter by its description rather than printing its bytes.
void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.what; }

class WindowActions : public WindowFixture, public ::testing::WithParamInterface<ActionCase> {};

// Events are drained after arranging and again after acting, so samples fed in arrange are in
// place before the action, and work the action starts, such as a save or an update check, has
// finished before the expectations.
TEST_P(WindowActions, ReachTheirServicesAndSayWhatHappened) {
  const ActionCase& c = GetParam();
  MainWindowState& window = started();
  if (c.arrange) c.arrange(*this);
  drainEvents();
  c.act(window);
  drainEvents();
  EXPECT_EQ(window.notice(), c.notice);
  EXPECT_EQ(console, c.console);
  if (c.check) c.check(*this, window);
}

// Asks the question, then confirms it with the window's own pending app and action, as a confirm
// button would; the question must leave an ending pending and the end must clear it.
std::function<void(MainWindowState&)> end(ProcessAction action, std::vector<int> pids = {11, 12}) {
  return [action, pids](MainWindowState& w) {
    w.onProcessAction(firefox(pids), action);
    ASSERT_TRUE(w.ending());
    w.endProcess(w.ending()->app, w.ending()->action);
    EXPECT_FALSE(w.ending());
  };
}

// Sets the plan the fake process control returns and the result its end reports; both stay in
// place for the plan made at the question and the second one made at the end.
std::function<void(WindowFixture&)> plan(EndPlan p, ProcessControl::Ended e = {}) {
  return [p, e](WindowFixture& f) {
    f.platform->processes.plan = p;
    f.platform->processes.ended = e;
  };
}

// Checks only the question's text, for cases whose action stops at the question.
std::function<void(WindowFixture&, MainWindowState&)> asks(std::string text) {
  return [text](WindowFixture&, MainWindowState& w) { EXPECT_EQ(w.endingText(), text); };
}

// Feeds a sample with two applications, then sets the save panel's reply: a file in the test
// folder, or no file, with an optional error; no file and no error is the cancelled panel case.
std::function<void(WindowFixture&)> saveTo(std::optional<std::string> name, std::optional<std::string> error = {}) {
  return [name, error](WindowFixture& f) {
    f.sample({WindowFixture::flow("Firefox", 11, kUsOperatorIp, 5000), WindowFixture::flow("wget", 42, kGermanIp, 500)});
    if (name) f.platform->saver.reply = f.folder.file(*name);
    f.platform->saver.error = error;
  };
}

std::string fileText(WindowFixture& f, const std::string& name) { return testing::readFile(f.folder.file(name)); }

// Three plan shapes: processes the program can signal itself, one that needs an administrator, and
// one the system refuses.
EndPlan directPlan(std::set<int> direct) {
  EndPlan p;
  p.direct = std::move(direct);
  return p;
}
EndPlan adminPlan(std::optional<std::string> label) {
  EndPlan p;
  p.admin = {rootProcess(std::move(label))};
  return p;
}
EndPlan refusedPlan() {
  EndPlan p;
  p.refused = {11};
  return p;
}

const ActionCase kCases[] = {
    // Quit and kill: the question, then the end with a fresh plan.
    {"quit question counts the row's processes",
     [](WindowFixture& f) {
       // The plan has two processes, so the question says 2 even though three ids are asked about.
       f.platform->processes.plan = directPlan({11, 12});
       // A live flow for the same application with process 99, which the plan request must include
       // beside the row's own 11 and 12.
       f.sample({WindowFixture::flow("Firefox", 99, kUsOperatorIp, 10)});
     },
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::quit); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       EXPECT_EQ(w.endingText(),
                 "Ask Firefox to quit? That asks 2 processes to close, and it may refuse if it has unsaved work.");
       // A single plan so far, made by the question alone.
       ASSERT_EQ(f.platform->processes.planned.size(), 1u);
       EXPECT_EQ(f.platform->processes.planned[0].pids, (std::vector<int>{11, 12, 99})) << "the live sample's ids too";
       EXPECT_THAT(f.platform->processes.ends, IsEmpty()) << "nothing ends before the user says so";
     }},
    {"kill question of one process", plan(directPlan({11})),
     [](MainWindowState& w) { w.onProcessAction(firefox({11}), ProcessAction::kill); }, std::nullopt, {},
     asks("Kill Firefox? That ends process at once and loses anything it has not saved.")},
    {"kill question of a root service", plan(adminPlan("firefox.service")),
     [](MainWindowState& w) { w.onProcessAction(firefox({11}), ProcessAction::kill); }, std::nullopt, {},
     asks("Kill Firefox? It runs as root, so the system will ask for an administrator's password, and it stays off "
          "until the computer restarts.")},
    {"quit question of a root process", plan(adminPlan(std::nullopt)),
     [](MainWindowState& w) { w.onProcessAction(firefox({11}), ProcessAction::quit); }, std::nullopt, {},
     asks("Ask Firefox to quit? It runs as root, so the system will ask for an administrator's password.")},
    {"dismissing the question ends nothing", plan(directPlan({11})),
     [](MainWindowState& w) {
       // Dismissing clears the pending question, and nothing is ended.
       w.onProcessAction(firefox(), ProcessAction::kill);
       w.dismissEnding();
     },
     std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       EXPECT_FALSE(w.ending());
       EXPECT_THAT(f.platform->processes.ends, IsEmpty());
     }},
    {"a kill that worked says nothing", plan(directPlan({11}), {1, std::nullopt}), end(ProcessAction::kill),
     std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) {
       // A kill ends hard and signals just the planned direct process 11; an end reporting 1 gives
       // no notice.
       ASSERT_EQ(f.platform->processes.ends.size(), 1u);
       EXPECT_TRUE(f.platform->processes.ends[0].hard);
       EXPECT_EQ(f.platform->processes.ends[0].direct, (std::set<int>{11}));
       EXPECT_EQ(f.platform->processes.planned.size(), 2u) << "planned again for the end";
     }},
    {"processes gone since the question", plan(EndPlan{}, {0, std::nullopt}), end(ProcessAction::quit),
     "Firefox is not running any more.", {},
     [](WindowFixture& f, MainWindowState&) {
       // An empty plan ending 0 processes reads as the application being gone, and a quit ends
       // softly; the cases that follow show 0 with a refused plan or a failed administrator step
       // reads as a refusal, while a cancelled prompt gives no notice.
       ASSERT_EQ(f.platform->processes.ends.size(), 1u);
       EXPECT_THAT(f.platform->processes.ends[0].direct, IsEmpty()) << "nothing else is signalled";
       EXPECT_FALSE(f.platform->processes.ends[0].hard);
     }},
    {"only system processes", plan(refusedPlan(), {0, std::nullopt}), end(ProcessAction::kill),
     "The system would not let Ostrel Quillan end Firefox.", {}},
    {"the administrator's part failed", plan(adminPlan(std::nullopt), {0, AdminOutcome::failed}),
     end(ProcessAction::quit), "The system would not let Ostrel Quillan end Firefox.", {}},
    {"a cancelled administrator prompt says nothing", plan(adminPlan(std::nullopt), {0, AdminOutcome::cancelled}),
     end(ProcessAction::quit), std::nullopt, {}},

    // Showing the program in the file manager.
    {"reveal shows the first process's program",
     [](WindowFixture& f) { f.platform->processes.paths[11] = "/opt/firefox/firefox"; },
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::showInFolder); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) {
       // The first process, 11, decides which program is revealed; the process-gone case gets its
       // console line because no path was set for 11.
       EXPECT_THAT(f.platform->processes.revealed, ElementsAre("/opt/firefox/firefox"));
     }},
    {"reveal of a process that is gone", nullptr,
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::showInFolder); }, std::nullopt,
     {"could not reveal Firefox: process 11 is gone"}},
    {"reveal without a file manager",
     [](WindowFixture& f) {
       // The path is found but reveal reports an error, which goes to the console and not to the
       // notice strip.
       f.platform->processes.paths[11] = "/opt/firefox/firefox";
       f.platform->processes.revealError = "no file manager answered";
     },
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::showInFolder); }, std::nullopt,
     {"could not reveal Firefox: no file manager answered"}},
    {"reveal of a row without processes", nullptr,
     [](MainWindowState& w) { w.onProcessAction(firefox({}), ProcessAction::showInFolder); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) { EXPECT_THAT(f.platform->processes.revealed, IsEmpty()); }},

    // The clipboard, and showing one application.
    {"copy destinations, largest first, local included", nullptr,
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::copyDestinations); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) {
       // Destinations come largest first, 1200 bytes before 5, as tab-separated lines under the
       // application's name, and an absent country prints as "--".
       EXPECT_THAT(f.clipboard, ElementsAre("Firefox\nJP\tUS\tQuillan Test Carrier\t1200\t300\n"
                                            "LOCAL\t--\tLocal network\t5\t6\n"));
     }},
    {"show only selects the row", nullptr,
     [](MainWindowState& w) {
       // An operator is selected first, and showing only one application clears that selection.
       w.selectOperator("wget", "Quillan Heimnetz");
       w.onProcessAction(firefox(), ProcessAction::showOnly);
     },
     std::nullopt, {},
     [](WindowFixture&, MainWindowState& w) {
       EXPECT_EQ(w.selectedApp(), "Firefox");
       EXPECT_EQ(w.selectedOperator(), std::nullopt);
     }},

    // Exports.
    {"export of one application writes its rows of the period", saveTo("one.csv"),
     [](MainWindowState& w) {
       w.pickRange(HistoryRange{0, 1});  // a range on screen does not change what is exported
       w.onProcessAction(firefox(), ProcessAction::exportRows);
     },
     std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) {
       const std::string text = fileText(f, "one.csv");
       // The exported row is the 5000-byte flow that was sampled; the other application's rows are
       // left out.
       EXPECT_THAT(text, HasSubstr(",Firefox,JP,Quillan Test Carrier,US,no,5000,0\n"));
       EXPECT_THAT(text, ::testing::Not(HasSubstr("wget")));
       // One save panel was opened, and its suggested file name starts with the program's fixed
       // prefix.
       EXPECT_THAT(f.platform->saver.asked, ElementsAre(HasSubstr("ostrel-quillan-20")));
     }},
    {"export of one application that fails", saveTo(std::nullopt, "the save panel is gone"),
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::exportRows); }, std::nullopt,
     {"export of Firefox failed: the save panel is gone"}},
    {"export of the period", saveTo("all.csv"), [](MainWindowState& w) { w.exportPeriod(); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) {
       // The period export holds the rows of both sampled applications.
       const std::string text = fileText(f, "all.csv");
       EXPECT_THAT(text, HasSubstr(",Firefox,"));
       EXPECT_THAT(text, HasSubstr(",wget,"));
     }},
    {"export of the period that fails", saveTo(std::nullopt, "disk full"),
     [](MainWindowState& w) { w.exportPeriod(); }, std::nullopt, {"export failed: disk full"}},
    {"export of the country table", saveTo("countries.csv"),
     [](MainWindowState& w) {
       // One country row is exported, and the suggested name uses the country prefix.
       w.exportCountries({CountryRow{"JP", "Japan", false, 10, 20, 1.0, 2.0, {"Firefox"}, false}});
     },
     std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) {
       EXPECT_THAT(fileText(f, "countries.csv"), HasSubstr("JP,Japan,"));
       EXPECT_THAT(f.platform->saver.asked, ElementsAre(HasSubstr("ostrel-quillan-countries-")));
     }},
    {"export of the country table that fails", saveTo(std::nullopt, "no panel"),
     [](MainWindowState& w) { w.exportCountries({}); }, std::nullopt,
     {"export of the country table failed: no panel"}},
    {"export before reset that fails", saveTo(std::nullopt, "no panel"),
     [](MainWindowState& w) { w.exportBeforeReset(); }, std::nullopt, {"export before reset failed: no panel"}},
    {"a cancelled save panel writes nothing", saveTo(std::nullopt),
     [](MainWindowState& w) { w.exportPeriod(); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState&) { EXPECT_EQ(f.platform->saver.asked.size(), 1u); }},

    // Blocking.
    {"blocking while the filter is off only leads to the filter", [](WindowFixture& f) { f.filterIs("disabled"); },
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::block); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       // With the filter off, block only asks the filter host to enable the filter, and the block
       // list stays empty.
       EXPECT_THAT(w.settings().blockedApps, IsEmpty());
       EXPECT_EQ(f.filterHost.methods().back(), "enable");
     }},
    {"blocking while filtering", [](WindowFixture& f) { f.filterIs("filtering"); },
     [](MainWindowState& w) { w.onProcessAction(firefox(), ProcessAction::block); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       // While filtering, the row goes into settings, is shown as blocked, and is sent to the
       // filter host as the "rows" argument.
       EXPECT_EQ(w.settings().blockedApps, (std::set<std::string>{"Firefox"}));
       EXPECT_EQ(w.blockedShown(), (std::set<std::string>{"Firefox"}));
       EXPECT_EQ(f.filterHost.argumentsOf("setBlocked").back()["rows"], nlohmann::ordered_json::array({"Firefox"}));
     }},
    {"unblocking while the filter is off removes the row and makes it known",
     [](WindowFixture& f) {
       // Two rows are blocked beforehand, so unblocking one must leave the other.
       f.settings->update(f.settings->settings().copyWith({.blockedApps = std::set<std::string>{"Firefox", "Chat"}}));
       f.filterIs("disabled");
     },
     [](MainWindowState& w) { w.unblock("Firefox"); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       // Unblocking removes the row from settings, marks it as a known sender, sends it to the
       // filter host as allowed with askNew on, and records it as a sender in the history store.
       EXPECT_EQ(w.settings().blockedApps, (std::set<std::string>{"Chat"}));
       EXPECT_TRUE(w.newSenders().knows("Firefox"));
       EXPECT_EQ(f.filterHost.argumentsOf("setBlocked").back().dump(),
                 R"({"rows":["Chat"],"allowed":["Firefox"],"askNew":true})");
       EXPECT_THAT(w.historyStore()->senders(), ElementsAre("Firefox"));
     }},

    // Resets.
    {"resetting the history forgets everything, known senders too",
     [](WindowFixture& f) { f.sample({WindowFixture::flow("Firefox", 11, kUsOperatorIp, 5000)}); },
     [](MainWindowState& w) { w.resetHistory(); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       // Rows, live traffic, known senders and the allowed list are all emptied.
       EXPECT_THAT(w.rows(), IsEmpty());
       EXPECT_THAT(w.live(), IsEmpty());
       EXPECT_FALSE(w.newSenders().knows("Firefox"));
       EXPECT_THAT(w.historyStore()->senders(), IsEmpty());
       EXPECT_EQ(f.filterHost.argumentsOf("setBlocked").back()["allowed"], nlohmann::ordered_json::array());
       // Saving after the reset leaves no minutes on disk, so the reset reached the saved history
       // as well.
       w.saveHistory();
       EXPECT_THAT(f.onDisk().minutes, IsEmpty());
     }},
    {"resetting the known senders keeps the history",
     [](WindowFixture& f) { f.sample({WindowFixture::flow("Firefox", 11, kUsOperatorIp, 5000)}); },
     [](MainWindowState& w) { w.resetKnown(); }, std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       // Only the known senders are forgotten; the sampled rows stay.
       EXPECT_FALSE(w.newSenders().knows("Firefox"));
       EXPECT_THAT(w.historyStore()->senders(), IsEmpty());
       EXPECT_FALSE(w.rows().empty());
       EXPECT_EQ(f.filterHost.argumentsOf("setBlocked").back()["allowed"], nlohmann::ordered_json::array());
     }},

    // The update check's answers and the download.
    {"a newer release shows its strip and downloads",
     [](WindowFixture& f) {
       // The fake check will answer that a newer release is out at this download address.
       f.updateAnswer = update::NewerOut{"1.2.0", QUrl("https://updates.example.org/oq-1.2.0.tar.gz")};
     },
     [](MainWindowState& w) {
       // The check answers through the event loop, so events are drained before the strip text is
       // read; download then opens the address and clears the update strip.
       w.checkForUpdates();
       drainEvents();
       EXPECT_EQ(w.updateText(), "Ostrel Quillan 1.2.0 is out, you have 1.0.4.");
       w.download();
     },
     std::nullopt, {},
     [](WindowFixture& f, MainWindowState& w) {
       EXPECT_FALSE(w.update());
       EXPECT_THAT(f.platform->opener.opened, ElementsAre("https://updates.example.org/oq-1.2.0.tar.gz"));
     }},
    {"a browser that would not open",
     [](WindowFixture& f) {
       f.updateAnswer = update::NewerOut{"1.2.0", QUrl("https://updates.example.org/oq-1.2.0.tar.gz")};
       // The opener reports failure, so the notice gives the download address in its text.
       f.platform->opener.result = false;
     },
     [](MainWindowState& w) {
       w.checkForUpdates();
       drainEvents();
       w.download();
     },
     "Could not open the browser. The download is https://updates.example.org/oq-1.2.0.tar.gz.", {}},
    {"up to date", [](WindowFixture& f) { f.updateAnswer = update::UpToDate{}; },
     [](MainWindowState& w) { w.checkForUpdates(); }, "You're up to date.", {}},
    {"the page could not be reached", [](WindowFixture& f) { f.updateAnswer = update::CouldNotCheck{}; },
     [](MainWindowState& w) { w.checkForUpdates(); }, "Could not reach updates.example.org to check for updates.", {}},
};

// Runs each entry of kCases as its own parameter, each on a fresh window.
INSTANTIATE_TEST_SUITE_P(Table, WindowActions, ::testing::ValuesIn(kCases));

// The host's update command takes a completion callback, which must not run at once but only once
// the check's answer arrives through the event loop, by which time the notice is set.
TEST_F(WindowFixture, TheHostsUpdateCommandIsAnsweredWhenTheCheckEnds) {
  started();
  updateAnswer = update::UpToDate{};
  bool answered = false;
  // started must have installed the handler before the host can call it.
  ASSERT_TRUE(platform->window.onCheckForUpdates);
  platform->window.onCheckForUpdates([&] { answered = true; });
  EXPECT_FALSE(answered);
  ASSERT_TRUE(processEventsUntil([&] { return answered; }));
  EXPECT_EQ(state->notice(), "You're up to date.");
}

}  // namespace
}  // namespace oq::test
