#include "layers/arcs_layer.h"

#include <QPainter>
#include <QPainterPath>

#include "geometry/arcs.h"

namespace oq::map {

namespace {

const QColor& colourOf(ArcColour colour, const MapTheme& theme) {
  switch (colour) {
    case ArcColour::arcDimmed:
      return theme.arcDimmed;
    case ArcColour::arcFaint:
      return theme.arcFaint;
    case ArcColour::arc:
      break;
  }
  return theme.arc;
}

}  // namespace

void paintArcs(QPainter& painter, std::span<const ResolvedArc> arcs, const MapTheme& theme, bool hasSelection) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  const auto curve = [](QPainterPath& path, const ResolvedArc& arc) {
    path.moveTo(arc.from.x, arc.from.y);
    path.quadTo(arc.control.x, arc.control.y, arc.to.x, arc.to.y);
  };
  for (const ArcBatch& batch : arcBatches(arcs, hasSelection)) {
    const QColor& colour = colourOf(batch.colour, theme);
    QPen pen(colour, batch.strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    if (colour.alpha() < 255) {
      // Translucent arcs are one path, so that where they cross near the origin they do not add up.
      QPainterPath path;
      for (const size_t i : batch.arcs) curve(path, arcs[i]);
      painter.drawPath(path);
      continue;
    }
    // Opaque arcs look the same stroked one by one, and the rasterizer is several times faster
    // with many small outlines than with one that overlaps itself everywhere.
    for (const size_t i : batch.arcs) {
      QPainterPath path;
      curve(path, arcs[i]);
      painter.drawPath(path);
    }
  }
  painter.restore();
}

}  // namespace oq::map
