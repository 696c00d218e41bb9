#pragma once
// Character classes and letter case of UTF-8 text, for matching what people type against names.

#include <cstddef>
#include <string>
#include <string_view>

namespace oq::text {

// White space as patterns mean it (the ECMAScript \s set: Unicode's space separators, tab, line
// and paragraph separators, the ASCII controls 9 to 13 and the byte-order mark).
bool isPatternWhiteSpace(char32_t c);

// The text with every letter replaced by its lower-case form (Unicode's simple case mapping, one
// character for one). Malformed bytes are kept as they are.
std::string toLowerCase(std::string_view utf8);

// The number of characters (code points) of well-formed UTF-8.
size_t characterCount(std::string_view valid);

}  // namespace oq::text
