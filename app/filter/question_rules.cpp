/*
 * Reads the filter's questions about new applications and decides, words and marks them.
 * fromChannel builds a NewAppQuestion, settle picks block, allow or ask, and askText writes the
 * panel's title and body. askMark, markColours and markArgs turn the destination's operator
 * country into the coloured mark sent with an alert.
 */
#include "filter/question_rules.h"

#include <limits>

namespace oq {

std::optional<NewAppQuestion> NewAppQuestion::fromChannel(const nlohmann::ordered_json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto row = arguments.find("row");
  // A missing, non-text or empty row rejects the whole question; remoteIp and port then stay empty
  // and 0 unless given.
  if (row == arguments.end() || !row->is_string() || row->get_ref<const std::string&>().empty()) return std::nullopt;
  NewAppQuestion question{row->get<std::string>(), {}, 0};
  if (auto ip = arguments.find("remoteIp"); ip != arguments.end() && ip->is_string()) {
    question.remoteIp = ip->get<std::string>();
  }
  // A whole number that fits; a fraction, a text or an out-of-range number counts as none.
  if (auto port = arguments.find("port"); port != arguments.end()) {
    // Unsigned numbers are tested first, since nlohmann::json also reports them as integers. A
    // value of 2^64 - 1 exceeds int64_t and leaves port at 0, a signed -1 is kept, and a float
    // such as 443.5 is neither and leaves 0.
    if (port->is_number_unsigned()) {
      const uint64_t value = port->get<uint64_t>();
      if (value <= uint64_t{std::numeric_limits<int64_t>::max()}) question.port = static_cast<int64_t>(value);
    } else if (port->is_number_integer()) {
      question.port = port->get<int64_t>();
    }
  }
  return question;
}

Settled settle(const NewAppQuestion& question, bool askNew, const std::set<std::string>& blocked, bool known) {
  // The order decides: a blocked row is blocked even with askNew off, and with askNew on only an
  // unknown row is asked about.
  if (blocked.contains(question.row)) return Settled::block;
  if (!askNew) return Settled::allow;
  if (known) return Settled::allow;
  return Settled::ask;
}

AskText askText(const NewAppQuestion& question, const std::optional<TrafficDestination>& destination) {
  const std::string where = question.remoteIp + ", port " + std::to_string(question.port);
  std::optional<std::string> place;
  if (destination) {
    place = destination->label;
    if (destination->hqCountry) *place += " (" + *destination->hqCountry + ")";
  }
  // Without a destination the body reads "To <ip>, port 443."; with one, its label and any
  // operator country in brackets come first. An absent port prints as 0.
  return {question.row + " wants to send data off this computer",
          place ? "To " + *place + ", " + where + "." : "To " + where + "."};
}

AskMark askMark(const std::optional<TrafficDestination>& destination) {
  const std::optional<std::string> code = destination ? destination->hqCountry : std::nullopt;
  // No destination, no operator country or kUnknownCountry all give the unknown mark, labelled
  // kUnknownCountry.
  if (!code || *code == kUnknownCountry) return {MarkKind::unknown, std::string(kUnknownCountry)};
  if (isEea(*code)) return {MarkKind::home, "EEA"};
  return {MarkKind::external, *code};
}

const MarkColours& markColours(MarkKind kind) {
  // Each kind holds a light and a dark set of three values, which markArgs sends unchanged.
  static const MarkColours home{{0xFFCDEBD8, 0xFF226B3C, 0xFF0E3560}, {0xFF21422F, 0xFF7FCF84, 0xFFDDEBF7}};
  static const MarkColours external{{0xFFF5D5DC, 0xFF9E2540, 0xFF0E3560}, {0xFF42232C, 0xFFD96F86, 0xFFDDEBF7}};
  static const MarkColours unknown{{0xFFBFC9D5, 0xFF4C607A, 0xFF0E3560}, {0xFF2F3D4E, 0xFF9FB0C2, 0xFFDDEBF7}};
  switch (kind) {
    case MarkKind::home: return home;
    case MarkKind::external: return external;
    case MarkKind::unknown: return unknown;
  }
  return unknown;
}

nlohmann::ordered_json markArgs(const AskMark& mark) {
  const MarkColours& colours = markColours(mark.kind);
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["label"] = mark.label;
  map["light"] = colours.light;
  map["dark"] = colours.dark;
  return map;
}

}  // namespace oq
