/*
 * Limits the lines each user id causes per UserLines. Every instance registers itself in a
 * process-wide list, so sayAllLeftOut can reach each one. Per user it keeps a one-minute window
 * counting lines written and left out. write starts or ends that window, then writes the line or
 * counts it; endMinuteLocked reports a nonzero count as a notice and opens a new window at `now`.
 */
#include "log/user_lines.h"

#include <algorithm>
#include <string>
#include <vector>

namespace oq {

namespace {

std::mutex& everyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<UserLines*>& every() {
  static std::vector<UserLines*> all;
  return all;
}

std::string userText(uid_t user) {
  return user == UserLines::kNobody ? "no known user" : "user " + std::to_string(user);
}

}  // namespace

UserLines::UserLines(Log log, int perMinute) : log_(std::move(log)), perMinute_(perMinute) {
  std::lock_guard lock(everyMutex());
  every().push_back(this);
}

UserLines::~UserLines() {
  {
    std::lock_guard lock(everyMutex());
    // Leaving the list before the final report keeps sayAllLeftOut from reaching an object being
    // destroyed.
    std::erase(every(), this);
  }
  // What was left out is said before the lines go.
  sayLeftOut(Clock::time_point::max());
}

void UserLines::endMinuteLocked(uid_t user, Minute& minute, Clock::time_point now) {
  // Windows run from a user's own first line, not from clock minutes: a line at 10 s opens a
  // window that ends at 70 s.
  if (now - minute.since < std::chrono::minutes(1)) return;
  if (minute.leftOut > 0) {
    log_.notice("left out " + std::to_string(minute.leftOut) + " more lines caused by " + userText(user) + " (at most " +
                std::to_string(perMinute_) + " a minute are written)");
  }
  minute = {now, 0, 0};
}

void UserLines::write(uid_t user, LogLevel level, std::string_view message, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A new user's window starts now, so only an existing one needs the end check.
  auto [at, made] = minutes_.try_emplace(user, Minute{now, 0, 0});
  Minute& minute = at->second;
  if (!made) endMinuteLocked(user, minute, now);
  // With perMinute_ 10, the 11th line inside one window is only counted.
  if (minute.written < perMinute_) {
    ++minute.written;
    log_.write(level, message);
  } else {
    ++minute.leftOut;
  }
}

void UserLines::sayLeftOut(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = minutes_.begin(); it != minutes_.end();) {
    // An ended window is reset with written 0 and erased; a running window stays.
    endMinuteLocked(it->first, it->second, now);
    // A quiet user's minute is forgotten: the map holds the users seen lately only.
    it = it->second.written == 0 ? minutes_.erase(it) : std::next(it);
  }
}

void UserLines::sayAllLeftOut() {
  std::lock_guard lock(everyMutex());
  // Locks are taken in the order everyMutex, then each instance's mutex_.
  for (UserLines* lines : every()) lines->sayLeftOut();
}

}  // namespace oq
