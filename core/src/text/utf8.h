#pragma once
// Lenient UTF-8: text from outside (tool output, process names) may hold malformed sequences, for
// instance a name cut in the middle of a character. It is repaired, never rejected.

#include <cstdint>
#include <string>
#include <string_view>

namespace oq::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes with every malformed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the usual decoder practice); well-formed input comes back unchanged.
std::string toValidUtf8(std::string_view bytes);

// Decodes the code point that starts at `pos` of well-formed UTF-8 and advances `pos` past it.
char32_t decodeAt(std::string_view valid, size_t& pos);

}  // namespace oq::text
