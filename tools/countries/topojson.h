#pragma once
// Reads the polygons of a TopoJSON object (quantized, delta-encoded arcs) into outlines in degrees.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outline.h"

namespace oq::tools {

struct Feature {
  std::optional<std::string> id;  // ISO 3166 numeric code, as text with leading zeros
  std::string name;
  std::vector<Polygon> polygons;
};

// The features of topology.objects[objectName]; throws std::runtime_error on malformed input.
std::vector<Feature> readTopoJson(const nlohmann::json& topology, const std::string& objectName);

}  // namespace oq::tools
