#pragma once
// The answers the user gave, by row, within fixed bounds: at most kCapacity rows (the one used
// least recently goes first), and none longer than a row can be, since the answers come from a peer.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace oq::filter {

class RememberedAnswers {
 public:
  static constexpr size_t kCapacity = 4096;
  // A row is a process name's row: a file name of at most 255 bytes, each of which may have become
  // a three-byte replacement character. Longer rows can never be asked about.
  static constexpr size_t kMaxRowBytes = 1024;

  // The answer for the row, which then counts as the most recently used.
  std::optional<bool> find(const std::string& row);
  // Remembers an answer; false (nothing kept) for a row longer than any row can be.
  bool remember(const std::string& row, bool allow);
  void forget(const std::string& row);
  size_t size() const { return byRow_.size(); }

 private:
  using Entries = std::list<std::pair<std::string, bool>>;
  Entries entries_;  // most recently used first
  std::unordered_map<std::string_view, Entries::iterator> byRow_;  // views into entries_
};

}  // namespace oq::filter
