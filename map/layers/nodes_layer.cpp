/*
 * Draws the top map layer: an origin marker (a filled disc and a faint ring), then each other node
 * as a disc, or as a ring for foreign nodes, with its country code centred below. DiscCache
 * renders each shape once per radius, ring, colour, screen ratio and quarter-pixel offset, then
 * copies it. LabelCache lays out each text once per style. paintNodes asks for the font before any
 * label, so a changed style empties the labels first.
 */
#include "layers/nodes_layer.h"

#include <algorithm>
#include <cmath>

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

// A positive `ring` strokes the circle with a pen that wide, reaching ring / 2 beyond the radius;
// otherwise the disc is filled with no outline.
void drawShape(QPainter& painter, QPointF centre, double radius, const QColor& colour, double ring) {
  if (ring > 0.0) {
    painter.setPen(QPen(colour, ring));
    painter.setBrush(Qt::NoBrush);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
  }
  painter.drawEllipse(centre, radius, radius);
}

}  // namespace

void DiscCache::draw(QPainter& painter, QPointF centre, double radius, const QColor& colour, double ring) {
  const QTransform& world = painter.worldTransform();
  // A scaled or rotated painter would not match a cached picture, so the shape is drawn directly.
  if (world.type() > QTransform::TxTranslate) return drawShape(painter, centre, radius, colour, ring);
  const double ratio = painter.device()->devicePixelRatioF();
  const QPointF device = (centre + QPointF(world.dx(), world.dy())) * ratio;
  const QPointF whole(std::floor(device.x()), std::floor(device.y()));
  // The fraction of the device position picks a quarter on each axis: x 10.3 gives whole 10 and
  // quarter 1, and that centre is drawn at 10.375.
  const int quarterX = std::clamp(static_cast<int>((device.x() - whole.x()) * 4.0), 0, 3);
  const int quarterY = std::clamp(static_cast<int>((device.y() - whole.y()) * 4.0), 0, 3);
  // Radius plus half the ring in device pixels, rounded up, plus two for antialiasing: radius 4,
  // no ring and ratio 2 give 10, a 21-pixel square.
  const int half = static_cast<int>(std::ceil((radius + ring / 2.0) * ratio)) + 2;
  const Key key{radius, ring, colour.rgba(), ratio, quarterX, quarterY};
  auto found = pictures_.find(key);
  if (found == pictures_.end()) {
    if (pictures_.size() >= kMaxEntries) pictures_.clear();
    QImage picture(2 * half + 1, 2 * half + 1, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
      QPainter p(&picture);
      p.setRenderHint(QPainter::Antialiasing);
      // Centred in its quarter, so the drawn centre is at most an eighth of a device pixel off.
      p.translate(half + (quarterX + 0.5) / 4.0, half + (quarterY + 0.5) / 4.0);
      p.scale(ratio, ratio);
      drawShape(p, QPointF(), radius, colour, ring);
    }
    picture.setDevicePixelRatio(ratio);
    found = pictures_.emplace(key, std::move(picture)).first;
  }
  // The picture's corner on a whole device pixel, in the painter's (translated) units.
  const QPointF corner = (whole - QPointF(half, half)) / ratio - QPointF(world.dx(), world.dy());
  painter.drawImage(corner, found->second);
}

const QFont& LabelCache::font(const MapLabelStyle& style) {
  // Also true on the first call, when no style is held yet.
  if (style_ != style) {
    font_ = style.font();
    style_ = style;
    labels_.clear();
  }
  return font_;
}

const QStaticText& LabelCache::label(const std::string& text, const QFont& font) {
  auto found = labels_.find(text);
  if (found != labels_.end()) return found->second;
  // A full cache drops every label at once; references returned earlier stop being valid.
  if (labels_.size() >= kMaxEntries) labels_.clear();
  QStaticText label(QString::fromStdString(text));
  label.setTextFormat(Qt::PlainText);  // country codes come from outside data
  label.setPerformanceHint(QStaticText::AggressiveCaching);
  label.prepare(QTransform(), font);
  return labels_.emplace(text, std::move(label)).first->second;
}

NodeStyle nodeStyle(const ResolvedNode& node, const std::optional<std::string>& hoveredKey, bool hasSelection) {
  const bool hovered = hoveredKey && *hoveredKey == node.key;
  double factor = 1.0;
  // Being outside the selection outweighs hover: a hovered node outside it is still enlarged, but
  // keeps only 16 % of its alpha.
  if (hasSelection && !node.inSelection) {
    factor = kOutsideSelection;
  } else if (hoveredKey && !hovered) {
    factor = kBesideHovered;
  }
  const bool large = hovered || (hasSelection && node.inSelection);
  return {large ? kLargeNodeRadius : kNodeRadius, node.alpha * factor};
}

void paintNodes(QPainter& painter, std::span<const ResolvedNode> nodes, Offset origin, const MapTheme& theme,
                const std::optional<std::string>& hoveredKey, LabelCache& labels, DiscCache& discs,
                bool hasSelection, const QRegion& exposed) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A frame that paints part of the map again skips the nodes that lie wholly outside that part.
  const QTransform& toView = painter.worldTransform();
  const auto within = [&](const QRectF& bounds) {
    return exposed.isEmpty() || exposed.intersects(toView.mapRect(bounds).toAlignedRect());
  };
  const QPointF originPoint(origin.x, origin.y);
  // The ring's stroke ends 10 units out (9 plus half its width of 2); 11 leaves a unit of margin.
  const double originReach = kOriginRingRadius + kOriginRingWidth;
  const QRectF originBounds(originPoint - QPointF(originReach, originReach), QSizeF(2 * originReach, 2 * originReach));
  if (within(originBounds)) {
    discs.draw(painter, originPoint, kOriginRadius, theme.node);
    discs.draw(painter, originPoint, kOriginRingRadius, withAlpha(theme.node, kOriginRingAlpha), kOriginRingWidth);
  }

  const QFont& font = labels.font(theme.labelStyle);
  painter.setFont(font);  // a static text keeps its layout only under the font it was laid out with
  for (const ResolvedNode& node : nodes) {
    if (node.isOrigin) continue;
    const NodeStyle style = nodeStyle(node, hoveredKey, hasSelection);
    const QStaticText& label = labels.label(node.country, font);
    const QSizeF size = label.size();
    // The bounds hold the disc and the label below it, with 2 units around them: as wide as the
    // wider of the two, from 2 above the disc to 2 below the label.
    const double half = std::max(style.radius, size.width() / 2.0) + 2.0;
    const QRectF bounds(node.position.x - half, node.position.y - style.radius - 2.0, 2.0 * half,
                        2.0 * style.radius + kLabelGap + size.height() + 4.0);
    if (!within(bounds)) continue;
    const QColor colour = withAlpha(node.kind == NodeKind::foreign ? theme.foreignNode : theme.node, style.alpha);
    const QPointF at(node.position.x, node.position.y);
    discs.draw(painter, at, style.radius, colour, node.kind == NodeKind::foreign ? kForeignRingWidth : 0.0);

    painter.setPen(withAlpha(theme.labelStyle.colour, style.alpha));
    painter.drawStaticText(QPointF(at.x() - size.width() / 2.0, at.y() + style.radius + kLabelGap), label);
  }
  painter.restore();
}

}  // namespace oq::map
