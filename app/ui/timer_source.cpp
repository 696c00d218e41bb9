#include "ui/timer_source.h"

#include <QTimer>

namespace oq {
namespace {

class QtHandle : public TimerSource::Handle {
 public:
  QtHandle(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) {
    timer_.setSingleShot(!repeating);
    timer_.setTimerType(Qt::CoarseTimer);
    // A callback may drop its own timer: Qt keeps the connection alive while it runs.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [fire = std::move(fire)] { fire(); });
    timer_.start(interval);
  }

 private:
  QTimer timer_;
};

class EventLoopTimers : public TimerSource {
 public:
  std::unique_ptr<Handle> start(std::chrono::milliseconds interval, bool repeating,
                                std::function<void()> fire) override {
    return std::make_unique<QtHandle>(interval, repeating, std::move(fire));
  }
};

}  // namespace

TimerSource& TimerSource::events() {
  static EventLoopTimers timers;
  return timers;
}

}  // namespace oq
