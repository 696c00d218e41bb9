#include "layers/nodes_layer.h"

#include <algorithm>

#include <QPainter>

namespace oq::map {

namespace {

constexpr double kOriginRadius = 5.0;
constexpr double kOriginRingRadius = 9.0;
constexpr double kOriginRingWidth = 2.0;
constexpr double kOriginRingAlpha = 0.25;
constexpr double kNodeRadius = 4.0;
constexpr double kLargeNodeRadius = 5.5;
constexpr double kForeignRingWidth = 1.5;
constexpr double kLabelGap = 2.0;
constexpr double kOutsideSelection = 0.16;
constexpr double kBesideHovered = 0.35;

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

}  // namespace

const QStaticText& LabelCache::label(const std::string& text, const QFont& font) {
  const QString key = QString::fromStdString(text);
  auto found = labels_.find(key);
  if (found != labels_.end()) return *found;
  if (labels_.size() >= kMaxEntries) labels_.clear();
  QStaticText label(key);
  label.setTextFormat(Qt::PlainText);  // country codes come from outside data
  label.setPerformanceHint(QStaticText::AggressiveCaching);
  label.prepare(QTransform(), font);
  return *labels_.insert(key, label);
}

NodeStyle nodeStyle(const ResolvedNode& node, const std::optional<std::string>& hoveredKey, bool hasSelection) {
  const bool hovered = hoveredKey && *hoveredKey == node.key;
  double factor = 1.0;
  if (hasSelection && !node.inSelection) {
    factor = kOutsideSelection;
  } else if (hoveredKey && !hovered) {
    factor = kBesideHovered;
  }
  const bool large = hovered || (hasSelection && node.inSelection);
  return {large ? kLargeNodeRadius : kNodeRadius, node.alpha * factor};
}

void paintNodes(QPainter& painter, std::span<const ResolvedNode> nodes, Offset origin, const MapTheme& theme,
                const std::optional<std::string>& hoveredKey, LabelCache& labels, bool hasSelection) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF originPoint(origin.x, origin.y);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.node);
  painter.drawEllipse(originPoint, kOriginRadius, kOriginRadius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(theme.node, kOriginRingAlpha), kOriginRingWidth));
  painter.drawEllipse(originPoint, kOriginRingRadius, kOriginRingRadius);

  const QFont font = theme.labelStyle.font();
  painter.setFont(font);  // a static text keeps its layout only under the font it was laid out with
  // A frame that paints part of the map again skips the nodes that lie wholly outside that part.
  const QRegion clip = painter.hasClipping() ? painter.clipRegion() : QRegion();
  for (const ResolvedNode& node : nodes) {
    if (node.isOrigin) continue;
    const NodeStyle style = nodeStyle(node, hoveredKey, hasSelection);
    if (painter.hasClipping()) {
      const QSizeF label = labels.label(node.country, font).size();
      const double half = std::max(style.radius, label.width() / 2.0) + 2.0;
      const QRectF bounds(node.position.x - half, node.position.y - style.radius - 2.0, 2.0 * half,
                          2.0 * style.radius + kLabelGap + label.height() + 4.0);
      if (!clip.intersects(bounds.toAlignedRect())) continue;
    }
    const QColor colour = withAlpha(node.kind == NodeKind::foreign ? theme.foreignNode : theme.node, style.alpha);
    const QPointF at(node.position.x, node.position.y);
    if (node.kind == NodeKind::foreign) {
      painter.setPen(QPen(colour, kForeignRingWidth));
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
    }
    painter.drawEllipse(at, style.radius, style.radius);

    const QStaticText& label = labels.label(node.country, font);
    const QSizeF size = label.size();
    painter.setPen(withAlpha(theme.labelStyle.colour, style.alpha));
    painter.drawStaticText(QPointF(at.x() - size.width() / 2.0, at.y() + style.radius + kLabelGap), label);
  }
  painter.restore();
}

}  // namespace oq::map
