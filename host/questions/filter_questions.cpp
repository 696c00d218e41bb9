/*
 * Bridges the filter daemon's question link and App's questions channel. App's start leads to
 * connect, which opens a LinkClient, watches its socket with a QSocketNotifier and registers as
 * the listener; lost tears a connection down and scheduleReconnect retries with growing waits.
 * Each question is parsed, its row tagged with the asking program, and forwarded to App as ask. A
 * generation counter ties every callback to its connection, and the approval state decides whether
 * connecting is tried at all.
 */
#include "questions/filter_questions.h"

#include <climits>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>

#include "ask/app_icon.h"
#include "channel_args.h"
#include "console.h"
#include "json/bounded_json.h"
#include "link/client.h"
#include "link/feed.h"
#include "platform/channel_names.h"
#include "reconnect_waits.h"
#include "view/fonts.h"

namespace oq::host {
namespace {

namespace fs = std::filesystem;

// The process id of a question: an integer within 32 bits, else none.
std::optional<pid_t> pidOf(const ChannelValue& question) {
  const ChannelValue& pid = valueAt(question, "pid");
  // Unsigned values above INT32_MAX, such as 3000000000, give none; signed ones within range keep
  // their sign and are left to programOf.
  if (pid.is_number_unsigned()) {
    const uint64_t value = pid.get<uint64_t>();
    if (value <= uint64_t(INT32_MAX)) return pid_t(value);
    return std::nullopt;
  }
  // A fractional or non-numeric pid falls through to none.
  if (pid.is_number_integer()) {
    const int64_t value = pid.get<int64_t>();
    if (value >= INT32_MIN && value <= INT32_MAX) return pid_t(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> programOfProcess(pid_t pid) {
  // Zero and negative ids give none without touching /proc.
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  // The error_code overload turns an unreadable link, e.g. of a process that has exited, into an
  // error instead of an exception, and that gives none.
  fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error || program.empty()) return std::nullopt;
  return program;
}

FilterQuestions::FilterQuestions(ChannelHub& hub, Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      channel_(std::string(kQuestionsChannel), ChannelSide::host, hub),
      alerts_(options_.appearance, options_.quillanFolder) {
  // An empty manifest path falls back to the file in the app data folder.
  if (options_.manifest.empty()) {
    options_.manifest = (appDataDir() + QStringLiteral("/ostrelquillan-filter.json")).toStdString();
  }
  // Each hook left empty gets its default here, so later code calls after, programOf and iconOf
  // without checking.
  if (!options_.after) {
    options_.after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      // With this object as context, the task is dropped if the object is destroyed before the
      // delay ends.
      QTimer::singleShot(delay, this, std::move(task));
    };
  }
  if (!options_.programOf) options_.programOf = programOfProcess;
  if (!options_.iconOf) options_.iconOf = appIcon;
  // service_ stays empty when the manifest names no service; connect then only logs.
  service_ = link::Feed::machService(options_.manifest);
  channel_.setMethodCallHandler([self = QPointer<FilterQuestions>(this)](const MethodCall& call, MethodResult result) {
    // After destruction a call is still answered with success, so App sees no error.
    if (!self) {
      result.success();
      return;
    }
    self->handle(call, std::move(result));
  });
}

FilterQuestions::~FilterQuestions() {
  // The handler is cleared first so no call reaches an object being torn down.
  channel_.setMethodCallHandler({});
  delete notifier_;
  connection_.reset();
}

bool FilterQuestions::connected() const { return connection_ != nullptr; }

link::LinkClient* FilterQuestions::proxy() const { return connection_.get(); }

void FilterQuestions::handle(const MethodCall& call, MethodResult result) {
  const ChannelValue arguments = argumentMap(call.arguments);
  if (call.method == "start") {
    started_ = true;
    // A repeated start while connected adds nothing; a pending reconnect task checks connection_
    // and does nothing once this succeeds.
    if (!connection_) connect();
    result.success();
  } else if (call.method == "answer") {
    if (const std::optional<QString> row = stringAt(arguments, "row")) {
      // The row's program is forgotten once answered, so a later alert for that row gets no icon.
      bundles_.erase(row->toStdString());
      // A missing allow counts as allow.
      answerFilter(row->toStdString(), boolOr(arguments, "allow", true));
    }
    result.success();
  } else if (call.method == "alert") {
    alert(arguments, std::move(result));
  } else {
    result.notImplemented();
  }
}

void FilterQuestions::alert(const ChannelValue& arguments, MethodResult result) {
  AskItem item;
  const std::string row = stringOr(arguments, "row").toStdString();
  item.content.title = stringOr(arguments, "title");
  item.content.body = stringOr(arguments, "body");
  // The icon comes from the program recorded for the row's question and is used once.
  if (auto program = bundles_.find(row); program != bundles_.end()) {
    item.content.icon = options_.iconOf(program->second);
    bundles_.erase(program);
  }
  item.content.mark = Mark::fromChannel(valueAt(arguments, "mark"));
  // The reply waits for the user's choice: true answers "allow", false "block".
  item.done = [result](bool allow) mutable { result.success(allow ? "allow" : "block"); };
  alerts_.ask(std::move(item));
}

void FilterQuestions::setApproved(bool approved) {
  // Reporting the same value again does nothing.
  if (approved_ == approved) return;
  approved_ = approved;
  // Only a switch to approved while a wait is open leads to connecting; attempt_ restarts so a
  // first failure waits 1 second again.
  if (!approved || !waitingForApproval_) return;
  waitingForApproval_ = false;
  attempt_ = 0;
  questionsLog().info("the filter was approved; answering its questions");
  if (started_ && !connection_) connect();
}

void FilterQuestions::waitForApproval() {
  if (waitingForApproval_) return;
  waitingForApproval_ = true;
  questionsLog().info("waiting for an administrator to approve the filter before answering its questions");
}

void FilterQuestions::connect() {
  if (!service_) {
    questionsLog().error("the bundled filter names no service; not listening");
    return;
  }
  // The filter would refuse the user: nothing is tried until the approval.
  if (approved_ == false) {
    waitForApproval();
    return;
  }
  std::string error;
  std::unique_ptr<link::LinkClient> client = link::LinkClient::connect(*service_, &error, options_.serverUser);
  if (!client) {
    questionsLog().debug("cannot reach the filter: " + error);
    // A failed connect retries after the next wait: the third failure in a row, attempt_ 2, waits
    // 4 seconds.
    scheduleReconnect();
    return;
  }
  // The generation is raised before the callbacks capture it, so each carries this connection's
  // number only.
  const uint64_t generation = ++generation_;
  connection_ = std::move(client);
  // Every callback names the connection it belongs to: one that has been replaced is ignored.
  connection_->onAsk = [this, generation](const std::string& payload) { asked(generation, payload); };
  connection_->onReceive = [](const std::string&) {};  // the host never subscribes
  connection_->onEnded = [this, generation] { lost(generation); };
  // lost deletes this notifier before any new connection makes another.
  notifier_ = new QSocketNotifier(connection_->fd(), QSocketNotifier::Read, this);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this, generation] {
    // Reads only for the current connection; an activation left over from a replaced one is
    // ignored.
    if (generation == generation_ && connection_) connection_->readAvailable();
  });
  // Only the confirmed registration resets attempt_ and the approval wait; a refusal counts as a
  // loss.
  const bool sent = connection_->listenForQuestions([this, generation](bool listening) {
    if (generation != generation_) return;
    if (!listening) {
      lost(generation);
      return;
    }
    waitingForApproval_ = false;
    attempt_ = 0;
    questionsLog().info("answering the filter's questions");
  });
  // A request that could not be sent counts as a loss at once and schedules a reconnect.
  if (!sent) lost(generation);
}

void FilterQuestions::lost(uint64_t generation) {
  // A second notice of the same loss, or one of a connection already replaced, changes nothing.
  if (!connection_ || generation != generation_) return;
  // The notifier is disabled before closing so it fires no more, and is deleted later since this
  // may run inside its own activation.
  notifier_->setEnabled(false);
  notifier_->deleteLater();
  notifier_ = nullptr;
  connection_->close();
  // The connection may be in the middle of reading: it is freed once the event loop is back.
  QTimer::singleShot(0, this, [gone = std::shared_ptr<link::LinkClient>(std::move(connection_))] {});
  scheduleReconnect();
}

void FilterQuestions::scheduleReconnect() {
  // attempt_ grows with each wait; reconnectWait caps it at the last entry, 10 seconds.
  const std::chrono::milliseconds delay = reconnectWait(attempt_++);
  options_.after(delay, [this] {
    // By the time the task runs a connection may already exist, or start may never have come; then
    // nothing happens.
    if (started_ && !connection_) connect();
  });
}

void FilterQuestions::asked(uint64_t generation, const std::string& payload) {
  if (generation != generation_) return;
  // A payload parseBounded cannot take gives none and is dropped like a row-less question.
  std::optional<ChannelValue> question = json::parseBounded<ChannelValue>(payload);
  // A question without a row cannot be answered: dropped.
  if (!question || !question->is_object()) return;
  const std::optional<QString> rowText = stringAt(*question, "row");
  if (!rowText) return;
  const std::string row = rowText->toStdString();
  std::optional<fs::path> program;
  // A question without a usable pid, or whose program cannot be read, records no program, so its
  // alert shows no icon.
  if (const std::optional<pid_t> pid = pidOf(*question)) program = options_.programOf(*pid);
  // A newer question for the same row overwrites the program.
  if (program) bundles_[row] = *program;
  channel_.invokeMethod(
      "ask", std::move(*question),
      [this, row](const ChannelReply& reply) {
        // App could not take the question: the connection goes through.
        if (!reply.isValue()) answerFilter(row, true);
      },
      this);
}

void FilterQuestions::answerFilter(const std::string& row, bool allow) {
  link::LinkClient* filter = proxy();
  // With no current connection the answer is dropped.
  if (filter == nullptr) return;
  if (!filter->answer(row, allow)) questionsLog().error("filter unreachable: the connection has ended");
}

}  // namespace oq::host
