/*
 * Builds one frame's nodes and arcs from the map data. At rest destinations are grouped per
 * country in the view shown; during a flip each destination becomes its own node, moved or faded
 * between its places in the two views. Each node not at the origin country then gets an arc from
 * the origin, and pulseArcs keeps copies of those that pulse.
 */
#include "geometry/layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace oq::map {

double arcWidth(int64_t totalBytes) {
  if (totalBytes <= 0) return 1.0;
  const double total = static_cast<double>(totalBytes);
  // For 1 MiB, log(1025) / log(1048576) is about 0.5, giving about 2.5; a total of 1024 x 1048575
  // bytes reaches 4.
  return std::clamp(1.0 + 3.0 * std::log(total / 1024.0 + 1.0) / std::log(1048576.0), 1.0, 4.0);
}

MapLayout MapLayout::resolve(const CountryData& countries, const MapData& data, MapView view,
                             const Mercator& projection, MapView toView, double scale, double t) {
  // Empty for a missing code or for a code without an anchor in the asset.
  const auto positionOf = [&](const std::optional<std::string>& code) -> std::optional<Offset> {
    if (!code) return std::nullopt;
    const std::optional<LatLon> anchor = countries.anchor(*code);
    if (!anchor) return std::nullopt;
    return projection.toWorld(anchor->lon, anchor->lat) * scale;
  };

  MapLayout layout;
  std::string originCode = data.homeCountry;
  std::optional<Offset> originPosition;
  if (data.vpnCountry) originPosition = positionOf(data.vpnCountry);
  // A VPN country without an anchor falls back to the home country; if that has none either, the
  // origin is (0, 0) and originCode stays the home country.
  if (originPosition) {
    originCode = *data.vpnCountry;
  } else {
    originPosition = positionOf(data.homeCountry);
  }
  layout.origin = originPosition.value_or(Offset{});

  if (t <= 0.0 || t >= 1.0) {
    const MapView shown = t >= 1.0 ? toView : view;
    // Only anchored countries are grouped onto the map, which is why positionOf can be
    // dereferenced below.
    const auto onMap = [&](const std::string& code) { return countries.anchor(code).has_value(); };
    for (CountryTotals& group : groupByCountry(data, shown, onMap).groups) {
      ResolvedNode node;
      node.key = group.country;
      node.position = *positionOf(group.country);
      node.kind = group.kind;
      node.country = std::move(group.country);
      node.bytesOut = group.bytesOut;
      node.bytesIn = group.bytesIn;
      node.rateOut = group.rateOut;
      node.rateIn = group.rateIn;
      node.isOrigin = node.country == originCode;
      node.inSelection = group.inSelection;
      layout.nodes.push_back(std::move(node));
    }
  } else {
    const std::optional<uint32_t> selected = data.selectedApp ? data.appNumber(*data.selectedApp) : std::nullopt;
    for (const MapDestination& destination : data.destinations) {
      if (destination.kind == NodeKind::offMap) continue;
      const std::optional<std::string> fromPlace = placeOf(destination, view);
      const std::optional<std::string> toPlace = placeOf(destination, toView);
      const std::optional<Offset> p0 = positionOf(fromPlace);
      const std::optional<Offset> p1 = positionOf(toPlace);
      if (!p0 && !p1) continue;
      ResolvedNode node;
      if (p0 && p1) {
        // At t = 0.25 the node sits a quarter of the way from its old place to its new one.
        node.position = *p0 * (1.0 - t) + *p1 * t;
      } else if (p1) {
        node.position = *p1;
        // A destination placed only in the target view fades in where it lands; one placed only in
        // the current view fades out where it stood.
        node.alpha = t;
      } else {
        node.position = *p0;
        node.alpha = 1.0 - t;
      }
      node.key = destination.key;
      // The target view's country is used when it has a position, so kind and isOrigin follow
      // where the node is heading.
      node.country = p1 ? *toPlace : *fromPlace;
      node.kind = kindOfCountry(node.country, data.homeCountry);
      node.bytesOut = destination.bytesOut;
      node.bytesIn = destination.bytesIn;
      node.rateOut = destination.rateOut;
      node.rateIn = destination.rateIn;
      node.isOrigin = node.country == originCode;
      node.inSelection = !data.selectedApp || usedBy(destination, selected);
      layout.nodes.push_back(std::move(node));
    }
  }

  for (const ResolvedNode& node : layout.nodes) {
    if (node.isOrigin) continue;
    ResolvedArc arc;
    arc.key = node.key;
    arc.from = layout.origin;
    arc.to = node.position;
    const Offset mid = (arc.from + arc.to) / 2.0;
    // From (0, 0) to (100, 0) this gives a control point of (50, -25).
    arc.control = mid + Offset{0.0, -0.25 * (arc.to - arc.from).distance()};
    arc.width = arcWidth(node.bytesOut + node.bytesIn);
    arc.rateOut = node.rateOut;
    arc.rateIn = node.rateIn;
    arc.inSelection = node.inSelection;
    layout.arcs.push_back(std::move(arc));
  }

  // True for any selected application, even one with no number in appKeys.
  layout.hasSelection = data.selectedApp.has_value();
  for (const ResolvedArc& arc : layout.arcs) {
    if (!layout.hasSelection || arc.inSelection) layout.pulseArcs.push_back(arc);
  }
  return layout;
}

}  // namespace oq::map
