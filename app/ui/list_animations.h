#pragma once
// The app list's motions, on a monotonic clock in milliseconds: blocks gliding to a new place or
// height (220 ms), the pulse of a latest-place dot whose time moved on (800 ms), and the row
// colour easing in and out of the selection (200 ms). No Qt: the view asks for values when it
// paints and keeps its frame timer running while running() is true.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  void placeBlocks(const std::vector<std::pair<std::string_view, BlockPlace>>& places, int64_t nowMs);
  // Where a block is drawn now (its place when it is not known).
  BlockPlace blockAt(std::string_view key, int64_t nowMs) const;

  // The two dots of a line (its latest send and its latest receipt) as this build has them. When
  // a dot's time grows, a dot that was shown before and still is pulses again from the start if
  // `pulse` is true (the default order), and is set to its end if not. A line seen for the first
  // time starts at its end. `shown` tells whether each dot is shown now (out, in); it is asked
  // only when a time grew or the line is new. Lines not updated since the last forgetOtherDots()
  // go away.
  void updateDots(std::string_view lineKey, int64_t outTime, int64_t inTime, bool pulse, int64_t nowMs,
                  const std::function<std::pair<bool, bool>()>& shown);
  void forgetOtherDots();
  // A dot's glow: 1 at the start of a pulse, easing out to 0 at its end.
  double pulse(std::string_view lineKey, bool out, int64_t nowMs) const;

  // The selected line (absent for none); the old and the new one fade over 200 ms.
  void setSelected(const std::optional<std::string>& key, int64_t nowMs);
  // How selected a line looks now, 0 to 1.
  double selectedAmount(std::string_view key, int64_t nowMs) const;

  // Whether anything still moves at this time.
  bool running(int64_t nowMs) const;
  // Whether a block glides or a line fades at this time: more than dots change.
  bool movesMoreThanDots(int64_t nowMs) const;
  // Whether a line fades into or out of the selection at this time.
  bool fades(int64_t nowMs) const;

  // A line's pulses (out, in) by their start, for a view that asks every frame without its key.
  struct Pulses {
    std::optional<int64_t> outStartMs;
    std::optional<int64_t> inStartMs;
  };
  Pulses pulses(std::string_view lineKey) const;
  // The glow of a pulse that started at `startMs` (none: 0), as pulse() gives it.
  static double pulseAt(std::optional<int64_t> startMs, int64_t nowMs);

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  template <class V>
  using ByKey = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

  struct Glide {
    BlockPlace from;
    BlockPlace to;
    int64_t startMs = 0;
    bool seen = true;
  };
  struct Dot {
    int64_t time = 0;
    bool shown = false;
    std::optional<int64_t> pulseStartMs;
  };
  struct LineDots {
    Dot out;
    Dot in;
    bool seen = true;
  };
  struct Fade {
    double from = 0;
    double to = 0;
    int64_t startMs = 0;
  };
  double fadeValue(const Fade& fade, int64_t nowMs) const;

  ByKey<Glide> blocks_;
  ByKey<LineDots> dots_;
  ByKey<Fade> fades_;
  std::optional<std::string> selected_;

  // When the last glide or fade ends, and the last pulse: asked every frame, they change only
  // when blocks, dots or the selection do, and are found again on the next question then.
  struct Ends {
    int64_t moreMs = 0;  // glides and fades
    int64_t dotsMs = 0;
    int64_t fadesMs = 0;
  };
  const Ends& ends() const;
  mutable std::optional<Ends> ends_;
};

}  // namespace oq
