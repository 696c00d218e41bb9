#pragma once
// Whether the wall clock can be believed about how old the saved history is. Deleting by age trusts
// the wall clock, and a clock set ahead by mistake (a wrong RTC, an NTP glitch, a virtual machine
// restored from a snapshot) would take the history with it for good. So the wall clock is trusted
// only once it has kept pace with the program's own clock, which nobody sets, for a while of that
// clock: from the first reading, and again from every jump. A glitch put right within that while
// deletes nothing; a machine that was really off for months prunes that while into its next run.

#include <chrono>
#include <cstdint>
#include <optional>

namespace oq {

class WallClockTrust {
 public:
  // How long the wall clock must keep pace before it is trusted.
  static constexpr std::chrono::milliseconds kSettle = std::chrono::hours(1);
  // How far the two clocks may drift apart between two readings without it counting as a jump. A
  // clock that is slewed (by NTP) moves far less than this in any while between two readings.
  static constexpr std::chrono::milliseconds kJump = std::chrono::seconds(5);

  // Notes one reading of both clocks: the wall clock's and the program's own, in milliseconds.
  // Returns whether the wall clock is trusted now.
  bool note(int64_t wallMs, int64_t ownMs);
  bool trusted() const { return trusted_; }

 private:
  std::optional<int64_t> offset_;  // wall - own at the latest reading
  int64_t steadySince_ = 0;        // own clock at the first reading, or at the latest jump
  bool trusted_ = false;
};

}  // namespace oq
