/*
 * Decodes a TopoJSON topology into Features. Every arc is decoded once into absolute coordinates,
 * and each geometry's lists of arc indexes are then joined into open rings, where a polygon's
 * first ring is its outline and the others are its holes. readTopoJson reads an id only when it is
 * a string, reads an optional name and handles the Polygon and MultiPolygon types. A geometry
 * without a type gives a feature with no polygons, and any other type throws. Missing keys and
 * wrong types surface as exceptions thrown by nlohmann's at() and get().
 */
#include "topojson.h"

#include <algorithm>
#include <stdexcept>

namespace oq::tools {

namespace {

using nlohmann::json;

std::vector<Ring> decodeArcs(const json& topology) {
  double scaleX = 1.0, scaleY = 1.0, translateX = 0.0, translateY = 0.0;
  // With a transform, positions are integer deltas from the previous position in the arc. Without
  // one, they are absolute coordinates.
  const bool quantized = topology.contains("transform");
  if (quantized) {
    const json& transform = topology.at("transform");
    scaleX = transform.at("scale").at(0).get<double>();
    scaleY = transform.at("scale").at(1).get<double>();
    translateX = transform.at("translate").at(0).get<double>();
    translateY = transform.at("translate").at(1).get<double>();
  }
  std::vector<Ring> arcs;
  for (const json& arc : topology.at("arcs")) {
    Ring points;
    double x = 0.0, y = 0.0;
    for (const json& position : arc) {
      const double a = position.at(0).get<double>();
      const double b = position.at(1).get<double>();
      if (quantized) {
        x += a;
        y += b;
        // For example, with scale (0.01, 0.01) and translate (-180, -90), the positions [18000,0]
        // and [10,5] decode to (0,-90) and then (0.1,-89.95).
        points.push_back({x * scaleX + translateX, y * scaleY + translateY});
      } else {
        points.push_back({a, b});
      }
    }
    arcs.push_back(std::move(points));
  }
  return arcs;
}

// Joins a ring's arcs (~i is arc i reversed); consecutive arcs share their joining point.
Ring buildRing(const json& arcIndexes, const std::vector<Ring>& arcs) {
  Ring ring;
  for (const json& value : arcIndexes) {
    const int index = value.get<int>();
    // A negative index i names arc ~i, which is -i-1, taken in reverse, so -1 means arc 0
    // reversed.
    const size_t arc = static_cast<size_t>(index >= 0 ? index : ~index);
    if (arc >= arcs.size()) throw std::runtime_error("arc index out of range");
    Ring points = arcs[arc];
    if (index < 0) std::reverse(points.begin(), points.end());
    // Every arc after the first starts at the previous arc's last point, so that shared point is
    // dropped.
    if (!ring.empty() && !points.empty()) points.erase(points.begin());
    ring.insert(ring.end(), points.begin(), points.end());
  }
  // TopoJSON closes a ring by repeating its first point, and removing it gives the open Ring the
  // geometry code expects.
  if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
  return ring;
}

Polygon buildPolygon(const json& rings, const std::vector<Ring>& arcs) {
  Polygon polygon;
  for (const json& ring : rings) {
    Ring built = buildRing(ring, arcs);
    if (polygon.outer.empty()) {
      polygon.outer = std::move(built);
    } else {
      polygon.holes.push_back(std::move(built));
    }
  }
  return polygon;
}

}  // namespace

std::vector<Feature> readTopoJson(const json& topology, const std::string& objectName) {
  const std::vector<Ring> arcs = decodeArcs(topology);
  std::vector<Feature> features;
  for (const json& geometry : topology.at("objects").at(objectName).at("geometries")) {
    Feature feature;
    // A numeric id is ignored, which leaves the feature without an id.
    if (geometry.contains("id") && geometry.at("id").is_string()) feature.id = geometry.at("id").get<std::string>();
    if (geometry.contains("properties") && geometry.at("properties").contains("name")) {
      feature.name = geometry.at("properties").at("name").get<std::string>();
    }
    const std::string type = geometry.contains("type") && geometry.at("type").is_string()
                                 ? geometry.at("type").get<std::string>()
                                 : std::string();
    if (type == "Polygon") {
      // A Polygon's arcs are a list of rings, and a MultiPolygon's arcs are a list of such lists.
      feature.polygons.push_back(buildPolygon(geometry.at("arcs"), arcs));
    } else if (type == "MultiPolygon") {
      for (const json& polygon : geometry.at("arcs")) feature.polygons.push_back(buildPolygon(polygon, arcs));
    } else if (!type.empty()) {
      throw std::runtime_error("unexpected geometry type " + type);
    }
    // A feature is added even when it has no polygons.
    features.push_back(std::move(feature));
  }
  return features;
}

}  // namespace oq::tools
