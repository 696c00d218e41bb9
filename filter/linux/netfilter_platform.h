#pragma once
// The provider's platform on a real machine: new connections arrive as the first packets the
// firewall rules queue, verdicts go back to the kernel, and a held packet is a paused flow.
// Allowed connections are marked so that the kernel lets their later packets through
// itself; packets of a held connection (retransmissions) join it and get its verdict.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter/filter_data_provider.h"
#include "filter/flow_platform.h"
#include "filter/verdict_latch.h"
#include "ledger/flow_ledger.h"
#include "log/log.h"
#include "log/user_lines.h"

struct mnl_socket;
struct nlmsghdr;

namespace oq::filter::linux_nf {

// A connection as the packets name it (its first packet's addresses and ports), as connection
// tracking names it too.
using Tuple = ledger::FlowTuple;
using TupleHash = ledger::FlowTupleHash;

// The flow a queued packet stands for: direction from the hook, addresses and ports from its
// headers. Absent when the packet cannot be read.
std::optional<std::pair<Flow, Tuple>> flowOfPacket(const uint8_t* packet, size_t size, bool outbound);

class NetfilterPlatform : public FlowPlatform {
 public:
  // The kernel's queue holds at most kQueueLength packets for the whole machine, and a packet that
  // finds it full is dropped, whoever sent it. Held packets (flows waiting for an answer) stay in
  // it, so each user may have at most kHeldPerUser of them: beyond that, that user's further
  // packets of held flows are dropped at once, as a queue of the user's own would drop them (TCP
  // sends again; datagrams may be lost anyway), and the queue keeps room for everyone else.
  static constexpr uint32_t kQueueLength = 8192;
  static constexpr size_t kHeldPerUser = 1024;

  using OwnerLookup = std::function<std::optional<ProcessRef>(const Flow&)>;
  using NameLookup = std::function<std::optional<std::string>(const ProcessRef&)>;

  NetfilterPlatform(uint16_t queue, std::filesystem::path configuration, OwnerLookup owners, NameLookup names);
  ~NetfilterPlatform() override;

  // Binds the queue; false with `error` set when the kernel refuses.
  bool open(std::string* error);
  // Reads the queue and judges its packets on the calling thread until `stop` is set.
  void run(FilterDataProvider& provider, const std::atomic<bool>& stop);
  // Drops every held packet (the filter stops: held flows are forgotten).
  void dropHeld();

  std::optional<ProcessRef> owner(const Flow& flow) override { return owners_(flow); }
  std::optional<std::string> processName(const ProcessRef& process) override { return names_(process); }
  void resumeFlow(const Flow& flow, Verdict verdict) override;
  double uptime() override;
  std::optional<nlohmann::json> vendorConfiguration() override;

 private:
  struct Packet {
    uint32_t id = 0;
    uint32_t mark = 0;  // the packet's mark as it was queued
  };
  struct Connection {
    uint64_t flow = 0;
    std::vector<Packet> packets;  // held packets
    std::optional<Verdict> verdict;  // once decided
    std::chrono::steady_clock::time_point decidedAt;
    uint32_t user = UserLines::kNobody;  // who sent it, when a socket's user is known
    bool held = false;  // its packets count among its user's held ones
  };

  void onPacket(const nlmsghdr* message, FilterDataProvider& provider);
  void sendVerdict(const Packet& packet, Verdict verdict);
  void decide(uint64_t flow, Verdict verdict);
  // Holds a packet of a held connection within its user's allowance, else drops it. Locked.
  void holdLocked(Connection& connection, const Packet& packet);
  // The connection's packets now wait for an answer: they count as its user's. Locked.
  void startHoldingLocked(Connection& connection);
  void releaseLocked(Connection& connection);

  Log log_{"com.corvane.ostrelquillan.networkextension", "filter"};
  UserLines userLines_{log_};
  uint16_t queue_;
  std::filesystem::path configuration_;
  OwnerLookup owners_;
  NameLookup names_;
  mnl_socket* socket_ = nullptr;
  uint32_t portId_ = 0;
  uint64_t nextFlow_ = 1;
  VerdictLatch latch_;
  std::mutex mutex_;  // guards connections_ and flows_ and sending
  std::unordered_map<Tuple, Connection, TupleHash> connections_;
  std::unordered_map<uint64_t, Tuple> flows_;
  std::unordered_map<uint32_t, size_t> heldByUser_;  // packets held for each user
};

}  // namespace oq::filter::linux_nf
