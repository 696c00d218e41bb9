#pragma once
// Remembers which apps have already sent data off this machine, so the first time an app does is
// announced once.

#include <string>
#include <utility>
#include <vector>

#include <tsl/ordered_set.h>

#include "model/traffic.h"

namespace oq {

struct NewSender {
  TrafficApp app;
  TrafficDestination destination;  // where the app sent the most
};

class NewSenders {
 public:
  NewSenders() = default;
  explicit NewSenders(tsl::ordered_set<std::string> known) : known_(std::move(known)) {}

  // The apps of these rows that send off the machine for the first time, in row order; each is
  // known from now on.
  std::vector<NewSender> check(const std::vector<AppTraffic>& rows);
  void remember(const std::string& key) { known_.insert(key); }
  void forget() { known_.clear(); }
  bool knows(const std::string& key) const { return known_.contains(key); }
  tsl::ordered_set<std::string> known() const { return known_; }

 private:
  tsl::ordered_set<std::string> known_;
};

struct NewSenderNotice {
  std::string title;
  std::string body;
};
NewSenderNotice newSenderNotice(const NewSender& sender);

}  // namespace oq
