#pragma once
// Qt event-loop helpers for tests: one QCoreApplication for the test program and a bounded wait.

#include <chrono>
#include <functional>

namespace oq::test {

// Creates the program's QCoreApplication on first use.
void ensureQtApp();

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Runs the events that are already queued (and those they queue), without waiting for more.
void drainEvents();

}  // namespace oq::test
