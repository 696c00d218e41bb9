/*
 * Carries App's side of the questions channel. The constructor's handler turns each host "ask"
 * into a NewAppQuestion for onAsk, while start, answer and alert go the other way. start and
 * answer are sent through sendAndForget without waiting, and alert waits for the host's reply and
 * maps it to an Answer.
 */
#include "filter/filter_questions.h"

#include <utility>

#include "log/log.h"
#include "platform/channel_calls.h"
#include "platform/channel_names.h"

namespace oq {

// Built on first use and kept for the rest of the process, so every caller shares one log.
const Log& questionsLog() {
  static const Log log("com.corvane.ostrelquillan", "questions");
  return log;
}

FilterQuestions::FilterQuestions(OnAsk onAsk, ChannelHub& hub, QObject* parent)
    : QObject(parent), channel_(std::string(kQuestionsChannel), ChannelSide::app, hub), onAsk_(std::move(onAsk)) {
  channel_.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    // Answered before the question is handed on: the answer travels later as its own call.
    result.success();
    // Other methods are already answered and otherwise ignored; a question that fromChannel
    // rejects is dropped without a word.
    if (call.method != "ask") return;
    if (auto question = NewAppQuestion::fromChannel(call.arguments); question && onAsk_) onAsk_(*question);
  });
}

FilterQuestions::~FilterQuestions() { dispose(); }

void FilterQuestions::dispose() { channel_.setMethodCallHandler({}); }

void FilterQuestions::start() { send("start", nullptr); }

void FilterQuestions::answer(const std::string& row, bool allow) {
  ChannelValue arguments = ChannelValue::object();
  arguments["row"] = row;
  arguments["allow"] = allow;
  send("answer", std::move(arguments));
}

void FilterQuestions::alert(const std::string& row, const std::string& title, const std::string& body,
                            const AskMark& mark, std::function<void(Answer answer)> done) {
  ChannelValue arguments = ChannelValue::object();
  arguments["row"] = row;
  arguments["title"] = title;
  arguments["body"] = body;
  arguments["mark"] = markArgs(mark);
  channel_.invokeMethod(
      "alert", std::move(arguments),
      [done = std::move(done)](const ChannelReply& reply) {
        if (!reply.isValue()) questionsLog().debug("alert: " + reply.describe());
        // Only the exact texts count as a choice.
        Answer answer = Answer::unanswered;
        // A failed call is logged and still reaches done, as unanswered.
        if (reply.isValue() && reply.value == "block") answer = Answer::block;
        if (reply.isValue() && reply.value == "allow") answer = Answer::allow;
        if (done) done(answer);
      },
      this);
}

void FilterQuestions::send(const std::string& method, ChannelValue arguments) {
  sendAndForget(channel_, method, std::move(arguments), questionsLog());
}

}  // namespace oq
