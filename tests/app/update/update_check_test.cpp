// The update check against a local HTTPS server whose certificate authority the test makes; the
// client trusts that authority only through the configuration handed to it.
#include <chrono>
#include <optional>
#include <tuple>
#include <variant>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTcpServer>

#include "https_test_server.h"
#include "qt_test_app.h"
#include "update/release.h"
#include "update/update_check.h"

namespace oq::update {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using Stall = CannedResponse::Stall;

// The same lowercase tag the page search needs, with a newline after it so blocks served together
// stay on separate lines.
QByteArray block(const QByteArray& json) { return R"(<script type="application/ld+json">)" + json + "</script>\n"; }

// A release block with version and download spliced into the JSON as they are, without escaping,
// so callers pass plain text without quotes.
QByteArray release(const QByteArray& version, const QByteArray& download) {
  return block(R"({"@type":"SoftwareApplication","softwareVersion":")" + version + R"(","downloadUrl":")" + download +
               R"("})");
}

// A readable form of an answer for failure messages, giving the version and download of a
// NewerOut.
std::string describe(const UpdateAnswer& answer) {
  if (auto* newer = std::get_if<NewerOut>(&answer)) return "NewerOut(" + newer->version + ", " + newer->download.toString().toStdString() + ")";
  return std::holds_alternative<UpToDate>(answer) ? "UpToDate" : "CouldNotCheck";
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The certificates are made once per suite, after the Qt application exists, and shared by every
  // test through a static pointer that TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    test::ensureQtApp();
    certificates = new test::TestCertificates(test::makeTestCertificates());
  }
  static void TearDownTestSuite() { delete certificates; }

  void SetUp() override {
    // A fresh server for each test, so routes set by one test do not carry into the next.
    server = std::make_unique<test::HttpsTestServer>(*certificates);
    ASSERT_TRUE(server->listening());
    // The client trusts the test authority only through options.tls; resetting it leaves the
    // client without that trust.
    options.tls = certificates->clientTrustingOnlyTheAuthority();
  }

  // A finished fetch takes its client away on the next turn of the event loop; give it that turn,
  // so that no client (nor the thread it runs its connections on) outlives the test.
  void TearDown() override {
    server.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A download address on the test server's own host.
  QByteArray here(const char* path) const { return server->url(path).toString().toUtf8(); }

  // Starts the check and runs the event loop for up to 30 seconds until the callback has stored an
  // answer; on a time-out the test fails and UpToDate is returned instead.
  UpdateAnswer check(const QUrl& page, const std::string& current = "1.0.4") {
    std::optional<UpdateAnswer> answer;
    checkForUpdate(page, current, options, [&](const UpdateAnswer& a) { answer = a; });
    EXPECT_TRUE(test::processEventsUntil([&] { return answer.has_value(); }, 30s));
    return answer.value_or(UpToDate{});
  }

  // The same waiting pattern for a raw fetch, with a default FetchedPage when nothing came back in
  // time.
  FetchedPage fetch(const QUrl& page) {
    std::optional<FetchedPage> fetched;
    fetchPage(page, options, [&](FetchedPage p) { fetched = std::move(p); });
    EXPECT_TRUE(test::processEventsUntil([&] { return fetched.has_value(); }, 30s));
    return fetched.value_or(FetchedPage{});
  }

  static test::TestCertificates* certificates;
  std::unique_ptr<test::HttpsTestServer> server;
  FetchOptions options;
};

test::TestCertificates* UpdateCheckTest::certificates = nullptr;

// Each case replaces the root route and checks the root, while "/page" stays the target of the
// relative redirects, so one server serves the whole table in order.
TEST_F(UpdateCheckTest, AnswersFromThePageAsServed) {
  const QByteArray newer = release("1.0.10", here("/get"));
  struct Case {
    std::string name;
    CannedResponse response;
    UpdateAnswer expected;
    std::string current = "1.0.4";
  };
  // The download address each expected NewerOut carries.
  const QUrl get = server->url("/get");
  // The table expects a list block to be read like an object block, downloads over plain http or
  // on another host to be skipped, redirects to https pages on the same server to be followed and
  // one to http refused, and a redirect to itself to end with CouldNotCheck. A 3 MiB page with the
  // block after it is still read, so kMaxPageBytes lies above that; a body padded with
  // kMaxPageBytes spaces is refused whichever way the fourth field is set.
  const std::vector<Case> cases = {
      {"a list block, then an object block",
       {200, block(R"([{"softwareVersion":"9.9","downloadUrl":")" + here("/list") + R"("}])") + newer},
       NewerOut{"1.0.10", get}},
      {"http and other-host downloads are skipped",
       {200, release("9.0", "http://127.0.0.1/get") + release("9.1", "https://elsewhere.example.org/get") + newer},
       NewerOut{"1.0.10", get}},
      {"only unusable downloads", {200, release("9.0", "http://127.0.0.1/get")}, CouldNotCheck{}},
      {"spaces around the version are kept", {200, release(" 1.1 ", here("/get"))}, NewerOut{" 1.1 ", get}},
      {"a suffix is skipped", {200, release("1.1-beta", here("/get")) + release("1.0.4", here("/get"))}, UpToDate{}},
      {"the running version is up to date", {200, release("1.0.4", here("/get"))}, UpToDate{}},
      {"numbers, not text", {200, release("2", here("/get"))}, UpToDate{}, "10"},
      {"1.0 is 1.0.0", {200, release("1.0", here("/get"))}, UpToDate{}, "1.0.0"},
      {"1.1 is past 1.0.9", {200, release("1.1", here("/get"))}, NewerOut{"1.1", get}, "1.0.9"},
      {"no block", {200, "<html>nothing</html>"}, CouldNotCheck{}},
      {"not found", {404, newer}, CouldNotCheck{}},
      {"a redirect is followed", {302, "", {{"Location", "/page"}}}, NewerOut{"1.0.10", get}},
      {"the page it leads to decides", {301, "", {{"Location", "/missing"}}}, CouldNotCheck{}},
      {"no redirect from https to http", {302, "", {{"Location", "http://127.0.0.1/page"}}}, CouldNotCheck{}},
      {"a redirect loop ends", {302, "", {{"Location", "/"}}}, CouldNotCheck{}},
      {"a body that is not UTF-8", {200, newer + "caf\xe9"}, CouldNotCheck{}},
      {"a large page under the cap", {200, QByteArray(3 * 1024 * 1024, ' ') + newer, {}, false}, NewerOut{"1.0.10", get}},
      {"a body over the cap", {200, newer + QByteArray(kMaxPageBytes, ' '), {}, false}, CouldNotCheck{}},
      {"a length over the cap", {200, newer + QByteArray(kMaxPageBytes, ' ')}, CouldNotCheck{}},
  };
  // The page the relative redirects in the table lead to.
  server->route("/page", {200, newer});
  for (const Case& c : cases) {
    server->route("/", c.response);
    const UpdateAnswer answer = check(server->url("/"), c.current);
    EXPECT_EQ(answer, c.expected) << c.name << ": " << describe(answer);
  }
}

// Each case stalls one step and shortens only that step's limit to 300 ms. It then checks that the
// fetch error names the step, that it ended well within 15 s, that the server saw the connection
// closed, and that a full check turns the failure into CouldNotCheck.
TEST_F(UpdateCheckTest, EachStepHasItsTimeLimit) {
  const QByteArray newer = release("1.0.10", here("/get"));
  server->route("/head", {200, newer, {}, true, Stall::beforeHead});
  server->route("/body", {200, newer + QByteArray(4096, ' '), {}, true, Stall::inBody});
  // Accepts the connection and never says a word: TLS never starts.
  QTcpServer silent;
  // Port 0 lets the system choose a free port, which serverPort reads back for the page address.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  const QUrl silentPage(QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()));

  // Only the limit of the step that stalls is short, so a slow machine cannot trip another one.
  using Limit = std::chrono::milliseconds FetchOptions::*;
  // A pointer to member picks which of the three limits a case shortens.
  const std::vector<std::tuple<QUrl, Limit, std::string>> cases = {
      {silentPage, &FetchOptions::connectLimit, "no answer in time (connection)"},
      {server->url("/head"), &FetchOptions::headLimit, "no answer in time (response head)"},
      {server->url("/body"), &FetchOptions::bodyLimit, "no answer in time (body)"},
  };
  for (const auto& [page, limit, error] : cases) {
    // All limits are reset each round, because the round before left one of them at 300 ms.
    options.connectLimit = options.headLimit = options.bodyLimit = 20s;
    options.*limit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(page).error, error);
    // The limit ended it, long before the others would have, and the client hung up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << error;
    EXPECT_TRUE(test::processEventsUntil([&] { return server->openConnections() == 0; }, 10s)) << error;
    EXPECT_EQ(check(page), UpdateAnswer(CouldNotCheck{})) << error;
  }
  // Two requests each, one from fetch and one from check; the silent listener never gets as far as
  // a request.
  EXPECT_EQ(server->requestsFor("/head"), 2);
  EXPECT_EQ(server->requestsFor("/body"), 2);
}

TEST_F(UpdateCheckTest, TheWholeFetchHasATimeLimitThatAChainOfSlowRedirectsMeets) {
  // The default limit on a whole fetch, redirects included.
  EXPECT_EQ(FetchOptions{}.wholeLimit, 30s);
  // Five redirects and the page, each step well within its own limit.
  const QByteArray chain[] = {"/1", "/2", "/3", "/4", "/5", "/page"};
  // Each hop answers after 400 ms, so five redirects take about two seconds, past the one-second
  // whole limit although every step is far inside its 20 s limit.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    server->route(chain[i], {302, "", {{"Location", chain[i + 1]}}, true, Stall::none, 400});
  }
  server->route("/page", {200, release("1.0.10", here("/get")), {}, true, Stall::none, 400});
  options.connectLimit = options.headLimit = options.bodyLimit = 20s;
  options.wholeLimit = 1000ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server->url("/1")).error, "no answer in time (the whole fetch)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // At 400 ms a hop, the one-second limit falls during the third hop, before the page is
  // requested.
  EXPECT_EQ(server->requestsFor("/page"), 0) << "it ended on the way";
  EXPECT_TRUE(test::processEventsUntil([&] { return server->openConnections() == 0; }, 10s));
  EXPECT_EQ(check(server->url("/1")), UpdateAnswer(CouldNotCheck{}));

  // Within the limit the same chain leads to the page.
  options.wholeLimit = 20s;
  // An empty error means the chain reached the page.
  EXPECT_EQ(fetch(server->url("/1")).error, "");
}

// A 2xx answer gives the body's bytes as text unchanged, an unrouted path gives no text and the
// error "HTTP 404", and without trust in the authority the TLS handshake fails.
TEST_F(UpdateCheckTest, FetchReportsTheStatusAndTrustsOnlyWhatItIsTold) {
  server->route("/", {200, "caf\xc3\xa9"});
  EXPECT_EQ(fetch(server->url("/")).text, "caf\xc3\xa9");
  const FetchedPage missing = fetch(server->url("/missing"));
  EXPECT_FALSE(missing.text);
  EXPECT_EQ(missing.error, "HTTP 404");

  // Without the test authority in its trust the client refuses the server; verification is on.
  options.tls.reset();
  const FetchedPage untrusted = fetch(server->url("/"));
  EXPECT_FALSE(untrusted.text);
  EXPECT_FALSE(untrusted.error.empty());
  // Still one request: the refused handshake ends the fetch before any request reaches the server.
  EXPECT_EQ(server->requestsFor("/"), 1);
}

// An empty page, or a page whose scheme is not https, is answered with CouldNotCheck; in a build
// with no release page, the overload without options must give the same answer through the event
// loop.
TEST_F(UpdateCheckTest, WithoutAPageNothingIsSent) {
  for (const QUrl& page : {QUrl(), QUrl("http://127.0.0.1/"), QUrl("ftp://127.0.0.1/")}) {
    EXPECT_EQ(check(page), UpdateAnswer(CouldNotCheck{})) << page.toString().toStdString();
  }
  if (!releasePage().isEmpty()) GTEST_SKIP() << "this build names a release page";
  std::optional<UpdateAnswer> answer;
  checkForUpdate(releaseNumber(), [&](const UpdateAnswer& a) { answer = a; });
  ASSERT_TRUE(test::processEventsUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, UpdateAnswer(CouldNotCheck{}));
}

}  // namespace
}  // namespace oq::update
