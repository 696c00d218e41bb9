#include "geometry/cubic.h"

#include <cmath>

namespace oq::map {

namespace {

// One coordinate of the Bezier curve at parameter m, with the inner control values p1 and p2.
double bezier(double p1, double p2, double m) {
  const double u = 1.0 - m;
  return 3.0 * p1 * u * u * m + 3.0 * p2 * u * m * m + m * m * m;
}

// Its derivative by m.
double bezierSlope(double p1, double p2, double m) {
  const double u = 1.0 - m;
  return 3.0 * p1 * u * u + 6.0 * (p2 - p1) * u * m + 3.0 * (1.0 - p2) * m * m;
}

}  // namespace

double CubicCurve::transform(double t) const {
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  // The parameter whose x is t: a few Newton steps find it for most curves; where the slope is
  // too flat for them, bisection does (x grows monotonically for control x values in [0, 1]).
  constexpr double kPrecision = 1e-12;
  double m = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(a_, c_, m) - t;
    if (std::abs(error) < kPrecision) return bezier(b_, d_, m);
    const double slope = bezierSlope(a_, c_, m);
    if (std::abs(slope) < 1e-6) break;
    m -= error / slope;
    if (m <= 0.0 || m >= 1.0) break;
  }
  double low = 0.0, high = 1.0;
  for (int i = 0; i < 60 && high - low > kPrecision; ++i) {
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
