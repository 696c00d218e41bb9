#include "flow_owners.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "link/peer.h"
#include "proc/process_name.h"
#include "proc/sock_diag.h"
#include "proc/socket_owners.h"

namespace oq::filter::linux_nf {

namespace {

constexpr size_t kCacheLimit = 4096;

std::optional<proc::Endpoint> endpointOf(bool ipv6, const std::string& text, int port) {
  proc::Endpoint endpoint;
  endpoint.family = ipv6 ? AF_INET6 : AF_INET;
  endpoint.port = static_cast<uint16_t>(port);
  if (::inet_pton(endpoint.family, text.c_str(), endpoint.address.data()) != 1) return std::nullopt;
  return endpoint;
}

bool sameAddress(const proc::Endpoint& a, const proc::Endpoint& b) {
  return a.family == b.family && std::memcmp(a.address.data(), b.address.data(), a.family == AF_INET ? 4 : 16) == 0;
}

bool isWildcard(const proc::Endpoint& e) {
  const size_t size = e.family == AF_INET ? 4 : 16;
  for (size_t i = 0; i < size; ++i) {
    if (e.address[i] != 0) return false;
  }
  return true;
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

std::optional<uint64_t> FlowOwners::socketInode(const Flow& flow) {
  if (!diag_ || !flow.endpoints || !flow.socket) return std::nullopt;
  auto local = endpointOf(flow.ipv6, flow.endpoints->local, flow.localPort);
  auto remote = endpointOf(flow.ipv6, flow.endpoints->remote, flow.endpoints->port);
  if (!local || !remote) return std::nullopt;
  // A connected socket matches both ends; an unconnected one (UDP sendto, a listener for an
  // inbound flow) matches by its local port and address or wildcard.
  std::optional<uint64_t> exact;
  std::optional<uint64_t> loose;
  auto visit = [&](const proc::InetSocket& socket) {
    if (socket.inode == 0 || exact) return;
    const auto socketLocal = proc::unmapped(socket.local);
    const auto socketRemote = proc::unmapped(socket.remote);
    if (socketLocal.port != local->port) return;
    if (socketRemote.port == remote->port && sameAddress(socketRemote, *remote) && sameAddress(socketLocal, *local)) {
      exact = socket.inode;
    } else if (socketRemote.port == 0 && (isWildcard(socketLocal) || sameAddress(socketLocal, *local))) {
      loose = socket.inode;
    }
  };
  try {
    const int families[] = {flow.ipv6 ? AF_INET6 : AF_INET, AF_INET6};
    for (int family : families) {
      diag_->dump({family, flow.protocol, proc::kAllStates, false}, visit);
      if (exact || loose || flow.ipv6) break;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return exact ? exact : loose;
}

std::optional<ProcessRef> FlowOwners::owner(const Flow& flow) {
  auto inode = socketInode(flow);
  if (!inode) return std::nullopt;
  auto cached = byInode_.find(*inode);
  if (cached != byInode_.end()) return cached->second;
  auto owners = proc::socketOwners({*inode});
  auto found = owners.find(*inode);
  if (found == owners.end()) return std::nullopt;
  auto started = link::processStartTime(found->second);
  if (!started) return std::nullopt;
  if (byInode_.size() > kCacheLimit) byInode_.clear();
  ProcessRef process{found->second, *started};
  byInode_[*inode] = process;
  return process;
}

std::optional<std::string> FlowOwners::name(const ProcessRef& process) {
  std::string text = proc::processName(process.pid);
  auto started = link::processStartTime(process.pid);
  if (text.empty() || !started || *started != process.startTime) return std::nullopt;
  return text;
}

}  // namespace oq::filter::linux_nf
