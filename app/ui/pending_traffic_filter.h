#pragma once
// Stand-in for the traffic filter's types until model/tables/traffic_filter.h reaches this branch:
// the same declarations, with their labels. When it does, filter_menu.h and its test include that
// header instead, and this file goes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace oq {

// The least traffic (bytes out plus in) a row must have.
enum class SizeFloor { any = 0, kb100 = 1, mb1 = 2 };
inline std::string_view labelOf(SizeFloor floor) {
  switch (floor) {
    case SizeFloor::any: return "Any amount";
    case SizeFloor::kb100: return "At least 100 kB";
    case SizeFloor::mb1: break;
  }
  return "At least 1 MB";
}

// Where a row's traffic must go.
enum class DestinationScope { any = 0, outsideEea = 1, eeaOnly = 2, unattributed = 3 };
inline std::string_view labelOf(DestinationScope scope) {
  switch (scope) {
    case DestinationScope::any: return "Anywhere";
    case DestinationScope::outsideEea: return "Outside the EEA";
    case DestinationScope::eeaOnly: return "Inside the EEA only";
    case DestinationScope::unattributed: break;
  }
  return "Unattributed or local";
}

struct TrafficFilter {
  DestinationScope scope = DestinationScope::any;
  SizeFloor floor = SizeFloor::any;

  TrafficFilter copyWith(std::optional<SizeFloor> newFloor = std::nullopt,
                         std::optional<DestinationScope> newScope = std::nullopt) const {
    return TrafficFilter{newScope.value_or(scope), newFloor.value_or(floor)};
  }
  bool operator==(const TrafficFilter&) const = default;
};

}  // namespace oq
