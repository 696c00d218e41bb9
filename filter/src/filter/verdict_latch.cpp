/*
 * Pairs a provider's returned verdict with a resume under one mutex: whichever comes second gets
 * the verdict to enforce.
 */
#include "filter/verdict_latch.h"

namespace oq::filter {

std::optional<Verdict> VerdictLatch::settle(uint64_t flow, Verdict returned) {
  std::lock_guard lock(mutex_);
  // A resume that came first wins over the returned verdict, even when that verdict is not a
  // pause.
  if (!early_.empty()) {
    auto it = early_.find(flow);
    if (it != early_.end()) {
      Verdict verdict = it->second;
      early_.erase(it);
      return verdict;
    }
  }
  if (returned != Verdict::pause) return returned;
  held_.insert(flow);
  return std::nullopt;
}

std::optional<Verdict> VerdictLatch::resume(uint64_t flow, Verdict verdict) {
  std::lock_guard lock(mutex_);
  if (held_.erase(flow) > 0) return verdict;
  // Kept until `settle` for this flow takes it; `takeHeld` empties it too.
  early_.emplace(flow, verdict);
  return std::nullopt;
}

std::vector<uint64_t> VerdictLatch::takeHeld() {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> flows(held_.begin(), held_.end());
  held_.clear();
  early_.clear();
  return flows;
}

size_t VerdictLatch::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

}  // namespace oq::filter
