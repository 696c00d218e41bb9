/*
 * Provides tickers whose time moves only when a test calls advance or run. Every ticker is kept in
 * one list that is shared by the provider and each ticker, so a ticker can remove itself when
 * destroyed even after the provider is gone. advance walks that list and calls each started ticker
 * with the time since its start, and run splits a total into such frames.
 */
#pragma once
// A ticker provider whose time moves only when a test says so.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "view/ticker.h"

namespace oq::map::test {

class FakeTickerProvider : public TickerProvider {
 public:
  std::unique_ptr<Ticker> createTicker(Ticker::Callback onTick) override {
    auto ticker = std::make_unique<FakeTicker>(std::move(onTick), alive_);
    tickers_.push_back(ticker.get());
    return ticker;
  }

  // Moves time on and delivers one frame to every running ticker.
  void advance(std::chrono::milliseconds step) {
    // Copied because a callback may create or destroy tickers; the find below skips any destroyed
    // meanwhile.
    const std::vector<FakeTicker*> tickers = tickers_;
    for (FakeTicker* ticker : tickers) {
      if (std::find(tickers_.begin(), tickers_.end(), ticker) != tickers_.end() && ticker->active) {
        ticker->elapsed += step;
        ticker->onTick(ticker->elapsed);
      }
    }
  }
  // Frames of `step` until `total` has passed.
  void run(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(16)) {
    // The last step is cut short: 150 ms in 16 ms steps is nine steps of 16 and one of 6.
    for (std::chrono::milliseconds done{0}; done < total; done += step) advance(std::min(step, total - done));
  }
  size_t activeTickers() const {
    return static_cast<size_t>(std::count_if(tickers_.begin(), tickers_.end(), [](auto* t) { return t->active; }));
  }

 private:
  struct FakeTicker : Ticker {
    FakeTicker(Callback callback, std::shared_ptr<std::vector<FakeTicker*>> registry)
        : onTick(std::move(callback)), registry_(std::move(registry)) {}
    ~FakeTicker() override { std::erase(*registry_, this); }
    void start() override {
      active = true;
      // Each start makes the time handed to the callback count again from zero.
      elapsed = std::chrono::milliseconds(0);
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }

    Callback onTick;
    bool active = false;
    std::chrono::milliseconds elapsed{0};
    std::shared_ptr<std::vector<FakeTicker*>> registry_;
  };

  std::shared_ptr<std::vector<FakeTicker*>> alive_ = std::make_shared<std::vector<FakeTicker*>>();
  // Declared after alive_, so it binds to the vector that member already holds.
  std::vector<FakeTicker*>& tickers_ = *alive_;
};

}  // namespace oq::map::test
