#include "view/ticker.h"

#include <algorithm>

namespace oq::map {

namespace {

class FrameTicker : public Ticker {
 public:
  FrameTicker(Callback onTick, std::chrono::milliseconds period)
      : onTick_(std::move(onTick)),
        timer_([this] { onTick_(std::chrono::milliseconds(clock_.elapsed())); }, period) {}
  void start() override {
    clock_.start();
    timer_.start();
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  Callback onTick_;
  FrameTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace

FrameTimer::FrameTimer(std::function<void()> onFrame, std::chrono::milliseconds period)
    : onFrame_(std::move(onFrame)), period_(period) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    start();  // before the callback, which may stop it
    onFrame_();
  });
}

void FrameTimer::start() {
  if (timer_.isActive()) return;
  timer_.start(untilNextFrame(std::chrono::steady_clock::now().time_since_epoch(), period_));
}

void FrameTimer::setPeriod(std::chrono::milliseconds period) {
  if (period == period_) return;
  period_ = period;
  if (!timer_.isActive()) return;
  timer_.stop();
  start();
}

void FrameTimer::stop() { timer_.stop(); }

std::chrono::milliseconds FrameTimer::untilNextFrame(std::chrono::nanoseconds now, std::chrono::milliseconds period) {
  const std::chrono::nanoseconds wait = std::chrono::nanoseconds(period) - now % std::chrono::nanoseconds(period);
  return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

std::unique_ptr<Ticker> FrameTickerProvider::createTicker(Ticker::Callback onTick) {
  return std::make_unique<FrameTicker>(std::move(onTick), FrameTimer::kPeriod);
}

std::unique_ptr<Ticker> FrameTickerProvider::createAmbientTicker(Ticker::Callback onTick) {
  return std::make_unique<FrameTicker>(std::move(onTick), FrameTimer::kAmbientPeriod);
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
  const double progress = duration_.count() > 0
                              ? static_cast<double>(elapsed.count()) / static_cast<double>(duration_.count())
                              : 1.0;
  value_ = std::clamp(progress, 0.0, 1.0);
  const bool done = value_ >= 1.0;
  if (done) ticker_->stop();
  const std::shared_ptr<bool> alive = alive_;
  onTick_();
  if (done && *alive) onComplete_();
}

}  // namespace oq::map
