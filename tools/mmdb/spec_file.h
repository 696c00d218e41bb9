#pragma once
// IP databases described as JSON, for the ostrelquillan-mmdb tool and for test fixtures:
//
//   {"ip_version": 4 or 6 (default 6), "record_size": 24, 28 or 32 (optional),
//    "networks": [{"network": "192.0.2.0/24", "data": {...}}, ...]}

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace oq::mmdbtool {

// The database file's bytes. Throws std::runtime_error naming the key at fault
// ("networks[2].network: bad network 10.0.0.0/33").
std::vector<std::uint8_t> databaseFromJson(const nlohmann::ordered_json& spec);

// The same from a file; its errors name the file and the line too ("spec.json:9: networks[2]...").
std::vector<std::uint8_t> databaseFromSpecFile(const std::string& path);

}  // namespace oq::mmdbtool
