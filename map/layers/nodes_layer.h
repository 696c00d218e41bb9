#pragma once
// The top layer: the origin marker, and for every other node a small circle with its country
// code below it.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QStaticText>

#include "geometry/layout.h"
#include "view/map_theme.h"

class QPainter;

namespace oq::map {

// Laid-out node labels by their text, in the font of one label style. The colour is not part of a
// layout: a label fading during a flip reuses the one layout at every alpha, so the cache holds one
// entry per text shown.
class LabelCache {
 public:
  static constexpr int kMaxEntries = 512;

  // The style's font; a new style forgets the labels laid out in the old one.
  const QFont& font(const MapLabelStyle& style);
  const QStaticText& label(const std::string& text, const QFont& font);
  void clear() { labels_.clear(); }
  int size() const { return static_cast<int>(labels_.size()); }

 private:
  std::unordered_map<std::string, QStaticText> labels_;
  std::optional<MapLabelStyle> style_;
  QFont font_;
};

struct NodeStyle {
  double radius = 4.0;
  double alpha = 1.0;
};

// The markers' discs and rings as small pictures, drawn with a plain copy. Drawn as shapes, each
// antialiased circle is many short spans, and the raster engine hands every fill of that many
// spans to its thread pool: a frame's few markers would wake its threads each time. A picture is
// kept for each quarter of a pixel the centre can fall on, so a marker stands where its shape
// would (within an eighth of a pixel) and looks the same.
class DiscCache {
 public:
  static constexpr int kMaxEntries = 256;

  // A disc filled with `colour` (`ring` 0), or a ring of that width stroked in it.
  void draw(QPainter& painter, QPointF centre, double radius, const QColor& colour, double ring = 0.0);
  int size() const { return static_cast<int>(pictures_.size()); }

 private:
  using Key = std::tuple<double, double, QRgb, double, int, int>;  // radius, ring, colour, ratio, quarters
  std::map<Key, QImage> pictures_;
};

// How a node is drawn: enlarged when hovered or selected, dimmed when another node is hovered or
// it is outside the selection.
NodeStyle nodeStyle(const ResolvedNode& node, const std::optional<std::string>& hoveredKey, bool hasSelection);

// The painter is in layout units, its world transform from them to view pixels. `exposed` is the
// part of the view its clip lets through, in view pixels (empty for all of it): the nodes wholly
// outside it are skipped.
void paintNodes(QPainter& painter, std::span<const ResolvedNode> nodes, Offset origin, const MapTheme& theme,
                const std::optional<std::string>& hoveredKey, LabelCache& labels, DiscCache& discs,
                bool hasSelection, const QRegion& exposed = QRegion());

}  // namespace oq::map
