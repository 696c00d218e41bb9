/*
 * Builds a reproducible list of address texts from a seeded 64-bit Mersenne Twister, alternating
 * IPv4 and IPv6, so that two readers can be fed the same inputs on every run.
 */
#pragma once
// Reproducible random addresses for comparing readers: IPv4 over the whole space, IPv6 inside
// blocks that are in use, so that most addresses find a record.

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace oq::mmdb::testing {

// Even indexes give IPv4 and odd ones IPv6. The sequence of std::mt19937_64 is fixed by the
// standard, so the same count and seed always give the same list.
inline std::vector<std::string> randomAddresses(std::size_t count, std::uint64_t seed) {
  static constexpr std::array<std::uint16_t, 12> kBlocks = {0x2001, 0x2003, 0x2400, 0x2403, 0x2600, 0x2602,
                                                          0x2607, 0x2800, 0x2a00, 0x2a01, 0x2a02, 0x2c0f};
  std::mt19937_64 random(seed);
  std::vector<std::string> addresses;
  addresses.reserve(count);
  // The longest text written is a full IPv6 form of eight four-digit groups and seven colons, 39
  // characters, which fits here with room for the terminator.
  char text[64];
  for (std::size_t i = 0; i < count; ++i) {
    // Two values are drawn for every address, even for IPv4, where b goes unused. Each position
    // therefore always uses the same draws.
    const std::uint64_t a = random(), b = random();
    if (i % 2 == 0) {
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(a >> 24 & 255), static_cast<unsigned>(a >> 16 & 255),
                    static_cast<unsigned>(a >> 8 & 255), static_cast<unsigned>(a & 255));
    } else {
      // The first group is one of the twelve kBlocks values, picked by b mod 12. The other seven
      // groups are printed without padding or "::" shortening: four come from a and three from the
      // top 48 bits of b.
      std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", kBlocks[b % kBlocks.size()],
                    static_cast<unsigned>(a >> 48 & 0xFFFF), static_cast<unsigned>(a >> 32 & 0xFFFF),
                    static_cast<unsigned>(a >> 16 & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                    static_cast<unsigned>(b >> 48 & 0xFFFF), static_cast<unsigned>(b >> 32 & 0xFFFF),
                    static_cast<unsigned>(b >> 16 & 0xFFFF));
    }
    addresses.emplace_back(text);
  }
  return addresses;
}

}  // namespace oq::mmdb::testing
