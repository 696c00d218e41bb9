#pragma once
// The firewall rules the filter owns: one chain per address family in the mangle table that sends
// the first packet of each new connection to the filter's queue (bypassed when nobody reads the
// queue), and lets connections through by the mark the filter gave them. Nothing
// else in the firewall is touched.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oq::filter::linux_nf {

inline constexpr const char* kChain = "OQFILTER";
// The mark bits the filter owns (on packets briefly, on connections while it runs), and the one
// that says "allowed".
inline constexpr uint32_t kMarkMask = 0x00300000;
inline constexpr uint32_t kMarkAllowed = 0x00100000;

class NetfilterRules {
 public:
  explicit NetfilterRules(uint16_t queue) : queue_(queue) {}

  // Removes what an earlier run may have left, then installs the rules, each address family's in
  // one transaction. False with `error` set when they cannot be added (what was added is removed
  // again).
  bool install(std::string* error);
  // Removes every rule and chain of the filter; missing ones are fine.
  void remove();
  // Whether any rule or chain of the filter is in place (for tests and checks).
  static bool present();

 private:
  uint16_t queue_;
};

// Runs a program with arguments (no shell) and `input`, when given, on its standard input; its
// output (errors included) goes to `output` when asked for. Its exit status, -1 when it could not
// run or was killed.
int runQuietly(const std::vector<std::string>& argv, std::string* output = nullptr, std::string_view input = {});

}  // namespace oq::filter::linux_nf

namespace oq::filter::linux_nf {
// Takes the filter's bits off every connection mark the kernel still holds (the filter stops).
void clearConnectionMarks();
}  // namespace oq::filter::linux_nf
