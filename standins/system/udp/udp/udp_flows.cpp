#include "udp/udp_flows.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "flows/user_flows.h"
#include "proc/sock_diag.h"

namespace oq::system {

namespace {

bool isDatagram(const ledger::FlowTuple& tuple) {
  return tuple.protocol == IPPROTO_UDP || tuple.protocol == IPPROTO_UDPLITE;
}

std::string addressText(uint8_t family, const std::array<uint8_t, 16>& address) {
  proc::Endpoint endpoint;
  endpoint.family = family;
  endpoint.address = address;
  return proc::addressText(endpoint);
}

// The flow seen from this machine: with `outbound`, its first packet left from the source.
ledger::FlowOpening openingOf(const ledger::FlowTuple& tuple, bool outbound) {
  ledger::FlowOpening opening;
  opening.outbound = outbound;
  opening.isUdp = true;
  opening.localIp = addressText(tuple.family, outbound ? tuple.source : tuple.destination);
  opening.remoteIp = addressText(tuple.family, outbound ? tuple.destination : tuple.source);
  opening.remotePort = outbound ? tuple.destinationPort : tuple.sourcePort;
  return opening;
}

}  // namespace

bool UdpFlows::open(const ledger::FlowTuple& tuple, bool outbound, std::optional<uid_t> socketUser) {
  ledger::FlowOpening opening = openingOf(tuple, outbound);
  auto owner = identify_(tuple, opening, socketUser);
  if (!owner) return false;
  ledger_.open(tuple, std::move(opening), std::move(owner));
  return true;
}

bool UdpFlows::open(const ledger::FlowTuple& tuple, std::optional<FlowSender> sender) {
  if (!read_) return open(tuple, true, std::nullopt) || open(tuple, false, std::nullopt);
  if (!sender) return false;
  // A packet sent without a socket of a user's (the kernel's own) has no owner to find.
  if (sender->outbound) return sender->user && open(tuple, true, sender->user);
  return open(tuple, false, std::nullopt);
}

void UdpFlows::update(const std::vector<ledger::FlowTotals>& totals, FlowSenders& senders) {
  datagrams_.clear();
  std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash> nobodys;
  for (const ledger::FlowTotals& each : totals) {
    if (!isDatagram(each.tuple)) continue;
    if (!ledger_.contains(each.tuple)) {
      if (nobodys_.count(each.tuple) > 0 || !open(each.tuple, senders.take(each.tuple))) {
        nobodys.insert(each.tuple);
        continue;
      }
    }
    datagrams_.push_back(ledger::withoutDatagramHeaders(each));
  }
  nobodys_ = std::move(nobodys);
  read_ = true;
  // Every kept flow has its owner: nothing is looked for here.
  ledger_.snapshot(datagrams_, {});
}

std::unordered_map<uid_t, std::string> UdpFlows::userTexts() const {
  std::unordered_map<uid_t, std::string> texts;
  flows::UserFlow flow;
  ledger_.forEachFlow([&](const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening,
                          const ledger::FlowOwner& owner, uint64_t out, uint64_t in) {
    flow.pid = owner.pid;
    flow.protocol = tuple.protocol == IPPROTO_UDPLITE ? "udplite" : "udp";
    flow.protocol += tuple.family == AF_INET6 ? '6' : '4';
    flow.localIp = opening.localIp;
    flow.localPort = opening.outbound ? tuple.sourcePort : tuple.destinationPort;
    flow.remoteIp = opening.remoteIp;
    flow.remotePort = static_cast<uint16_t>(opening.remotePort);
    flow.bytesIn = in;
    flow.bytesOut = out;
    flow.processName = owner.processName;
    flows::appendUserFlow(texts[owner.uid], flow);
  });
  return texts;
}

}  // namespace oq::system
