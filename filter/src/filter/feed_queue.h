#pragma once
// One thread that runs posted work in order, and a repeating timer on it: the feed's queue. Work
// and timer ticks never run at the same time, so what only they touch needs no lock.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace oq::filter {

class FeedQueue {
 public:
  explicit FeedQueue(std::chrono::milliseconds interval);
  // Work still waiting is dropped; work that runs is finished first.
  ~FeedQueue();
  // As the destructor, for an owner whose work must not run while the queue is being destroyed.
  void shutDown();
  FeedQueue(const FeedQueue&) = delete;
  FeedQueue& operator=(const FeedQueue&) = delete;

  // Runs `work` on the queue's thread after what was posted before it. From any thread.
  void post(std::function<void()> work);

  // On the queue only: `tick` runs one interval from now and then every interval, until
  // stopTicking. A timer that runs already stays as it is.
  void startTicking(std::function<void()> tick);
  void stopTicking();
  bool ticking() const { return tick_ != nullptr; }

 private:
  void run();

  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  // The queue thread's own.
  std::function<void()> tick_;
  std::chrono::steady_clock::time_point nextTick_;
  std::thread thread_;
};

}  // namespace oq::filter
