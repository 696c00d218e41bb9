#pragma once
// Where widgets with timers of their own get them: QTimer on the event loop, or in tests a clock
// stepped by hand. A timer runs until its handle goes.

#include <chrono>
#include <functional>
#include <memory>

namespace oq {

class TimerSource {
 public:
  // A running timer; destroying it stops it, and its callback is never called again.
  class Handle {
   public:
    virtual ~Handle() = default;
  };

  virtual ~TimerSource() = default;
  // Calls `fire` once after `interval`, or every `interval` when `repeating`.
  virtual std::unique_ptr<Handle> start(std::chrono::milliseconds interval, bool repeating,
                                        std::function<void()> fire) = 0;

  // Timers of the event loop.
  static TimerSource& events();
};

}  // namespace oq
