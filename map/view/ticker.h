#pragma once
// Frame tickers: what drives the map's animations. The map widget hands the controller a
// provider; tests hand it one whose time they step by hand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

class FrameTimer;

// The moments frames are made at: every kPeriod of a steady clock, shared by every frame timer of
// the program, so that ticks that fall together are painted in one pass of the window, and one
// wake-up serves them all. Nothing wakes while no frame timer runs.
class FrameMoments {
 public:
  static constexpr std::chrono::milliseconds kPeriod{16};

  virtual ~FrameMoments();
  // The clock's reading.
  virtual std::chrono::nanoseconds now() const = 0;

  // The event loop's moments, on the steady clock.
  static FrameMoments& events();

  // The wait from `now` to the next moment, rounded up to the event loop's whole milliseconds.
  static std::chrono::milliseconds untilNextFrame(std::chrono::nanoseconds now);

 protected:
  // Calls every frame timer running at this moment, in the order they started; one started or
  // stopped by a callback takes effect from the next moment.
  void frame();
  bool waiting() const { return !running_.empty(); }
  // The first timer started, or the last one stopped: wake for the next moment, or no more.
  virtual void wake(bool wanted) = 0;

 private:
  friend class FrameTimer;
  void join(FrameTimer* timer);
  void leave(FrameTimer* timer);

  struct Running {
    FrameTimer* timer;
    uint64_t serial;  // a timer stopped and started again during a moment is another one
  };
  std::vector<Running> running_;
  std::vector<Running> calling_;  // the moment's timers, reused
  uint64_t serial_ = 0;
};

// Calls back at every frame moment while it runs.
class FrameTimer {
 public:
  explicit FrameTimer(std::function<void()> onFrame, FrameMoments& moments = FrameMoments::events());
  ~FrameTimer();
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;

  void start();  // the first frame comes at the next moment; a running timer keeps its beat
  void stop();
  bool isActive() const { return serial_ != 0; }
  FrameMoments& moments() const { return moments_; }

 private:
  friend class FrameMoments;
  std::function<void()> onFrame_;
  FrameMoments& moments_;
  uint64_t serial_ = 0;  // while running
};

// Ticks at every frame moment on the event loop (or the moments given), measuring their clock.
class FrameTickerProvider : public TickerProvider {
 public:
  explicit FrameTickerProvider(FrameMoments& moments = FrameMoments::events()) : moments_(moments) {}
  std::unique_ptr<Ticker> createTicker(Ticker::Callback onTick) override;

 private:
  FrameMoments& moments_;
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
