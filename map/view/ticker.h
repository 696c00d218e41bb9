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
  // A ticker for motion that only shows that something goes on (dots travelling along the map's
  // arcs), which may tick at a calmer pace than the frames of a zoom or a flip.
  virtual std::unique_ptr<Ticker> createAmbientTicker(Ticker::Callback onTick) { return createTicker(std::move(onTick)); }
};

// A timer that calls back about 60 times a second, or 21 at the ambient pace, at moments shared by
// every frame timer of the program: ticks that fall together are painted in one pass of the window,
// not one pass each. The ambient moments are every third frame moment.
class FrameTimer {
 public:
  static constexpr std::chrono::milliseconds kPeriod{16};
  // Pulses and dots that run all day long, as long as traffic flows, take every third frame: the
  // window is painted a third as often as at the full pace, and motion at 170 pixels a second
  // (8 pixels a frame) or a glow fading over 800 ms (17 frames) still reads as smooth, near the
  // 24 frames a second of film.
  static constexpr std::chrono::milliseconds kAmbientPeriod{3 * kPeriod};

  explicit FrameTimer(std::function<void()> onFrame, std::chrono::milliseconds period = kPeriod);
  void start();  // the first frame comes at the next shared moment; a running timer keeps its beat
  void stop();
  bool isActive() const { return timer_.isActive(); }
  // From the next frame on; a running timer waits for the next moment of its new period.
  void setPeriod(std::chrono::milliseconds period);
  std::chrono::milliseconds period() const { return period_; }

  // The wait from `now` (a steady clock's reading) to the next shared moment of `period` (a
  // multiple of kPeriod), rounded up to the event loop's whole milliseconds.
  static std::chrono::milliseconds untilNextFrame(std::chrono::nanoseconds now,
                                                  std::chrono::milliseconds period = kPeriod);

 private:
  std::function<void()> onFrame_;
  std::chrono::milliseconds period_;
  QTimer timer_;
};

// Ticks about 60 times a second on the event loop (ambient tickers about 21), measuring wall time.
class FrameTickerProvider : public TickerProvider {
 public:
  std::unique_ptr<Ticker> createTicker(Ticker::Callback onTick) override;
  std::unique_ptr<Ticker> createAmbientTicker(Ticker::Callback onTick) override;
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
