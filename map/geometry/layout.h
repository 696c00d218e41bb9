#pragma once
// One frame of the map: the map data placed as nodes and arcs, in world units times the layout
// scale, with the flip between the two views interpolated.

#include <string>
#include <vector>

#include "geometry/country_data.h"
#include "geometry/grouping.h"
#include "geometry/projection.h"

namespace oq::map {

struct ResolvedNode {
  std::string key;
  Offset position;
  NodeKind kind = NodeKind::foreign;
  std::string country;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  double rateOut = 0.0;
  double rateIn = 0.0;
  double alpha = 1.0;
  bool isOrigin = false;  // the node stands at the origin country
  bool inSelection = true;
};

struct ResolvedArc {
  std::string key;  // the node's key
  Offset from;
  Offset control;   // quadratic control point, a quarter of the chord above the midpoint
  Offset to;
  double width = 1.0;  // 1 to 4
  double rateOut = 0.0;
  double rateIn = 0.0;
  bool inSelection = true;
};

// Stroke width of an arc for its total bytes: 1 for no traffic, growing with the logarithm up to 4
// at about a gibibyte.
double arcWidth(int64_t totalBytes);

struct MapLayout {
  std::vector<ResolvedNode> nodes;
  std::vector<ResolvedArc> arcs;
  Offset origin;
  bool hasSelection = false;
  std::vector<ResolvedArc> pulseArcs;  // the selected application's arcs, or all without a selection

  // view: the view shown; toView: where a running flip leads (view when none runs); scale: factor
  // on world units; t: flip progress, 0 to 1.
  static MapLayout resolve(const CountryData& countries, const MapData& data, MapView view,
                           const Mercator& projection, MapView toView, double scale, double t);
};

}  // namespace oq::map
