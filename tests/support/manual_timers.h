#pragma once
// Timers on a clock the test steps by hand: advance() fires every timer that falls due on the
// way, in time order (equal times in the order they were started), repeating ones again and again.

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "ui/timer_source.h"

namespace oq::test {

class ManualTimers : public TimerSource {
 public:
  using ms = std::chrono::milliseconds;

  std::unique_ptr<Handle> start(ms interval, bool repeating, std::function<void()> fire) override {
    const uint64_t id = ++serial_;
    timers_[id] = Timer{now_ + interval, interval, repeating, std::move(fire)};
    return std::make_unique<Running>(this, id);
  }

  void advance(ms by) {
    const ms until = now_ + by;
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= until && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == timers_.end()) break;
      now_ = next->second.due;
      // The callback may stop this timer or start others: call a copy.
      const std::function<void()> fire = next->second.fire;
      if (next->second.repeating) {
        next->second.due += next->second.interval;
      } else {
        timers_.erase(next);
      }
      fire();
    }
    now_ = until;
  }

  ms now() const { return now_; }
  int running() const { return static_cast<int>(timers_.size()); }

 private:
  struct Timer {
    ms due;
    ms interval;
    bool repeating;
    std::function<void()> fire;
  };

  class Running : public Handle {
   public:
    Running(ManualTimers* timers, uint64_t id) : timers_(timers), id_(id) {}
    ~Running() override { timers_->timers_.erase(id_); }

   private:
    ManualTimers* timers_;
    uint64_t id_;
  };

  ms now_{0};
  uint64_t serial_ = 0;
  std::map<uint64_t, Timer> timers_;
};

}  // namespace oq::test
