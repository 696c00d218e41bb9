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

namespace {

using Command = std::vector<std::string>;

// The rules that log a flow's packets as moved, at most once a second for each direction of each
// flow: the first packet after a second's quiet always, so that a packet goes unlogged only
// within a second of a logged one of its flow. Packets of a flow not answered yet are each logged
// as new already. The limit's table (one per protocol, and per family) holds each direction for a
// few seconds after its last packet; room for a million, beyond what connection tracking itself
// keeps, since a full table would drop packets.
// `action` is -A to add them, -D to delete them.
std::vector<Command> movedRules(const char* tool, const std::string& group, const char* action) {
  std::vector<Command> rules;
  for (const char* protocol : {"udp", "udplite"}) {
    rules.push_back({tool, "-w", "-t", "mangle", action, kTrackingChain, "-p", protocol, "-m", "conntrack",
                     "--ctstate", "ESTABLISHED", "-m", "hashlimit",
                     "--hashlimit-upto", "1/sec", "--hashlimit-burst", "1", "--hashlimit-mode",
                     "srcip,srcport,dstip,dstport", "--hashlimit-name", std::string("oqmoved-") + protocol,
                     "--hashlimit-htable-size", "4096", "--hashlimit-htable-max", "1048576",
                     "--hashlimit-htable-expire", "3000", "-j", "NFLOG", "--nflog-group", group, "--nflog-prefix",
                     kMovedPrefix, "--nflog-size", "256", "--nflog-threshold", std::to_string(kBatchedMoves)});
  }
  return rules;
}

}  // namespace

bool UdpCounting::installRule(bool* moved, std::string* error) {
  removeRule();
  const std::string group = std::to_string(kSendersLogGroup);
  *moved = true;
  for (const char* tool : kTools) {
    // The conntrack match has the kernel track connections; NFLOG hands a copy of the packet over
    // and lets it go on.
    std::vector<Command> commands{{tool, "-w", "-t", "mangle", "-N", kTrackingChain}};
    for (const char* protocol : {"udp", "udplite"}) {
      commands.push_back({tool, "-w", "-t", "mangle", "-A", kTrackingChain, "-p", protocol, "-m", "conntrack",
                          "--ctstate", "NEW", "-j", "NFLOG", "--nflog-group", group, "--nflog-size", "256",
                          "--nflog-threshold", "1"});
    }
    for (const char* hook : kHooks) commands.push_back({tool, "-w", "-t", "mangle", "-I", hook, "-j", kTrackingChain});
    for (const Command& args : commands) {
      std::string output;
      if (filter::linux_nf::runQuietly(args, &output) != 0) {
        if (error != nullptr) *error = "cannot add the connection-tracking rule (" + std::string(tool) + "): " + output;
        removeRule();
        return false;
      }
    }
  }
  // Without the rate limit in the kernel, every flow is asked for at each reading instead; those
  // added already go (deleting one that is not there fails harmlessly).
  for (const char* tool : kTools) {
    for (const Command& rule : movedRules(tool, group, "-A")) {
      if (filter::linux_nf::runQuietly(rule) == 0) continue;
      for (const char* added : kTools) {
        for (const Command& undo : movedRules(added, group, "-D")) filter::linux_nf::runQuietly(undo);
      }
      *moved = false;
      return true;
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
  if (!installRule(&movesLogged_, error)) {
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
  // The moves before the reading, and the first packets' records after it: every flow in the
  // reading has its record queued by then. The moves are taken at every reading, so that they do
  // not pile up where the rules that log them are missing (every flow is asked for then).
  ledger::ConntrackWatch::Moves moves = senders_.takeMoves();
  moves.spacing = kMoveSpacing;
  const ledger::ConntrackWatch::Changes* changes = table_.read(error, movesLogged_ ? &moves : nullptr);
  if (changes == nullptr) return false;
  senders_.drain();
  // Nothing new since the files were written: they only need to stay current.
  if (changes->empty() && published_) return files_.keepFresh(error);
  if (changes->whole) {
    flows_.update(changes->totals, senders_);
  } else {
    flows_.change(changes->totals, changes->ended, senders_);
  }
  published_ = files_.publish(flows_.userTexts(), error);
  return published_;
}

void UdpCounting::stop() {
  if (!started_) return;
  files_.removeAll();
  accounting_.restore();
  removeRule();
  senders_.close();
  published_ = false;
  started_ = false;
}

}  // namespace oq::system
