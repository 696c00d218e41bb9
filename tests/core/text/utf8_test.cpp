/*
 * Tests UTF-8 repair, validation and step-by-step decoding.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace oq::text {
namespace {

// Each maximal ill-formed subpart becomes one replacement character.
TEST(Utf8, RepairsEachMalformedSubpartWithOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"Caf\xC3", "Caf" + r},                         // cut after the first byte
      {"\xE2\x82", r},                                // cut three-byte character: one subpart
      {"\xE2\x82x", r + "x"},
      {"\x80\x80", r + r},                            // stray continuation bytes
      {"\xC0\xAF", r + r},                            // overlong form
      {"\xED\xA0\x80", r + r + r},                    // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},            // past U+10FFFF
      {"\xFF", r},
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(toValidUtf8(c.in), c.out);
    // Valid exactly when repair leaves the input as it was, so an embedded NUL byte is valid.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, DecodesCodePoints) {
  const std::string_view s = "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
  // decodeAt advances pos by each character's length, 1, 2, 3 and 4 bytes, ending at 10, the
  // string's size.
  size_t pos = 0;
  EXPECT_EQ(decodeAt(s, pos), U'a');
  EXPECT_EQ(decodeAt(s, pos), U'\u00E9');
  EXPECT_EQ(decodeAt(s, pos), U'\u2028');
  EXPECT_EQ(decodeAt(s, pos), U'\U0001F600');
  EXPECT_EQ(pos, s.size());
}

}  // namespace
}  // namespace oq::text
