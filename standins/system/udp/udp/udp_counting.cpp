#include "udp/udp_counting.h"

#include "flow_owners.h"
#include "netfilter_rules.h"

namespace oq::system {

namespace {

const char* const kTools[] = {"iptables", "ip6tables"};

}  // namespace

UdpCounting::UdpCounting(const std::filesystem::path& folder, const std::filesystem::path& accountingState)
    : owners_(std::make_unique<filter::linux_nf::FlowOwners>()),
      accounting_(accountingState),
      flows_([this](const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening) {
        return owners_->identify(tuple, opening);
      }),
      files_(folder) {}

UdpCounting::~UdpCounting() { stop(); }

bool UdpCounting::installRule(std::string* error) {
  removeRule();
  for (const char* tool : kTools) {
    // The match's state list names every state, so the rule is valid whatever a packet's state;
    // it has no target and nothing jumps to its chain.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{tool, "-w", "-t", "mangle", "-N", kTrackingChain},
          std::vector<std::string>{tool, "-w", "-t", "mangle", "-A", kTrackingChain, "-m", "conntrack", "--ctstate",
                                   "INVALID,NEW,ESTABLISHED,RELATED,UNTRACKED"}}) {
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
  // The rule first: it loads connection tracking, whose accounting setting exists only then.
  if (!installRule(error)) return false;
  if (!accounting_.switchOn(error) || !files_.prepare(error)) {
    accounting_.restore();
    removeRule();
    return false;
  }
  started_ = true;
  return true;
}

bool UdpCounting::tick(std::string* error) {
  if (!started_) return false;
  auto totals = table_.read(0, 0, error);
  if (!totals) return false;
  flows_.update(*totals);
  return files_.publish(flows_.userTexts(), error);
}

void UdpCounting::stop() {
  if (!started_) return;
  files_.removeAll();
  accounting_.restore();
  removeRule();
  started_ = false;
}

}  // namespace oq::system
