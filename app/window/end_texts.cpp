/*
 * Words the quit or kill question and the notice after it. endQuestion takes the administrator
 * wording whenever the plan has admin ends, and otherwise counts the row's pids. endNotice speaks
 * only when the plan is empty, or when nothing was signalled and no administrator end succeeded or
 * was cancelled.
 */
#include "window/end_texts.h"

#include "window/main_window_state.h"

namespace oq {

std::string endQuestion(const Ending& ending) {
  const std::string& name = ending.app.app.name;
  const bool kill = ending.action == ProcessAction::kill;
  if (!ending.plan.admin.empty()) {
    bool service = false;
    // Any admin end that carries a label makes the question warn that it stays off until a
    // restart.
    for (const AdminEnd& end : ending.plan.admin) service = service || end.label.has_value();
    const std::string head = kill ? "Kill " + name + "?" : "Ask " + name + " to quit?";
    return head + " It runs as root, so the system will ask for an administrator's password" +
           (service ? ", and it stays off until the computer restarts" : "") + ".";
  }
  // The row's own processes, as the list showed them.
  const size_t n = ending.app.app.pids.size();
  // One pid reads "process" and three read "3 processes"; zero pids read "0 processes".
  const std::string count = n == 1 ? "process" : std::to_string(n) + " processes";
  if (kill) return "Kill " + name + "? That ends " + count + " at once and loses anything it has not saved.";
  return "Ask " + name + " to quit? That asks " + count + " to close, and it may refuse if it has unsaved work.";
}

std::optional<std::string> endNotice(const std::string& name, const EndPlan& plan, int signalled,
                                     const std::optional<AdminOutcome>& outcome) {
  if (plan.isEmpty()) return name + " is not running any more.";
  if (signalled == 0 && outcome != AdminOutcome::ended && outcome != AdminOutcome::cancelled) {
    return "The system would not let Ostrel Quillan end " + name + ".";
  }
  return std::nullopt;
}

}  // namespace oq
