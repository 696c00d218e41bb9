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
                    std::optional<uid_t> socketUser) -> std::optional<ledger::FlowOwner> {
        // Found while its first packet waited, when its socket was surely there.
        if (socketUser && opening.outbound) {
          if (auto owner = holders_.take(tuple, *socketUser)) return owner;
        }
        return owners_->identify(tuple, opening, socketUser);
      }),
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

bool UdpCounting::installQueueRule() {
  const std::string queue = std::to_string(kHoldersQueue);
  const std::string group = std::to_string(kSendersLogGroup);
  for (const char* tool : kTools) {
    std::vector<Command> commands{{tool, "-w", "-t", "security", "-N", kHoldersChain}};
    for (const char* protocol : {"udp", "udplite"}) {
      // A packet sent on a flow answered already, at once and with its socket's user, so that a
      // flow sent on from another user's socket changes hands before the next reading counts its
      // bytes: at most once a minute for each direction of each flow, which keeps it cheap for
      // busy flows. (A flow's earlier sender that sent again within the minute before the new one
      // delays that until the minute is over.)
      commands.push_back({tool, "-w", "-t", "security", "-A", kHoldersChain, "-p", protocol, "-m", "conntrack",
                          "--ctstate", "ESTABLISHED", "-m", "owner", "--socket-exists", "-m", "hashlimit",
                          "--hashlimit-upto", "1/min", "--hashlimit-burst", "1", "--hashlimit-mode",
                          "srcip,srcport,dstip,dstport", "--hashlimit-name", std::string("oqsent-") + protocol,
                          "--hashlimit-htable-size", "4096", "--hashlimit-htable-max", "65536",
                          "--hashlimit-htable-expire", "60000", "-j", "NFLOG", "--nflog-group", group, "--nflog-prefix",
                          kSentPrefix, "--nflog-size", "256", "--nflog-threshold", "1"});
      // A queue nobody reads lets its packets pass.
      commands.push_back({tool, "-w", "-t", "security", "-A", kHoldersChain, "-p", protocol, "-m", "conntrack",
                          "--ctstate", "NEW", "-m", "owner", "--socket-exists", "-j", "NFQUEUE", "--queue-num",
                          queue, "--queue-bypass"});
    }
    // A connection's SYN, so that one that ends before the nettop tool's next run is known by its
    // holder at its end (ended_connections.h).
    commands.push_back({tool, "-w", "-t", "security", "-A", kHoldersChain, "-p", "tcp", "--syn", "-m", "conntrack",
                        "--ctstate", "NEW", "-m", "owner", "--socket-exists", "-j", "NFQUEUE", "--queue-num", queue,
                        "--queue-bypass"});
    commands.push_back({tool, "-w", "-t", "security", "-I", "OUTPUT", "-j", kHoldersChain});
    for (const Command& args : commands) {
      if (filter::linux_nf::runQuietly(args) != 0) return false;
    }
  }
  return true;
}

void UdpCounting::removeQueueRule() {
  for (const char* tool : kTools) {
    while (filter::linux_nf::runQuietly({tool, "-w", "-t", "security", "-D", "OUTPUT", "-j", kHoldersChain}) == 0) {
    }
    filter::linux_nf::runQuietly({tool, "-w", "-t", "security", "-F", kHoldersChain});
    filter::linux_nf::runQuietly({tool, "-w", "-t", "security", "-X", kHoldersChain});
  }
}

void UdpCounting::removeRule() {
  removeQueueRule();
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
  if (!accounting_.switchOn(error)) {
    accounting_.restore();
    removeRule();
    senders_.close();
    return false;
  }
  // The queue is read before its rule sends packets there.
  holdersMissing_.clear();
  if (holders_.start(&holdersMissing_) && !installQueueRule()) {
    holdersMissing_ = "cannot add the rule of the first packets' queue";
    removeQueueRule();
    holders_.stop();
  }
  // Ended connections have holders only through the queue.
  endingsMissing_.clear();
  if (!holdersMissing_.empty()) {
    endingsMissing_ = "the first packets' queue is missing";
  } else {
    ended_.start(&endingsMissing_);
  }
  // The folder last: once it is there, every rule is.
  if (!files_.prepare(error)) {
    accounting_.restore();
    removeRule();
    holders_.stop();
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
  const bool ended = ended_.update(holders_, std::chrono::steady_clock::now());
  holders_.age();
  // Nothing new since the files were written: they only need to stay current.
  if (changes->empty() && !ended && published_) return files_.keepFresh(error);
  if (changes->whole) {
    flows_.update(changes->totals, senders_);
  } else {
    flows_.change(changes->totals, changes->ended, senders_);
  }
  std::unordered_map<uid_t, std::string> texts = flows_.userTexts();
  ended_.appendTexts(texts);
  published_ = files_.publish(texts, error);
  return published_;
}

void UdpCounting::stop() {
  if (!started_) return;
  files_.removeAll();
  accounting_.restore();
  // The queue's rule goes before the queue, so that no packet waits for a reader that is gone.
  removeRule();
  ended_.stop();
  holders_.stop();
  senders_.close();
  published_ = false;
  started_ = false;
}

}  // namespace oq::system
