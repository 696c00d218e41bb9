#include "geometry/cubic.h"

#include <cmath>

namespace oq::map {

namespace {

// One coordinate of the Bezier curve at parameter m, with the inner control values p1 and p2.
double bezier(double p1, double p2, double m) {
  const double u = 1.0 - m;
  return 3.0 * p1 * u * u * m + 3.0 * p2 * u * m * m + m * m * m;
}

}  // namespace

double CubicCurve::transform(double t) const {
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  // x grows monotonically with the parameter for control x values in [0, 1]: bisect for it.
  double low = 0.0, high = 1.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2.0;
    if (bezier(a_, c_, mid) < t) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return bezier(b_, d_, (low + high) / 2.0);
}

}  // namespace oq::map
