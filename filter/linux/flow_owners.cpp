#include "flow_owners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "filter/flow_platform.h"
#include "proc/ping_sockets.h"
#include "proc/process_info.h"
#include "proc/process_name.h"
#include "proc/process_stat.h"
#include "proc/sock_diag.h"
#include "proc/socket_owners.h"

namespace oq::filter::linux_nf {

namespace {

constexpr size_t kCacheLimit = 4096;
// Recent holdings remembered: processes, each with a few of the descriptors its sockets had.
constexpr size_t kRecentHoldings = 32;

std::optional<proc::Endpoint> endpointOf(bool ipv6, const std::string& text, int port) {
  proc::Endpoint endpoint;
  endpoint.family = ipv6 ? AF_INET6 : AF_INET;
  endpoint.port = static_cast<uint16_t>(port);
  if (::inet_pton(endpoint.family, text.c_str(), endpoint.address.data()) != 1) return std::nullopt;
  return endpoint;
}

}  // namespace

FlowOwners::FlowOwners() {
  try {
    diag_ = std::make_unique<proc::SockDiag>();
  } catch (const std::exception&) {
    diag_.reset();
  }
}

FlowOwners::~FlowOwners() = default;

std::optional<uint64_t> FlowOwners::socketInode(const Flow& flow, std::optional<uid_t> socketUser) {
  if (!flow.endpoints || !flow.socket) return std::nullopt;
  auto local = endpointOf(flow.ipv6, flow.endpoints->local, flow.localPort);
  auto remote = endpointOf(flow.ipv6, flow.endpoints->remote, flow.endpoints->port);
  if (!local || !remote) return std::nullopt;
  if (flow.protocol == IPPROTO_ICMP || flow.protocol == IPPROTO_ICMPV6) return pingSocketInode(*local);
  if (!diag_) return std::nullopt;
  try {
    auto socket = diag_->find(flow.protocol, *local, *remote);
    if (!socket || socket->inode == 0 || (socketUser && socket->uid != *socketUser)) return std::nullopt;
    return socket->inode;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<uint64_t> FlowOwners::pingSocketInode(const proc::Endpoint& local) {
  // Sockets that share an identifier (both asked to reuse it) cannot be told apart: then none is
  // taken for the owner.
  std::optional<uint64_t> found;
  for (const auto& socket : proc::pingSockets(local.family)) {
    if (socket.local.port != local.port) continue;
    if (found) return std::nullopt;
    found = socket.inode;
  }
  return found;
}

std::optional<ProcessRef> FlowOwners::owner(const Flow& flow) {
  // The provider may ask twice about one flow (the block check, then the question).
  if (flow.id != 0 && flow.id == lastFlow_) return lastOwner_;
  lastFlow_ = flow.id;
  // A packet sent from here is the socket's of the user the kernel names with it: a socket of
  // another user's on the same port (bound once the sender's closed) is not its owner.
  lastOwner_ = lookUp(flow, flow.outbound ? flow.uid : std::nullopt);
  return lastOwner_;
}

std::optional<ProcessRef> FlowOwners::processNow(pid_t pid, std::optional<uint64_t> startTime) {
  // Read for every flow: a process may start another program (execve) at any time, keeping its
  // id, its start time and its sockets. The start time, read after the program, shows that the
  // program read was this process's.
  std::string executable = proc::executableLink(pid);
  auto stat = proc::readProcessStat(pid);
  if (!stat || stat->ended() || (startTime && stat->startTime != *startTime)) return std::nullopt;
  return ProcessRef{pid, stat->startTime, std::move(executable)};
}

std::optional<ProcessRef> FlowOwners::lookUp(const Flow& flow, std::optional<uid_t> socketUser) {
  auto inode = socketInode(flow, socketUser);
  if (!inode) return std::nullopt;
  auto cached = byInode_.find(*inode);
  if (cached != byInode_.end()) {
    if (auto process = processNow(cached->second.pid, cached->second.startTime)) return process;
    byInode_.erase(cached);  // its process is gone; the socket may live on in another
  }
  auto holder = proc::lowestHolderAmong(*inode, recent_);
  if (!holder) {
    const auto owners = proc::socketOwners({*inode}, ::getpid());
    const auto found = owners.find(*inode);
    if (found == owners.end()) return std::nullopt;
    holder = proc::Holding{found->second, -1};
  }
  std::erase(recent_, *holder);
  recent_.insert(recent_.begin(), *holder);
  if (recent_.size() > kRecentHoldings) recent_.pop_back();
  auto process = processNow(holder->pid, std::nullopt);
  if (!process) return std::nullopt;
  if (byInode_.size() > kCacheLimit) byInode_.clear();
  byInode_[*inode] = Holder{process->pid, process->startTime};
  return process;
}

std::optional<ledger::FlowOwner> FlowOwners::identify(const ledger::FlowTuple& tuple,
                                                      const ledger::FlowOpening& opening,
                                                      std::optional<uid_t> socketUser) {
  std::optional<ProcessRef> process;
  if (opening.process) {
    process = ProcessRef{opening.process->pid, opening.process->startTime, opening.process->executable};
  } else {
    Flow flow;
    flow.outbound = opening.outbound;
    flow.protocol = tuple.protocol;
    flow.ipv6 = tuple.family == AF_INET6;
    flow.endpoints = Endpoints{opening.localIp, opening.remoteIp, opening.remotePort};
    flow.localPort = opening.outbound ? tuple.sourcePort : tuple.destinationPort;
    process = lookUp(flow, socketUser);
  }
  if (!process || process->pid <= 0) return std::nullopt;
  // The user is read anew, with the start time: a process that has ended, or whose id now names
  // another, is nobody's.
  auto processName = name(*process);
  auto user = userOf(*process);
  if (!processName || !user) return std::nullopt;
  return ledger::FlowOwner{process->pid, *processName, *user};
}

std::optional<std::string> FlowOwners::name(const ProcessRef& process) {
  std::string text;
  if (!process.executable.empty()) {
    text = proc::processNameOf(process.executable, {});
  } else {
    auto stat = proc::readProcessStat(process.pid);
    if (!stat || stat->startTime != process.startTime) return std::nullopt;
    text = proc::processNameOf({}, stat->command);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace oq::filter::linux_nf
