#pragma once
// Frame tickers: what drives the map's animations. The map widget hands the controller a
// provider; tests hand it one whose time they step by hand.

#include <chrono>
#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QTimer>

namespace oq::map {

class Ticker {
 public:
  // Called once per frame with the time since start().
  using Callback = std::function<void(std::chrono::milliseconds elapsed)>;
  virtual ~Ticker() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
};

class TickerProvider {
 public:
  virtual ~TickerProvider() = default;
  virtual std::unique_ptr<Ticker> createTicker(Ticker::Callback onTick) = 0;
};

// A timer that calls back about 60 times a second, at moments shared by every frame timer of the
// program: ticks that fall together are painted in one pass of the window, not one pass each.
class FrameTimer {
 public:
  static constexpr std::chrono::milliseconds kPeriod{16};

  explicit FrameTimer(std::function<void()> onFrame);
  void start();  // the first frame comes at the next shared moment; a running timer keeps its beat
  void stop();
  bool isActive() const { return timer_.isActive(); }

  // The wait from `now` (a steady clock's reading) to the next shared moment, rounded up to
  // the event loop's whole milliseconds.
  static std::chrono::milliseconds untilNextFrame(std::chrono::nanoseconds now);

 private:
  std::function<void()> onFrame_;
  QTimer timer_;
};

// Ticks about 60 times a second on the event loop, measuring wall time.
class FrameTickerProvider : public TickerProvider {
 public:
  std::unique_ptr<Ticker> createTicker(Ticker::Callback onTick) override;
};

// Runs from 0 to 1 over a duration on a ticker; notifies every frame and once on completion.
class AnimationController {
 public:
  AnimationController(TickerProvider& vsync, std::chrono::milliseconds duration,
                      std::function<void()> onTick, std::function<void()> onComplete);
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  // Starts again from 0.
  void forward();
  // Stops and goes back to 0 without notifying.
  void reset();
  void stop();

  double value() const { return value_; }  // linear progress, 0 to 1
  bool isAnimating() const { return ticker_->isActive(); }

 private:
  void onFrame(std::chrono::milliseconds elapsed);

  std::chrono::milliseconds duration_;
  std::function<void()> onTick_;
  std::function<void()> onComplete_;
  std::unique_ptr<Ticker> ticker_;
  double value_ = 0.0;
  // Cleared on destruction, so a frame whose listener destroyed this controller stops there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oq::map
