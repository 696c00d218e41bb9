// The host end of the question link: App's calls on "ostrelquillan/questions", the link to a
// filter of the test's own over a real socket, and the reconnect schedule on an injected clock.
#include <unistd.h>

#include <fstream>
#include <mutex>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "host_fixture.h"
#include "log/log.h"
#include "link/server.h"
#include "platform/channel_names.h"
#include "questions/filter_questions.h"

namespace oq::host {
namespace {

using std::chrono::milliseconds;

// The filter's side of the link: it records what the host calls and asks what the test wants.
class FakeFilter : public link::FeedService {
 public:
  // Feed subscriptions are always refused; only the question path is exercised.
  bool subscribe(const std::shared_ptr<link::FeedClient>&) override { return false; }
  // Every listen request is counted, refused ones too, so tests can tell whether the host asked
  // again; the mutex guards all fields, which the link server's callers and the test both touch.
  bool listenForQuestions(const std::shared_ptr<link::FeedClient>& caller) override {
    std::lock_guard lock(mutex_);
    ++listens_;
    if (!willListen_) return false;
    // The caller is kept so the test can send questions through asker().
    asker_ = caller;
    return true;
  }
  void answer(const std::shared_ptr<link::FeedClient>&, const std::string& row, bool allow) override {
    std::lock_guard lock(mutex_);
    answers_.emplace_back(row, allow);
  }
  void connectionEnded(const std::shared_ptr<link::FeedClient>& connection) override {
    std::lock_guard lock(mutex_);
    // Forgets the asker only when that very connection ended, so the end of an old connection
    // cannot clear a newer registration.
    if (connection == asker_) asker_.reset();
  }

  void setWillListen(bool value) {
    std::lock_guard lock(mutex_);
    willListen_ = value;
  }
  int listens() {
    std::lock_guard lock(mutex_);
    return listens_;
  }
  bool hasAsker() {
    std::lock_guard lock(mutex_);
    return asker_ != nullptr;
  }
  std::shared_ptr<link::FeedClient> asker() {
    std::lock_guard lock(mutex_);
    return asker_;
  }
  std::vector<std::pair<std::string, bool>> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  bool willListen_ = true;
  int listens_ = 0;
  std::shared_ptr<link::FeedClient> asker_;
  std::vector<std::pair<std::string, bool>> answers_;
};

class QuestionLinkTest : public test::HostTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // The manifest names the socket as NEMachServiceName, which is where FilterQuestions looks for
    // the filter.
    socket = folder.filePath("run/filter.sock").toStdString();
    manifest = folder.filePath("manifest.json").toStdString();
    std::ofstream(manifest) << R"({"NetworkExtension":{"NEMachServiceName":")" << socket.string() << R"("}})";
    MethodChannel(std::string(kQuestionsChannel), ChannelSide::app, hub)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          appSaw.push_back(call);
          appReply(result);
        });
  }
  void TearDown() override {
    // The host side is dropped before the server stops.
    questions.reset();
    stopFilter();
  }

  void startFilter() {
    server = std::make_unique<link::LinkServer>(socket, handler,
                                                link::LinkServer::hostOnly(std::filesystem::read_symlink("/proc/self/exe")));
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }
  void stopFilter() {
    if (server) server->stop();
    server.reset();
  }

  void makeQuestions() {
    FilterQuestions::Options options;
    options.manifest = manifest;
    options.serverUser = ::geteuid();
    // Injected clock: each retry is recorded with its delay and parked in pending instead of run,
    // so the test decides when time passes.
    options.after = [this](milliseconds delay, std::function<void()> task) {
      delays.push_back(delay);
      pending.push_back(std::move(task));
    };
    // Only pid 4321 resolves to a program; every other pid has none.
    options.programOf = [this](pid_t pid) -> std::optional<std::filesystem::path> {
      programsAsked.push_back(pid);
      if (pid == 4321) return "/opt/Atlas Viewer/bin/atlas-viewer-helper";
      return std::nullopt;
    };
    // Any program gets a solid red 72 by 72 icon, and each lookup is recorded.
    options.iconOf = [this](const std::filesystem::path& program) {
      iconsAsked.push_back(program);
      QPixmap red(72, 72);
      red.fill(Qt::red);
      return QIcon(red);
    };
    options.quillanFolder = folder.filePath("no-pictures");
    questions = std::make_unique<FilterQuestions>(hub, options);
  }
  // Runs the reconnect that waits (the clock reached its time).
  void elapse() {
    // Runs the oldest parked task, in the order tasks were scheduled.
    ASSERT_FALSE(pending.empty());
    auto task = std::move(pending.front());
    pending.erase(pending.begin());
    task();
  }
  bool registered() {
    // Registered means the filter holds an asker and the attempt count is back at 0.
    return oq::test::processEventsUntil([&] { return filter.hasAsker() && questions->attempt() == 0; });
  }
  // Sends a question from the filter and waits until App has it.
  void filterAsks(const std::string& payload) {
    const size_t before = appSaw.size();
    // Uses the filter's stored caller, so a link must already be registered.
    ASSERT_TRUE(filter.asker()->ask(payload, {}));
    ASSERT_TRUE(oq::test::processEventsUntil([&] { return appSaw.size() > before; }));
  }

  QTemporaryDir folder;
  std::filesystem::path socket;
  std::filesystem::path manifest;
  FakeFilter filter;
  // The handler admits every uid.
  link::FeedServiceHandler handler{filter, [](uid_t) { return true; }};
  std::unique_ptr<link::LinkServer> server;
  std::unique_ptr<FilterQuestions> questions;
  std::vector<milliseconds> delays;
  std::vector<std::function<void()>> pending;
  std::vector<pid_t> programsAsked;
  std::vector<std::filesystem::path> iconsAsked;
  std::vector<MethodCall> appSaw;
  // By default App answers each call with an empty success.
  std::function<void(MethodResult&)> appReply = [](MethodResult& result) { result.success(); };
};

TEST_F(QuestionLinkTest, ReconnectsAfterOneTwoFourThenEveryTenSeconds) {
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<int> delaysSoFar;  // seconds
  };
  // Each step lists every delay recorded so far, in seconds: 1, 2, 4, then 10 for each later
  // failure.
  const std::vector<Step> steps = {
      {"start without a filter", [this] { appCalls(kQuestionsChannel, "start"); }, {1}},
      {"still none", [this] { elapse(); }, {1, 2}},
      {"still none", [this] { elapse(); }, {1, 2, 4}},
      {"still none", [this] { elapse(); }, {1, 2, 4, 10}},
      {"still none", [this] { elapse(); }, {1, 2, 4, 10, 10}},
      {"a filter that refuses the host", [this] {
         filter.setWillListen(false);
         startFilter();
         elapse();
         // The refusal comes back over the socket, so the test waits until the sixth delay,
         // another 10 seconds, is recorded.
         ASSERT_TRUE(oq::test::processEventsUntil([&] { return delays.size() == 6; }));
       }, {1, 2, 4, 10, 10, 10}},
      {"the filter takes the host: the count starts again", [this] {
         filter.setWillListen(true);
         // The sixth retry runs; this time the filter takes the host and no new delay is added.
         elapse();
         ASSERT_TRUE(registered());
         EXPECT_TRUE(questions->connected());
       }, {1, 2, 4, 10, 10, 10}},
      {"a second start while connected changes nothing", [this] {
         appCalls(kQuestionsChannel, "start");
         // Two listens, the refused one and the accepted one: a start while connected does not ask
         // the filter again.
         EXPECT_EQ(filter.listens(), 2);
       }, {1, 2, 4, 10, 10, 10}},
      {"the filter stops", [this] {
         stopFilter();
         // The loss restarts the schedule, so the next delay is 1 second again.
         ASSERT_TRUE(oq::test::processEventsUntil([&] { return !questions->connected(); }));
       }, {1, 2, 4, 10, 10, 10, 1}},
      {"and is back", [this] {
         startFilter();
         elapse();
         ASSERT_TRUE(registered());
       }, {1, 2, 4, 10, 10, 10, 1}},
  };
  makeQuestions();
  EXPECT_FALSE(questions->connected()) << "nothing connects before App starts the link";
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    std::vector<int> seconds;
    // Milliseconds to whole seconds, e.g. 10000 becomes 10.
    for (milliseconds delay : delays) seconds.push_back(int(delay.count() / 1000));
    EXPECT_EQ(seconds, step.delaysSoFar);
  }
}

// The filter refuses a user the system service has not approved; the link waits for the service's
// word of the approval instead of being refused every 10 seconds.
TEST_F(QuestionLinkTest, AnUnapprovedUserWaitsForTheApprovalInsteadOfRetrying) {
  filter.setWillListen(false);
  startFilter();
  makeQuestions();
  // Refused before the service has said anything: tried again as usual, until it says.
  appCalls(kQuestionsChannel, "start");
  // The first refusal schedules the usual retry, since no approval word has come yet.
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return delays.size() == 1; }));
  questions->setApproved(false);
  // The retry runs, but with approval refused it neither asks the filter nor schedules another
  // attempt.
  elapse();
  oq::test::drainEvents();
  EXPECT_TRUE(questions->waitingForApproval());
  EXPECT_EQ(filter.listens(), 1) << "the filter is not asked again";
  EXPECT_EQ(delays.size(), 1u) << "no attempt waits";
  // A start from App while waiting for approval does not ask the filter either.
  appCalls(kQuestionsChannel, "start");
  EXPECT_EQ(filter.listens(), 1);

  // The approval: the link is made at once.
  filter.setWillListen(true);
  // Approval makes the link at once, without waiting on the clock.
  questions->setApproved(true);
  ASSERT_TRUE(registered());
  EXPECT_FALSE(questions->waitingForApproval());
  EXPECT_EQ(delays.size(), 1u);
}

// A retry scheduled before the link was made fires after it is made: it neither asks the filter
// nor schedules anything.
TEST_F(QuestionLinkTest, ATimerOfAnOldLossFindsTheLinkMadeAndDoesNothing) {
  makeQuestions();
  appCalls(kQuestionsChannel, "start");  // no filter yet: a reconnect waits
  ASSERT_EQ(delays.size(), 1u);
  startFilter();
  // App starts the link again meanwhile: it connects at once.
  appCalls(kQuestionsChannel, "start");
  ASSERT_TRUE(registered());
  elapse();
  oq::test::drainEvents();
  EXPECT_EQ(filter.listens(), 1);
  EXPECT_EQ(delays.size(), 1u);
}

TEST_F(QuestionLinkTest, AQuestionOnADroppedConnectionNeverReachesApp) {
  startFilter();
  makeQuestions();
  appCalls(kQuestionsChannel, "start");
  ASSERT_TRUE(registered());
  const auto old = filter.asker();
  stopFilter();
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return !questions->connected(); }));
  startFilter();
  elapse();
  ASSERT_TRUE(registered());
  ASSERT_NE(filter.asker(), old);
  // Sent through the old, dropped connection after the new link is made; only the question on the
  // new link must reach App.
  old->ask(R"({"row":"Old","process":"Old","pid":1,"remoteIp":"192.0.2.1","port":1})", {});
  filterAsks(R"({"row":"New","process":"New","pid":2,"remoteIp":"192.0.2.2","port":2})");
  oq::test::drainEvents();
  ASSERT_EQ(appSaw.size(), 1u);
  EXPECT_EQ(appSaw[0].arguments["row"], "New");
}

TEST_F(QuestionLinkTest, QuestionsGoToAppAndAnswersBackToTheFilter) {
  startFilter();
  makeQuestions();
  appCalls(kQuestionsChannel, "start");
  ASSERT_TRUE(registered());

  // Forwarded exactly as the filter sent it; App's empty reply asks nothing more of the host.
  const std::string question = R"({"row":"Atlas Viewer","process":"Atlas Viewer Helper","pid":4321,"remoteIp":"203.0.113.7","port":443})";
  filterAsks(question);
  EXPECT_EQ(appSaw.back().method, "ask");
  EXPECT_EQ(appSaw.back().arguments.dump(), question);
  // pid 4321 resolves through programOf, so the row is tied to that program until it is answered.
  EXPECT_EQ(questions->bundles().at("Atlas Viewer"), "/opt/Atlas Viewer/bin/atlas-viewer-helper");

  // App's answers: "allow" missing counts as allow; without a row nothing is sent.
  EXPECT_TRUE(appCalls(kQuestionsChannel, "answer", {{"row", "Atlas Viewer"}}).isValue());
  EXPECT_TRUE(appCalls(kQuestionsChannel, "answer", {{"row", "Mail"}, {"allow", false}}).isValue());
  EXPECT_TRUE(appCalls(kQuestionsChannel, "answer", {{"allow", false}}).isValue());
  // Arguments that are not a map still get a value reply and send nothing.
  EXPECT_TRUE(appCalls(kQuestionsChannel, "answer", "not a map").isValue());
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return filter.answers().size() >= 2; }));
  // An extra 100 ms gives any wrongly sent third answer time to arrive before the list is
  // compared.
  oq::test::processEventsUntil([] { return false; }, milliseconds(100));
  EXPECT_EQ(filter.answers(), (std::vector<std::pair<std::string, bool>>{{"Atlas Viewer", true}, {"Mail", false}}));
  EXPECT_TRUE(questions->bundles().empty()) << "an answer forgets the row's program";

  // App that cannot take a question: the host lets the connection through at once.
  appReply = [](MethodResult& result) { result.error("broken"); };
  filterAsks(R"({"row":"Broken","pid":1})");
  appReply = [](MethodResult& result) { result.notImplemented(); };
  filterAsks(R"({"row":"Absent"})");
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return filter.answers().size() == 4; }));
  EXPECT_EQ(filter.answers()[2], std::make_pair(std::string("Broken"), true));
  EXPECT_EQ(filter.answers()[3], std::make_pair(std::string("Absent"), true));

  EXPECT_TRUE(appCalls(kQuestionsChannel, "subscribe").isNotImplemented());
}

TEST_F(QuestionLinkTest, OnlyAQuestionWithAPidWithin32BitsLooksUpItsProgram) {
  startFilter();
  makeQuestions();
  appCalls(kQuestionsChannel, "start");
  ASSERT_TRUE(registered());
  // A missing pid, a string, a fraction and numbers outside 32 bits: 4294971617 is 2^32 + 4321 and
  // -4294967296 is -2^32, so truncating them would give 4321 and 0.
  for (const char* pid : {"", R"(,"pid":"4321")", R"(,"pid":4321.5)", R"(,"pid":4294971617)", R"(,"pid":-4294967296)"}) {
    filterAsks(std::string(R"({"row":"Odd")") + pid + "}");
  }
  EXPECT_TRUE(programsAsked.empty());
  EXPECT_TRUE(questions->bundles().empty());
  // Malformed questions are dropped without a word to App.
  const size_t seen = appSaw.size();
  // An array, a non-string row, no row and text that is not JSON are sent without waiting; the
  // good question after them on the same link shows they were dropped.
  for (const char* bad : {R"([1,2])", R"({"row":7})", R"({"process":"x"})", "not json"}) filter.asker()->ask(bad, {});
  filterAsks(R"({"row":"Good","pid":17})");
  EXPECT_EQ(appSaw.size(), seen + 1);
  EXPECT_EQ(programsAsked, std::vector<pid_t>{17});
}

TEST_F(QuestionLinkTest, AnAlertShowsAPanelAndRepliesWithTheChoice) {
  startFilter();
  makeQuestions();
  appCalls(kQuestionsChannel, "start");
  ASSERT_TRUE(registered());
  filterAsks(R"({"row":"Atlas Viewer","process":"Atlas Viewer Helper","pid":4321,"remoteIp":"203.0.113.7","port":443})");

  // Sends an alert for the row and waits for its panel; the reply is filled in only when the user
  // chooses.
  auto alert = [&](std::optional<ChannelReply>& reply) {
    ChannelValue arguments = {{"row", "Atlas Viewer"},
                              {"title", "Atlas Viewer wants to send data off this computer"},
                              {"body", "To 203.0.113.7, port 443."},
                              {"mark", {{"label", "??"}, {"light", {1u, 2u, 3u}}, {"dark", {4u, 5u, 6u}}}}};
    MethodChannel(std::string(kQuestionsChannel), ChannelSide::app, hub)
        .invokeMethod("alert", arguments, [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(oq::test::processEventsUntil([&] { return questions->alerts().panel() != nullptr; }));
  };
  std::optional<ChannelReply> first;
  alert(first);
  AskPanel* panel = questions->alerts().panel();
  ASSERT_NE(panel, nullptr);
  // The panel shows the icon from iconOf, looked up for the program of pid 4321.
  EXPECT_FALSE(panel->findChild<IconTile*>("askPanelIcon")->placeholder()) << "the program's icon";
  EXPECT_EQ(iconsAsked, std::vector<std::filesystem::path>{"/opt/Atlas Viewer/bin/atlas-viewer-helper"});
  EXPECT_NE(panel->findChild<MarkPill*>("askPanelMark"), nullptr);
  EXPECT_FALSE(first.has_value()) << "the reply waits for the user";
  // Clicking block replies "block".
  QTest::mouseClick(panel->blockButton(), Qt::LeftButton);
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return first.has_value(); }));
  EXPECT_TRUE(first->isValue() && first->value == "block");

  // The program was taken by the first panel: the next one for the row shows the placeholder.
  std::optional<ChannelReply> second;
  alert(second);
  EXPECT_TRUE(questions->alerts().panel()->findChild<IconTile*>("askPanelIcon")->placeholder());
  // Return chooses allow for the second panel.
  QTest::keyClick(questions->alerts().panel(), Qt::Key_Return);
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return second.has_value(); }));
  EXPECT_TRUE(second->isValue() && second->value == "allow");
}

TEST_F(QuestionLinkTest, AManifestWithoutAServiceMeansNoLink) {
  // The service name is a number, not a string: start logs it and schedules no retry.
  std::ofstream(manifest) << R"({"NetworkExtension":{"NEMachServiceName":42}})";
  LogCapture log;
  makeQuestions();
  appCalls(kQuestionsChannel, "start");
  EXPECT_TRUE(log.contains("the bundled filter names no service; not listening"));
  EXPECT_TRUE(delays.empty()) << "no retry follows";
  EXPECT_FALSE(questions->connected());
}

}  // namespace
}  // namespace oq::host
