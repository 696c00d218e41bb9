// The main window's state: the filter's questions about new applications, one at a time in
// arrival order, and the rule set, which is never pushed while a question is open.
#include <memory>

#include "filter/filter_control.h"
#include "filter/filter_questions.h"
#include "history/history_store.h"
#include "live/live_feed.h"
#include "log/log.h"
#include "window/main_window_state.h"

namespace oq {

void MainWindowState::onAsk(const NewAppQuestion& question) {
  if (disposed_) return;
  askQueue_.push_back(question);
  askNext();
}

void MainWindowState::askNext() {
  // The running drain takes new questions; one that waits for the panel ends this call, and its
  // answer starts the next one.
  if (asking_ || draining_) return;
  draining_ = true;
  while (!asking_ && !askQueue_.empty() && !disposed_) {
    asking_ = true;
    const NewAppQuestion question = askQueue_.front();
    askQueue_.pop_front();
    // Each question is finished exactly once, whichever way its handling ends.
    auto finished = std::make_shared<bool>(false);
    auto finish = [this, finished] {
      if (*finished) return;
      *finished = true;
      asking_ = false;
      if (!draining_) askNext();
    };
    try {
      decide(question, finish);
    } catch (const std::exception& e) {
      // A question that cannot be handled lets its connection through and the queue goes on.
      questionsLog().error("question about " + question.row + " failed: " + e.what());
      if (!*finished) answerQuestion(question.row, true);
      finish();
    }
  }
  draining_ = false;
  if (!asking_ && askQueue_.empty() && rulesHeld_) pushRules();
}

void MainWindowState::decide(const NewAppQuestion& question, std::function<void()> done) {
  if (!questions_) return done();
  const std::string& row = question.row;
  switch (deps_.settleQuestion(question, blockNew(), blockedForFilter(), newSenders_.knows(row))) {
    case Settled::allow:
      answerQuestion(row, true);
      return done();
    case Settled::block:
      answerQuestion(row, false);
      return done();
    case Settled::ask: break;
  }
  std::optional<TrafficDestination> destination;
  if (feed_) destination = feed_->destinationOf(question.remoteIp);
  const AskText text = askText(question, destination);
  questions_->alert(row, text.title, text.body, askMark(destination),
                    [this, row, done = std::move(done)](FilterQuestions::Answer answer) {
                      if (disposed_) return;
                      try {
                        if (answer == FilterQuestions::Answer::allow) {
                          rememberAllowed(row);
                          rulesHeld_ = true;
                        } else if (answer == FilterQuestions::Answer::block) {
                          std::set<std::string> blocked = blockedForFilter();
                          blocked.insert(row);
                          settings_.update(settings().copyWith({.blockedApps = std::move(blocked)}));
                          rulesHeld_ = true;
                        } else {
                          // Nobody chose: the connection goes through, but the application is not
                          // taken as known, so it is asked about again.
                          questionsLog().info("no answer from the ask panel for " + row + "; allowed once");
                        }
                      } catch (const std::exception& e) {
                        questionsLog().error("answer about " + row + " not recorded: " + e.what());
                      }
                      answerQuestion(row, FilterQuestions::allows(answer));
                      done();
                    });
}

void MainWindowState::answerQuestion(const std::string& row, bool allow) {
  if (questions_) questions_->answer(row, allow);
}

void MainWindowState::pushRules() {
  if (!filterControl_ || disposed_) return;
  if (asking_ || !askQueue_.empty()) {
    rulesHeld_ = true;
    return;
  }
  rulesHeld_ = false;
  pushedAskNew_ = blockNew();
  pushedBlocked_ = blockedForFilter();
  filterControl_->setBlocked(blockedForFilter(), newSenders_.known(), blockNew());
}

void MainWindowState::rememberAllowed(const std::string& row) {
  newSenders_.remember(row);
  if (historyStore_) historyStore_->addSender(row);
  showHistoryState();
}

}  // namespace oq
