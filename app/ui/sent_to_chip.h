#pragma once
// The "Sent to" chip of an application: in one word or code, where the data it sent went, with
// every place and its share for the tooltip. The list and the menu-bar meter both show it. No Qt.

#include <optional>
#include <string>

#include "geometry/grouping.h"
#include "model/traffic.h"

namespace oq {

enum class ChipKind { local = 0, home = 1, external = 2, mixed = 3 };

struct SentToChip {
  std::string label;      // the chip's text, "EEA 100%", "US 62%", "Local"
  ChipKind kind = ChipKind::local;
  std::string breakdown;  // every place with its share: "US 62%, EEA 30%, ?? 8%"
  double share = 0.0;     // 0 to 1: the outside place's share, or the home region's

  // The chip for local-only traffic.
  static const SentToChip kLocal;

  // Absent when the application sent nothing that can be placed: no bytes out outside the local
  // network and no local traffic either, or only bytes to unplaced destinations.
  static std::optional<SentToChip> of(const AppTraffic& app, map::MapView view);

  bool operator==(const SentToChip&) const = default;
};

// A share as the chip writes it: "0%" for nothing, "<1%" below half a percent, "99%" for a part
// that rounds up to the whole without being it, else the rounded percentage.
std::string shareText(double part, double total);

}  // namespace oq
