#include "geometry/cubic.h"

#include <gtest/gtest.h>

namespace oq::map {
namespace {

// The curve's y where its x is t, by plain bisection on the parameter: slow and sure.
double bisected(double a, double b, double c, double d, double t) {
  const auto bezier = [](double p1, double p2, double m) {
    const double u = 1.0 - m;
    return 3.0 * p1 * u * u * m + 3.0 * p2 * u * m * m + m * m * m;
  };
  double low = 0.0, high = 1.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2.0;
    (bezier(a, c, mid) < t ? low : high) = mid;
  }
  return bezier(b, d, (low + high) / 2.0);
}

// The easing curves in use, and ones whose x slope vanishes at an end or in the middle, where
// Newton's steps alone would stray.
TEST(CubicCurve, FollowsTheCurveEverywhere) {
  const double curves[][4] = {{0.215, 0.61, 0.355, 1.0}, {0.0, 0.0, 0.58, 1.0}, {0.42, 0.0, 0.58, 1.0},
                              {0.0, 0.0, 1.0, 1.0},      {1.0, 0.0, 0.0, 1.0},  {0.05, 0.7, 0.1, 1.0}};
  for (const auto& c : curves) {
    const CubicCurve curve{c[0], c[1], c[2], c[3]};
    EXPECT_EQ(curve.transform(0.0), 0.0);
    EXPECT_EQ(curve.transform(-0.5), 0.0);
    EXPECT_EQ(curve.transform(1.0), 1.0);
    EXPECT_EQ(curve.transform(1.5), 1.0);
    for (int i = 1; i < 1000; ++i) {
      const double t = i / 1000.0;
      ASSERT_NEAR(curve.transform(t), bisected(c[0], c[1], c[2], c[3], t), 1e-5)
          << "curve " << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " at " << t;
    }
  }
}

}  // namespace
}  // namespace oq::map
