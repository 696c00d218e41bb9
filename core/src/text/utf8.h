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

// Characters that change how a name reads without being seen: the C0 and C1 controls and DEL, the
// line and paragraph separators, and the bidirectional controls (embeddings, overrides and
// isolates U+202A to U+202E and U+2066 to U+2069, the marks U+200E, U+200F and U+061C), with
// which "\u202Exoferif" would show as "firefox".
bool isHiddenControl(char32_t c);

// Text from outside made fit to show as one name: malformed UTF-8 becomes U+FFFD and every
// hidden control "_".
std::string withoutHiddenControls(std::string_view raw);

// Decodes the code point that starts at `pos` of well-formed UTF-8 and advances `pos` past it.
char32_t decodeAt(std::string_view valid, size_t& pos);

}  // namespace oq::text
