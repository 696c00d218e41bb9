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
  for (const ArcBatch& batch : arcBatches(arcs, hasSelection)) {
    QPainterPath path;
    for (const size_t i : batch.arcs) {
      const ResolvedArc& arc = arcs[i];
      path.moveTo(arc.from.x, arc.from.y);
      path.quadTo(arc.control.x, arc.control.y, arc.to.x, arc.to.y);
    }
    QPen pen(colourOf(batch.colour, theme), batch.strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawPath(path);
  }
  painter.restore();
}

}  // namespace oq::map
