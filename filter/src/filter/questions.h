#pragma once
// The question broker: holds the first flows of an application nobody has decided about, sends
// one question per application to the host, and resumes the held flows with the answer. Nothing
// times out; when the host goes away, every held flow is let through.
// Everything is each user's own: a question about a process is that of the user whose rules judge
// it (its own user when they have rules of their own, else root, see FilterDataProvider), goes to
// that user's asker (the latest connection of that user that listens) and to nobody else, is
// answered by that user alone, and the answer is remembered for that user's processes only. With
// no asker of that user the flow goes through without a question.

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filter/flow.h"
#include "filter/remembered_answers.h"
#include "link/feed_protocol.h"
#include "log/log.h"
#include "log/user_lines.h"

namespace oq::filter {

class Questions {
 public:
  enum class Decision { allow, drop, pause };

  // The provider is held weakly: flows to resume when it is gone are simply forgotten.
  void setProvider(std::weak_ptr<FlowResumer> provider);

  // `user` is the one whose rules judged the flow.
  Decision decide(const Flow& flow, const std::string& row, const std::string& process, pid_t pid, uid_t user,
                  const std::string& remote, int port);
  // `user`'s answer: it decides that user's questions only.
  void answer(uid_t user, const std::string& row, bool allow);
  void connected(std::shared_ptr<link::FeedClient> connection);
  void disconnected(const link::FeedClient* connection);
  // Forgets `user`'s answers of these rows: that user's rules decide them now.
  void settled(uid_t user, const std::set<std::string>& rows);
  // For tests: how many answers are remembered.
  size_t rememberedCount();
  // Empties the waiting flows without resuming them (the filter stops).
  void forgetWaiting();

  // The question's JSON text: row, process, pid, remoteIp, port, in that order, compact. Throws
  // on text that is not UTF-8.
  static std::string payload(const std::string& row, const std::string& process, pid_t pid,
                             const std::string& remote, int port);

 private:
  // A question: the user it is put to, and the row.
  using Key = std::pair<uid_t, std::string>;

  std::vector<Flow> takeWaiting(const Key& key);
  void resumeAll(const std::vector<Flow>& flows, const Flow* skip, bool allow);

  Log log_{"com.corvane.ostrelquillan.networkextension", "questions"};
  UserLines lines_{log_};  // what users' questions and answers make it say
  std::weak_ptr<FlowResumer> provider_;  // set before flows arrive
  std::mutex lock_;
  std::map<uid_t, std::shared_ptr<link::FeedClient>> askers_;
  std::map<uid_t, RememberedAnswers> answers_;  // each user's within the bounds of one
  std::map<Key, std::vector<Flow>> waiting_;  // the held flows of each open question
};

}  // namespace oq::filter
