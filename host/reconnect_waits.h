#pragma once
// How long the host waits before each attempt to reach a system part that went away (the filter's
// question link, the system service): 1, 2 and 4 seconds, then every 10 seconds, without end.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace oq::host {

inline constexpr std::array<std::chrono::milliseconds, 4> kReconnectWaits = {
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
    std::chrono::milliseconds(10000)};

// The wait before attempt `attempt` (0 for the first after the loss).
inline std::chrono::milliseconds reconnectWait(int attempt) {
  const size_t last = kReconnectWaits.size() - 1;
  return kReconnectWaits[attempt < 0 ? 0 : std::min(size_t(attempt), last)];
}

}  // namespace oq::host
