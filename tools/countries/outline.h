#pragma once
// Plane geometry for the countries asset generator: rings in degrees (x longitude, y latitude),
// the map seam, winding and the anchor point of an outline.

#include <vector>

namespace oq::tools {

struct Point {
  double x = 0.0;  // longitude
  double y = 0.0;  // latitude
  bool operator==(const Point&) const = default;
};

// A ring is open: its last point is not a repeat of the first.
using Ring = std::vector<Point>;

struct Polygon {
  Ring outer;
  std::vector<Ring> holes;
};

// Shoelace area in square degrees; positive for counter-clockwise rings (north up).
double signedArea(const Ring& ring);
// Area of the outline less its holes, with longitudes shrunk by the cosine of the latitude.
double approximateArea(const Polygon& polygon);
// Area after the map's Mercator projection, in world units (the world is 1.0 wide).
double projectedArea(const Polygon& polygon);

bool insideRing(const Ring& ring, Point point);
bool insidePolygon(const Polygon& polygon, Point point);

// Brings a polygon onto the map's span of longitudes [seam, seam + 360]: rings that cross the
// antimeridian are made continuous, then cut where they cross the seam, and each piece moves by
// whole turns into the span.
std::vector<Polygon> splitAtSeam(const Polygon& polygon, double seam);

// The part of the polygon between two latitudes (a polygon without an outline when none is).
// Where the cut leaves separate pieces they stay one ring, joined along the cut.
Polygon clipLatitudes(const Polygon& polygon, double south, double north);

// Outer rings counter-clockwise, holes clockwise: what the non-zero fill rule needs to leave the
// holes empty.
void normaliseWinding(Polygon& polygon);

// The point inside the polygon farthest from its edges (its pole of inaccessibility), found to
// within `precision` times the polygon's longest side; computed with longitudes shrunk by the
// cosine of the polygon's middle latitude.
Point poleOfInaccessibility(const Polygon& polygon, double precision);

}  // namespace oq::tools
