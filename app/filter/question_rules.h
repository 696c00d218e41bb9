#pragma once
// The rules by which the window handles a question about a new application: settle it without
// asking when the user's choices already answer it, else compose the ask panel's title, body and
// the coloured mark of where the data goes. No channel and no Qt here.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/traffic.h"

namespace oq {

// The held connection of an application the filter has no answer for.
struct NewAppQuestion {
  std::string row;       // never empty
  std::string remoteIp;  // empty when the host sent none
  int64_t port = 0;      // 0 when the host sent none

  // Absent unless the arguments are a map with a non-empty text "row".
  static std::optional<NewAppQuestion> fromChannel(const nlohmann::ordered_json& arguments);
  bool operator==(const NewAppQuestion&) const = default;
};

enum class Settled { allow = 0, block = 1, ask = 2 };

// First rule that applies: a blocked row is blocked; with ask-new off, or for a row already known
// as a sender, the question is allowed; anything else is asked.
Settled settle(const NewAppQuestion& question, bool askNew, const std::set<std::string>& blocked, bool known);

struct AskText {
  std::string title;
  std::string body;
  bool operator==(const AskText&) const = default;
};
// The destination is the live feed's bucket for the question's address, absent without a feed.
AskText askText(const NewAppQuestion& question, const std::optional<TrafficDestination>& destination);

enum class MarkKind { home = 0, external = 1, unknown = 2 };
struct AskMark {
  MarkKind kind = MarkKind::unknown;
  std::string label;
  bool operator==(const AskMark&) const = default;
};
// Where the data goes by the operator's headquarters: the home region, another country, or unknown.
AskMark askMark(const std::optional<TrafficDestination>& destination);

// A mark's colours as 32-bit ARGB, for the light and the dark look.
struct MarkColours {
  std::array<uint32_t, 3> light;  // fill, line, text
  std::array<uint32_t, 3> dark;
};
const MarkColours& markColours(MarkKind kind);

// {"label", "light": [fill, line, text], "dark": [fill, line, text]}, for the host's panel.
nlohmann::ordered_json markArgs(const AskMark& mark);

}  // namespace oq
