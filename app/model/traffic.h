#pragma once
// The shared value types of the traffic data: sample rows, resolved destinations, destination
// buckets, live per-application rows, the home region and the Row rule.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

namespace oq {

// Country-code markers that take a country's place.
inline constexpr std::string_view kLocalCountry = "LOCAL";
inline constexpr std::string_view kUnknownCountry = "??";

// The home region: the EU states plus Iceland, Liechtenstein and Norway, in this order.
inline constexpr std::array<std::string_view, 30> eeaCountries = {
    "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE", "IT",
    "LV", "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "IS", "LI", "NO",
};

// Every membership test of the home region goes through here.
bool isEea(std::string_view countryCode);

// One row of a sample: the byte deltas of one process's connection since the previous snapshot.
struct LiveFlow {
  std::string process;
  int pid = 0;
  std::string remote;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  bool operator==(const LiveFlow&) const = default;
};
using Sample = std::vector<LiveFlow>;

enum class FeedState { waiting = 0, connected = 1 };

enum class Attribution { hostname = 0, network = 1, manual = 2, none = 3 };
enum class Confidence { high = 0, medium = 1, low = 2 };
std::string_view nameOf(Attribution attribution);
std::string_view nameOf(Confidence confidence);

// The resolution of one remote address.
struct Destination {
  std::string country;
  std::optional<std::string> hqCountry;
  std::string label;
  std::optional<int64_t> asn;
  std::optional<std::string> asName;
  Attribution attribution = Attribution::none;
  Confidence confidence = Confidence::low;

  static const Destination LOCAL;
  static const Destination UNKNOWN;
  bool operator==(const Destination&) const = default;
};

// The destination bucket of every table, map and history row.
struct TrafficDestination {
  std::string country;
  std::optional<std::string> hqCountry;
  std::string label;

  // country|hqCountry-or-??|label
  std::string key() const;
  bool isLocalNetwork() const { return country == kLocalCountry; }
  bool operator==(const TrafficDestination&) const = default;
};

struct TrafficDestinationHash {
  size_t operator()(const TrafficDestination& d) const noexcept;
};

// Adds `bytes` to `sum`, stopping at the largest (or the smallest) count instead of wrapping round.
void addCapped(int64_t& sum, int64_t bytes);

// A pair of byte counts, always (bytes out, bytes in).
struct ByteCounts {
  int64_t out = 0;
  int64_t in = 0;
  int64_t total() const { return out + in; }
  bool operator==(const ByteCounts&) const = default;
};

// Maps keep insertion order: first appearance decides the order of every table built from them.
// Their entries sit in a vector (the library's default deque allocates on construction, and every
// live row carries ten of these maps, made afresh each second).
template <class K, class V, class Hash = std::hash<K>>
using OrderedMap = tsl::ordered_map<K, V, Hash, std::equal_to<K>, std::allocator<std::pair<K, V>>,
                                    std::vector<std::pair<K, V>>>;
using DestinationTotals = OrderedMap<TrafficDestination, ByteCounts, TrafficDestinationHash>;
using DestinationBytes = OrderedMap<TrafficDestination, int64_t, TrafficDestinationHash>;
using CountryBytes = OrderedMap<std::string, int64_t>;
using PidSet = tsl::ordered_set<int, std::hash<int>, std::equal_to<int>, std::allocator<int>, std::vector<int>>;

// An application as shown: its key in tables, the name shown and the process ids seen for it.
struct TrafficApp {
  std::string key;
  std::string name;
  PidSet pids;
  bool operator==(const TrafficApp&) const = default;
};

// One application's row over a window.
struct AppTraffic {
  TrafficApp app;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  std::vector<int64_t> sentBars;
  std::vector<int64_t> receivedBars;
  std::vector<int64_t> homeBars;
  std::vector<int64_t> externalBars;
  std::vector<CountryBytes> abroad;
  DestinationTotals destinations;
  int64_t lastActiveMs = 0;
  DestinationBytes lastSentTo;
  DestinationBytes lastReceivedFrom;
  int64_t lastSentMs = 0;
  int64_t lastReceivedMs = 0;
  double rate = 0.0;
  // The latest sample's own bytes for each entry of `destinations`, in the same order (zero where it
  // moved nothing), where `destinations` covers the whole window: what the history records, once,
  // when the sample comes. Empty in rows that carry no sample (the history's own).
  std::vector<ByteCounts> sampleBytes;
  bool operator==(const AppTraffic&) const = default;
};

// The Row rule: trims all white space, cuts at the first helper suffix, maps system daemons to
// one row.
std::string displayNameFor(std::string_view processName);

// (home, external) bytes over non-local buckets: home when the operator's headquarters are in
// the home region, external otherwise.
std::pair<int64_t, int64_t> homeExternalSplit(const DestinationTotals& destinations);

// The rows with their local-network buckets taken out; rows left with nothing are dropped. The
// second form works in place: rows without local traffic are not copied.
std::vector<AppTraffic> withoutLocal(const std::vector<AppTraffic>& rows);
std::vector<AppTraffic> withoutLocal(std::vector<AppTraffic>&& rows);
bool hasLocalTraffic(const std::vector<AppTraffic>& rows);

// (out, in) over every non-local bucket of every row; each stops at the largest count.
ByteCounts windowTotals(const std::vector<AppTraffic>& rows);

}  // namespace oq
