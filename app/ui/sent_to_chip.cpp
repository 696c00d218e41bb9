/*
 * Sums an application's outgoing bytes by where they went and turns the sums into one chip.
 * Local-network traffic is kept apart and only yields the "Local" chip when nothing else was sent.
 * The rest is split into EEA bytes, bytes per outside place in the order met, and bytes with no
 * place, reading either each destination's country or its headquarters country depending on the
 * map view. shareText writes every share the same way for the label and the breakdown.
 */
#include "ui/sent_to_chip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace oq {

const SentToChip SentToChip::kLocal{"Local", ChipKind::local, "Local 100%", 1.0};

std::string shareText(double part, double total) {
  // This also keeps a zero total from being divided by.
  if (part <= 0 || total <= 0) return "0%";
  const double p = part * 100.0 / total;
  if (p < 0.5) return "<1%";
  // Example: 995 of 1000 bytes is 99.5%, which would round to 100%, so a part short of the whole
  // shows "99%".
  if (part < total && p >= 99.5) return "99%";
  return std::to_string(static_cast<int64_t>(std::floor(p + 0.5))) + "%";
}

std::optional<SentToChip> SentToChip::of(const AppTraffic& app, map::MapView view) {
  int64_t total = 0;
  int64_t eea = 0;
  int64_t unplaced = 0;
  int64_t local = 0;
  std::vector<std::pair<std::string, int64_t>> places;  // outside the home region, in order met
  for (const auto& [bucket, counts] : app.destinations) {
    if (bucket.isLocalNetwork()) {
      // Local traffic counts both directions, but it only tells local-only from nothing and never
      // enters the shares.
      local += counts.out + counts.in;
      continue;
    }
    // Only bytes out count toward the shares and the total.
    total += counts.out;
    const std::string* place = nullptr;
    if (view == map::MapView::location) {
      if (bucket.country != kUnknownCountry) place = &bucket.country;
    } else if (bucket.hqCountry) {
      place = &*bucket.hqCountry;
    }
    if (!place) {
      unplaced += counts.out;
    } else if (isEea(*place)) {
      eea += counts.out;
    } else {
      const auto found = std::find_if(places.begin(), places.end(), [place](const auto& p) { return p.first == *place; });
      if (found == places.end()) {
        places.emplace_back(*place, counts.out);
      } else {
        found->second += counts.out;
      }
    }
  }
  // Nothing went outside the local network: the local chip if there was any local traffic, else no
  // chip.
  if (total == 0) return local == 0 ? std::nullopt : std::optional(kLocal);
  if (unplaced == total) return std::nullopt;

  std::vector<std::pair<std::string, int64_t>> entries;
  entries.reserve(places.size() + 1);
  if (eea > 0) entries.emplace_back("EEA", eea);
  entries.insert(entries.end(), places.begin(), places.end());
  // Largest first and ties by name; the EEA entry competes like any other place.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });

  const auto whole = static_cast<double>(total);
  std::string breakdown;
  const auto add = [&](const std::string& name, int64_t bytes) {
    if (!breakdown.empty()) breakdown += ", ";
    breakdown += name + " " + shareText(static_cast<double>(bytes), whole);
  };
  for (const auto& [name, bytes] : entries) add(name, bytes);
  // Unplaced bytes always come last in the breakdown, whatever their size.
  if (unplaced > 0) add(std::string(kUnknownCountry), unplaced);

  const std::string eeaLabel = "EEA " + shareText(static_cast<double>(eea), whole);
  if (eea == total) return SentToChip{eeaLabel, ChipKind::home, breakdown, 1.0};
  const auto& [first, firstBytes] = entries.front();
  // An outside place takes the chip only with more than half the bytes. Example: US 620 of 1000
  // gives "US 62%", external, share 0.62; US 400, EEA 350 and 250 unplaced gives "EEA 35%", mixed,
  // share 0.35.
  if (first != "EEA" && firstBytes * 2 > total) {
    return SentToChip{first + " " + shareText(static_cast<double>(firstBytes), whole), ChipKind::external, breakdown,
                      static_cast<double>(firstBytes) / whole};
  }
  // Otherwise the chip shows the EEA share even when it is not the largest, including "EEA 0%".
  return SentToChip{eeaLabel, ChipKind::mixed, breakdown, static_cast<double>(eea) / whole};
}

}  // namespace oq
