/*
 * Writes log records through a process-wide threshold and one replaceable sink, both shared by
 * every Log. A record below the threshold is dropped without locking; others are cut to
 * kMaxMessage and handed, under one mutex, to the sink or, with none set, written to standard
 * error as "subsystem [category] level: message". LogCapture swaps in a collecting sink and the
 * debug threshold, and puts both back when it is destroyed. logged() prepares outside text before
 * it becomes a message.
 */
#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/utf8.h"

namespace oq {

namespace {

constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // …

// At most `limit` bytes of UTF-8 text, cut before a character and marked when anything went.
std::string cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Room is left for the three-byte mark, then `end` steps back over UTF-8 continuation bytes
  // (10xxxxxx) onto a character's first byte: with limit 10, a two-byte character starting at byte
  // 6 moves `end` from 7 to 6, giving 6 bytes plus the mark.
  size_t end = limit > kCutMark.size() ? limit - kCutMark.size() : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)).append(kCutMark);
}

LogLevel initialThreshold() {
  // Read once, on first use of threshold(); a missing or unknown name, compared case-sensitively
  // with nameOf's names, leaves info.
  const char* wanted = std::getenv("OQ_LOG_LEVEL");
  if (wanted == nullptr) return LogLevel::info;
  for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error}) {
    if (nameOf(level) == wanted) return level;
  }
  return LogLevel::info;
}

std::atomic<LogLevel>& threshold() {
  // A function-local static is built on first use, and that build is thread-safe under the
  // language rules.
  static std::atomic<LogLevel> value{initialThreshold()};
  return value;
}

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

Log::Sink& currentSink() {
  static Log::Sink sink;
  return sink;
}

void writeToStandardError(const LogRecord& record) {
  // One write per record, so lines from several threads never interleave.
  std::string line;
  // The 16 extra bytes cover the separators, the newline and the longest level name ("notice").
  line.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 16);
  line.append(record.subsystem).append(" [").append(record.category).append("] ");
  line.append(nameOf(record.level)).append(": ").append(record.message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string_view nameOf(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: break;
  }
  return "error";
}

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::string logged(std::string_view outside, size_t limit) {
  // Repair and escapes only lengthen the text: a few bytes past the limit are all that can show.
  const std::string valid = text::toValidUtf8(outside.substr(0, limit + 4));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (size_t pos = 0; pos < valid.size() && shown.size() <= limit + 4;) {
    const size_t start = pos;
    const char32_t c = text::decodeAt(valid, pos);
    if (!text::isHiddenControl(c)) {
      shown.append(valid, start, pos - start);
    } else if (c < 0x80) {
      // An ASCII control such as a line feed becomes the four characters "\x0a".
      shown += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else {  // C1 controls, separators and bidirectional controls
      shown += {'\\', 'u', kHex[c >> 12], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
    }
  }
  return cut(shown, limit);
}

void Log::write(LogLevel level, std::string_view message) const {
  // Checked before locking, so dropped records cost no lock.
  if (level < threshold().load(std::memory_order_relaxed)) return;
  LogRecord record{level, subsystem_, category_, cut(message, kMaxMessage)};
  // The sink runs while sinkMutex is held, so a sink that logs would lock the same std::mutex
  // again, which it does not allow.
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(record);
  } else {
    writeToStandardError(record);
  }
}

void Log::setThreshold(LogLevel level) { threshold().store(level); }

Log::Sink Log::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  Sink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

LogCapture::LogCapture() : previousThreshold_(threshold().load()) {
  // The sink keeps `this`; records from any thread are appended under mutex_.
  previous_ = Log::setSink([this](const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  });
  Log::setThreshold(LogLevel::debug);
}

LogCapture::~LogCapture() {
  // Each capture restores what it displaced, so nested captures must end in the reverse order of
  // their creation.
  Log::setSink(std::move(previous_));
  Log::setThreshold(previousThreshold_);
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const LogRecord& record : records_) {
    if (record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace oq
