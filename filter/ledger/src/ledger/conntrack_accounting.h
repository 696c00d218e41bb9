#pragma once
// The kernel's per-connection byte accounting (the sysctl net.netfilter.nf_conntrack_acct of the
// network namespace the process runs in), switched on while something counts flows and put back
// as it was afterwards. The value found is kept in a state file while accounting is on, so that a
// run that ends without putting it back (a crash) leaves it to the next run, which puts back that
// original value when it ends in turn.

#include <filesystem>
#include <optional>
#include <string>

namespace oq::ledger {

class ConntrackAccounting {
 public:
  static constexpr const char* kSetting = "/proc/sys/net/netfilter/nf_conntrack_acct";

  explicit ConntrackAccounting(std::filesystem::path stateFile, std::filesystem::path setting = kSetting)
      : stateFile_(std::move(stateFile)), setting_(std::move(setting)) {}
  ~ConntrackAccounting() { restore(); }
  ConntrackAccounting(const ConntrackAccounting&) = delete;
  ConntrackAccounting& operator=(const ConntrackAccounting&) = delete;

  // Switches accounting on, keeping the value it had (or, when an earlier run left its state file,
  // the value that run found). False with `error` set when the setting cannot be read or written
  // (connection tracking not loaded) or the state file cannot be kept; nothing is changed then.
  bool switchOn(std::string* error);
  // Puts back the value switchOn found and removes the state file; nothing when it was not on.
  void restore();

  // The value kept by a run that did not put it back: "0" or "1", absent when there is none.
  std::optional<std::string> kept() const;

 private:
  std::filesystem::path stateFile_;
  std::filesystem::path setting_;
  std::optional<std::string> previous_;  // while switched on
};

}  // namespace oq::ledger
