#include "live/nettop_snapshot.h"

#include <climits>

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

// Digits as a number, 0 when out of range.
int64_t digitsValue(std::string_view digits) { return parseInteger(digits).value_or(0); }

int64_t saturatingDifference(int64_t a, int64_t b) {
  int64_t result = 0;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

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

Sample SnapshotParser::parse(std::string_view text) {
  std::string repaired;
  if (!text::isValidUtf8(text)) {
    repaired = text::toValidUtf8(text);
    text = repaired;
  }
  ++generation_;

  Sample result;
  std::string process;
  int pid = 0;
  std::string key;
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
    if (first.empty()) continue;

    if (const auto connection = matchConnectionRow(first)) {
      if (count < 3) continue;
      const auto in = parseInteger(rows::trimWhiteSpace(columns[1]));
      const auto out = parseInteger(rows::trimWhiteSpace(columns[2]));
      if (!in || !out) continue;
      if (connection->remoteHost == "*" || digitsValue(connection->remotePort) == 0) continue;

      key.assign(std::to_string(pid)).append(1, '|').append(first);
      auto [entry, added] = counters_.try_emplace(key);
      const Counter previous = entry->second;
      entry->second = {*out, *in, generation_};
      if (!primed_) continue;

      const int64_t deltaOut = added ? *out : saturatingDifference(*out, previous.out);
      const int64_t deltaIn = added ? *in : saturatingDifference(*in, previous.in);
      if (deltaOut <= 0 && deltaIn <= 0) continue;
      result.push_back({process, pid, std::string(connection->remoteHost),
                        deltaOut > 0 ? deltaOut : 0, deltaIn > 0 ? deltaIn : 0});
    } else if (const auto row = matchProcessRow(first)) {
      process.assign(rows::trimWhiteSpace(row->name));
      const int64_t id = digitsValue(row->pid);
      pid = id <= INT_MAX ? static_cast<int>(id) : 0;
    }
  }

  forgetStale();
  if (!primed_) {
    primed_ = true;
    return {};
  }
  return result;
}

void SnapshotParser::forgetStale() {
  for (auto it = counters_.begin(); it != counters_.end();) {
    if (generation_ - it->second.seen >= kForgetAfter) {
      it = counters_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace oq
