#include "live/nettop_snapshot.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "log/log.h"
#include "rows/row_rule.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace oq {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == ':' || c == '.'; }

// Length of the run of pattern white space at the start of `s` (well-formed UTF-8).
size_t leadingSpace(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    if (!text::isPatternWhiteSpace(text::decodeAt(s, next))) break;
    pos = next;
  }
  return pos;
}

bool holdsSpace(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    if (text::isPatternWhiteSpace(text::decodeAt(s, pos))) return true;
  }
  return false;
}

// Splits "host<sep>digits" where the digits run to the end and the host is not empty.
bool splitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
  size_t start = s.size();
  while (start > 0 && isDigit(s[start - 1])) --start;
  if (start == s.size() || start < 2 || !isSeparator(s[start - 1])) return false;
  host = s.substr(0, start - 1);
  port = s.substr(start);
  return true;
}

// A decimal integer with an optional sign; absent when malformed or out of range.
std::optional<int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
  }
  return value;
}

// An optional sign and digits: an integer, whether or not it fits in 64 bits.
bool isIntegerText(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// Digits as a number, 0 when out of range.
int64_t digitsValue(std::string_view digits) { return parseInteger(digits).value_or(0); }

const Log& snapshotLog() {
  static const Log log("com.corvane.ostrelquillan", "live");
  return log;
}

// The rows of one snapshot that were refused: how many, and the first with its reason.
struct Refusals {
  size_t count = 0;
  std::string first;

  void add(std::string_view row, const std::string& why) {
    if (count++ == 0) first = logged(row) + ": " + why;
  }
  void log() const {
    if (count == 0) return;
    snapshotLog().notice("nettop: refused " + std::to_string(count) + (count == 1 ? " row" : " rows") +
                         " with counters no connection can have; " + first);
  }
};

std::string pairText(int64_t out, int64_t in) { return std::to_string(out) + " out, " + std::to_string(in) + " in"; }

}  // namespace

std::optional<ConnectionRow> matchConnectionRow(std::string_view column) {
  if (column.size() < 4) return std::nullopt;
  const std::string_view protocol = column.substr(0, 3);
  if ((protocol != "tcp" && protocol != "udp") || (column[3] != '4' && column[3] != '6')) {
    return std::nullopt;
  }
  std::string_view rest = column.substr(4);
  const size_t space = leadingSpace(rest);
  if (space == 0) return std::nullopt;
  rest.remove_prefix(space);
  if (rest.empty() || holdsSpace(rest)) return std::nullopt;

  // The remote side ends the text: a separator, then digits to the end. Its host starts after
  // whichever "<->" is taken, so only the port is fixed here (found once, to stay linear).
  std::string_view remoteAll;
  std::string_view remotePort;
  if (!splitHostPort(rest, remoteAll, remotePort)) return std::nullopt;
  const size_t remoteSeparator = remoteAll.size();

  // The local host is as short as possible: the first "<->" that lets everything match wins.
  for (size_t arrow = rest.find("<->"); arrow != std::string_view::npos && arrow + 3 < remoteSeparator;
       arrow = rest.find("<->", arrow + 1)) {
    ConnectionRow row{column.substr(0, 4), {}, {}, {}, remotePort};
    if (!splitHostPort(rest.substr(0, arrow), row.localHost, row.localPort)) continue;
    row.remoteHost = rest.substr(arrow + 3, remoteSeparator - arrow - 3);
    return row;
  }
  return std::nullopt;
}

std::optional<ProcessRow> matchProcessRow(std::string_view column) {
  // The name may be any text except line terminators (\n never reaches here).
  if (column.find('\r') != std::string_view::npos ||
      column.find("\xE2\x80\xA8") != std::string_view::npos ||
      column.find("\xE2\x80\xA9") != std::string_view::npos) {
    return std::nullopt;
  }
  ProcessRow row;
  if (!splitHostPort(column, row.name, row.pid) || column[row.name.size()] != '.') return std::nullopt;
  return row;
}

Sample SnapshotParser::parse(std::string_view text) { return parse(text, false).value_or(Sample{}); }

std::optional<Sample> SnapshotParser::read(std::string_view text) { return parse(text, true); }

std::optional<Sample> SnapshotParser::parse(std::string_view text, bool whole) {
  std::string repaired;
  if (!text::isValidUtf8(text)) {
    if (whole) return std::nullopt;
    repaired = text::toValidUtf8(text);
    text = repaired;
  }
  ++generation_;
  bool anyRow = false;    // a header, process or connection row
  bool anyOther = false;  // a line that is none of them

  Sample result;
  Refusals refused;
  int64_t budget = kMaxSampleBytes;
  size_t present = 0;
  std::string process;
  const std::string* holder = nullptr;  // `process` as kept in names_
  int pid = 0;
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    std::string_view columns[3];
    size_t count = 0;
    for (size_t pos = 0; count < 3;) {
      const size_t comma = line.find(',', pos);
      columns[count++] = line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    const std::string_view first = rows::trimWhiteSpace(columns[0]);
    if (first.empty()) {
      anyRow = anyRow || count > 1;  // the header
      continue;
    }

    if (const auto connection = matchConnectionRow(first)) {
      anyRow = true;
      if (count < 3) continue;
      if (connection->remoteHost == "*" || digitsValue(connection->remotePort) == 0) continue;
      const std::string_view inText = rows::trimWhiteSpace(columns[1]);
      const std::string_view outText = rows::trimWhiteSpace(columns[2]);
      const auto in = parseInteger(inText);
      const auto out = parseInteger(outText);
      if ((!in && !isIntegerText(inText)) || (!out && !isIntegerText(outText))) continue;  // not counters

      auto entry = counters_.find(first);
      const bool known = entry != counters_.end();
      // Listed in this snapshot or the one before: its counters cannot have gone down.
      const bool presentBefore = known && entry->second.seen + 1 >= generation_;
      if (known && entry->second.seen != generation_) {
        entry->second.seen = generation_;
        ++present;
      }
      if (!out || !in || *out < 0 || *in < 0 || *out > kMaxCounter || *in > kMaxCounter) {
        refused.add(first, std::string(outText) + " out, " + std::string(inText) + " in cannot be a connection's totals");
        continue;
      }
      ByteCounts now{*out, *in};
      if (known && entry->second.endedThrough != 0) {
        Counter& counter = entry->second;
        // Read before its end, or the service's report of its end: counted to its end already.
        if (generation_ <= counter.endedThrough || (now.out == counter.out && now.in == counter.in)) continue;
        counter = Counter{0, 0, generation_, 0, nullptr, 0};  // another connection on the same addresses
      } else if (!known) {
        // Read before an end that came while this snapshot was taken: counts to its final totals.
        if (const auto end = endedUnlisted_.find(first); end != endedUnlisted_.end()) {
          now = {std::max(now.out, end->second.out), std::max(now.in, end->second.in)};
        }
      }
      ByteCounts from;  // what was already counted
      if (known && now.out >= entry->second.out && now.in >= entry->second.in) {
        from = {entry->second.out, entry->second.in};
      } else if (known && presentBefore) {
        refused.add(first, "went back from " + pairText(entry->second.out, entry->second.in) + " to " +
                               pairText(now.out, now.in));
        continue;
      }
      // Both counters are within 0..kMaxCounter and at least `from`: no difference or sum overflows.
      const ByteCounts delta{now.out - from.out, now.in - from.in};
      if (primed_ && delta.total() > budget) {
        refused.add(first, pairText(delta.out, delta.in) + " more is beyond what one snapshot can add");
        continue;
      }
      if (known) {
        Counter& counter = entry->second;
        counter.out = now.out;
        counter.in = now.in;
        counter.process = holder;
        counter.pid = pid;
      } else {
        const bool ended = endedUnlisted_.contains(first);
        counters_.emplace(std::string(first), Counter{now.out, now.in, generation_, ended ? generation_ : 0, holder, pid});
        ++present;
      }
      if (!primed_ || delta.total() == 0) continue;
      budget -= delta.total();
      result.push_back({process, pid, std::string(connection->remoteHost), delta.out, delta.in});
    } else if (const auto row = matchProcessRow(first)) {
      anyRow = true;
      process.assign(rows::trimWhiteSpace(row->name));
      holder = &*names_.insert(process).first;
      const int64_t id = digitsValue(row->pid);
      pid = id <= INT_MAX ? static_cast<int>(id) : 0;
    } else {
      anyOther = true;
    }
  }
  // Nothing was counted from it: the state is as before.
  if (whole && anyOther && !anyRow) {
    --generation_;
    return std::nullopt;
  }

  refused.log();
  endedUnlisted_.clear();
  forgetMissing(present);
  if (!primed_) {
    primed_ = true;
    return Sample{};
  }
  return result;
}

void SnapshotParser::end(std::string_view key, std::string_view remote, ByteCounts totals, bool runUnderWay) {
  if (totals.out < 0 || totals.in < 0 || totals.out > kMaxCounter || totals.in > kMaxCounter) return;
  const auto entry = counters_.find(key);
  // A connection no snapshot listed, or another one on the addresses of one that was.
  if (entry == counters_.end() || totals.out < entry->second.out || totals.in < entry->second.in) {
    if (runUnderWay && primed_) endedUnlisted_.insert_or_assign(std::string(key), totals);
    return;
  }
  Counter& counter = entry->second;
  if (counter.endedThrough != 0) return;
  const ByteCounts delta{totals.out - counter.out, totals.in - counter.in};
  counter.out = totals.out;
  counter.in = totals.in;
  counter.endedThrough = generation_ + (runUnderWay ? 1 : 0);
  if (primed_ && delta.total() > 0 && delta.total() <= kMaxSampleBytes) {
    ended_.push_back({counter.process != nullptr ? *counter.process : std::string(), counter.pid, std::string(remote),
                      delta.out, delta.in});
  }
}

void SnapshotParser::end(const proc::InetSocket& socket, bool runUnderWay) {
  if (!socket.counters) return;
  endedKey_.clear();
  proc::appendConnectionText(endedKey_, socket);
  // The remote host is what lies between "<->" and the port.
  const size_t arrow = endedKey_.find("<->");
  const std::string_view remote = std::string_view(endedKey_).substr(arrow + 3, endedKey_.rfind(':') - arrow - 3);
  end(endedKey_, remote,
      {static_cast<int64_t>(socket.counters->bytesSent), static_cast<int64_t>(socket.counters->bytesReceived)},
      runUnderWay);
}

void SnapshotParser::forgetNames() {
  // Names no connection refers to any more go once they outnumber the connections.
  if (names_.size() <= counters_.size() + 256) return;
  std::unordered_set<std::string, KeyHash, std::equal_to<>> kept;
  for (auto& [key, counter] : counters_) {
    if (counter.process != nullptr) counter.process = &*kept.insert(*counter.process).first;
  }
  names_ = std::move(kept);
}

void SnapshotParser::forgetMissing(size_t present) {
  // A sweep every 64 snapshots keeps the cost off most snapshots; a burst of connections that end
  // sweeps at once.
  const size_t missing = counters_.size() - present;
  if (generation_ % 64 != 0 && missing <= kMaxMissing) return;
  forgetNames();
  std::erase_if(counters_, [this](const auto& entry) { return generation_ - entry.second.seen >= kForgetAfter; });
  const size_t left = counters_.size() - present;
  if (left <= kMaxMissing) return;
  // The longest missing go first: `cutoff` is when the excess-th longest missing was last listed.
  std::vector<uint64_t> seen;
  seen.reserve(left);
  for (const auto& [key, counter] : counters_) {
    if (counter.seen != generation_) seen.push_back(counter.seen);
  }
  const size_t excess = left - kMaxMissing;
  std::nth_element(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(excess - 1), seen.end());
  const uint64_t cutoff = seen[excess - 1];
  size_t sameAsCutoff = excess - static_cast<size_t>(std::count_if(seen.begin(), seen.end(),
                                                                   [cutoff](uint64_t s) { return s < cutoff; }));
  std::erase_if(counters_, [&](const auto& entry) {
    const uint64_t when = entry.second.seen;
    if (when != cutoff) return when < cutoff;
    if (sameAsCutoff == 0) return false;
    --sameAsCutoff;
    return true;
  });
}

}  // namespace oq
