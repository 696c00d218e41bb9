#include "netfilter_rules.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace oq::filter::linux_nf {

namespace {

const char* const kTools[] = {"iptables", "ip6tables"};

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::vector<std::vector<std::string>> ruleSet(uint16_t queue) {
  const std::string allowed = hex(kMarkAllowed) + "/" + hex(kMarkMask);
  const std::string mask = hex(kMarkMask);
  return {
      {"-t", "mangle", "-N", kChain},
      // A packet the filter allowed comes back with the filter's mark: copy it onto the connection
      // and restore the packet's own mark.
      {"-t", "mangle", "-A", kChain, "-m", "mark", "--mark", allowed, "-j", "CONNMARK", "--save-mark", "--nfmask",
       mask, "--ctmask", mask},
      {"-t", "mangle", "-A", kChain, "-m", "mark", "--mark", allowed, "-j", "MARK", "--set-xmark", "0x0/" + mask},
      {"-t", "mangle", "-A", kChain, "-m", "connmark", "--mark", allowed, "-j", "RETURN"},
      {"-t", "mangle", "-A", kChain, "-m", "conntrack", "--ctstate", "NEW", "-j", "NFQUEUE", "--queue-num",
       std::to_string(queue), "--queue-bypass"},
      {"-t", "mangle", "-I", "OUTPUT", "1", "-j", kChain},
      {"-t", "mangle", "-I", "INPUT", "1", "-j", kChain},
  };
}

}  // namespace

int runQuietly(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  pid_t child = 0;
  int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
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
  for (const char* tool : kTools) {
    for (const auto& rule : ruleSet(queue_)) {
      std::vector<std::string> argv{tool, "-w"};
      argv.insert(argv.end(), rule.begin(), rule.end());
      std::string output;
      if (runQuietly(argv, &output) != 0) {
        if (error != nullptr) *error = std::string(tool) + " failed: " + output;
        remove();
        return false;
      }
    }
  }
  return true;
}

void NetfilterRules::remove() {
  for (const char* tool : kTools) {
    // The jumps may be there more than once after an odd crash: remove until none is left.
    for (const char* hook : {"OUTPUT", "INPUT"}) {
      for (int i = 0; i < 8; ++i) {
        if (runQuietly({tool, "-w", "-t", "mangle", "-D", hook, "-j", kChain}) != 0) break;
      }
    }
    runQuietly({tool, "-w", "-t", "mangle", "-F", kChain});
    runQuietly({tool, "-w", "-t", "mangle", "-X", kChain});
  }
}

bool NetfilterRules::present() {
  for (const char* tool : kTools) {
    std::string output;
    runQuietly({tool, "-w", "-t", "mangle", "-S"}, &output);
    if (output.find(kChain) != std::string::npos) return true;
  }
  return false;
}

}  // namespace oq::filter::linux_nf
