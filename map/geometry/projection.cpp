/*
 * Implements the projection's maths and the camera's conversions. toWorld turns degrees into world
 * units; fit uses it to frame a longitude-latitude box, and the camera's centre and scale then map
 * world units to pixels through translate and toWorldPoint. clamped keeps a camera's view inside
 * the world's rectangle, using yMax as the vertical limit.
 */
#include "geometry/projection.h"

#include <algorithm>
#include <numbers>
#include <sstream>

namespace oq::map {

// The world box runs from 10 - 180 to 10 + 180 degrees, the two sides of the seam for the default
// central meridian of 10.
const Bounds Bounds::world{-170.0, 190.0, -75.0, 75.0};
const Bounds Bounds::regional{-125.0, 65.0, -33.0, 71.0};

namespace {

// Negated so that y grows southwards: latitude 0 gives log(tan(pi/4)) = 0, and northern latitudes
// give negative y. Dividing by 2 pi puts y on the same scale as x, whose 360 degrees span 1.0.
double mercatorY(double lat) {
  const double pi = std::numbers::pi;
  return -std::log(std::tan(pi / 4.0 + lat * pi / 360.0)) / (2.0 * pi);
}

}  // namespace

double Mercator::yMax() {
  // mercatorY of +75 is negative, so the sign flip gives a positive bound. It is computed once, on
  // the first call.
  static const double value = -mercatorY(kMaxLatitude);
  return value;
}

Offset Mercator::toWorld(double lon, double lat) const {
  // Clamping first keeps tan finite, and y is computed even for a longitude that is not finite.
  const double y = mercatorY(std::clamp(lat, -kMaxLatitude, kMaxLatitude));
  if (!std::isfinite(lon)) return {std::nan(""), y};
  // Far-away longitudes are brought near first, so the loops below run at most a few times.
  if (std::fabs(lon) > 720.0) lon = std::fmod(lon, 360.0);
  // Example: with meridian 10, lon -175 gives x = -185, which wraps to 175, so x / 360 is about
  // 0.486, just left of the right edge.
  double x = lon - centralMeridian_;
  while (x > 180.0) x -= 360.0;
  while (x < -180.0) x += 360.0;
  return {x / 360.0, y};
}

Rect Rect::intersected(const Rect& o) const {
  return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

Offset MapCamera::translate(Size size) const { return size.center() - center_ * scale_; }

Offset MapCamera::toWorldPoint(Offset point, Size size) const {
  return (point - size.center()) / scale_ + center_;
}

MapCamera MapCamera::fit(const Bounds& bounds, Size size, const Mercator& projection) {
  const Offset a = projection.toWorld(bounds.west, bounds.north);
  const Offset b = projection.toWorld(bounds.east, bounds.south);
  double dx = b.x - a.x;
  // Example with meridian 10: west 170, east -170 gives a.x = 160/360 and b.x = -0.5, so dx
  // becomes 20/360 after adding 1.
  if (!(dx > 0.0)) dx += 1.0;  // a box across the seam
  const double dy = b.y - a.y;
  const Offset center{a.x + dx / 2.0, a.y + dy / 2.0};
  if (size.isEmpty()) return {center, 1.0};
  // The smaller ratio keeps the whole box visible in both directions.
  return {center, std::min(size.width / dx, size.height / dy)};
}

MapCamera MapCamera::clamped(Size size) const {
  // A zero, negative, NaN or infinite scale makes the half sizes meaningless, so the camera is
  // left unchanged.
  if (!(scale_ > 0.0) || !std::isfinite(scale_)) return *this;
  const double halfW = size.width / 2.0 / scale_;
  const double halfH = size.height / 2.0 / scale_;
  const double yMax = Mercator::yMax();
  const double x = halfW >= 0.5 ? 0.0 : std::clamp(center_.x, -0.5 + halfW, 0.5 - halfW);
  const double y = halfH >= yMax ? 0.0 : std::clamp(center_.y, -yMax + halfH, yMax - halfH);
  return {{x, y}, scale_};
}

std::string MapCamera::toString() const {
  std::ostringstream out;
  // The classic locale keeps the decimal point a dot whatever the user's locale is.
  out.imbue(std::locale::classic());
  out << "MapCamera(center: Offset(" << center_.x << ", " << center_.y << "), scale: " << scale_ << ")";
  return out.str();
}

}  // namespace oq::map
