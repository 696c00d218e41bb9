#pragma once
// Address texts as inet_pton reads them, without its cost on the look-up path: IPv4 dotted quads
// and IPv6 groups are read here by inet_pton's own rules, and the rare IPv6 text with an IPv4
// tail is handed to inet_pton itself.

#include <cstdint>
#include <string_view>

namespace oq::mmdb {

// Reads an IPv4 address (4 bytes into `out`) when the text holds no colon, else an IPv6 address
// (16 bytes); false where inet_pton would refuse the text.
bool parseAddress(std::string_view text, std::uint8_t (&out)[16], bool& v4);

}  // namespace oq::mmdb
