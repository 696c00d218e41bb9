#pragma once
// Log lines that users' actions cause (a refused connection, a question, a held packet): each
// user's are written at most a few a minute, so that no user can fill the journal, or have its
// rate limit hide what others cause. What is left out is counted and said in one line once the
// user's minute is over, with that user's next line or at the next sayLeftOut, whichever comes
// first. Safe to use from any thread.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string_view>

#include "log/log.h"

namespace oq {

class UserLines {
 public:
  using Clock = std::chrono::steady_clock;
  // Stands for lines no user can be named for (a peer without credentials, the kernel's queue).
  static constexpr uid_t kNobody = static_cast<uid_t>(-1);

  // Enough for what a user does in a minute, far too few to flood anything.
  static constexpr int kPerMinute = 10;

  explicit UserLines(Log log, int perMinute = kPerMinute);
  ~UserLines();
  UserLines(const UserLines&) = delete;
  UserLines& operator=(const UserLines&) = delete;

  // Writes the line when `user` has lines left this minute; counts it otherwise.
  void write(uid_t user, LogLevel level, std::string_view message, Clock::time_point now = Clock::now());
  void info(uid_t user, std::string_view message) { write(user, LogLevel::info, message); }
  void error(uid_t user, std::string_view message) { write(user, LogLevel::error, message); }
  // Says, for every user whose minute is over, how many lines were left out.
  void sayLeftOut(Clock::time_point now = Clock::now());
  // The same for every UserLines of the process: a service's main loop calls it now and then.
  static void sayAllLeftOut();

  int perMinute() const { return perMinute_; }

 private:
  struct Minute {
    Clock::time_point since;
    int written = 0;
    long leftOut = 0;
  };
  // Ends the minute of `user` when it is over (saying what it left out). Locked.
  void endMinuteLocked(uid_t user, Minute& minute, Clock::time_point now);

  Log log_;
  const int perMinute_;
  std::mutex mutex_;
  std::map<uid_t, Minute> minutes_;
};

}  // namespace oq
