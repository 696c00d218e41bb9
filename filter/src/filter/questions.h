#pragma once
// The question broker: holds the first flows of an application nobody has decided about, sends
// one question per application to the host, and resumes the held flows with the answer. Nothing
// times out; when the host goes away, every held flow is let through.
// Each user has an asker of their own (the latest connection of that user that listens): a
// question about a process goes to the asker of the process's user, else to root's, never to
// another user's; with neither, the flow goes through without a question.

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filter/flow.h"
#include "filter/remembered_answers.h"
#include "link/feed_protocol.h"
#include "log/log.h"

namespace oq::filter {

class Questions {
 public:
  enum class Decision { allow, drop, pause };

  // The provider is held weakly: flows to resume when it is gone are simply forgotten.
  void setProvider(std::weak_ptr<FlowResumer> provider);

  // `user` is the process's user; absent when unknown (only root's asker is asked then).
  Decision decide(const Flow& flow, const std::string& row, const std::string& process, pid_t pid,
                  std::optional<uid_t> user, const std::string& remote, int port);
  void answer(const std::string& row, bool allow);
  void connected(std::shared_ptr<link::FeedClient> connection);
  void disconnected(const link::FeedClient* connection);
  void settled(const std::set<std::string>& rows);
  // For tests: how many answers are remembered.
  size_t rememberedCount();
  // Empties the waiting flows without resuming them (the filter stops).
  void forgetWaiting();

  // The question's JSON text: row, process, pid, remoteIp, port, in that order, compact. Throws
  // on text that is not UTF-8.
  static std::string payload(const std::string& row, const std::string& process, pid_t pid,
                             const std::string& remote, int port);

 private:
  // Held flows of one row, and the user whose asker was asked.
  struct Waiting {
    uid_t asker = 0;
    std::vector<Flow> flows;
  };

  std::shared_ptr<link::FeedClient> askerFor(std::optional<uid_t> user) const;
  std::vector<Flow> takeWaiting(const std::string& row);
  void release(const std::string& row, bool allow);
  void resumeAll(const std::vector<Flow>& flows, const Flow* skip, bool allow);

  Log log_{"com.corvane.ostrelquillan.networkextension", "questions"};
  std::weak_ptr<FlowResumer> provider_;  // set before flows arrive
  std::mutex lock_;
  std::map<uid_t, std::shared_ptr<link::FeedClient>> askers_;
  RememberedAnswers answers_;
  std::map<std::string, Waiting> waiting_;
};

}  // namespace oq::filter
