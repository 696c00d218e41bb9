/*
 * Plane geometry on rings of longitude and latitude for the countries generator: three kinds of
 * area (signed shoelace, cosine-shrunk and Mercator-projected), point-in-polygon tests, clipping
 * against axis-parallel lines, splitting at the map seam, winding normalisation and a search for
 * the pole of inaccessibility. clipRing and clipPolygon serve both clipLatitudes and splitAtSeam.
 * signedDistance combines segment distances with insidePolygon and drives the priority-queue cell
 * search in poleOfInaccessibility. Only normaliseWinding changes its argument; the functions that
 * read outer.front() need a non-empty outline.
 */
#include "outline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <queue>

namespace oq::tools {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

double mercatorY(double lat) {
  const double clamped = std::clamp(lat, -75.0, 75.0);
  return -std::log(std::tan(std::numbers::pi / 4.0 + clamped * kDegree / 2.0)) / (2.0 * std::numbers::pi);
}

// Captureless lambdas convert to these function pointers, which is how projectedArea passes its
// longitude scaling.
Ring mapRing(const Ring& ring, double (*fx)(double), double (*fy)(double)) {
  Ring out;
  out.reserve(ring.size());
  for (const Point& p : ring) out.push_back({fx(p.x), fy(p.y)});
  return out;
}

// Absolute values make the result independent of winding: the outline's area minus the area of
// each hole.
double polygonArea(const Polygon& polygon) {
  double area = std::fabs(signedArea(polygon.outer));
  for (const Ring& hole : polygon.holes) area -= std::fabs(signedArea(hole));
  return area;
}

// Sutherland-Hodgman against one side of an axis-parallel line: x = at (or y = at when
// `latitude`), keeping the points above it when `above`, else those below.
Ring clipRing(const Ring& ring, double at, bool above, bool latitude = false) {
  const auto value = [&](const Point& p) { return latitude ? p.y : p.x; };
  const auto inside = [&](const Point& p) { return above ? value(p) >= at : value(p) <= at; };
  Ring out;
  // For each edge a→b, a is kept when it lies inside. A crossing point is added only when the ends
  // are on opposite sides and neither lies exactly on the line; a point on the line counts as
  // inside and is kept itself, so no duplicate appears. For example, clipping to x ≥ 0 on the edge
  // (-2,0)→(2,4) gives t = 2/4 = 0.5 and the point (0,2).
  for (size_t i = 0; i < ring.size(); ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % ring.size()];
    const bool aIn = inside(a);
    const bool bIn = inside(b);
    if (aIn) out.push_back(a);
    if (aIn != bIn && value(a) != at && value(b) != at) {
      const double t = (at - value(a)) / (value(b) - value(a));
      out.push_back(latitude ? Point{a.x + (b.x - a.x) * t, at} : Point{at, a.y + (b.y - a.y) * t});
    }
  }
  return out;
}

// This drops what clipping can leave degenerate: fewer than three points, or a ring lying flat
// along the cut line.
bool keepRing(const Ring& ring) { return ring.size() >= 3 && signedArea(ring) != 0.0; }

Polygon clipPolygon(const Polygon& polygon, double at, bool above, bool latitude = false) {
  if (polygon.outer.empty()) return {};
  Polygon out{clipRing(polygon.outer, at, above, latitude), {}};
  // If the outline is clipped away, the holes are dropped with it and the polygon comes back
  // empty.
  if (!keepRing(out.outer)) return {};
  for (const Ring& hole : polygon.holes) {
    Ring clipped = clipRing(hole, at, above, latitude);
    if (keepRing(clipped)) out.holes.push_back(std::move(clipped));
  }
  return out;
}

// Makes longitudes continuous along the ring: no step between neighbours is longer than half a
// turn. A ring around a pole cannot be made continuous and stays as it is.
Ring unwrap(const Ring& ring) {
  Ring out = ring;
  double offset = 0.0;
  // The offset collects whole turns at every jump across the antimeridian. For example, in 179 →
  // -179 the step of -358 adds 360, which makes the second point 181.
  for (size_t i = 1; i < ring.size(); ++i) {
    const double step = ring[i].x - ring[i - 1].x;
    if (step > 180.0) offset -= 360.0;
    if (step < -180.0) offset += 360.0;
    out[i].x += offset;
  }
  // After unwrapping, a first and last point that are still more than half a turn apart mean the
  // ring winds around a pole.
  const double closing = out.front().x - out.back().x;
  return std::fabs(closing) > 180.0 ? ring : out;
}

void shiftEast(Polygon& polygon, double degrees) {
  for (Point& p : polygon.outer) p.x += degrees;
  for (Ring& hole : polygon.holes) {
    for (Point& p : hole) p.x += degrees;
  }
}

double segmentDistanceSquared(Point p, Point a, Point b) {
  double x = a.x, y = a.y;
  const double dx = b.x - a.x, dy = b.y - a.y;
  if (dx != 0.0 || dy != 0.0) {
    // t places the projection of p along the segment. A t of 0 or less leaves a as the nearest
    // point, which also covers a zero-length segment. For example, p (1,1) on (0,0)→(2,0) gives t
    // = 2/4 = 0.5, the nearest point (1,0) and a squared distance of 1.
    const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    if (t > 1.0) {
      x = b.x;
      y = b.y;
    } else if (t > 0.0) {
      x += dx * t;
      y += dy * t;
    }
  }
  const double ex = p.x - x, ey = p.y - y;
  return ex * ex + ey * ey;
}

// Distance to the nearest edge, positive inside the polygon, negative outside.
double signedDistance(const Polygon& polygon, Point p) {
  double best = std::numeric_limits<double>::infinity();
  const auto scan = [&](const Ring& ring) {
    // Starting j at the last index also includes the closing edge of the open ring. Distances stay
    // squared until a single square root at the end.
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      best = std::min(best, segmentDistanceSquared(p, ring[i], ring[j]));
    }
  };
  scan(polygon.outer);
  for (const Ring& hole : polygon.holes) scan(hole);
  const double distance = std::sqrt(best);
  return insidePolygon(polygon, p) ? distance : -distance;
}

struct Cell {
  Point center;
  // Half the side length of the square cell.
  double half;
  double distance;  // from the centre to the outline, signed
  double potential;  // the best distance any point of the cell can have
};

Cell makeCell(const Polygon& polygon, Point center, double half) {
  const double d = signedDistance(polygon, center);
  // Adding half the diagonal (half·√2) bounds the distance that any point in the cell can reach,
  // because no point lies farther than that from the centre.
  return {center, half, d, d + half * std::numbers::sqrt2};
}

}  // namespace

double signedArea(const Ring& ring) {
  double twice = 0.0;
  // Shoelace sum over each edge, including the closing one. For example, the square
  // (0,0),(1,0),(1,1),(0,1) has only one non-zero term, (1-0)·(1+1) = 2, which halves to an area
  // of +1 for this counter-clockwise ring. An empty ring gives 0.
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    twice += (ring[j].x - ring[i].x) * (ring[j].y + ring[i].y);
  }
  return twice / 2.0;
}

double approximateArea(const Polygon& polygon) {
  double minY = polygon.outer.front().y, maxY = minY;
  for (const Point& p : polygon.outer) {
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // One cosine, taken at the middle of the outline's latitude range, applies to the whole polygon,
  // so the result is only good for comparing sizes.
  return polygonArea(polygon) * std::cos((minY + maxY) / 2.0 * kDegree);
}

double projectedArea(const Polygon& polygon) {
  const auto fx = [](double lon) { return lon / 360.0; };
  // The holes are projected as well, so their projected area is subtracted. The result is in
  // squared world units.
  Polygon projected{mapRing(polygon.outer, fx, mercatorY), {}};
  for (const Ring& hole : polygon.holes) projected.holes.push_back(mapRing(hole, fx, mercatorY));
  return polygonArea(projected);
}

bool insideRing(const Ring& ring, Point point) {
  bool inside = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point& a = ring[i];
    const Point& b = ring[j];
    // An even-odd ray cast toward +x. The half-open test on y counts a vertex for only one of its
    // two edges, and a straddling edge always has a.y ≠ b.y, so the division is well defined.
    if ((a.y > point.y) != (b.y > point.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

bool insidePolygon(const Polygon& polygon, Point point) {
  if (!insideRing(polygon.outer, point)) return false;
  return std::none_of(polygon.holes.begin(), polygon.holes.end(),
                      [&](const Ring& hole) { return insideRing(hole, point); });
}

Polygon clipLatitudes(const Polygon& polygon, double south, double north) {
  // The south cut keeps y ≥ south, and the north cut then keeps y ≤ north from what is left.
  return clipPolygon(clipPolygon(polygon, south, true, true), north, false, true);
}

std::vector<Polygon> splitAtSeam(const Polygon& polygon, double seam) {
  Polygon continuous{unwrap(polygon.outer), {}};
  double minX = continuous.outer.front().x, maxX = minX;
  for (const Point& p : continuous.outer) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
  }
  const double middle = (minX + maxX) / 2.0;
  for (const Ring& hole : polygon.holes) {
    Ring unwrapped = unwrap(hole);
    // Each hole is moved by whole turns to the copy nearest the middle of the outline, so it lines
    // up with the unwrapped outline.
    const double turns = std::round((middle - unwrapped.front().x) / 360.0);
    for (Point& p : unwrapped) p.x += turns * 360.0;
    continuous.holes.push_back(std::move(unwrapped));
  }

  std::vector<Polygon> parts;
  // Each turn indexes a 360-degree window beginning at the seam. For example, with a seam of -170,
  // an outline spanning 160..200 covers turns 0 (floor(330/360)) to 1 (floor(370/360)). Turn 0
  // keeps 160..190, and turn 1 keeps 190..200, which then moves to -170..-160.
  const auto firstTurn = static_cast<int>(std::floor((minX - seam) / 360.0));
  const auto lastTurn = static_cast<int>(std::floor((maxX - seam) / 360.0));
  for (int turn = firstTurn; turn <= lastTurn; ++turn) {
    const double low = seam + 360.0 * turn;
    const double high = low + 360.0;
    Polygon part;
    // An outline that fits inside one window is copied without clipping, so its points stay
    // exactly as they were.
    if (minX >= low && maxX <= high) {
      part = continuous;
    } else {
      part = clipPolygon(clipPolygon(continuous, low, true), high, false);
      // The extent can reach a window that the clipped outline does not actually fill, for example
      // when only its edge touches the window's boundary.
      if (part.outer.empty()) continue;
    }
    shiftEast(part, -360.0 * turn);
    parts.push_back(std::move(part));
  }
  return parts;
}

void normaliseWinding(Polygon& polygon) {
  // This follows signedArea's sign: an outline with negative area is reversed, and so is a hole
  // with positive area.
  if (signedArea(polygon.outer) < 0.0) std::reverse(polygon.outer.begin(), polygon.outer.end());
  for (Ring& hole : polygon.holes) {
    if (signedArea(hole) > 0.0) std::reverse(hole.begin(), hole.end());
  }
}

Point poleOfInaccessibility(const Polygon& polygon, double precision) {
  double minX = polygon.outer.front().x, maxX = minX;
  double minY = polygon.outer.front().y, maxY = minY;
  for (const Point& p : polygon.outer) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Work where a degree of longitude is as long as a degree of latitude, near enough.
  const double shrink = std::cos((minY + maxY) / 2.0 * kDegree);
  Polygon scaled = polygon;
  const auto scaleRing = [&](Ring& ring) {
    for (Point& p : ring) p.x *= shrink;
  };
  scaleRing(scaled.outer);
  for (Ring& hole : scaled.holes) scaleRing(hole);
  minX *= shrink;
  maxX *= shrink;

  const double width = maxX - minX, height = maxY - minY;
  // Starting cells are squares whose side is the box's shorter side. A box with no width or no
  // height returns its centre.
  const double cellSize = std::min(width, height);
  Point best{(minX + maxX) / 2.0, (minY + maxY) / 2.0};
  if (cellSize <= 0.0) return {best.x / shrink, best.y};

  const auto lower = [](const Cell& a, const Cell& b) { return a.potential < b.potential; };
  std::priority_queue<Cell, std::vector<Cell>, decltype(lower)> queue(lower);
  // The grid covers the box in the scaled plane. The priority queue pops the cell with the highest
  // potential first.
  for (double x = minX; x < maxX; x += cellSize) {
    for (double y = minY; y < maxY; y += cellSize) {
      queue.push(makeCell(scaled, {x + cellSize / 2.0, y + cellSize / 2.0}, cellSize / 2.0));
    }
  }
  // The centre of the box is the first candidate.
  Cell bestCell = makeCell(scaled, best, 0.0);
  const double longest = std::max(width, height);
  // The search stops refining a cell once it can no longer beat the best cell by more than
  // precision times the longest side. For example, with a longest side of 10 and a precision of
  // 1e-3, that margin is 0.01. The lower limit of 1e-9 keeps tiny polygons from refining without
  // end.
  const double floor = std::max(precision * longest, 1e-9);
  // The guard caps the number of cells popped. Each cell that is not pruned is split into four
  // quarters centred at ±h.
  for (int guard = 0; !queue.empty() && guard < 2'000'000; ++guard) {
    const Cell cell = queue.top();
    queue.pop();
    if (cell.distance > bestCell.distance) bestCell = cell;
    if (cell.potential - bestCell.distance <= floor) continue;
    const double h = cell.half / 2.0;
    for (const Point offset : {Point{-h, -h}, Point{h, -h}, Point{-h, h}, Point{h, h}}) {
      queue.push(makeCell(scaled, {cell.center.x + offset.x, cell.center.y + offset.y}, h));
    }
  }
  // Dividing x by the same factor brings the result back to degrees of longitude.
  return {bestCell.center.x / shrink, bestCell.center.y};
}

}  // namespace oq::tools
