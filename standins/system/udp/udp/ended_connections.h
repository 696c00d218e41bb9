#pragma once
// TCP connections that ended on this machine, handed to their holders' users: a connection that
// opens and closes between two of the nettop tool's runs is in no run's socket table, and the
// kernel's announcement of its end (proc::TcpEndings) gives its final counters and both ends but
// not its holder. The holder of a connection opened from here was looked up while its first packet
// (its SYN) waited in the first packets' queue (first_packet_holders.h), through a socket of the
// sending user only; an ended connection with such a holder is listed, with its final counters, in
// that user's flows file (flows/user_flows.h) for kListedFor, longer than a reader takes a file
// for current, so that a run that missed one file reads it in the next. The program counts each
// connection once however often it is listed: a listed connection it counted already adds nothing.
//
// Connections opened towards this machine (their first packet arrived) have no holder yet at that
// packet and are not listed.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "flows/user_flows.h"

namespace oq::proc {
class TcpEndings;
}

namespace oq::system {

class FirstPacketHolders;

class EndedConnections {
 public:
  static constexpr std::chrono::seconds kListedFor{10};
  // The most listed at once (some 100 bytes each in a file); the oldest go first.
  static constexpr size_t kCapacity = 100000;

  EndedConnections();
  ~EndedConnections();
  EndedConnections(const EndedConnections&) = delete;
  EndedConnections& operator=(const EndedConnections&) = delete;

  // Starts hearing the kernel's announcements. False with `error` set when it refuses.
  bool start(std::string* error);
  void stop();

  // Takes the announcements heard since the last call, each joined with its holder taken from
  // `holders`, and lets those listed for kListedFor go. Whether the list changed.
  bool update(FirstPacketHolders& holders, std::chrono::steady_clock::time_point now);
  // Adds each listed connection to its user's text.
  void appendTexts(std::unordered_map<uid_t, std::string>& texts) const;

  size_t size() const { return ended_.size(); }

 private:
  struct Ended {
    std::chrono::steady_clock::time_point at;
    uid_t uid = 0;
    flows::UserFlow flow;
  };
  std::unique_ptr<proc::TcpEndings> endings_;
  std::deque<Ended> ended_;
};

}  // namespace oq::system
