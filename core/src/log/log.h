#pragma once
// A small logging facade in place of the system's unified log: a subsystem and a category per
// component, four levels, standard error by default, and a capture sink for tests.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace oq {

enum class LogLevel { debug = 0, info = 1, notice = 2, error = 3 };
std::string_view nameOf(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string message;
};

class Log {
 public:
  Log(std::string subsystem, std::string category);

  void debug(std::string_view message) const { write(LogLevel::debug, message); }
  void info(std::string_view message) const { write(LogLevel::info, message); }
  void notice(std::string_view message) const { write(LogLevel::notice, message); }
  void error(std::string_view message) const { write(LogLevel::error, message); }
  void write(LogLevel level, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Messages longer than this are cut (at a character boundary, the cut marked with "…").
  static constexpr size_t kMaxMessage = 2048;

  // Records below this level are dropped (default: info; OQ_LOG_LEVEL=debug shows everything).
  static void setThreshold(LogLevel level);

  using Sink = std::function<void(const LogRecord&)>;
  // Replaces the standard-error sink; an empty sink restores it. Returns the previous sink.
  static Sink setSink(Sink sink);

 private:
  std::string subsystem_;
  std::string category_;
};

// Outside text (a process name, a row, a peer's words) as a log message quotes it: control
// characters written as \xNN, so that it cannot start a line of its own, the other hidden controls
// (text::isHiddenControl) as \uNNNN, so that it cannot read as other text, malformed UTF-8 repaired,
// and cut to `limit` bytes at a character boundary, the cut marked with "…".
std::string logged(std::string_view outside, size_t limit = 80);

// Collects every record while it lives (all levels); for tests.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  bool contains(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  Log::Sink previous_;
  LogLevel previousThreshold_;
};

}  // namespace oq
