#pragma once
// A cubic Bezier easing curve from (0, 0) to (1, 1) with control points (a, b) and (c, d).

namespace oq::map {

class CubicCurve {
 public:
  constexpr CubicCurve(double a, double b, double c, double d) : a_(a), b_(b), c_(c), d_(d) {}

  // The curve's y at x = t, for t in [0, 1] (0 and 1 exactly at the ends).
  double transform(double t) const;

 private:
  double a_, b_, c_, d_;
};

// Ease in and out: the curve both map animations use.
inline constexpr CubicCurve kEaseInOut{0.42, 0.0, 0.58, 1.0};

}  // namespace oq::map
