#pragma once
// The app list's motions, on a monotonic clock in milliseconds: blocks gliding to a new place or
// height (220 ms), the pulse of a latest-place dot whose time moved on (800 ms), and the row
// colour easing in and out of the selection (200 ms). No Qt: the view asks for values when it
// paints and keeps its frame timer running while running() is true.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace oq {

struct BlockPlace {
  double top = 0;
  double height = 0;
  bool operator==(const BlockPlace&) const = default;
};

class ListAnimations {
 public:
  static constexpr int64_t kMoveMs = 220;
  static constexpr int64_t kPulseMs = 800;
  static constexpr int64_t kFadeMs = 200;

  // The blocks' new places. A block that moves or changes height glides from where it is now; a
  // new block appears in place; blocks not named are forgotten.
  void placeBlocks(const std::vector<std::pair<std::string, BlockPlace>>& places, int64_t nowMs);
  // Where a block is drawn now (its place when it is not known).
  BlockPlace blockAt(const std::string& key, int64_t nowMs) const;

  // One dot as the latest build has it. A dot that was there before and whose time grew pulses
  // again from the start when `pulse` is true (the default order), and is set to its end when
  // not; a new dot starts at its end. Dots not updated since the last forgetOtherDots() go away.
  void updateDot(const std::string& key, int64_t time, bool pulse, int64_t nowMs);
  void forgetOtherDots();
  // The dot's glow: 1 at the start of a pulse, easing out to 0 at its end.
  double pulse(const std::string& key, int64_t nowMs) const;

  // The selected line (absent for none); the old and the new one fade over 200 ms.
  void setSelected(const std::optional<std::string>& key, int64_t nowMs);
  // How selected a line looks now, 0 to 1.
  double selectedAmount(const std::string& key, int64_t nowMs) const;

  // Whether anything still moves at this time.
  bool running(int64_t nowMs) const;

 private:
  struct Glide {
    BlockPlace from;
    BlockPlace to;
    int64_t startMs = 0;
  };
  struct Dot {
    int64_t time = 0;
    std::optional<int64_t> pulseStartMs;
    bool seen = true;
  };
  struct Fade {
    double from = 0;
    double to = 0;
    int64_t startMs = 0;
  };
  double fadeValue(const Fade& fade, int64_t nowMs) const;

  std::unordered_map<std::string, Glide> blocks_;
  std::unordered_map<std::string, Dot> dots_;
  std::unordered_map<std::string, Fade> fades_;
  std::optional<std::string> selected_;
};

}  // namespace oq
