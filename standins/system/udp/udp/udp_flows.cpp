/*
 * Keeps the datagram flows found in connection-tracking readings, each with the owner found when
 * it was opened, and turns them into one text per user. A reading comes either whole (update),
 * which replaces the set of flows and ends those missing from it, or as changes (change), which
 * end the listed flows and report new totals. Both first pass the sent packets to handOver, which
 * moves a flow to a new owner when another user's socket sent on it, and then open new flows from
 * the records that FlowSenders holds. Flows without an owner sit in nobodys_ and are not looked
 * for again until they end. userTexts either uses the per-user lists in shown_, whose bytes change
 * patches in place, or rebuilds them from the ledger when reshow_ is set.
 */
#include "udp/udp_flows.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "flows/user_flows.h"
#include "proc/sock_diag.h"

namespace oq::system {

namespace {

// Only these two protocols are kept; update and change skip any other tuple in the totals.
bool isDatagram(const ledger::FlowTuple& tuple) {
  return tuple.protocol == IPPROTO_UDP || tuple.protocol == IPPROTO_UDPLITE;
}

std::string addressText(uint8_t family, const std::array<uint8_t, 16>& address) {
  proc::Endpoint endpoint;
  endpoint.family = family;
  endpoint.address = address;
  return proc::addressText(endpoint);
}

// The same flow named from its other end.
ledger::FlowTuple reversed(ledger::FlowTuple tuple) {
  std::swap(tuple.source, tuple.destination);
  std::swap(tuple.sourcePort, tuple.destinationPort);
  return tuple;
}

}  // namespace

ledger::FlowOpening datagramOpening(const ledger::FlowTuple& tuple, bool outbound) {
  ledger::FlowOpening opening;
  opening.outbound = outbound;
  opening.isUdp = true;
  opening.localIp = addressText(tuple.family, outbound ? tuple.source : tuple.destination);
  opening.remoteIp = addressText(tuple.family, outbound ? tuple.destination : tuple.source);
  opening.remotePort = outbound ? tuple.destinationPort : tuple.sourcePort;
  return opening;
}

// False when identify_ finds no owner, and then nothing is kept. The socket's user is stored so
// that handOver can tell when a later packet comes from someone else's socket.
bool UdpFlows::open(const ledger::FlowTuple& tuple, bool outbound, std::optional<uid_t> socketUser) {
  ledger::FlowOpening opening = datagramOpening(tuple, outbound);
  auto owner = identify_(tuple, opening, socketUser);
  if (!owner) return false;
  if (socketUser) socketUsers_.insert_or_assign(tuple, *socketUser);
  // While reshow_ is set, userTexts rebuilds every list, so an entry added here would be thrown
  // away; otherwise the flow shows zero bytes until change sets its totals.
  if (!reshow_) show(tuple, opening, *owner, 0, 0);
  const size_t kept = ledger_.size();
  ledger_.open(tuple, std::move(opening), std::move(owner));
  // The ledger made room by forgetting its oldest flow.
  if (ledger_.size() == kept) reshow_ = true;
  return true;
}

// Leaves shown_ alone: callers hide the flow themselves, or rely on reshow_.
void UdpFlows::end(const ledger::FlowTuple& tuple) {
  ledger_.end(tuple);
  socketUsers_.erase(tuple);
  before_.erase(tuple);
}

// Subtracts the totals the flow had when it changed hands, floored at zero. For example, a flow
// handed over at 1000 out and 400 in that now stands at 1500 out and 450 in shows 500 and 50 to
// its new owner.
std::pair<uint64_t, uint64_t> UdpFlows::ownBytes(const ledger::FlowTuple& tuple, uint64_t out, uint64_t in) const {
  if (before_.empty()) return {out, in};
  const auto found = before_.find(tuple);
  if (found == before_.end()) return {out, in};
  return {out - std::min(out, found->second.first), in - std::min(in, found->second.second)};
}

void UdpFlows::handOver(const std::vector<SentPacket>& sent) {
  for (const SentPacket& packet : sent) {
    // Sent from here: the flow's own tuple when it was sent from here first, else its reply. Most
    // packets are of flows whose sending user is known already: one look-up, or two for a reply.
    ledger::FlowTuple tuple = packet.tuple;
    auto known = socketUsers_.find(tuple);
    if (known == socketUsers_.end()) {
      tuple = reversed(packet.tuple);
      known = socketUsers_.find(tuple);
    }
    // The same user sent again, so the owner stays.
    if (known != socketUsers_.end() && known->second == packet.user) continue;
    if (known == socketUsers_.end()) {
      // A flow whose first packet arrived, or that was older than the records: the first packet
      // sent names its user.
      if (ledger_.contains(packet.tuple)) socketUsers_.emplace(packet.tuple, packet.user);
      else if (ledger_.contains(tuple)) socketUsers_.emplace(tuple, packet.user);
      continue;
    }
    const std::optional<ledger::FlowLedger::KeptFlow> kept = ledger_.find(tuple);
    if (!kept) {  // forgotten meanwhile to make room
      socketUsers_.erase(known);
      continue;
    }
    // The flow is reopened under the new user. Its totals are reported again in original and reply
    // order, which is why out and in swap for a flow that arrived. They are also kept in before_
    // as a base, so the new owner is shown only the bytes that follow.
    const bool outbound = kept->opening.outbound;
    end(tuple);
    if (!reshow_) hide(tuple);
    if (!open(tuple, outbound, packet.user)) {
      // No owner was found for the new sender, so the flow stays unowned until it ends.
      nobodys_.insert(tuple);
      continue;
    }
    ledger_.report(tuple, outbound ? kept->out : kept->in, outbound ? kept->in : kept->out, false, {});
    before_[tuple] = {kept->out, kept->in};
  }
}

// Records the entry's position in shownAt_ so that hide and change can reach it without a search;
// the protocol reads like "udplite6".
void UdpFlows::show(const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening,
                    const ledger::FlowOwner& owner, uint64_t out, uint64_t in) {
  Shown shown{tuple, opening.outbound, {}};
  flows::UserFlow& flow = shown.flow;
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
  std::vector<Shown>& user = shown_[owner.uid];
  shownAt_[tuple] = {owner.uid, user.size()};
  user.push_back(std::move(shown));
}

// Removes by swapping: the last entry moves into the freed slot and its index is updated. For
// example, removing index 1 of 3 moves entry 2 to index 1.
void UdpFlows::hide(const ledger::FlowTuple& tuple) {
  const auto at = shownAt_.find(tuple);
  if (at == shownAt_.end()) return;
  const auto [uid, index] = at->second;
  shownAt_.erase(at);
  std::vector<Shown>& user = shown_[uid];
  if (index + 1 < user.size()) {
    user[index] = std::move(user.back());
    shownAt_[user[index].tuple].second = index;
  }
  user.pop_back();
  if (user.empty()) shown_.erase(uid);
}

bool UdpFlows::open(const ledger::FlowTuple& tuple, std::optional<FlowSender> sender) {
  // Flows older than the records are looked for from either side; one recorded already goes as
  // its record says.
  if (!read_ && !sender) return open(tuple, true, std::nullopt) || open(tuple, false, std::nullopt);
  // After a reading, a flow without a record had its record dropped when the queue was full, and
  // it stays unowned.
  if (!sender) return false;
  // A packet sent without a socket of a user's (the kernel's own) has no owner to find.
  if (sender->outbound) return sender->user && open(tuple, true, sender->user);
  return open(tuple, false, std::nullopt);
}

bool UdpFlows::keep(const ledger::FlowTuple& tuple, FlowSenders& senders,
                    std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash>& nobodys) {
  return ledger_.contains(tuple) || adopt(tuple, senders, nobodys);
}

// take removes the record, so each record opens at most one flow. The caller's set collects this
// reading's unowned flows.
bool UdpFlows::adopt(const ledger::FlowTuple& tuple, FlowSenders& senders,
                     std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash>& nobodys) {
  if (nobodys_.count(tuple) > 0 || !open(tuple, senders.take(tuple))) {
    nobodys.insert(tuple);
    return false;
  }
  return true;
}

void UdpFlows::update(const std::vector<ledger::FlowTotals>& totals, FlowSenders& senders) {
  handOver(senders.takeSent());
  datagrams_.clear();
  std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash> nobodys;
  for (const ledger::FlowTotals& each : totals) {
    if (isDatagram(each.tuple) && keep(each.tuple, senders, nobodys)) {
      datagrams_.push_back(ledger::withoutDatagramHeaders(each));
    }
  }
  // Replacing the set forgets unowned flows that have left the table.
  nobodys_ = std::move(nobodys);
  read_ = true;
  // Every kept flow has its owner: nothing is looked for here.
  ledger_.snapshot(datagrams_, {});
  // The snapshot keeps the flows opened since the one before: those opened from changes since,
  // and gone by now, end here.
  std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash> listed;
  for (const ledger::FlowTotals& each : datagrams_) listed.insert(each.tuple);
  std::vector<ledger::FlowTuple> gone;
  ledger_.forEachFlow([&](const ledger::FlowTuple& tuple, const ledger::FlowOpening&, const ledger::FlowOwner&,
                          uint64_t, uint64_t) {
    if (listed.count(tuple) == 0) gone.push_back(tuple);
  });
  for (const ledger::FlowTuple& tuple : gone) end(tuple);
  // The side maps are pruned to the flows the ledger still keeps, including any it forgot to make
  // room.
  std::erase_if(socketUsers_, [&](const auto& each) { return !ledger_.contains(each.first); });
  std::erase_if(before_, [&](const auto& each) { return !ledger_.contains(each.first); });
  // shown_ may hold flows that were ended or forgotten here, so it is rebuilt.
  reshow_ = true;
}

void UdpFlows::change(const std::vector<ledger::FlowTotals>& totals, const std::vector<ledger::FlowTuple>& ended,
                      FlowSenders& senders) {
  handOver(senders.takeSent());
  // Ends come before the totals, so a tuple that ended and reappeared in the same changes opens as
  // a new flow. Removing it from nobodys_ lets its successor be looked for.
  for (const ledger::FlowTuple& tuple : ended) {
    end(tuple);
    nobodys_.erase(tuple);
    if (!reshow_) hide(tuple);
  }
  std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash> nobodys;
  for (const ledger::FlowTotals& each : totals) {
    if (!isDatagram(each.tuple)) continue;
    const ledger::FlowTotals payload = ledger::withoutDatagramHeaders(each);
    // A flow kept already takes its totals at once; a new one once it is opened.
    if (!ledger_.report(payload.tuple, payload.originalBytes, payload.replyBytes, false, {})) {
      if (!adopt(each.tuple, senders, nobodys)) continue;
      ledger_.report(payload.tuple, payload.originalBytes, payload.replyBytes, false, {});
    }
    if (reshow_) continue;
    const auto at = shownAt_.find(payload.tuple);
    if (at == shownAt_.end()) continue;
    Shown& shown = shown_[at->second.first][at->second.second];
    // The totals are turned to this machine's side before the base is subtracted, matching what
    // show received.
    std::tie(shown.flow.bytesOut, shown.flow.bytesIn) =
        ownBytes(payload.tuple, shown.outbound ? payload.originalBytes : payload.replyBytes,
                 shown.outbound ? payload.replyBytes : payload.originalBytes);
  }
  // Merging keeps the unowned flows of earlier changes, because those flows have not ended.
  nobodys_.merge(nobodys);
  read_ = true;
}

std::unordered_map<uid_t, std::string> UdpFlows::userTexts() {
  if (reshow_) {
    shown_.clear();
    shownAt_.clear();
    ledger_.forEachFlow([&](const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening,
                            const ledger::FlowOwner& owner, uint64_t out, uint64_t in) {
      const auto [ownOut, ownIn] = ownBytes(tuple, out, in);
      show(tuple, opening, owner, ownOut, ownIn);
    });
    reshow_ = false;
  }
  std::unordered_map<uid_t, std::string> texts;
  for (const auto& [uid, user] : shown_) {
    std::string& text = texts[uid];
    text.reserve(user.size() * 100);
    for (const Shown& shown : user) flows::appendUserFlow(text, shown.flow);
  }
  return texts;
}

}  // namespace oq::system
