#include "model/tables/traffic_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <list>

#include "dimensions/country_names.h"
#include "rows/row_rule.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace oq {

namespace {

// Whether every byte of the text is below 0x80, looked at eight bytes at a time.
bool isAscii(std::string_view text) {
  constexpr uint64_t high = 0x8080808080808080;
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & high) == 0;
}

// A search word with the way it may match.
struct Term {
  std::string text;
  bool prefixOnly = false;  // one or two characters: only at the start of a text
  bool codeLength = false;  // exactly two characters: also a whole country code

  // `lowered` is lower case already.
  bool matches(std::string_view lowered) const {
    return prefixOnly ? lowered.starts_with(text) : lowered.find(text) != std::string_view::npos;
  }
  // The same for ASCII text as it is, without lower-casing it first: the text is scanned eight bytes
  // at a time for the word's first character, in either case, and only there compared further.
  bool matchesAscii(std::string_view ascii) const {
    const size_t length = text.size();
    if (length == 0) return true;
    if (length > ascii.size()) return false;
    if (prefixOnly) return foldedEqualsAt(ascii, 0);
    // A byte is a candidate when, with bit 5 set for a letter, it equals the first character.
    const auto first = static_cast<unsigned char>(text[0]);
    const unsigned char fold = first >= 'a' && first <= 'z' ? 0x20 : 0;
    constexpr uint64_t ones = 0x0101010101010101;
    const size_t last = ascii.size() - length;  // the last place the word may start
    size_t i = 0;
    for (; i + 8 <= last + 1; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, ascii.data() + i, 8);
      const uint64_t diff = (word | fold * ones) ^ (first * ones);
      // The top bit of each zero byte of `diff` (and at times of the byte above one): the candidates.
      for (uint64_t zero = (diff - ones) & ~diff & (0x80 * ones); zero != 0; zero &= zero - 1) {
        if (foldedEqualsAt(ascii, i + static_cast<size_t>(std::countr_zero(zero)) / 8)) return true;
      }
    }
    for (; i <= last; ++i) {
      if (foldedEqualsAt(ascii, i)) return true;
    }
    return false;
  }
  // Whole-code equality, whatever the prefix rule.
  bool isCode(std::string_view code) const { return codeLength && text::toLowerCase(code) == text; }

 private:
  // Whether the ASCII text from `at` on starts with the word once its capitals are lower-cased.
  bool foldedEqualsAt(std::string_view ascii, size_t at) const {
    for (size_t j = 0; j < text.size(); ++j) {
      const auto c = static_cast<unsigned char>(ascii[at + j]);
      if (static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != text[j]) return false;
    }
    return true;
  }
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
// Codes of two capitals (nearly all) sit in a flat table; the markers and anything else in a list
// whose entries stay where they are while it grows.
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
      // The markers for the local network and unknown places: few, so looked up in a short list.
      auto known =
          std::find_if(others_.begin(), others_.end(), [&](const auto& other) { return other.first == code; });
      if (known == others_.end()) known = others_.insert(others_.end(), {code, std::nullopt});
      slot = &known->second;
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
  std::list<std::pair<std::string, std::optional<std::vector<char>>>> others_;
};

const std::string* placeIn(const TrafficDestination& destination, map::MapView view) {
  if (view == map::MapView::jurisdiction) return destination.hqCountry ? &*destination.hqCountry : nullptr;
  if (destination.country == kLocalCountry || destination.country == kUnknownCountry) return nullptr;
  return &destination.country;
}

bool passes(const AppTraffic& row, const TrafficFilter& filter, map::MapView view) {
  if (row.bytesOut + row.bytesIn < bytesOf(filter.floor)) return false;
  if (filter.scope == DestinationScope::any) return true;
  // Each scope is settled by the first destination that decides it, or by having seen them all.
  bool placed = false;
  for (const auto& [destination, bytes] : row.destinations) {
    if (bytes.total() <= 0) continue;
    const std::string* place = placeIn(destination, view);
    switch (filter.scope) {
      case DestinationScope::outsideEea:
        if (place && !isEea(*place)) return true;
        break;
      case DestinationScope::eeaOnly:
        if (place && !isEea(*place)) return false;
        placed = placed || place != nullptr;
        break;
      case DestinationScope::unattributed:
        if (!place) return true;
        break;
      case DestinationScope::any: return true;
    }
  }
  return filter.scope == DestinationScope::eeaOnly && placed;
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
    if (isAscii(destination.label)) {
      for (size_t i = 0; i < terms.size(); ++i) {
        if (!matched[i] && terms[i].matchesAscii(destination.label)) tick(i);
      }
      continue;
    }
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

bool selectionShows(const std::vector<AppTraffic>& onScreen, const std::string& app,
                    const std::optional<std::string>& op) {
  return std::any_of(onScreen.begin(), onScreen.end(), [&](const AppTraffic& row) {
    if (row.app.key != app) return false;
    if (!op) return true;
    return std::any_of(row.destinations.begin(), row.destinations.end(),
                       [&](const auto& entry) { return entry.first.label == *op; });
  });
}

}  // namespace oq
