/*
 * Runs one worker thread that waits on a condition variable. Posted work runs first-in first-out,
 * and a tick runs only when no work waits and its deadline has passed. The lock is released around
 * each piece of work and each tick, so post can add work from any thread while they run.
 */
#include "filter/feed_queue.h"

namespace oq::filter {

// thread_ is the last member, so the thread starts only after the others are initialized.
FeedQueue::FeedQueue(std::chrono::milliseconds interval) : interval_(interval), thread_([this] { run(); }) {}

FeedQueue::~FeedQueue() { shutDown(); }

void FeedQueue::shutDown() {
  // An already joined thread makes a repeated shutDown, such as the destructor's after the
  // owner's, do nothing.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void FeedQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Work posted once stopping has begun is dropped.
    if (stopping_) return;
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void FeedQueue::startTicking(std::function<void()> tick) {
  if (tick_) return;
  tick_ = std::move(tick);
  nextTick_ = std::chrono::steady_clock::now() + interval_;
}

void FeedQueue::stopTicking() { tick_ = nullptr; }

void FeedQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (work_.empty()) {
      if (tick_) {
        // Sleeps until the next tick is due or new work or a stop wakes it.
        wake_.wait_until(lock, nextTick_);
      } else {
        wake_.wait(lock);
      }
    }
    if (stopping_) break;
    if (!work_.empty()) {
      auto work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      work();
      lock.lock();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!tick_ || now < nextTick_) continue;
    // A tick that came late does not make the next ones come sooner.
    nextTick_ = std::max(nextTick_ + interval_, now + interval_ / 2);
    // The copy keeps the function alive even if stopTicking clears tick_ while it runs.
    auto tick = tick_;
    lock.unlock();
    tick();
    lock.lock();
  }
}

}  // namespace oq::filter
