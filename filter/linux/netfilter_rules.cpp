#include "netfilter_rules.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

extern char** environ;

namespace oq::filter::linux_nf {

namespace {

struct Family {
  const char* tool;
  const char* restore;
};
const Family kFamilies[] = {{"iptables", "iptables-restore"}, {"ip6tables", "ip6tables-restore"}};

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The rules in iptables-restore's form, applied with --noflush as one transaction: a family's
// rules are all in place or none is, whenever the daemon is stopped or killed.
std::string ruleSet(uint16_t queue) {
  const std::string chain = kChain;
  const std::string allowed = hex(kMarkAllowed) + "/" + hex(kMarkMask);
  const std::string mask = hex(kMarkMask);
  std::string rules = "*mangle\n:" + chain + " - [0:0]\n";
  // A packet the filter allowed comes back with the filter's mark: copy it onto the connection
  // and restore the packet's own mark.
  rules += "-A " + chain + " -m mark --mark " + allowed + " -j CONNMARK --save-mark --nfmask " + mask +
           " --ctmask " + mask + "\n";
  rules += "-A " + chain + " -m mark --mark " + allowed + " -j MARK --set-xmark 0x0/" + mask + "\n";
  rules += "-A " + chain + " -m connmark --mark " + allowed + " -j RETURN\n";
  rules += "-A " + chain + " -m conntrack --ctstate NEW -j NFQUEUE --queue-num " + std::to_string(queue) +
           " --queue-bypass\n";
  rules += "-I OUTPUT 1 -j " + chain + "\n";
  rules += "-I INPUT 1 -j " + chain + "\n";
  return rules + "COMMIT\n";
}

// Whether a rule as iptables -S prints it jumps or goes to the filter's chain.
bool entersChain(const std::string& rule) {
  std::istringstream words(rule);
  for (std::string word, previous; words >> word; previous = word) {
    if ((previous == "-j" || previous == "-g") && word == kChain) return true;
  }
  return false;
}

// What removes the filter's chain from a family whose mangle table lists as `listing` (as
// iptables -S prints it): every rule that enters the chain, then the chain. Empty when the chain
// is not there.
std::string removal(const std::string& listing) {
  const std::string chain = kChain;
  std::string jumps;
  bool present = false;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line == "-N " + chain) present = true;
    if (line.starts_with("-A ") && entersChain(line)) jumps += "-D " + line.substr(3) + "\n";
  }
  if (!present) return {};
  return "*mangle\n" + jumps + "-F " + chain + "\n-X " + chain + "\nCOMMIT\n";
}

// The same step by step, each step on its own, for a table the batch could not change.
void removeStepByStep(const char* tool) {
  // The jumps may be there more than once after an odd crash: remove until none is left.
  for (const char* hook : {"OUTPUT", "INPUT"}) {
    for (int i = 0; i < 8; ++i) {
      if (runQuietly({tool, "-w", "-t", "mangle", "-D", hook, "-j", kChain}) != 0) break;
    }
  }
  runQuietly({tool, "-w", "-t", "mangle", "-F", kChain});
  runQuietly({tool, "-w", "-t", "mangle", "-X", kChain});
}

}  // namespace

int runQuietly(const std::vector<std::string>& argv, std::string* output, std::string_view input) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int outputFds[2];
  int inputFds[2] = {-1, -1};
  if (::pipe2(outputFds, O_CLOEXEC) != 0) return -1;
  if (!input.empty() && ::pipe2(inputFds, O_CLOEXEC) != 0) {
    ::close(outputFds[0]);
    ::close(outputFds[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFds[1], STDERR_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outputFds[1]);
  if (!input.empty()) {
    ::close(inputFds[0]);
    // Written whole before the output is read: the input is far smaller than a pipe holds. A
    // child that ends without reading it leaves a broken pipe, which this process ignores.
    while (spawned == 0 && !input.empty()) {
      const ssize_t n = ::write(inputFds[1], input.data(), input.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      input.remove_prefix(static_cast<size_t>(n));
    }
    ::close(inputFds[1]);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(outputFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;  // a stop request arrived: the child still runs
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(outputFds[0]);
  if (output != nullptr) *output = text;
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool NetfilterRules::install(std::string* error) {
  remove();
  for (const auto& family : kFamilies) {
    std::string output;
    if (runQuietly({family.restore, "-w", "--noflush"}, &output, ruleSet(queue_)) != 0) {
      if (error != nullptr) *error = std::string(family.restore) + " failed: " + output;
      remove();
      return false;
    }
  }
  return true;
}

void NetfilterRules::remove() {
  for (const auto& family : kFamilies) {
    std::string listing;
    if (runQuietly({family.tool, "-w", "-t", "mangle", "-S"}, &listing) != 0) {
      removeStepByStep(family.tool);
      continue;
    }
    const std::string batch = removal(listing);
    if (!batch.empty() && runQuietly({family.restore, "-w", "--noflush"}, nullptr, batch) != 0) {
      removeStepByStep(family.tool);
    }
  }
}

bool NetfilterRules::present() {
  for (const auto& family : kFamilies) {
    std::string output;
    runQuietly({family.tool, "-w", "-t", "mangle", "-S"}, &output);
    if (output.find(kChain) != std::string::npos) return true;
  }
  return false;
}

}  // namespace oq::filter::linux_nf
