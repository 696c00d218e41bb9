/*
 * Lists ended TCP connections under the users whose processes held them, joining the kernel's
 * announcements with the holders found at each connection's SYN. Calling start first stops any
 * earlier run, so its listings are dropped. Each update first lets expired entries go from the
 * front, then reads what was announced, rebuilds the tuple the SYN was looked up under and takes
 * its holder out of FirstPacketHolders. appendTexts then adds every entry still kept to its user's
 * text.
 */
#include "udp/ended_connections.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <exception>

#include "proc/sock_diag.h"
#include "udp/first_packet_holders.h"

namespace oq::system {

EndedConnections::EndedConnections() = default;
EndedConnections::~EndedConnections() { stop(); }

bool EndedConnections::start(std::string* error) {
  stop();
  try {
    endings_ = std::make_unique<proc::TcpEndings>();
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("cannot hear the ends of TCP connections: ") + e.what();
    return false;
  }
  return true;
}

void EndedConnections::stop() {
  endings_.reset();
  ended_.clear();
}

bool EndedConnections::update(FirstPacketHolders& holders, std::chrono::steady_clock::time_point now) {
  const size_t before = ended_.size();
  while (!ended_.empty() && now - ended_.front().at >= kListedFor) ended_.pop_front();
  bool changed = ended_.size() != before;
  if (!endings_) return changed;
  endings_->read([&](const proc::InetSocket& socket) {
    // An announcement without final counters is skipped, and its holder stays in `holders`.
    if (!socket.counters) return;
    // Named as its first packet named it when it left: an IPv4 connection of an IPv6 socket
    // as IPv4.
    const proc::Endpoint local = proc::unmapped(socket.local);
    const proc::Endpoint remote = proc::unmapped(socket.remote);
    ledger::FlowTuple tuple;
    tuple.family = static_cast<uint8_t>(local.family);
    tuple.protocol = IPPROTO_TCP;
    tuple.sourcePort = local.port;
    tuple.destinationPort = remote.port;
    // Only the address's own bytes are copied, so an IPv4 tuple's remaining bytes keep their
    // defaults.
    std::memcpy(tuple.source.data(), local.address.data(), local.address.size());
    std::memcpy(tuple.destination.data(), remote.address.data(), remote.address.size());
    // Taking removes the holder, so a second announcement with the same tuple finds none and is
    // not listed twice.
    auto holder = holders.takeConnection(tuple);
    if (!holder) return;
    // At kCapacity the oldest entry makes room: the 100001st listing drops the first.
    if (ended_.size() >= kCapacity) ended_.pop_front();
    Ended& ended = ended_.emplace_back();
    ended.at = now;
    ended.uid = holder->uid;
    flows::UserFlow& flow = ended.flow;
    flow.pid = holder->pid;
    flow.protocol = local.family == AF_INET6 ? "tcp6" : "tcp4";
    flow.localIp = proc::addressText(local);
    flow.localPort = local.port;
    flow.remoteIp = proc::addressText(remote);
    flow.remotePort = remote.port;
    flow.bytesIn = socket.counters->bytesReceived;
    flow.bytesOut = socket.counters->bytesSent;
    flow.processName = std::move(holder->processName);
    changed = true;
  });
  return changed;
}

void EndedConnections::appendTexts(std::unordered_map<uid_t, std::string>& texts) const {
  for (const Ended& ended : ended_) flows::appendUserFlow(texts[ended.uid], ended.flow);
}

}  // namespace oq::system
