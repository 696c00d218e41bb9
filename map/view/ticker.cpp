/*
 * Implements the shared frame clock. Every FrameTimer joins one FrameMoments, which keeps the
 * running timers in start order; the event-loop implementation keeps a single-shot precise QTimer
 * armed for the next multiple of kPeriod on the steady clock while any timer runs. FrameTicker
 * wraps a FrameTimer and reports time since its own start, and AnimationController turns those
 * reports into progress from 0 to 1 and a call when it completes.
 */
#include "view/ticker.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <QTimer>

namespace oq::map {

namespace {

class FrameTicker : public Ticker {
 public:
  FrameTicker(Callback onTick, FrameMoments& moments)
      : onTick_(std::move(onTick)), timer_([this] { onTick_(elapsed()); }, moments) {}
  void start() override {
    // A restart of a running ticker resets its elapsed count but keeps the beat, since
    // timer_.start() does nothing then.
    startedAt_ = timer_.moments().now();
    timer_.start();
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timer_.moments().now() - startedAt_);
  }

  Callback onTick_;
  FrameTimer timer_;
  std::chrono::nanoseconds startedAt_{0};
};

// One precise timer of the event loop for every frame timer, set for the next moment only while
// some frame timer runs.
class EventLoopMoments : public FrameMoments {
 public:
  std::chrono::nanoseconds now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }

 protected:
  void wake(bool wanted) override {
    if (!wanted) {
      if (timer_) timer_->stop();
      return;
    }
    if (!timer_) {
      timer_ = std::make_unique<QTimer>();
      timer_->setTimerType(Qt::PreciseTimer);
      timer_->setSingleShot(true);
      // After each moment the timer is armed again only while some frame timer still runs.
      QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        frame();
        if (waiting()) arm();
      });
    }
    // An already armed timer keeps its deadline.
    if (!timer_->isActive()) arm();
  }

 private:
  void arm() { timer_->start(untilNextFrame(now())); }
  std::unique_ptr<QTimer> timer_;
};

}  // namespace

FrameMoments::~FrameMoments() = default;

FrameMoments& FrameMoments::events() {
  // Never destroyed: frame timers of objects that outlive main's locals may still leave it.
  static FrameMoments* const moments = new EventLoopMoments();
  return *moments;
}

std::chrono::milliseconds FrameMoments::untilNextFrame(std::chrono::nanoseconds now) {
  const std::chrono::nanoseconds period(kPeriod);
  // Time left to the next multiple of the period: at 40.5 ms, 40.5 % 16 is 8.5, leaving 7.5,
  // rounded up to 8; exactly on a moment it waits a whole period.
  return std::chrono::ceil<std::chrono::milliseconds>(period - now % period);
}

void FrameMoments::join(FrameTimer* timer) {
  // Serials only grow, so a timer stopped and started again gets a new one.
  timer->serial_ = ++serial_;
  running_.push_back({timer, timer->serial_});
  if (running_.size() == 1) wake(true);
}

void FrameMoments::leave(FrameTimer* timer) {
  std::erase_if(running_, [timer](const Running& r) { return r.timer == timer; });
  timer->serial_ = 0;
  if (running_.empty()) wake(false);
}

void FrameMoments::frame() {
  // A callback may stop, start or destroy any timer: each is called only while it still runs as
  // it did when the moment came.
  std::vector<Running> calling;
  calling.swap(calling_);
  // The snapshot fixes who is called at this moment; the swap reuses calling_'s capacity across
  // moments.
  calling.assign(running_.begin(), running_.end());
  for (const Running& entry : calling) {
    // A timer stopped, destroyed or restarted by an earlier callback no longer matches its entry's
    // timer and serial, so it is skipped.
    const bool still = std::any_of(running_.begin(), running_.end(), [&](const Running& r) {
      return r.timer == entry.timer && r.serial == entry.serial;
    });
    if (still) entry.timer->onFrame_();
  }
  calling.clear();
  calling_.swap(calling);
}

FrameTimer::FrameTimer(std::function<void()> onFrame, FrameMoments& moments)
    : onFrame_(std::move(onFrame)), moments_(moments) {}

FrameTimer::~FrameTimer() { stop(); }

void FrameTimer::start() {
  if (!isActive()) moments_.join(this);
}

void FrameTimer::stop() {
  if (isActive()) moments_.leave(this);
}

std::unique_ptr<Ticker> FrameTickerProvider::createTicker(Ticker::Callback onTick) {
  return std::make_unique<FrameTicker>(std::move(onTick), moments_);
}

AnimationController::AnimationController(TickerProvider& vsync, std::chrono::milliseconds duration,
                                         std::function<void()> onTick, std::function<void()> onComplete)
    : duration_(duration), onTick_(std::move(onTick)), onComplete_(std::move(onComplete)) {
  ticker_ = vsync.createTicker([this](std::chrono::milliseconds elapsed) { onFrame(elapsed); });
}

AnimationController::~AnimationController() { *alive_ = false; }

void AnimationController::forward() {
  ticker_->stop();
  value_ = 0.0;
  ticker_->start();
}

void AnimationController::reset() {
  ticker_->stop();
  value_ = 0.0;
}

void AnimationController::stop() { ticker_->stop(); }

void AnimationController::onFrame(std::chrono::milliseconds elapsed) {
  // A zero duration completes on the first frame; 100 ms of a 250 ms duration gives 0.4.
  const double progress = duration_.count() > 0
                              ? static_cast<double>(elapsed.count()) / static_cast<double>(duration_.count())
                              : 1.0;
  value_ = std::clamp(progress, 0.0, 1.0);
  const bool done = value_ >= 1.0;
  // The ticker stops before the callbacks, so onComplete_ may call forward() to run again.
  if (done) ticker_->stop();
  // A copy of the flag stays readable even when onTick_ destroys this controller.
  const std::shared_ptr<bool> alive = alive_;
  onTick_();
  if (done && *alive) onComplete_();
}

}  // namespace oq::map
