#pragma once
// The small dot beside a number that tells where the latest bytes went: green inside the home
// region, red outside it, darkened once the bytes are five seconds old, glowing while fresh and
// brighter for a moment when new bytes arrive.

#include <QColor>
#include <QPointF>
#include <QRectF>

#include "ui/list_columns.h"

class QPainter;

namespace oq {

inline constexpr double kLatestDotSize = 6;
inline constexpr int64_t kFreshMs = 5000;

// Whether bytes at `timeMs` are fresh at `nowMs` on the live clock (absent before it runs).
bool isFresh(std::optional<int64_t> nowMs, int64_t timeMs);

// The dot's fill: the place's colour, darkened when stale, lightened by the pulse t (0 to 1).
QColor latestDotColour(LatestPlace place, bool fresh, double pulse);

// Where the dot of a number cell has its top-left corner: at the cell's top right.
QPointF latestDotCorner(const QRectF& cell);
// What painting the dot of a number cell covers, its widest glow included.
QRectF latestDotBounds(const QRectF& cell);
// What the picture of pulse step `step` covers of the cell's dot: a glow narrows as its pulse
// eases out, so a frame that moves between two steps changes only the wider of the two.
QRectF latestDotStepBounds(const QRectF& cell, int step);

// Which of the pictures of a fresh dot's pulse shows for `pulse` (0 to 1): a frame in which it
// stays the same leaves the dot as it was.
int latestDotPulseStep(double pulse);

// Paints the dot with its top-left corner at `topLeft`; `pulse` counts only when fresh.
void paintLatestDot(QPainter& painter, const QPointF& topLeft, LatestPlace place, bool fresh, double pulse);

}  // namespace oq
