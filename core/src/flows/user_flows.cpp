/*
 * Turns flow records into the tab-separated lines the service writes and reads them back. It reads
 * a user's file only when the file is fresh and kept by that user. appendUserFlow builds each line
 * in place with no step-by-step growth. parseUserFlows drops every line that fails a check,
 * including ones the writer would emit: a pid of 0 or less, an unknown protocol or an empty
 * address. readUserFlowsFile returns raw text for parseUserFlows.
 */
#include "flows/user_flows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace oq::flows {

namespace {

// Accepts only text that is wholly a number in range: "", "12x", "-1" for an unsigned type and
// "70000" for a port all fail.
template <class Number>
bool parseNumber(std::string_view text, Number& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool knownProtocol(std::string_view protocol) {
  return protocol == "udp4" || protocol == "udp6" || protocol == "udplite4" || protocol == "udplite6" ||
         protocol == "tcp4" || protocol == "tcp6";
}

}  // namespace

void appendUserFlow(std::string& out, const UserFlow& flow) {
  // The service writes a line per flow every second: made in place, `out` grown once per line.
  constexpr size_t kNumbers = 5, kDigits = 20, kSeparators = 9;
  const size_t at = out.size();
  out.resize(at + kNumbers * kDigits + kSeparators + flow.protocol.size() + flow.localIp.size() +
             flow.remoteIp.size() + flow.processName.size());
  char* next = out.data() + at;
  char* const end = out.data() + out.size();
  const auto number = [&](uint64_t value, char after) {
    next = std::to_chars(next, end, value).ptr;
    *next++ = after;
  };
  const auto text = [&](std::string_view value, char after) {
    next = std::copy(value.begin(), value.end(), next);
    *next++ = after;
  };
  number(static_cast<uint64_t>(flow.pid), '\t');
  text(flow.protocol, '\t');
  text(flow.localIp, '\t');
  number(flow.localPort, '\t');
  text(flow.remoteIp, '\t');
  number(flow.remotePort, '\t');
  number(flow.bytesIn, '\t');
  number(flow.bytesOut, '\t');
  // Marks where the name begins, so only the name is cleaned and not the newline written after it.
  char* const name = next;
  text(flow.processName, '\n');
  // A process may name itself anything: tabs and line breaks would split its line.
  std::replace_if(name, next - 1, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  // Shrinks `out` to what was actually written.
  out.resize(static_cast<size_t>(next - out.data()));
}

std::string userFlowsText(const std::vector<UserFlow>& flows) {
  std::string out;
  // An estimate of 96 bytes a line; appendUserFlow resizes for whatever a line needs.
  out.reserve(flows.size() * 96);
  for (const UserFlow& flow : flows) appendUserFlow(out, flow);
  return out;
}

std::vector<UserFlow> parseUserFlows(std::string_view text) {
  std::vector<UserFlow> flows;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read; an empty line yields too few fields and is
    // skipped.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string_view fields[9];
    size_t count = 0;
    // Splits at the first eight tabs only, and whatever remains is the name, so a line needs at
    // least eight tabs.
    for (; count < 8; ++count) {
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields[count] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    if (count != 8) continue;
    fields[8] = line;
    UserFlow flow;
    // One failing field rejects the whole line; the flow built so far is dropped.
    if (!parseNumber(fields[0], flow.pid) || flow.pid <= 0 || !knownProtocol(fields[1]) || fields[2].empty() ||
        !parseNumber(fields[3], flow.localPort) || fields[4].empty() || !parseNumber(fields[5], flow.remotePort) ||
        !parseNumber(fields[6], flow.bytesIn) || !parseNumber(fields[7], flow.bytesOut)) {
      continue;
    }
    flow.protocol = fields[1];
    flow.localIp = fields[2];
    flow.remoteIp = fields[4];
    flow.processName = fields[8];
    flows.push_back(std::move(flow));
  }
  return flows;
}

std::optional<std::string> readUserFlowsFile(const std::filesystem::path& file, uid_t uid,
                                             std::chrono::system_clock::time_point now) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> text;
  // All twelve permission bits must be exactly 0600, so 0640 or a set setuid bit refuses the file;
  // the size cap applies before any read.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == uid &&
      (status.st_mode & 07777) == 0600 && static_cast<size_t>(status.st_size) <= kMaxFileSize) {
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    // With kStaleAfter at 5 s, a file changed 4.9 s before `now` is read, and one changed 5 s or
    // more before is not.
    if (now - changed < kStaleAfter) {
      std::string read(static_cast<size_t>(status.st_size), '\0');
      size_t got = 0;
      while (got < read.size()) {
        const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
        // An error or end of file ends the loop, and the length check below decides.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // Replaced whole, never written in place: a short read is a file changed by someone else.
      if (got == read.size()) text = std::move(read);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace oq::flows
