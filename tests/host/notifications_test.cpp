// The notice queue behind "ostrelquillan/notify", against a server the test answers for.
#include <functional>

#include "host_fixture.h"
#include "log/log.h"
#include "notify/notifications.h"
#include "platform/channel_names.h"
#include "platform/linux/linux_platform.h"

namespace oq::host {
namespace {

// Answers the presence question when the test says so; gives ids 1, 2, … to new notices.
class ScriptedServer : public NotificationServer {
 public:
  // Only stores the callback and counts the question; notices stay queued in Notifications until
  // the test calls answer().
  void ask(std::function<void(Presence)> done) override {
    ++asked;
    pendingAsk = std::move(done);
  }
  void notify(const QString& summary, const QString& body, uint replaces,
              std::function<void(uint, const QString&)> done) override {
    shown.push_back({summary, body, replaces});
    // Follows a server's id rule: a nonzero replaces id is returned as is, otherwise ids count up
    // from 1.
    const uint id = replaces != 0 ? replaces : ++lastId;
    // holdReplies is checked before refuse: the reply is kept in heldReplies for the test to run
    // later, so the test can see what happens while a notice's id is still unknown.
    if (holdReplies) {
      heldReplies.push_back([done, id] { done(id, {}); });
    } else if (refuse) {
      // A refusal returns id 0 with an error text, which Notifications logs as "notification not
      // shown: refused".
      done(0, "refused");
    } else {
      done(id, {});
    }
  }
  // The callback is moved out and pendingAsk cleared before it runs, so a question asked from
  // inside done is stored and not wiped afterwards; markup defaults to supported.
  void answer(bool present, bool markup = true) {
    auto done = std::move(pendingAsk);
    pendingAsk = {};
    done({present, markup});
  }

  struct Shown {
    QString summary, body;
    uint replaces;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> shown;
  std::function<void(Presence)> pendingAsk;
  int asked = 0;
  uint lastId = 0;
  bool refuse = false;
  bool holdReplies = false;
  std::vector<std::function<void()>> heldReplies;
};

class NotificationsTest : public test::HostTest {
 protected:
  void show(const std::string& id, const std::string& title, const std::string& body) {
    platform.notifications().show(id, title, body);
  }
  // Lets queued channel calls reach Notifications before the test looks at the server.
  void settle() { oq::test::drainEvents(); }

  LinuxPlatform platform{hub};
  ScriptedServer server;
  // Declared after server and platform, so it is built after them and destroyed before them, while
  // the server it uses still exists.
  Notifications notifications{server, hub};
};

TEST_F(NotificationsTest, NoticesWaitForOneQuestionAndAreShownInOrder) {
  show("new-sender-curl", "curl", "sent data for the first time");
  show("new-sender-ssh", "ssh", "sent data too");
  settle();
  // Two notices queued while no answer has come, yet only one presence question was asked.
  EXPECT_EQ(server.asked, 1);
  EXPECT_TRUE(server.shown.empty());
  EXPECT_EQ(notifications.waiting(), 2u);
  // A present answer sends both waiting notices at once, in the order they were shown, each
  // replacing nothing.
  server.answer(true);
  EXPECT_EQ(server.shown, (std::vector<ScriptedServer::Shown>{{"curl", "sent data for the first time", 0},
                                                              {"ssh", "sent data too", 0}}));
  EXPECT_FALSE(notifications.asking());
  // The next notice asks again.
  show("new-sender-git", "git", "");
  settle();
  EXPECT_EQ(server.asked, 2);
}

TEST_F(NotificationsTest, WithoutAServerNoticesAreDroppedWithALogLineEach) {
  LogCapture log;
  show("a", "first", "");
  show("b", "second", "");
  settle();
  // An absent answer drops every waiting notice, each with its own log line naming its title.
  server.answer(false);
  EXPECT_TRUE(server.shown.empty());
  EXPECT_EQ(notifications.waiting(), 0u);
  EXPECT_TRUE(log.contains("notification dropped, no notification server: first"));
  EXPECT_TRUE(log.contains("notification dropped, no notification server: second"));
}

TEST_F(NotificationsTest, TheSameIdReplacesTheNoticeAndNoIdReplacesNothing) {
  show("new-sender-curl", "curl", "one");
  settle();
  server.answer(true);
  show("new-sender-curl", "curl", "two");
  settle();
  server.answer(true);
  ASSERT_EQ(server.shown.size(), 2u);
  EXPECT_EQ(server.shown[0].replaces, 0u);
  // The second notice for "new-sender-curl" replaces id 1, the id the scripted server gave the
  // first.
  EXPECT_EQ(server.shown[1].replaces, 1u);

  // Notices without an id each get a fresh one.
  for (int i = 0; i < 2; ++i) {
    // Called on the channel directly with no "id" argument; such notices must never replace one
    // another.
    MethodChannel(std::string(kNotifyChannel), ChannelSide::app, hub).invokeMethod("show", {{"title", "untitled"}});
  }
  settle();
  server.answer(true);
  ASSERT_EQ(server.shown.size(), 4u);
  EXPECT_EQ(server.shown[2].replaces, 0u);
  EXPECT_EQ(server.shown[3].replaces, 0u);
}

TEST_F(NotificationsTest, ANoticeWhoseEarlierOneIsStillOnItsWayReplacesItOnceItsIdIsKnown) {
  // Replies are held, so the first notice's id is still unknown when the second with the same id
  // "x" is queued.
  server.holdReplies = true;
  show("x", "one", "");
  show("x", "two", "");
  settle();
  server.answer(true);
  // Only "one" went out; "two" waits for its predecessor's id.
  ASSERT_EQ(server.shown.size(), 1u);
  // Running the held reply delivers id 1 for "one", after which "two" is sent replacing 1.
  server.heldReplies.front()();
  ASSERT_EQ(server.shown.size(), 2u);
  EXPECT_EQ(server.shown[1].summary, "two");
  EXPECT_EQ(server.shown[1].replaces, 1u);
}

TEST_F(NotificationsTest, BodiesAreEscapedForServersThatReadMarkup) {
  const std::string hostile = "<b>evil</b> & <a href=\"http://x\">co</a>";
  show("1", "<i>title</i>", hostile);
  settle();
  // The first answer reports markup support and the second none, so the same body is escaped once
  // and passed through once.
  server.answer(true, true);
  show("2", "t", hostile);
  settle();
  server.answer(true, false);
  ASSERT_EQ(server.shown.size(), 2u);
  EXPECT_EQ(server.shown[0].summary, "<i>title</i>");  // the summary is plain text by definition
  // Quotation marks become &quot; as well as the tag brackets and the ampersand.
  EXPECT_EQ(server.shown[0].body, "&lt;b&gt;evil&lt;/b&gt; &amp; &lt;a href=&quot;http://x&quot;&gt;co&lt;/a&gt;");
  EXPECT_EQ(server.shown[1].body, QString::fromStdString(hostile));
}

TEST_F(NotificationsTest, ArgumentsAreReadLenientlyAndEveryShowIsAnsweredAtOnce) {
  struct Case {
    ChannelValue arguments;
    QString title, body;
  };
  // A null, a bare string, fields of the wrong types and a title alone: each still yields a
  // notice, with empty text for every field that is missing or not a string.
  const std::vector<Case> cases = {
      {nullptr, "", ""},
      {"show this", "", ""},
      {{{"id", 5}, {"title", 5}, {"body", true}}, "", ""},
      {{{"title", "only a title"}}, "only a title", ""},
  };
  for (const Case& c : cases) {
    const ChannelReply reply = appCalls(kNotifyChannel, "show", c.arguments);
    // The call is answered with a null value at once, before the server has been asked anything.
    EXPECT_TRUE(reply.isValue() && reply.value.is_null()) << c.arguments.dump();
    server.answer(true);
    ASSERT_FALSE(server.shown.empty());
    EXPECT_EQ(server.shown.back().summary, c.title) << c.arguments.dump();
    EXPECT_EQ(server.shown.back().body, c.body) << c.arguments.dump();
  }
  // Any method other than "show" is reported as not implemented.
  EXPECT_TRUE(appCalls(kNotifyChannel, "hide", ChannelValue::object()).isNotImplemented());
}

TEST_F(NotificationsTest, ARefusedNoticeIsLoggedAndForgotten) {
  LogCapture log;
  server.refuse = true;
  show("x", "curl", "");
  settle();
  server.answer(true);
  EXPECT_TRUE(log.contains("notification not shown: refused"));
  server.refuse = false;
  show("x", "curl", "again");
  settle();
  server.answer(true);
  // A refused notice leaves no id behind, so the next notice with the same id "x" replaces
  // nothing.
  EXPECT_EQ(server.shown.back().replaces, 0u);
}

TEST(NotificationsGoneTest, ACallAfterTheHostEndIsGoneIsNotImplemented) {
  oq::test::ensureWidgetApp();
  ChannelHub hub;
  ScriptedServer server;
  // Notifications is built and destroyed at once, so the channel has no handler when "show"
  // arrives.
  std::make_unique<Notifications>(server, hub).reset();
  std::optional<ChannelReply> reply;
  MethodChannel(std::string(kNotifyChannel), ChannelSide::app, hub)
      .invokeMethod("show", ChannelValue::object(), [&](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return reply.has_value(); }));
  // The reply comes through the event loop, hence the wait; with the handler gone the hub answers
  // not implemented.
  EXPECT_TRUE(reply->isNotImplemented());
}

}  // namespace
}  // namespace oq::host
