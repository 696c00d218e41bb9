#pragma once
// The figures of the summary pane and of the menu-bar meter: the live rates, where the period's
// bytes went by operator jurisdiction, and the operators that received the most.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/traffic.h"

namespace oq {

struct OperatorTotal {
  std::string label;
  std::optional<std::string> hqCountry;
  int64_t bytes = 0;  // sent to it
  bool operator==(const OperatorTotal&) const = default;
};

struct Summary {
  static constexpr size_t kTopOperators = 5;

  // Bytes of the live window (five samples), local destinations left out.
  int64_t liveOut = 0;
  int64_t liveIn = 0;
  // The period's bytes by the operator's headquarters: in the home region, in the US, anywhere
  // else, unknown; and the local network's apart.
  int64_t eeaOut = 0;
  int64_t usOut = 0;
  int64_t elsewhereOut = 0;
  int64_t unplacedOut = 0;
  int64_t localOut = 0;
  int64_t eeaIn = 0;
  int64_t usIn = 0;
  int64_t elsewhereIn = 0;
  int64_t unplacedIn = 0;
  int64_t localIn = 0;
  // At most five, most bytes sent first, equal bytes by label.
  std::vector<OperatorTotal> topOperators;

  // Bytes that left this computer, and with the local network's.
  int64_t sent() const { return eeaOut + usOut + elsewhereOut + unplacedOut; }
  int64_t moved() const { return sent() + localOut; }

  // `rows` are the period's rows, `sample` the live rows.
  static Summary of(const std::vector<AppTraffic>& rows, const std::vector<AppTraffic>& sample);

  bool operator==(const Summary&) const = default;
};

// A share as a percentage with two decimals: "12.50%"; "<0.01%" for a share below 0.005 %, "0.00%"
// when the part or the total is 0 or less.
std::string sharePercent(int64_t part, int64_t total);

}  // namespace oq
