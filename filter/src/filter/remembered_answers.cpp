/*
 * Keeps answers in least-recently-used order: a list holds rows most recent first, and the map's
 * string_view keys point into those list strings, which stay in place while nodes are spliced.
 */
#include "filter/remembered_answers.h"

namespace oq::filter {

std::optional<bool> RememberedAnswers::find(const std::string& row) {
  auto it = byRow_.find(row);
  if (it == byRow_.end()) return std::nullopt;
  // Splicing moves the node without copying, so the map's view and iterator stay valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->second;
}

bool RememberedAnswers::remember(const std::string& row, bool allow) {
  if (row.size() > kMaxRowBytes) return false;
  auto it = byRow_.find(row);
  if (it != byRow_.end()) {
    it->second->second = allow;
    entries_.splice(entries_.begin(), entries_, it->second);
    return true;
  }
  if (byRow_.size() >= kCapacity) {
    // The map entry is erased before the node, since its key views the node's string.
    byRow_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(row, allow);
  byRow_.emplace(entries_.front().first, entries_.begin());
  return true;
}

void RememberedAnswers::forget(const std::string& row) {
  auto it = byRow_.find(row);
  if (it == byRow_.end()) return;
  auto entry = it->second;
  byRow_.erase(it);
  entries_.erase(entry);
}

}  // namespace oq::filter
