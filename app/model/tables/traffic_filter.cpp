#include "model/tables/traffic_filter.h"

#include <cstring>
#include <unordered_map>

#include "dimensions/country_names.h"
#include "rows/row_rule.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace oq {

namespace {

// A search word with the way it may match.
struct Term {
  std::string text;
  bool prefixOnly = false;  // one or two characters: only at the start of a text
  bool codeLength = false;  // exactly two characters: also a whole country code

  // `lowered` is lower case already.
  bool matches(std::string_view lowered) const {
    return prefixOnly ? lowered.starts_with(text) : lowered.find(text) != std::string_view::npos;
  }
  // Whole-code equality, whatever the prefix rule.
  bool isCode(std::string_view code) const { return codeLength && text::toLowerCase(code) == text; }
};

// A name or label lower-cased for matching: short ASCII text (nearly all) on the stack, the rest
// through the full Unicode mapping.
class Lowered {
 public:
  explicit Lowered(std::string_view original) {
    if (original.size() <= sizeof buffer_ && lowerAscii(original)) {
      view_ = std::string_view(buffer_, original.size());
      return;
    }
    heap_ = text::toLowerCase(original);
    view_ = heap_;
  }
  Lowered(const Lowered&) = delete;
  Lowered& operator=(const Lowered&) = delete;
  std::string_view view() const { return view_; }

 private:
  // Writes the text lower-cased into the buffer, eight bytes at a time; false when it is not ASCII.
  bool lowerAscii(std::string_view original) {
    constexpr uint64_t ones = 0x0101010101010101;
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= original.size(); i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, original.data() + i, 8);
      high |= word;
      // A byte's top bit set in `fromA` when it is 'A' or above, in `pastZ` when it is above 'Z'.
      const uint64_t low = word & (0x7F * ones);
      const uint64_t fromA = low + (0x80 - 'A') * ones;
      const uint64_t pastZ = low + (0x80 - 'Z' - 1) * ones;
      word |= (fromA & ~pastZ & ~word & (0x80 * ones)) >> 2;
      std::memcpy(buffer_ + i, &word, 8);
    }
    for (; i < original.size(); ++i) {
      const auto c = static_cast<unsigned char>(original[i]);
      high |= c;
      buffer_[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return (high & (0x80 * ones)) == 0;
  }

 private:
  char buffer_[96];
  std::string heap_;
  std::string_view view_;
};

// Which words a country matches, by its code or its name: worked out once per code and search.
// Codes of two capitals (nearly all) sit in a flat table; the markers and anything else in a map.
class CountryMatches {
 public:
  explicit CountryMatches(const std::vector<Term>& terms) : terms_(terms), byLetters_(26 * 26) {}

  // One flag per word.
  const std::vector<char>& of(const std::string& code) {
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    std::optional<std::vector<char>>* slot = nullptr;
    if (code.size() == 2 && capital(code[0]) && capital(code[1])) {
      slot = &byLetters_[static_cast<size_t>((code[0] - 'A') * 26 + (code[1] - 'A'))];
    } else {
      slot = &others_[code];
    }
    if (!*slot) {
      const std::string name = text::toLowerCase(dimensions::countryName(code));
      std::vector<char> matched(terms_.size());
      for (size_t i = 0; i < terms_.size(); ++i) matched[i] = terms_[i].isCode(code) || terms_[i].matches(name);
      *slot = std::move(matched);
    }
    return **slot;
  }

 private:
  const std::vector<Term>& terms_;
  std::vector<std::optional<std::vector<char>>> byLetters_;
  std::unordered_map<std::string, std::optional<std::vector<char>>> others_;
};

const std::string* placeIn(const TrafficDestination& destination, map::MapView view) {
  if (view == map::MapView::jurisdiction) return destination.hqCountry ? &*destination.hqCountry : nullptr;
  if (destination.country == kLocalCountry || destination.country == kUnknownCountry) return nullptr;
  return &destination.country;
}

bool passes(const AppTraffic& row, const TrafficFilter& filter, map::MapView view) {
  if (row.bytesOut + row.bytesIn < bytesOf(filter.floor)) return false;
  if (filter.scope == DestinationScope::any) return true;
  int placed = 0;
  int outside = 0;
  int unplaced = 0;
  for (const auto& [destination, bytes] : row.destinations) {
    if (bytes.total() <= 0) continue;
    if (const std::string* place = placeIn(destination, view)) {
      ++placed;
      if (!isEea(*place)) ++outside;
    } else {
      ++unplaced;
    }
  }
  switch (filter.scope) {
    case DestinationScope::outsideEea: return outside > 0;
    case DestinationScope::eeaOnly: return placed > 0 && outside == 0;
    case DestinationScope::unattributed: return unplaced > 0;
    case DestinationScope::any: break;
  }
  return true;
}

bool matchesEveryTerm(const AppTraffic& row, const std::vector<Term>& terms, CountryMatches& countries) {
  std::vector<char> matched(terms.size(), 0);
  size_t left = terms.size();
  const auto tick = [&](size_t i) {
    matched[i] = 1;
    --left;
  };
  const Lowered name(row.app.name);
  for (size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].matches(name.view())) tick(i);
  }
  for (auto it = row.destinations.begin(); left > 0 && it != row.destinations.end(); ++it) {
    const auto& [destination, bytes] = *it;
    if (bytes.total() <= 0) continue;
    const std::vector<char>& server = countries.of(destination.country);
    const std::vector<char>* headquarters = destination.hqCountry ? &countries.of(*destination.hqCountry) : nullptr;
    bool labelWanted = false;
    for (size_t i = 0; i < terms.size(); ++i) {
      if (matched[i]) continue;
      if (server[i] || (headquarters && (*headquarters)[i])) {
        tick(i);
      } else {
        labelWanted = true;
      }
    }
    if (!labelWanted) continue;
    const Lowered label(destination.label);
    for (size_t i = 0; i < terms.size(); ++i) {
      if (!matched[i] && terms[i].matches(label.view())) tick(i);
    }
  }
  return left == 0;
}

// The rows that pass the filter and match every word, in order; none when every row is kept.
std::optional<std::vector<const AppTraffic*>> rowsKept(const std::vector<AppTraffic>& rows, std::string_view text,
                                                       const TrafficFilter& filter, map::MapView view) {
  std::vector<Term> terms;
  for (std::string& word : searchTerms(text)) {
    const size_t characters = text::characterCount(word);
    terms.push_back({std::move(word), characters <= 2, characters == 2});
  }
  if (terms.empty() && filter == TrafficFilter{}) return std::nullopt;

  CountryMatches countries(terms);
  std::vector<const AppTraffic*> kept;
  for (const AppTraffic& row : rows) {
    if (passes(row, filter, view) && matchesEveryTerm(row, terms, countries)) kept.push_back(&row);
  }
  if (kept.size() == rows.size()) return std::nullopt;
  return kept;
}

std::vector<AppTraffic> copies(const std::vector<const AppTraffic*>& rows) {
  std::vector<AppTraffic> result;
  result.reserve(rows.size());
  for (const AppTraffic* row : rows) result.push_back(*row);
  return result;
}

}  // namespace

std::string_view labelOf(SizeFloor floor) {
  switch (floor) {
    case SizeFloor::kb100: return "At least 100 kB";
    case SizeFloor::mb1: return "At least 1 MB";
    case SizeFloor::any: break;
  }
  return "Any amount";
}

int64_t bytesOf(SizeFloor floor) {
  switch (floor) {
    case SizeFloor::kb100: return 102'400;
    case SizeFloor::mb1: return 1'048'576;
    case SizeFloor::any: break;
  }
  return 0;
}

std::string_view labelOf(DestinationScope scope) {
  switch (scope) {
    case DestinationScope::outsideEea: return "Outside the EEA";
    case DestinationScope::eeaOnly: return "Inside the EEA only";
    case DestinationScope::unattributed: return "Unattributed or local";
    case DestinationScope::any: break;
  }
  return "Anywhere";
}

TrafficFilter TrafficFilter::copyWith(std::optional<SizeFloor> newFloor,
                                      std::optional<DestinationScope> newScope) const {
  return {newScope.value_or(scope), newFloor.value_or(floor)};
}

std::vector<std::string> searchTerms(std::string_view text) {
  std::string repaired;
  if (!text::isValidUtf8(text)) {
    repaired = text::toValidUtf8(text);
    text = repaired;
  }
  const std::string lowered = text::toLowerCase(rows::trimWhiteSpace(text));
  std::vector<std::string> terms;
  size_t start = 0;
  size_t pos = 0;
  while (pos < lowered.size()) {
    const size_t at = pos;
    if (text::isPatternWhiteSpace(text::decodeAt(lowered, pos))) {
      if (at > start) terms.push_back(lowered.substr(start, at - start));
      start = pos;
    }
  }
  if (lowered.size() > start) terms.push_back(lowered.substr(start));
  return terms;
}

std::optional<std::string> countryOf(const TrafficDestination& destination, map::MapView view) {
  const std::string* place = placeIn(destination, view);
  return place ? std::optional<std::string>(*place) : std::nullopt;
}

std::vector<AppTraffic> searchAndFilter(const std::vector<AppTraffic>& rows, std::string_view text,
                                        const TrafficFilter& filter, map::MapView view) {
  const auto kept = rowsKept(rows, text, filter, view);
  return kept ? copies(*kept) : rows;
}

SharedTraffic searchAndFilter(const SharedTraffic& rows, std::string_view text, const TrafficFilter& filter,
                              map::MapView view) {
  const auto kept = rowsKept(*rows, text, filter, view);
  return kept ? std::make_shared<const std::vector<AppTraffic>>(copies(*kept)) : rows;
}

}  // namespace oq
