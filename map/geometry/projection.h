#pragma once
// The map plane: the Mercator projection into world units, the two camera bounds, and the camera
// that turns world units into view pixels and back.
//
// World units: the whole world is 1.0 wide, x from -0.5 (the left edge) to 0.5; y is 0 at the
// equator and grows southwards. Latitudes are cut at 75 degrees, so |y| <= Mercator::yMax().

#include <cmath>
#include <string>

namespace oq::map {

struct Offset {
  double x = 0.0;
  double y = 0.0;

  Offset operator+(Offset o) const { return {x + o.x, y + o.y}; }
  Offset operator-(Offset o) const { return {x - o.x, y - o.y}; }
  Offset operator*(double f) const { return {x * f, y * f}; }
  Offset operator/(double f) const { return {x / f, y / f}; }
  double distance() const { return std::hypot(x, y); }
  bool operator==(const Offset&) const = default;
};

struct Size {
  double width = 0.0;
  double height = 0.0;

  Offset center() const { return {width / 2.0, height / 2.0}; }
  // A view with no area (or a size that is not a number) shows nothing and cannot be fitted.
  bool isEmpty() const { return !(width > 0.0 && height > 0.0); }
  bool operator==(const Size&) const = default;
};

// An axis-aligned rectangle of the plane, edges included.
struct Rect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;

  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool isEmpty() const { return !(right > left && bottom > top); }
  Rect intersected(const Rect& o) const;
  Rect grown(double by) const { return {left - by, top - by, right + by, bottom + by}; }
  // Edges count as inside.
  bool contains(const Rect& o) const {
    return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
  }
  bool contains(Offset p) const { return p.x >= left && p.y >= top && p.x <= right && p.y <= bottom; }
  bool operator==(const Rect&) const = default;
};

// A longitude-latitude box in degrees.
struct Bounds {
  double west = 0.0;
  double east = 0.0;
  double south = 0.0;
  double north = 0.0;

  static const Bounds world;     // seam to seam around the central meridian
  static const Bounds regional;  // the North Atlantic, west coast of North America to the Middle East
  bool operator==(const Bounds&) const = default;
};

class Mercator {
 public:
  explicit Mercator(double centralMeridian = 10.0) : centralMeridian_(centralMeridian) {}

  double centralMeridian() const { return centralMeridian_; }
  // |y| of latitude 75 degrees.
  static double yMax();
  static constexpr double kMaxLatitude = 75.0;

  // Longitude wraps into (-180, 180] around the central meridian (so the seam's two sides stay
  // apart); latitude is clamped to +-75 degrees. A longitude that is not a finite number gives NaN.
  Offset toWorld(double lon, double lat) const;

  bool operator==(const Mercator&) const = default;

 private:
  double centralMeridian_;
};

class MapCamera {
 public:
  MapCamera() = default;
  MapCamera(Offset center, double scale) : center_(center), scale_(scale) {}

  Offset center() const { return center_; }
  double scale() const { return scale_; }  // pixels per world unit

  // size / 2 - center * scale: a world point p is drawn at p * scale + translate(size).
  Offset translate(Size size) const;
  // The world point under a view pixel; the inverse of the above.
  Offset toWorldPoint(Offset point, Size size) const;

  // The camera that shows the bounds in a view of this size. A view without area gets the
  // bounds' centre at scale 1.0, the scale of a camera that was never fitted.
  static MapCamera fit(const Bounds& bounds, Size size, const Mercator& projection);
  // Same scale, centre moved so that the view stays on the world.
  MapCamera clamped(Size size) const;
  MapCamera copyWith(Offset center) const { return {center, scale_}; }

  std::string toString() const;
  bool operator==(const MapCamera&) const = default;

 private:
  Offset center_{};
  double scale_ = 1.0;
};

}  // namespace oq::map
