#pragma once
// Frame moments on a clock the test steps by hand: advance() makes every moment that falls due on
// the way, one after another.

#include <chrono>

#include "view/ticker.h"

namespace oq::test {

class ManualFrames : public map::FrameMoments {
 public:
  using ms = std::chrono::milliseconds;

  std::chrono::nanoseconds now() const override { return now_; }

  // Moves the clock on by `by`; returns how many moments were made on the way.
  int advance(ms by) {
    const std::chrono::nanoseconds until = now_ + by;
    int made = 0;
    for (;;) {
      const std::chrono::nanoseconds next = now_ + untilNextFrame(now_);
      if (!waiting() || next > until) break;
      now_ = next;
      frame();
      ++made;
    }
    now_ = until;
    return made;
  }

 protected:
  void wake(bool) override {}

 private:
  std::chrono::nanoseconds now_{0};
};

}  // namespace oq::test
