#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "fake_platform.h"
#include "log/log.h"

namespace oq::filter {
namespace {

using testing::FakeAsker;
using testing::FakePlatform;

// The broker with a provider in ask-new mode and a listening host.
struct Broker : ::testing::Test {
  void SetUp() override {
    platform.configuration = nlohmann::json{{"askNew", true}};
    provider->startFilter();
    questions.connected(asker);
  }
  Flow pausedFlow(const std::string& name) {
    Flow flow = platform.flow(name);
    EXPECT_EQ(platform.submit(*provider, flow), Verdict::pause);
    return flow;
  }

  FakePlatform platform;
  Questions questions;
  std::shared_ptr<FilterDataProvider> provider = std::make_shared<FilterDataProvider>(platform, questions);
  std::shared_ptr<FakeAsker> asker = std::make_shared<FakeAsker>();
};

TEST_F(Broker, OneQuestionPerAppAndTheAnswerResumesItsFlowsInOrder) {
  LogCapture log;
  const Flow first = platform.flow(platform.process("Atlas Viewer Helper", 321), "2001:db8::7");
  EXPECT_EQ(platform.submit(*provider, first), Verdict::pause);
  const Flow second = pausedFlow("Atlas Viewer Helper");
  const Flow third = pausedFlow("Atlas Viewer Helper");
  ASSERT_EQ(asker->asked().size(), 1u);
  EXPECT_EQ(asker->asked()[0],
            R"({"row":"Atlas Viewer","process":"Atlas Viewer Helper","pid":321,"remoteIp":"2001:db8::7","port":443})");
  EXPECT_TRUE(log.contains("asking about Atlas Viewer"));

  questions.answer(0, "Atlas Viewer", true);
  EXPECT_EQ(platform.order(), (std::vector<uint64_t>{first.id, second.id, third.id}));
  for (const auto& flow : {first, second, third}) EXPECT_EQ(platform.enforced(flow.id), std::vector{Verdict::allow});
  EXPECT_TRUE(log.contains("Atlas Viewer: allowed"));
  // The answer is remembered: later flows go without a question, even once the host is gone.
  questions.disconnected(asker.get());
  EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas Viewer Helper")), Verdict::allow);
  EXPECT_EQ(asker->asked().size(), 1u);
}

TEST_F(Broker, ABlockAnswerDropsWaitingAndLaterFlowsUntilTheRowIsSettled) {
  const Flow waiting = pausedFlow("Tracker");
  questions.answer(0, "Tracker", false);
  EXPECT_EQ(platform.enforced(waiting.id), std::vector{Verdict::drop});
  EXPECT_EQ(platform.submit(*provider, platform.flow("Tracker")), Verdict::drop);
  questions.settled(0, {"Tracker"});
  EXPECT_EQ(platform.submit(*provider, platform.flow("Tracker")), Verdict::pause);
}

TEST_F(Broker, SettledAndUnknownRowsLeaveWaitingFlowsAlone) {
  const Flow waiting = pausedFlow("Pending");
  questions.settled(0, {"Pending"});
  questions.answer(0, "Nobody asked", true);
  EXPECT_TRUE(platform.enforced(waiting.id).empty());
  EXPECT_EQ(platform.submit(*provider, platform.flow("Nobody asked")), Verdict::allow);
}

TEST_F(Broker, TheAskerLeavingLetsEveryWaitingFlowThrough) {
  LogCapture log;
  const Flow a1 = pausedFlow("A");
  const Flow a2 = pausedFlow("A");
  const Flow b = pausedFlow("B");
  // Another connection ending is not the asker's end.
  FakeAsker stranger;
  questions.disconnected(&stranger);
  EXPECT_TRUE(platform.order().empty());

  questions.disconnected(asker.get());
  EXPECT_TRUE(log.contains("app stopped answering; 2 questions let through"));
  for (const auto& flow : {a1, a2, b}) EXPECT_EQ(platform.enforced(flow.id), std::vector{Verdict::allow});
  // With nobody asking, new apps go through without a question and without a remembered answer.
  EXPECT_EQ(platform.submit(*provider, platform.flow("C")), Verdict::allow);
  questions.connected(asker);
  EXPECT_EQ(platform.submit(*provider, platform.flow("C")), Verdict::pause);
}

TEST_F(Broker, ASecondListenerReplacesTheFirst) {
  auto second = std::make_shared<FakeAsker>();
  questions.connected(second);
  const Flow flow = pausedFlow("A");
  questions.disconnected(asker.get());
  EXPECT_TRUE(platform.enforced(flow.id).empty());
  EXPECT_EQ(second->asked().size(), 1u);
  EXPECT_TRUE(asker->asked().empty());
}

// Bob (1001) and Alice (1000) have rules of their own; Carol (1002) has none, so root's judge her
// processes, as they judge root's.
struct Users : Broker {
  void SetUp() override {
    Broker::SetUp();
    platform.configuration = nlohmann::json{
        {"askNew", true},
        {"userRules", {{"1000", {{"askNew", true}}}, {"1001", {{"askNew", true}}}}}};
    platform.now += 1.0;  // read at the next flow
    questions.connected(alice);
    questions.connected(bob);
  }
  Flow flowOf(const std::string& name, uid_t user) { return platform.flowOf(name, user); }

  std::shared_ptr<FakeAsker> alice = std::make_shared<FakeAsker>(1000);
  std::shared_ptr<FakeAsker> bob = std::make_shared<FakeAsker>(1001);
};

TEST_F(Users, AQuestionGoesToTheAskerOfTheUserWhoseRulesJudgeTheProcessAndNoOneElse) {
  const Flow bobs = flowOf("Bob's app", 1001);
  EXPECT_EQ(platform.submit(*provider, bobs), Verdict::pause);
  const Flow carols = flowOf("Carol's app", 1002);
  EXPECT_EQ(platform.submit(*provider, carols), Verdict::pause);
  ASSERT_EQ(bob->asked().size(), 1u);
  EXPECT_NE(bob->asked()[0].find("Bob's app"), std::string::npos);
  ASSERT_EQ(asker->asked().size(), 1u) << "root hears of a user who has no rules of their own";
  EXPECT_NE(asker->asked()[0].find("Carol's app"), std::string::npos);
  EXPECT_TRUE(alice->asked().empty());

  // Bob leaving lets through what he was asked, and only that; his next app goes unasked, as root
  // does not decide for him.
  questions.disconnected(bob.get());
  EXPECT_EQ(platform.enforced(bobs.id), std::vector{Verdict::allow});
  EXPECT_TRUE(platform.enforced(carols.id).empty());
  EXPECT_EQ(platform.submit(*provider, flowOf("Bob's other app", 1001)), Verdict::allow);
  EXPECT_EQ(asker->asked().size(), 1u);
  // Without root, nobody hears of a process that root's rules judge.
  questions.disconnected(asker.get());
  EXPECT_EQ(platform.submit(*provider, flowOf("Dave's app", 1003)), Verdict::allow);
  EXPECT_TRUE(alice->asked().empty());
}

TEST_F(Users, OneUsersAnswersNeitherDecideNorReleaseAnotherUsersQuestions) {
  // The same app, held for Bob and for Alice: one question each.
  const Flow bobs = flowOf("Tracker", 1001);
  const Flow alices = flowOf("Tracker", 1000);
  EXPECT_EQ(platform.submit(*provider, bobs), Verdict::pause);
  EXPECT_EQ(platform.submit(*provider, alices), Verdict::pause);
  EXPECT_EQ(bob->asked().size(), 1u);
  EXPECT_EQ(alice->asked().size(), 1u);

  // Alice blocks it: her flows drop, Bob's still wait for him.
  questions.answer(1000, "Tracker", false);
  EXPECT_EQ(platform.enforced(alices.id), std::vector{Verdict::drop});
  EXPECT_TRUE(platform.enforced(bobs.id).empty());
  EXPECT_EQ(platform.submit(*provider, flowOf("Tracker", 1000)), Verdict::drop);
  const Flow bobsNext = flowOf("Tracker", 1001);
  EXPECT_EQ(platform.submit(*provider, bobsNext), Verdict::pause);
  questions.answer(1001, "Tracker", true);
  EXPECT_EQ(platform.enforced(bobs.id), std::vector{Verdict::allow});
  EXPECT_EQ(platform.enforced(bobsNext.id), std::vector{Verdict::allow});

  // An answer given before anyone asked is its user's alone: Bob's "allow" does not let Alice's
  // or root's process through unasked, nor does root's for Bob.
  questions.answer(1001, "Beacon", true);
  questions.answer(0, "Probe", true);
  EXPECT_EQ(platform.submit(*provider, flowOf("Beacon", 1000)), Verdict::pause);
  EXPECT_EQ(platform.submit(*provider, flowOf("Beacon", 1002)), Verdict::pause);
  EXPECT_EQ(platform.submit(*provider, flowOf("Probe", 1001)), Verdict::pause);
  EXPECT_EQ(platform.submit(*provider, flowOf("Beacon", 1001)), Verdict::allow);
  EXPECT_EQ(platform.submit(*provider, flowOf("Probe", 1002)), Verdict::allow);

  // A question Alice leaves open holds nobody else's flows: Bob's and Carol's are their own questions.
  const Flow held = flowOf("Quiet", 1000);
  EXPECT_EQ(platform.submit(*provider, held), Verdict::pause);
  const Flow carols = flowOf("Quiet", 1002);
  EXPECT_EQ(platform.submit(*provider, carols), Verdict::pause);
  questions.answer(0, "Quiet", true);
  EXPECT_EQ(platform.enforced(carols.id), std::vector{Verdict::allow});
  EXPECT_TRUE(platform.enforced(held.id).empty()) << "root's answer is not Alice's";

  // Settling forgets the answers of that user only.
  questions.settled(1001, {"Tracker"});
  EXPECT_EQ(platform.submit(*provider, flowOf("Tracker", 1000)), Verdict::drop);
  EXPECT_EQ(platform.submit(*provider, flowOf("Tracker", 1001)), Verdict::pause);
}

TEST_F(Broker, AQuestionThatCannotBeSentLetsTheFlowsThroughAndIsAskedAgain) {
  LogCapture log;
  asker->accepts = false;
  const Flow refused = platform.flow("A");
  EXPECT_EQ(platform.submit(*provider, refused), Verdict::allow);
  EXPECT_EQ(platform.enforced(refused.id), std::vector{Verdict::allow});

  // Sent, then reported undeliverable later: the held flows are let through, nothing remembered.
  asker->accepts = true;
  const Flow held = pausedFlow("A");
  const Flow joined = pausedFlow("A");
  ASSERT_EQ(asker->errors.size(), 1u);
  asker->errors[0]("peer went away");
  EXPECT_TRUE(log.contains("could not ask: peer went away"));
  EXPECT_EQ(platform.enforced(held.id), std::vector{Verdict::allow});
  EXPECT_EQ(platform.enforced(joined.id), std::vector{Verdict::allow});
  pausedFlow("A");
  EXPECT_EQ(asker->asked().size(), 3u);
}

TEST_F(Broker, RememberedAnswersAreBoundedAndTheLeastRecentlyUsedGoFirst) {
  LogCapture log;
  questions.answer(0, "Old", true);
  questions.answer(0, "Used", false);
  for (size_t i = 0; i + 2 < RememberedAnswers::kCapacity; ++i) questions.answer(0, "Row " + std::to_string(i), true);
  EXPECT_EQ(questions.rememberedCount(), RememberedAnswers::kCapacity);
  // Using an answer makes it the most recent one; the next new answer pushes out the oldest.
  EXPECT_EQ(platform.submit(*provider, platform.flow("Used")), Verdict::drop);
  questions.answer(0, "New", true);
  EXPECT_EQ(questions.rememberedCount(), RememberedAnswers::kCapacity);
  EXPECT_EQ(platform.submit(*provider, platform.flow("Used")), Verdict::drop);
  EXPECT_EQ(platform.submit(*provider, platform.flow("New")), Verdict::allow);
  EXPECT_EQ(platform.submit(*provider, platform.flow("Old")), Verdict::pause);

  // A row longer than any row can be is neither kept nor logged whole.
  const std::string huge(RememberedAnswers::kMaxRowBytes + 1, 'h');
  questions.answer(0, huge, true);
  EXPECT_EQ(questions.rememberedCount(), RememberedAnswers::kCapacity);
  questions.answer(0, std::string(RememberedAnswers::kMaxRowBytes, 'l'), true);
  for (const auto& record : log.records()) EXPECT_LE(record.message.size(), 200u);
}

TEST_F(Broker, AfterStopALateAnswerIsRememberedAndResumesNothing) {
  const Flow flow = pausedFlow("A");
  provider->stopFilter(0);
  questions.answer(0, "A", false);
  EXPECT_TRUE(platform.enforced(flow.id).empty());
  EXPECT_EQ(platform.submit(*provider, platform.flow("A")), Verdict::drop);
}

TEST_F(Broker, AResumeThatOvertakesThePauseWinsAndTheFlowGetsOneVerdict) {
  // The answer arrives while the question is still being sent.
  asker->duringAsk = [this] { questions.answer(0, "Fast", false); };
  const Flow answered = platform.flow("Fast");
  EXPECT_EQ(platform.submit(*provider, answered), Verdict::pause);
  EXPECT_EQ(platform.enforced(answered.id), std::vector{Verdict::drop});
  EXPECT_EQ(platform.latch.heldCount(), 0u);

  // The host leaves while the send fails: the disconnect resumes the flow, the failed send must not
  // give it a second verdict.
  asker->duringAsk = [this] { questions.disconnected(asker.get()); };
  asker->accepts = false;
  const Flow raced = platform.flow("Raced");
  platform.submit(*provider, raced);
  EXPECT_EQ(platform.enforced(raced.id), std::vector{Verdict::allow});
  EXPECT_EQ(platform.latch.heldCount(), 0u);
}

TEST_F(Broker, StressEveryFlowGetsExactlyTheVerdictDueToIt) {
  // New flows on the provider's thread while answers, listens and disconnects race on others, and
  // some questions cannot be sent.
  constexpr int kApps = 12;
  std::atomic<bool> done{false};
  std::vector<Flow> flows;
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&, t] {
      std::mt19937 random(t);
      while (!done) {
        const std::string row = "App " + std::to_string(random() % kApps);
        switch (random() % 4) {
          case 0:
            questions.answer(0, row, random() % 2 == 0);
            break;
          case 1:
            questions.settled(0, {row});
            break;
          case 2:
            questions.disconnected(asker.get());
            break;
          default:
            questions.connected(asker);
            break;
        }
        std::this_thread::yield();
      }
    });
  }
  // Both ends of a race held open a little: sending a question, and resuming a flow taken.
  asker->duringAsk = [] { std::this_thread::yield(); };
  platform.beforeResume = [] { std::this_thread::yield(); };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::mt19937 random(99);
  while (std::chrono::steady_clock::now() < until) {
    Flow flow = platform.flow("App " + std::to_string(random() % kApps));
    asker->accepts = random() % 4 != 0;
    platform.submit(*provider, flow);
    flows.push_back(flow);
  }
  done = true;
  for (auto& thread : others) thread.join();
  // Whatever still waits is let through when the host finally leaves.
  questions.connected(asker);
  questions.disconnected(asker.get());

  ASSERT_GT(flows.size(), 100u);
  for (const auto& flow : flows) {
    const auto due = platform.due(flow.id);
    ASSERT_TRUE(due) << "flow " << flow.id << " was resumed twice or never";
    ASSERT_EQ(platform.enforced(flow.id), std::vector{*due}) << "flow " << flow.id;
  }
  EXPECT_EQ(platform.latch.heldCount(), 0u);
}

}  // namespace
}  // namespace oq::filter
