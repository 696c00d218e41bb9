#pragma once
// Small IP databases written by the project's writer, for the live feed's tests.

#include <string>

#include <nlohmann/json.hpp>

namespace oq::test {

// Writes an IPv6 database with one record per network: [{"network": "198.51.100.0/24",
// "data": {...}}, ...].
void writeFixtureDatabase(const std::string& path, const nlohmann::ordered_json& networks);

}  // namespace oq::test
