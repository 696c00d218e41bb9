#include "mmdb/address_text.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace oq::mmdb {
namespace {

// The text, padded with zero bytes so that a group or an octet may look a few bytes past its end
// without a check: what is read there is never a digit.
constexpr std::size_t kLongest = 45;  // the longest IPv6 text inet_pton reads
struct Padded {
  unsigned char bytes[kLongest + 8] = {};
  std::size_t size = 0;
  bool fill(std::string_view text) {
    if (text.size() > kLongest) return false;
    std::memcpy(bytes, text.data(), text.size());
    size = text.size();
    return true;
  }
};

// Dotted quad: four decimal bytes of one to three digits, no leading zeros, nothing else.
bool parseIpv4(const Padded& text, std::uint8_t* out) {
  std::size_t at = 0;
  for (int octet = 0; octet < 4; ++octet) {
    const unsigned d0 = text.bytes[at] - 48u, d1 = text.bytes[at + 1] - 48u, d2 = text.bytes[at + 2] - 48u;
    if (d0 > 9) return false;
    const unsigned length = 1 + (d1 <= 9) + ((d1 <= 9) & (d2 <= 9));
    const unsigned value = length == 1 ? d0 : length == 2 ? d0 * 10 + d1 : d0 * 100 + d1 * 10 + d2;
    if (value > 255 || (d0 == 0 && length > 1) || text.bytes[at + length] - 48u <= 9) return false;
    out[octet] = static_cast<std::uint8_t>(value);
    at += length;
    if (octet < 3 && (at >= text.size || text.bytes[at++] != '.')) return false;
  }
  return at == text.size;
}

constexpr std::array<std::uint8_t, 256> kHex = [] {
  std::array<std::uint8_t, 256> table{};
  for (auto& value : table) value = 0xFF;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();

// Groups of up to four hex digits, "::" once for a run of zero groups (at least one): inet_pton's
// rules for a text with no IPv4 tail.
bool parseIpv6(const Padded& text, std::uint8_t* out) {
  std::uint8_t* tp = out;
  std::uint8_t* const end = out + 16;
  std::uint8_t* colon = nullptr;
  std::size_t at = 0;
  if (text.size == 0) return false;
  if (text.bytes[0] == ':') {
    if (text.bytes[1] != ':') return false;
    colon = tp;
    at = 2;
  }
  while (at < text.size) {
    const unsigned h0 = kHex[text.bytes[at]], h1 = kHex[text.bytes[at + 1]], h2 = kHex[text.bytes[at + 2]],
                   h3 = kHex[text.bytes[at + 3]];
    const unsigned digits = (h0 < 16) + ((h0 < 16) & (h1 < 16)) + ((h0 < 16) & (h1 < 16) & (h2 < 16)) +
                            ((h0 < 16) & (h1 < 16) & (h2 < 16) & (h3 < 16));
    if (digits == 0) {
      // Only the second colon of "::" stands where a group should.
      if (text.bytes[at] != ':' || colon != nullptr || at == 0 || text.bytes[at - 1] != ':') return false;
      colon = tp;
      ++at;
      continue;
    }
    if (digits == 4 && kHex[text.bytes[at + 4]] < 16) return false;  // five digits
    const unsigned value = ((h0 & 15) << 12 | (h1 & 15) << 8 | (h2 & 15) << 4 | (h3 & 15)) >> (4 * (4 - digits));
    if (tp + 2 > end) return false;
    *tp++ = static_cast<std::uint8_t>(value >> 8);
    *tp++ = static_cast<std::uint8_t>(value);
    at += digits;
    if (at == text.size) break;
    // A group ends with a colon that is not the text's last character.
    if (text.bytes[at] != ':' || at + 1 == text.size) return false;
    ++at;
  }
  if (colon != nullptr) {
    if (tp == end) return false;  // "::" must stand for at least one group
    const auto moved = static_cast<std::size_t>(tp - colon);
    std::memmove(end - moved, colon, moved);
    std::memset(colon, 0, static_cast<std::size_t>(end - moved - colon));
    tp = end;
  }
  return tp == end;
}

}  // namespace

bool parseAddress(std::string_view text, std::uint8_t (&out)[16], bool& v4) {
  v4 = text.find(':') == std::string_view::npos;
  Padded padded;
  if (!padded.fill(text)) return false;
  if (v4) return parseIpv4(padded, out);
  if (text.find('.') == std::string_view::npos) return parseIpv6(padded, out);
  char copy[kLongest + 1];  // an IPv4 tail ("::ffff:192.0.2.1"): inet_pton's to read
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return ::inet_pton(AF_INET6, copy, out) == 1;
}

}  // namespace oq::mmdb
