#pragma once
// Gives every paused flow its verdict exactly once. A resume may reach the platform before the
// provider has even returned the pause (an answer or a disconnect on another thread); then the
// resume wins and the late pause is ignored.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filter/flow.h"

namespace oq::filter {

class VerdictLatch {
 public:
  // With the verdict the provider returned: the verdict to enforce now, or nothing while the flow
  // is held.
  std::optional<Verdict> settle(uint64_t flow, Verdict returned);
  // With a resume: the verdict to enforce now, or nothing when the provider has not returned for
  // that flow yet (the resume is kept and wins).
  std::optional<Verdict> resume(uint64_t flow, Verdict verdict);
  // Forgets and returns the flows still held (the filter stops).
  std::vector<uint64_t> takeHeld();
  size_t heldCount() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<uint64_t> held_;
  std::unordered_map<uint64_t, Verdict> early_;
};

}  // namespace oq::filter
