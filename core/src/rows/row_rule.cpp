#include "rows/row_rule.h"

#include <algorithm>
#include <cstdint>

namespace oq::rows {

namespace {

// Unicode's White_Space set plus the byte-order mark.
bool isWhiteSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// The space separators (Unicode category Zs) and the horizontal tab.
bool isSpaceOrTab(uint32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the character in `isSpace` that starts (or, with atEnd, ends) the UTF-8 text, 0 when
// none.
size_t spaceAt(std::string_view text, bool atEnd, bool (*isSpace)(uint32_t)) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::string_view piece = atEnd ? text.substr(text.size() - length) : text.substr(0, length);
    const auto b0 = static_cast<unsigned char>(piece[0]);
    uint32_t c = 0;
    if (length == 1 && b0 < 0x80) {
      c = b0;
    } else if (length == 2 && (b0 & 0xE0) == 0xC0) {
      c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(piece[1]) & 0x3Fu);
    } else if (length == 3 && (b0 & 0xF0) == 0xE0) {
      c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(piece[1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(piece[2]) & 0x3Fu);
    } else {
      continue;
    }
    bool continuation = true;
    for (size_t i = 1; i < length; ++i) {
      continuation = continuation && (static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80;
    }
    if (continuation && isSpace(c)) return length;
  }
  return 0;
}

std::string_view trimWhere(std::string_view text, bool (*isSpace)(uint32_t)) {
  while (size_t n = spaceAt(text, false, isSpace)) text.remove_prefix(n);
  while (size_t n = spaceAt(text, true, isSpace)) text.remove_suffix(n);
  return text;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) { return trimWhere(text, isWhiteSpace); }

std::string_view trimSpacesAndTabs(std::string_view text) { return trimWhere(text, isSpaceOrTab); }

std::string rowOfTrimmed(std::string_view trimmed) {
  for (std::string_view suffix : kHelperSuffixes) {
    if (trimmed.ends_with(suffix)) return std::string(trimmed.substr(0, trimmed.size() - suffix.size()));
  }
  if (std::find(kSystemDaemons.begin(), kSystemDaemons.end(), trimmed) != kSystemDaemons.end()) {
    return std::string(kSystemRow);
  }
  return std::string(trimmed);
}

}  // namespace oq::rows
