/*
 * Helpers shared by the traffic tables: home-region membership, names for the attribution and
 * confidence values, destination keys and hashing, and the sums and filters built on rows. The
 * local-network bucket, recognised by its country marker, is left out of the home/external split,
 * the window totals and, through withoutLocal, the rows themselves. Window totals stop at the
 * int64 limits through addCapped instead of wrapping.
 */
#include "model/traffic.h"

#include <algorithm>
#include <limits>

#include "rows/row_rule.h"

namespace oq {

// LOCAL and UNKNOWN carry the marker texts as their country, which isEea rejects since neither is
// two capitals.
const Destination Destination::LOCAL{
    std::string(kLocalCountry), std::nullopt, "Local network", std::nullopt, std::nullopt,
    Attribution::manual, Confidence::high};
const Destination Destination::UNKNOWN{
    std::string(kUnknownCountry), std::nullopt, "Unknown", std::nullopt, std::nullopt,
    Attribution::none, Confidence::low};

bool isEea(std::string_view countryCode) {
  // One flag per pair of capital letters: asked for every destination of every row.
  static constexpr auto kMember = [] {
    std::array<bool, 26 * 26> member{};
    for (std::string_view code : eeaCountries) {
      member[static_cast<size_t>((code[0] - 'A') * 26 + (code[1] - 'A'))] = true;
    }
    return member;
  }();
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  // Anything but two capitals, lower case included, is outside the region, and this check keeps
  // the index within the 676 flags.
  if (countryCode.size() != 2 || !capital(countryCode[0]) || !capital(countryCode[1])) return false;
  return kMember[static_cast<size_t>((countryCode[0] - 'A') * 26 + (countryCode[1] - 'A'))];
}

std::string_view nameOf(Attribution attribution) {
  switch (attribution) {
    case Attribution::hostname: return "hostname";
    case Attribution::network: return "network";
    case Attribution::manual: return "manual";
    case Attribution::none: break;
  }
  return "none";
}

std::string_view nameOf(Confidence confidence) {
  switch (confidence) {
    case Confidence::high: return "high";
    case Confidence::medium: return "medium";
    case Confidence::low: break;
  }
  return "low";
}

std::string TrafficDestination::key() const {
  std::string k;
  const std::string_view hq = hqCountry ? std::string_view(*hqCountry) : kUnknownCountry;
  k.reserve(country.size() + hq.size() + label.size() + 2);
  k.append(country).append(1, '|').append(hq).append(1, '|').append(label);
  return k;
}

size_t TrafficDestinationHash::operator()(const TrafficDestination& d) const noexcept {
  const std::hash<std::string_view> h;
  size_t seed = h(d.country);
  // Each field is folded into the seed in turn, so equal texts in different fields give different
  // hashes.
  auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  // An absent headquarters hashes apart from every present text.
  mix(d.hqCountry ? h(*d.hqCountry) : 0x51ed27f3ULL);
  mix(h(d.label));
  return seed;
}

std::string displayNameFor(std::string_view processName) {
  return rows::rowOfTrimmed(rows::trimWhiteSpace(processName));
}

std::pair<int64_t, int64_t> homeExternalSplit(const DestinationTotals& destinations) {
  int64_t home = 0;
  int64_t external = 0;
  for (const auto& [bucket, bytes] : destinations) {
    // Empty buckets are skipped, and a bucket without headquarters counts as external.
    if (bucket.isLocalNetwork() || bytes.total() <= 0) continue;
    if (bucket.hqCountry && isEea(*bucket.hqCountry)) {
      home += bytes.total();
    } else {
      external += bytes.total();
    }
  }
  return {home, external};
}

bool hasLocalTraffic(const std::vector<AppTraffic>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const AppTraffic& row) {
    return std::any_of(row.destinations.begin(), row.destinations.end(),
                       [](const auto& entry) { return entry.first.isLocalNetwork(); });
  });
}

std::vector<AppTraffic> withoutLocal(const std::vector<AppTraffic>& rows) {
  // With no local bucket anywhere, the rows come back as a plain copy without the per-row rebuild.
  if (!hasLocalTraffic(rows)) return rows;
  return withoutLocal(std::vector<AppTraffic>(rows));
}

std::vector<AppTraffic> withoutLocal(std::vector<AppTraffic>&& rows) {
  auto isLocal = [](const auto& entry) { return entry.first.isLocalNetwork(); };
  size_t kept = 0;
  // Compacts in place: `kept` trails `i` and each surviving row moves down to it. Order is kept,
  // and the final resize drops the tail.
  for (size_t i = 0; i < rows.size(); ++i) {
    AppTraffic& row = rows[i];
    if (std::any_of(row.destinations.begin(), row.destinations.end(), isLocal)) {
      DestinationTotals others;
      others.reserve(row.destinations.size());
      ByteCounts sums;
      for (const auto& [bucket, bytes] : row.destinations) {
        if (bucket.isLocalNetwork()) continue;
        others.emplace(bucket, bytes);
        sums.out += bytes.out;
        sums.in += bytes.in;
      }
      if (others.empty()) continue;  // nothing but local traffic: the row goes
      // The totals are recomputed from the remaining buckets so they agree with the destinations
      // left.
      row.bytesOut = sums.out;
      row.bytesIn = sums.in;
      row.destinations = std::move(others);
    }
    if (kept != i) rows[kept] = std::move(row);
    ++kept;
  }
  rows.resize(kept);
  return std::move(rows);
}

void addCapped(int64_t& sum, int64_t bytes) {
  // The builtin reports overflow. The sum is then pinned to the limit on the side `bytes` pushed
  // it toward, so max plus 1 stays at max.
  if (__builtin_add_overflow(sum, bytes, &sum)) {
    sum = bytes < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
}

ByteCounts windowTotals(const std::vector<AppTraffic>& rows) {
  ByteCounts totals;
  for (const AppTraffic& row : rows) {
    for (const auto& [bucket, bytes] : row.destinations) {
      if (bucket.isLocalNetwork()) continue;
      addCapped(totals.out, bytes.out);
      addCapped(totals.in, bytes.in);
    }
  }
  return totals;
}

}  // namespace oq
