#pragma once
// The holders of new datagram flows' and TCP connections' sockets, found while each one's first
// packet waits. A flow sent from a socket that closes at its answer (a name lookup, a short
// request) is gone from the socket table by the next reading: the service's rules hand the first
// packet of every datagram flow and the SYN of every connection sent from a socket here to a
// netfilter queue, and the packet goes on once its socket's holder is looked up, through a socket
// of the sending user only.
//
// The queue fails open: packets the service cannot take at once (its queue is full, or it does not
// run) pass without waiting, and so do those of a burst beyond the few that are looked up at once;
// their flows are looked for at the next reading as before. The look-ups run on a
// thread of their own; the readings take what they found.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "ledger/flow_ledger.h"

struct mnl_socket;

namespace oq::filter::linux_nf {
class FlowOwners;
}

namespace oq::system {

inline constexpr uint16_t kHoldersQueue = 20305;

class FirstPacketHolders {
 public:
  // The most holders kept for readings to take; more in a second are not kept (their flows are
  // looked for at the reading).
  static constexpr size_t kCapacity = 65536;

  explicit FirstPacketHolders(uint16_t queue = kHoldersQueue);
  ~FirstPacketHolders();
  FirstPacketHolders(const FirstPacketHolders&) = delete;
  FirstPacketHolders& operator=(const FirstPacketHolders&) = delete;

  // Binds the queue and starts looking up. False with `error` set when the kernel refuses.
  bool start(std::string* error);
  void stop();

  // The holder found for the flow with this tuple, sent through a socket of `user`, taken out;
  // absent when none was found.
  std::optional<ledger::FlowOwner> take(const ledger::FlowTuple& tuple, uid_t user);
  // The holder found for the TCP connection with this tuple (its SYN's), taken out.
  std::optional<ledger::FlowOwner> takeConnection(const ledger::FlowTuple& tuple);
  // Called once a reading took what it needed: holders left over from a few readings ago are
  // forgotten (their flows never reached connection tracking's table).
  void age();

 private:
  struct Found {
    ledger::FlowOwner owner;
    uid_t user = 0;  // the sending socket's
    uint32_t age = 0;
  };
  void run();
  void onPacket(const void* message);
  void accept(uint32_t id);
  bool found(const ledger::FlowTuple& tuple);

  uint16_t queue_;
  mnl_socket* socket_ = nullptr;
  uint32_t portId_ = 0;
  std::unique_ptr<filter::linux_nf::FlowOwners> owners_;  // the thread's alone
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::unordered_map<ledger::FlowTuple, Found, ledger::FlowTupleHash> found_;
  uint32_t age_ = 0;
  // The batch being looked up (the thread's).
  std::chrono::steady_clock::time_point batchStarted_;
  int batchLookups_ = 0;
};

}  // namespace oq::system
