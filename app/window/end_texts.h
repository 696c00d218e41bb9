#pragma once
// What the window says about quitting or killing an application: the question before, and the
// notice after when the end did not happen.

#include <optional>
#include <string>

#include "model/process_ending.h"

namespace oq {

struct Ending;

// The question strip's text for the plan made when it was asked.
std::string endQuestion(const Ending& ending);

// The notice after an end, absent when there is nothing to say (a successful end, a cancelled
// administrator prompt). `signalled` is the number of processes signalled directly.
std::optional<std::string> endNotice(const std::string& name, const EndPlan& plan, int signalled,
                                     const std::optional<AdminOutcome>& outcome);

}  // namespace oq
