#include "udp/udp_counting.h"

#include "flow_owners.h"
#include "netfilter_rules.h"

namespace oq::system {

namespace {

const char* const kTools[] = {"iptables", "ip6tables"};
const char* const kHooks[] = {"OUTPUT", "INPUT"};

}  // namespace

UdpCounting::UdpCounting(const std::filesystem::path& folder, const std::filesystem::path& accountingState)
    : owners_(std::make_unique<filter::linux_nf::FlowOwners>()),
      accounting_(accountingState),
      flows_([this](const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening,
                    std::optional<uid_t> socketUser) { return owners_->identify(tuple, opening, socketUser); }),
      files_(folder) {}

UdpCounting::~UdpCounting() { stop(); }

bool UdpCounting::installRule(std::string* error) {
  removeRule();
  const std::string group = std::to_string(kSendersLogGroup);
  for (const char* tool : kTools) {
    // The conntrack match has the kernel track connections; NFLOG hands a copy of the packet over
    // and lets it go on.
    std::vector<std::vector<std::string>> commands{{tool, "-w", "-t", "mangle", "-N", kTrackingChain}};
    for (const char* protocol : {"udp", "udplite"}) {
      commands.push_back({tool, "-w", "-t", "mangle", "-A", kTrackingChain, "-p", protocol, "-m", "conntrack",
                          "--ctstate", "NEW", "-j", "NFLOG", "--nflog-group", group, "--nflog-size", "256"});
    }
    for (const char* hook : kHooks) commands.push_back({tool, "-w", "-t", "mangle", "-I", hook, "-j", kTrackingChain});
    for (const std::vector<std::string>& args : commands) {
      std::string output;
      if (filter::linux_nf::runQuietly(args, &output) != 0) {
        if (error != nullptr) *error = "cannot add the connection-tracking rule (" + std::string(tool) + "): " + output;
        removeRule();
        return false;
      }
    }
  }
  return true;
}

void UdpCounting::removeRule() {
  for (const char* tool : kTools) {
    for (const char* hook : kHooks) {
      while (filter::linux_nf::runQuietly({tool, "-w", "-t", "mangle", "-D", hook, "-j", kTrackingChain}) == 0) {
      }
    }
    filter::linux_nf::runQuietly({tool, "-w", "-t", "mangle", "-F", kTrackingChain});
    filter::linux_nf::runQuietly({tool, "-w", "-t", "mangle", "-X", kTrackingChain});
  }
}

bool UdpCounting::rulePresent() {
  for (const char* tool : kTools) {
    if (filter::linux_nf::runQuietly({tool, "-w", "-t", "mangle", "-S", kTrackingChain}) == 0) return true;
  }
  return false;
}

bool UdpCounting::start(std::string* error) {
  if (started_) return true;
  // The log group before the rules, so that no first packet goes unrecorded; the rules before the
  // accounting: they load connection tracking, whose accounting setting exists only then.
  if (!senders_.open(error)) return false;
  if (!installRule(error)) {
    senders_.close();
    return false;
  }
  if (!accounting_.switchOn(error) || !files_.prepare(error)) {
    accounting_.restore();
    removeRule();
    senders_.close();
    return false;
  }
  started_ = true;
  return true;
}

bool UdpCounting::tick(std::string* error) {
  if (!started_) return false;
  auto totals = table_.read(error);
  if (!totals) return false;
  // After the reading: every flow in it has its first packet's record queued by now.
  senders_.drain();
  flows_.update(*totals, senders_);
  return files_.publish(flows_.userTexts(), error);
}

void UdpCounting::stop() {
  if (!started_) return;
  files_.removeAll();
  accounting_.restore();
  removeRule();
  senders_.close();
  started_ = false;
}

}  // namespace oq::system
