/*
 * Tests the UTF-8 text helpers: lowercasing across scripts, counting code points, and the set of
 * characters treated as pattern white space.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

namespace oq::text {
namespace {

TEST(ToLowerCase, LowersEveryScriptAndKeepsMalformedBytes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Letters of several scripts are lowered, and text without case is kept.
  const Case cases[] = {
      {"Hello WORLD 42", "hello world 42"},
      {"\xC3\x84RZTE \xC3\x96L", "\xC3\xA4rzte \xC3\xB6l"},                 // ÄRZTE ÖL
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},  // ΣΟΦΙΑ
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",  // МОСКВА
       "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},  // no case
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},
      {"", ""},
  };
  // Malformed bytes are copied through unchanged while the ASCII letters around them are still
  // lowered, and empty input stays empty.
  for (const Case& c : cases) EXPECT_EQ(toLowerCase(c.in), c.out) << c.in;
}

TEST(CharacterCount, CountsCodePointsNotBytes) {
  EXPECT_EQ(characterCount(""), 0u);
  EXPECT_EQ(characterCount("de"), 2u);
  EXPECT_EQ(characterCount("\xC3\xA4\xC3\xB6"), 2u);
  // A four-byte sequence counts as one character.
  EXPECT_EQ(characterCount("\xF0\x9F\x98\x80"), 1u);
}

TEST(PatternWhiteSpace, TheEcmaScriptSet) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                     U'\u2029', U'\u202F', U'\u205F', U'\u3000', U'\uFEFF'}) {
    EXPECT_TRUE(isPatternWhiteSpace(c)) << int(c);
  }
  // Characters outside that set are rejected even where other definitions of white space include
  // them.
  for (char32_t c : {U'a', U'\u0085', U'\u200B', U'\u180E', U'_'}) EXPECT_FALSE(isPatternWhiteSpace(c)) << int(c);
}

}  // namespace
}  // namespace oq::text
