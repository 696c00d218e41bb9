#include "proc/process_name.h"

#include "proc/process_info.h"
#include "proc/process_stat.h"
#include "text/utf8.h"

namespace oq::proc {

namespace {

bool isReplaced(std::string_view valid, size_t pos, size_t& length) {
  const auto byte = static_cast<unsigned char>(valid[pos]);
  length = 1;
  if (byte < 0x20 || byte == 0x7F || byte == ',') return true;
  if (byte == 0xC2 && pos + 1 < valid.size()) {  // C1 controls, U+0080 to U+009F
    const auto next = static_cast<unsigned char>(valid[pos + 1]);
    length = 2;
    return next >= 0x80 && next <= 0x9F;
  }
  if (valid.substr(pos, 3) == "\xE2\x80\xA8" || valid.substr(pos, 3) == "\xE2\x80\xA9") {
    length = 3;
    return true;
  }
  return false;
}

}  // namespace

std::string cleanProcessName(std::string_view raw) {
  const std::string valid = text::toValidUtf8(raw);
  std::string clean;
  clean.reserve(valid.size());
  for (size_t pos = 0; pos < valid.size();) {
    size_t length = 1;
    if (isReplaced(valid, pos, length)) {
      clean.push_back('_');
    } else {
      clean.append(valid, pos, length);
    }
    pos += length;
  }
  // "name.pid" must never read as a connection row, which needs one of these words and "<->".
  const std::string_view word = std::string_view(clean).substr(0, 4);
  if (word == "tcp4" || word == "tcp6" || word == "udp4" || word == "udp6") {
    for (size_t arrow = clean.find("<->"); arrow != std::string::npos; arrow = clean.find("<->", arrow)) {
      clean[arrow] = '_';
    }
  }
  return clean;
}

std::string processNameOf(std::string_view executable, std::string_view command) {
  const size_t slash = executable.rfind('/');
  if (slash != std::string_view::npos) executable.remove_prefix(slash + 1);
  return cleanProcessName(executable.empty() ? command : executable);
}

std::string processName(int pid, const std::string& procRoot) {
  const std::string executable = executableLink(pid, procRoot);
  if (!executable.empty()) return processNameOf(executable, {});
  auto stat = readProcessStat(pid, procRoot);
  return stat ? processNameOf({}, stat->command) : std::string();
}

}  // namespace oq::proc
