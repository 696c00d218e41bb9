#pragma once
// Strokes the arcs in at most eight batches (four width classes, in or out of the selection), one
// pen each, however many arcs there are.

#include <span>

#include "geometry/layout.h"
#include "view/map_theme.h"

class QPainter;

namespace oq::map {

// The painter is in layout units.
void paintArcs(QPainter& painter, std::span<const ResolvedArc> arcs, const MapTheme& theme, bool hasSelection);

}  // namespace oq::map
