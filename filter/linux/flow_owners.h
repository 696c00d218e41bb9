#pragma once
// Finds the process that owns a queued flow: the kernel's socket table (sock_diag; for ICMP echoes
// the list of ICMP sockets) gives the socket by its addresses and ports, /proc gives the process
// that holds that socket. Names follow the same rule as the traffic App shows, so the filter's
// rows and App's rows agree.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter/flow.h"
#include "ledger/flow_ledger.h"

#include "proc/socket_owners.h"

namespace oq::proc {
class SockDiag;
struct Endpoint;
}

namespace oq::filter::linux_nf {

class FlowOwners {
 public:
  FlowOwners();
  ~FlowOwners();
  FlowOwners(const FlowOwners&) = delete;
  FlowOwners& operator=(const FlowOwners&) = delete;

  // The process that holds the flow's socket, with the program it runs now; for a flow sent from
  // here with a socket's user, a socket of that user's only. Only from one thread (the provider's).
  std::optional<ProcessRef> owner(const Flow& flow);
  // The owner of a connection-tracking flow with the user it runs as: the process the opening
  // names, else the one found as owner() finds it. Absent when it cannot be found, or when that
  // process has ended or its id now names another. With `socketUser`, a UDP or UDP-Lite socket found must
  // be that user's: one made by another user after the flow's own socket closed does not own the flow.
  std::optional<ledger::FlowOwner> identify(const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening,
                                            std::optional<uid_t> socketUser = std::nullopt);
  // The process's name: its program's base name, else its command name (absent when the process
  // is gone or its id now names another process).
  static std::optional<std::string> name(const ProcessRef& process);

 private:
  std::optional<uint64_t> socketInode(const Flow& flow, std::optional<uid_t> socketUser);
  static std::optional<uint64_t> pingSocketInode(const proc::Endpoint& local);
  std::optional<ProcessRef> lookUp(const Flow& flow, std::optional<uid_t> socketUser = std::nullopt);
  // The process with the program it runs now; absent when it is gone, or when it is not the one
  // that started at `startTime`.
  static std::optional<ProcessRef> processNow(pid_t pid, std::optional<uint64_t> startTime);

  struct Holder {
    pid_t pid = 0;
    uint64_t startTime = 0;
  };

  std::unique_ptr<proc::SockDiag> diag_;
  // The processes that owned recent flows and the descriptors their sockets had, most recent first:
  // a new socket is looked for among them before all of /proc is read, since the same programs
  // open connection after connection, often under the same few descriptors.
  std::vector<proc::Holding> recent_;
  // Socket inode to the process that holds it. An entry stays valid while that process lives; after
  // it ends, the socket may live on in another (it is looked for again).
  std::unordered_map<uint64_t, Holder> byInode_;
  // The last flow asked about, and its answer.
  uint64_t lastFlow_ = 0;
  std::optional<ProcessRef> lastOwner_;
};

}  // namespace oq::filter::linux_nf
