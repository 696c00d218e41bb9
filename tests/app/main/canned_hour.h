#pragma once
// An hour of canned traffic for the whole window: 30 applications sending to servers in 20
// countries, run by 21 operators (some with servers abroad), as an IP database and an operator
// table of the test's own and as samples for a fake flow source, one a minute for an hour and then
// a few seconds of live samples. Every figure is fixed, so pictures and totals repeat.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture_database.h"
#include "model/traffic.h"

namespace oq::test {

struct CannedOperator {
  int asn;
  const char* name;
  const char* hq;
};

// The operators; each runs the networks listed in kCannedServers.
inline constexpr std::array<CannedOperator, 21> kCannedOperators = {{
    {64601, "Northwind Cloud", "US"},  {64602, "Kestrel Edge", "US"},     {64603, "Rheinhost", "DE"},
    {64604, "Seine Reseaux", "FR"},    {64605, "Polder Net", "NL"},       {64606, "Liffey Data", "IE"},
    {64607, "Thames Carrier", "GB"},   {64608, "Sakura Link", "JP"},      {64609, "Merlion Cloud", "SG"},
    {64610, "Yangtze Net", "CN"},      {64611, "Volga Telecom", "RU"},    {64612, "Ipanema Fibra", "BR"},
    {64613, "Ganges Online", "IN"},    {64614, "Maple Backbone", "CA"},   {64615, "Outback Hosting", "AU"},
    {64616, "Fjord Net", "SE"},        {64617, "Aurora Hosting", "FI"},   {64618, "Vistula Net", "PL"},
    {64619, "Meseta Cloud", "ES"},     {64620, "Tiber Net", "IT"},        {64621, "Han River Cloud", "KR"},
}};

struct CannedServer {
  const char* address;  // one server in its own /24
  const char* country;  // where it stands
  int asn;              // who runs it
};

// 20 server countries; the two US operators also run servers in Europe and Asia.
inline constexpr std::array<CannedServer, 26> kCannedServers = {{
    {"192.0.2.10", "US", 64601},   {"192.0.3.10", "DE", 64601},   {"192.0.4.10", "IE", 64601},
    {"192.0.5.10", "JP", 64601},   {"192.0.6.10", "US", 64602},   {"192.0.7.10", "NL", 64602},
    {"192.0.8.10", "SG", 64602},   {"192.0.9.10", "DE", 64603},   {"192.0.10.10", "FR", 64604},
    {"192.0.11.10", "NL", 64605},  {"192.0.12.10", "IE", 64606},  {"192.0.13.10", "GB", 64607},
    {"192.0.14.10", "JP", 64608},  {"192.0.15.10", "SG", 64609},  {"192.0.16.10", "CN", 64610},
    {"192.0.17.10", "RU", 64611},  {"192.0.18.10", "BR", 64612},  {"192.0.19.10", "IN", 64613},
    {"192.0.20.10", "CA", 64614},  {"192.0.21.10", "AU", 64615},  {"192.0.22.10", "SE", 64616},
    {"192.0.23.10", "FI", 64617},  {"192.0.24.10", "PL", 64618},  {"192.0.25.10", "ES", 64619},
    {"192.0.26.10", "IT", 64620},  {"192.0.27.10", "KR", 64621},
}};

// The process names of the 30 applications.
inline constexpr std::array<const char*, 30> kCannedApps = {
    "firefox",  "thunderbird", "slack",    "spotify",  "signal-desktop", "code",     "dropbox",   "steam",
    "zoom",     "discord",     "chromium", "telegram", "syncthing",      "nextcloud", "curl",     "git",
    "apt",      "flatpak",     "obs",      "gimp",     "teams",          "postman",  "docker",    "node",
    "python3",  "rclone",      "ssh",      "evolution", "transmission",  "vlc",
};

inline void writeCannedDatabase(const std::string& path) {
  nlohmann::ordered_json networks = nlohmann::ordered_json::array();
  for (const CannedServer& server : kCannedServers) {
    std::string network = server.address;
    network = network.substr(0, network.rfind('.')) + ".0/24";
    networks.push_back({{"network", network},
                        {"data", {{"country_code", server.country}, {"asn", "AS" + std::to_string(server.asn)},
                                  {"as_name", "CANNED-" + std::to_string(server.asn)}}}});
  }
  writeFixtureDatabase(path, networks);
}

inline std::string cannedOperators() {
  nlohmann::ordered_json operators = nlohmann::ordered_json::array();
  int id = 1;
  for (const CannedOperator& op : kCannedOperators) {
    operators.push_back({{"id", id++}, {"name", op.name}, {"asns", {op.asn}}, {"hqCountry", op.hq}});
  }
  return nlohmann::ordered_json{{"version", 1}, {"date", "2026-06-17"}, {"operators", operators}}.dump();
}

// A number from a small fixed generator: the same for the same inputs.
inline uint64_t cannedNoise(uint64_t a, uint64_t b) {
  uint64_t x = a * 0x9E3779B97F4A7C15ull + b * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return x;
}

// The flows of one sample: every application talks to one to four of its servers; the first
// applications move the most. `step` picks a sample of the hour.
inline Sample cannedSample(int step) {
  Sample sample;
  for (size_t app = 0; app < kCannedApps.size(); ++app) {
    // A few applications sit out some minutes, so the list and the map change over the hour.
    if (cannedNoise(app, step) % 7 == 0 && app > 3) continue;
    const size_t servers = 1 + app % 4;
    const uint64_t scale = 4'000'000 / (app + 1);
    for (size_t k = 0; k < servers; ++k) {
      const CannedServer& server = kCannedServers[(app * 7 + k * 5) % kCannedServers.size()];
      const auto out = static_cast<int64_t>(scale / (k + 1) + cannedNoise(app * 31 + k, step) % (scale / 4 + 1));
      const auto in = static_cast<int64_t>(out * (1 + cannedNoise(k, app) % 5) + 5000);
      sample.push_back(LiveFlow{kCannedApps[app], static_cast<int>(2000 + app), server.address, out, in});
    }
  }
  return sample;
}

}  // namespace oq::test
