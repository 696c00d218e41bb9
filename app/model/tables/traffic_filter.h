#pragma once
// What the window's search field and filter menu keep of the application rows: rows whose name,
// destinations or countries match every search word, with enough traffic, going where the filter
// asks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/grouping.h"
#include "model/traffic.h"

namespace oq {

// A list of rows that several holders share, never changed once made.
using SharedTraffic = std::shared_ptr<const std::vector<AppTraffic>>;

// The least traffic (bytes out plus in) a row must have.
enum class SizeFloor { any = 0, kb100 = 1, mb1 = 2 };
std::string_view labelOf(SizeFloor floor);
int64_t bytesOf(SizeFloor floor);

// Where a row's traffic must go.
enum class DestinationScope { any = 0, outsideEea = 1, eeaOnly = 2, unattributed = 3 };
std::string_view labelOf(DestinationScope scope);

struct TrafficFilter {
  DestinationScope scope = DestinationScope::any;
  SizeFloor floor = SizeFloor::any;

  // The filter with the given fields replaced.
  TrafficFilter copyWith(std::optional<SizeFloor> newFloor = std::nullopt,
                         std::optional<DestinationScope> newScope = std::nullopt) const;
  bool operator==(const TrafficFilter&) const = default;
};

// The words of a search text: trimmed, lower-cased, split at runs of white space.
std::vector<std::string> searchTerms(std::string_view text);

// Where a destination is placed in a view: its operator's country in the jurisdiction view (absent
// without an operator), its server's country in the location view (absent for the local network
// and unknown addresses).
std::optional<std::string> countryOf(const TrafficDestination& destination, map::MapView view);

// Copies of the rows, in order, that pass the filter and match every word of the search text. With
// no words and the default filter every row is kept. Only the rows kept are copied.
//
// A word matches a row's application name or, among the destinations that carried traffic, an
// operator label or the name of a server or operator country; a word of one or two characters only
// at the start, a longer one anywhere. A two-character word also matches a country code whole.
std::vector<AppTraffic> searchAndFilter(const std::vector<AppTraffic>& rows, std::string_view text,
                                        const TrafficFilter& filter, map::MapView view);
// The same for a shared list: the list itself, not a copy, when every row is kept.
SharedTraffic searchAndFilter(const SharedTraffic& rows, std::string_view text, const TrafficFilter& filter,
                              map::MapView view);

// Whether a selection shows among the rows on screen: its application has a row there and, with an
// operator, that row sent or received something to that operator. A selection that does not show
// is kept but describes nothing: the window then shows every row on screen.
bool selectionShows(const std::vector<AppTraffic>& onScreen, const std::string& app,
                    const std::optional<std::string>& op);

}  // namespace oq
