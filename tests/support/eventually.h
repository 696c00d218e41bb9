#pragma once
// Waits in a test for a condition that another process, thread or the kernel brings about,
// checking it every few milliseconds up to a generous limit (plain C++, header only).

#include <chrono>
#include <thread>

namespace oq::test {

// True as soon as `done()` is; false when it still is not after `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace oq::test
