#pragma once
// The top layer: the origin marker, and for every other node a small circle with its country
// code below it.

#include <optional>
#include <span>
#include <string>

#include <QHash>
#include <QStaticText>

#include "geometry/layout.h"
#include "view/map_theme.h"

class QPainter;

namespace oq::map {

// Laid-out node labels by their text. The colour is not part of a layout: a label fading during a
// flip reuses the one layout at every alpha, so the cache holds one entry per text shown.
class LabelCache {
 public:
  static constexpr int kMaxEntries = 512;

  const QStaticText& label(const std::string& text, const QFont& font);
  void clear() { labels_.clear(); }
  int size() const { return static_cast<int>(labels_.size()); }

 private:
  QHash<QString, QStaticText> labels_;
};

struct NodeStyle {
  double radius = 4.0;
  double alpha = 1.0;
};

// How a node is drawn: enlarged when hovered or selected, dimmed when another node is hovered or
// it is outside the selection.
NodeStyle nodeStyle(const ResolvedNode& node, const std::optional<std::string>& hoveredKey, bool hasSelection);

// The painter is in layout units.
void paintNodes(QPainter& painter, std::span<const ResolvedNode> nodes, Offset origin, const MapTheme& theme,
                const std::optional<std::string>& hoveredKey, LabelCache& labels, bool hasSelection);

}  // namespace oq::map
