/*
 * Keeps one record per connection-tracking tuple and turns each flow's running byte totals into
 * growth gathered per owner and endpoints. open stores a record in the table and appends a pointer
 * to it to order_, the opening order, which gives both the eviction victim at capacity and the
 * flows snapshot may retire. report and snapshot take the difference from lastOut/lastIn into
 * pending_, drain empties pending_ into sorted entries, and feedPayload writes those as JSON.
 * records_ and order_ must stay in step, so every removal goes through remove.
 */
#include "ledger/flow_ledger.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include <nlohmann/json.hpp>

namespace oq::ledger {

namespace {

// Folds one value into the running hash by xor then multiply; both hash functions start from the
// same seed and fold their fields in turn.
void mix(size_t& hash, uint64_t value) { hash = (hash ^ value) * 1099511628211ull; }

}  // namespace

size_t FlowTupleHash::operator()(const FlowTuple& tuple) const {
  size_t hash = 1469598103934665603ull;
  mix(hash, tuple.family);
  mix(hash, tuple.protocol);
  mix(hash, tuple.sourcePort);
  mix(hash, tuple.destinationPort);
  // Each 16-byte address goes in as two 8-byte words; memcpy reads them from the byte arrays
  // whatever their alignment.
  for (size_t i = 0; i < 16; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, tuple.source.data() + i, 8);
    std::memcpy(&b, tuple.destination.data() + i, 8);
    mix(hash, a);
    mix(hash, b);
  }
  return hash;
}

size_t FlowLedger::KeyHash::operator()(const Key& key) const {
  size_t hash = 1469598103934665603ull;
  mix(hash, static_cast<uint64_t>(key.owner.pid));
  // Strings are first reduced with std::hash, then folded in like the numbers.
  mix(hash, std::hash<std::string>()(key.owner.processName));
  mix(hash, key.owner.uid);
  mix(hash, std::hash<std::string>()(key.localIp));
  mix(hash, std::hash<std::string>()(key.remoteIp));
  mix(hash, static_cast<uint64_t>(key.remotePort));
  mix(hash, key.isUdp);
  return hash;
}

void FlowLedger::remove(Records::iterator record) {
  // The list entry goes first because the iterator that finds it lives inside the record being
  // erased.
  order_.erase(record->second.age);
  records_.erase(record);
}

void FlowLedger::open(const FlowTuple& tuple, FlowOpening opening, std::optional<FlowOwner> owner) {
  // Reopening a tuple drops its old record, so its counters and its place in the opening order
  // start over. Only a new tuple can evict: with capacity 2 and flows A then B, opening C removes
  // A, the front of order_.
  if (auto existing = records_.find(tuple); existing != records_.end()) {
    remove(existing);
  } else if (records_.size() >= capacity_ && !order_.empty()) {
    remove(records_.find(order_.front()->first));
  }
  Record record;
  record.opening = std::move(opening);
  // opened rises with every opening, so order_ is always sorted by it; snapshot relies on this.
  record.opened = ++openings_;
  record.owner = std::move(owner);
  auto kept = records_.emplace(tuple, std::move(record)).first;
  // order_ holds the map node's address, which stays put when the table rehashes.
  kept->second.age = order_.insert(order_.end(), &*kept);
}

bool FlowLedger::report(const FlowTuple& tuple, uint64_t originalBytes, uint64_t replyBytes, bool closed,
                        const Identify& identify) {
  const auto found = records_.find(tuple);
  if (found == records_.end()) return false;
  report(found, originalBytes, replyBytes, closed, identify);
  return true;
}

void FlowLedger::report(Records::iterator found, uint64_t originalBytes, uint64_t replyBytes, bool closed,
                        const Identify& identify) {
  const FlowTuple& tuple = found->first;
  Record& record = found->second;
  // identify is tried again on every report until it finds an owner; a flow still without one is
  // dropped here.
  if (!record.owner && identify) record.owner = identify(tuple, record.opening);
  if (!record.owner) {
    remove(found);
    return;
  }
  // The original direction is the first packet's, so for an outbound flow its bytes are the ones
  // sent from here.
  const uint64_t out = record.opening.outbound ? originalBytes : replyBytes;
  const uint64_t in = record.opening.outbound ? replyBytes : originalBytes;
  // Unseeded records and the totals reading only move the starting point below.
  if (record.seeded && reading_ == Reading::growth) {
    // A total that went down belongs to a counter that started again.
    const uint64_t grownOut = out >= record.lastOut ? out - record.lastOut : out;
    const uint64_t grownIn = in >= record.lastIn ? in - record.lastIn : in;
    // No pending entry is made for zero growth, so drain never yields empty entries.
    if (grownOut > 0 || grownIn > 0) {
      Bytes& bytes = pending_[Key{*record.owner, record.opening.localIp, record.opening.remoteIp,
                                  record.opening.remotePort, record.opening.isUdp}];
      bytes.out += grownOut;
      bytes.in += grownIn;
    }
  }
  // An unseeded flow's report is only its new starting point.
  record.seeded = true;
  record.lastOut = out;
  record.lastIn = in;
  // Removed only after the growth above was counted.
  if (closed) remove(found);
}

void FlowLedger::snapshot(const std::vector<FlowTotals>& totals, const Identify& identify) {
  ++snapshots_;
  for (const FlowTotals& each : totals) {
    auto found = records_.find(each.tuple);
    if (found == records_.end()) continue;
    // Stamps each listed flow, so the loop below can tell which were missing.
    found->second.snapshot = snapshots_;
    report(found, each.originalBytes, each.replyBytes, false, identify);
  }
  // The flows opened before the previous snapshot lead the opening order.
  for (auto it = order_.begin(); it != order_.end();) {
    const Kept& kept = **it;
    // Advanced before remove, which erases the list node it points at.
    ++it;
    // With openingsAtSnapshot_ 10 and flows opened 7, 9 and 12, a snapshot lacking 7 and 12
    // removes 7 and stops at 12.
    if (kept.second.opened > openingsAtSnapshot_) break;
    if (kept.second.snapshot != snapshots_) remove(records_.find(kept.first));
  }
  openingsAtSnapshot_ = openings_;
}

void FlowLedger::end(const FlowTuple& tuple) {
  if (const auto found = records_.find(tuple); found != records_.end()) remove(found);
}

void FlowLedger::reseed(const std::function<bool(const std::optional<FlowOwner>&)>& visible) {
  for (auto& [tuple, record] : records_) {
    // visible is asked per record and per pending key; an unseeded record's next report only sets
    // lastOut/lastIn.
    if (visible(record.owner)) record.seeded = false;
  }
  std::erase_if(pending_, [&](const auto& entry) { return visible(entry.first.owner); });
}

void FlowLedger::forEachFlow(const std::function<void(const FlowTuple&, const FlowOpening&, const FlowOwner&,
                                                     uint64_t, uint64_t)>& visit) const {
  for (const auto& [tuple, record] : records_) {
    if (record.owner) visit(tuple, record.opening, *record.owner, record.lastOut, record.lastIn);
  }
}

std::optional<FlowLedger::KeptFlow> FlowLedger::find(const FlowTuple& tuple) const {
  const auto found = records_.find(tuple);
  if (found == records_.end()) return std::nullopt;
  const Record& record = found->second;
  return KeptFlow{record.opening, record.owner, record.lastOut, record.lastIn};
}

FlowTotals withoutDatagramHeaders(FlowTotals totals) {
  if (totals.tuple.protocol != IPPROTO_UDP && totals.tuple.protocol != IPPROTO_UDPLITE) return totals;
  // 28 bytes per IPv4 packet, 48 per IPv6; 10 IPv4 packets of 1280 bytes leave 1000.
  const uint64_t header = (totals.tuple.family == AF_INET6 ? 40 : 20) + 8;
  // Never below zero: a counter read between its bytes and its packets being added.
  auto payload = [&](uint64_t bytes, uint64_t packets) { return bytes >= packets * header ? bytes - packets * header : 0; };
  totals.originalBytes = payload(totals.originalBytes, totals.originalPackets);
  totals.replyBytes = payload(totals.replyBytes, totals.replyPackets);
  return totals;
}

std::vector<LedgerEntry> FlowLedger::drain() {
  std::vector<LedgerEntry> entries;
  // pending_ is cleared below, so each growth is drained only once.
  entries.reserve(pending_.size());
  for (auto& [key, bytes] : pending_) {
    entries.push_back({key.owner.processName, key.owner.pid, key.localIp, key.remoteIp, key.remotePort, key.isUdp,
                       bytes.out, bytes.in, key.owner.uid});
  }
  pending_.clear();
  // The addresses compare as strings. Entries equal in these four fields keep pending_'s iteration
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const LedgerEntry& a, const LedgerEntry& b) {
    return std::tie(a.pid, a.remoteIp, a.remotePort, a.localIp) < std::tie(b.pid, b.remoteIp, b.remotePort, b.localIp);
  });
  return entries;
}

namespace {

// A JSON string: quoted, escaped, malformed UTF-8 replaced.
void appendString(std::string& out, const std::string& text) {
  // Compact output with non-ASCII kept as UTF-8; invalid bytes become the replacement character.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string feedPayload(const std::vector<LedgerEntry>& entries) {
  // Written out directly: a JSON value per entry would cost more than the rest of a second's work.
  std::string out = "[";
  // Only a capacity hint; longer entries still fit.
  out.reserve(entries.size() * 160);
  for (const LedgerEntry& entry : entries) {
    // A comma before every entry but the first, while out holds only the opening bracket.
    if (out.size() > 1) out += ',';
    out += "{\"processName\":";
    appendString(out, entry.processName);
    out += ",\"pid\":" + std::to_string(entry.pid) + ",\"localIp\":";
    appendString(out, entry.localIp);
    out += ",\"remoteIp\":";
    appendString(out, entry.remoteIp);
    // uid is left out of the payload.
    out += ",\"remotePort\":" + std::to_string(entry.remotePort) + ",\"isUdp\":" + (entry.isUdp ? "true" : "false") +
           ",\"bytesOut\":" + std::to_string(entry.bytesOut) + ",\"bytesIn\":" + std::to_string(entry.bytesIn) + "}";
  }
  return out + "]";
}

}  // namespace oq::ledger
