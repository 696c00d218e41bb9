/*
 * Checks parseAddress against the system's inet_pton. Both must agree on whether a text is an
 * address, and when it is, on its 4 or 16 bytes. The inputs are fixed edge cases, generated valid
 * addresses, and 200,000 texts that are either random or small edits of valid addresses.
 */
#include "mmdb/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "random_addresses.h"

namespace oq::mmdb {
namespace {

// What inet_pton makes of the text, for the family parseAddress picks.
bool inetPton(const std::string& text, std::uint8_t (&out)[16]) {
  // A colon anywhere selects IPv6; the comparison assumes parseAddress splits the two families the
  // same way.
  const int family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
  return ::inet_pton(family, text.c_str(), out) == 1;
}

void expectSameAsInetPton(const std::string& text) {
  std::uint8_t ours[16] = {}, theirs[16] = {};
  bool v4 = false;
  // v4 tells how many of the 16 bytes hold the result.
  const bool parsed = parseAddress(text, ours, v4);
  ASSERT_EQ(parsed, inetPton(text, theirs)) << "\"" << text << "\"";
  if (parsed) {
    EXPECT_EQ(std::memcmp(ours, theirs, v4 ? 4 : 16), 0) << text;
  }
}

TEST(AddressText, ReadsWhatInetPtonReads) {
  for (const char* text :
       {"0.0.0.0", "255.255.255.255", "1.2.3.4", "01.2.3.4", "1.2.3.04", "256.1.1.1", "1.2.3", "1.2.3.4.", ".1.2.3.4",
        "1..2.3", "1.2.3.4 ", "1234.1.1.1", "", "::", "::1", "1::", ":", ":::", "1:", ":1", "1:::2", "1::2::3",
        "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "::1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8::", "12345::", "ffff::FFFF", "fFfF:0:0::1", "g::1", "1:2:3:4:5:6:7", "2001:db8::",
        "::ffff:192.0.2.1", "::ffff:192.0.2.256", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4",
        "2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8:0:0:0:ff00:42:8329:", "0000:0000::00000"}) {
    expectSameAsInetPton(text);
  }
  for (const std::string& text : testing::randomAddresses(2000, 11)) expectSameAsInetPton(text);
}

TEST(AddressText, ReadsWhatInetPtonReadsForRandomTexts) {
  // Texts of the characters addresses are made of, and a few others, often almost right.
  std::mt19937 random(20261213);
  // Colons and dots appear several times so that they are drawn more often than other characters.
  const std::string alphabet = "0123456789abcdefABCDEF:::...x ";
  const auto valid = testing::randomAddresses(1000, 5);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Even rounds build a random text of 0 to 47 characters; odd rounds insert, delete or replace
    // one character of a valid address.
    if (i % 2 == 0) {
      const size_t length = random() % 48;
      for (size_t c = 0; c < length; ++c) text.push_back(alphabet[random() % alphabet.size()]);
    } else {
      text = valid[random() % valid.size()];
      const size_t pos = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0: text.insert(pos, 1, alphabet[random() % alphabet.size()]); break;
        case 1: if (pos < text.size()) text.erase(pos, 1); break;
        default: if (pos < text.size()) text[pos] = alphabet[random() % alphabet.size()]; break;
      }
    }
    expectSameAsInetPton(text);
    // Stops at the first mismatch instead of reporting up to 200,000 of them.
    if (HasFatalFailure()) return;
  }
  std::uint8_t out[16];
  bool v4 = false;
  // The view is 8 bytes long and ends in a NUL; parseAddress must refuse it, even though inet_pton
  // would stop reading at the NUL.
  EXPECT_FALSE(parseAddress(std::string_view("1.2.3.4\0", 8), out, v4)) << "a NUL is not the end of the text";
}

}  // namespace
}  // namespace oq::mmdb
