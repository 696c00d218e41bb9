#pragma once
// The country outlines in world units, projected once: a render of the countries raster only
// scales them, where projecting every point (a logarithm and a tangent each) would take much of it.

#include <cmath>
#include <span>
#include <vector>

#include "geometry/country_data.h"
#include "geometry/projection.h"

namespace oq::map {

class ProjectedOutlines {
 public:
  ProjectedOutlines(const CountryData& countries, const Mercator& projection);

  double meridian() const { return meridian_; }
  size_t countryCount() const { return firstRing_.size() - 1; }
  size_t ringCount(size_t country) const { return firstRing_[country + 1] - firstRing_[country]; }
  // The (x, y) pairs of a ring in world units.
  std::span<const float> ring(size_t country, size_t ring) const {
    const Span& r = rings_[firstRing_[country] + ring];
    return {points_.data() + r.offset, r.floats};
  }
  // The box around a ring's points, in world units.
  const Rect& ringBox(size_t country, size_t ring) const { return rings_[firstRing_[country] + ring].box; }

 private:
  struct Span {
    size_t offset;
    size_t floats;
    Rect box;
  };
  double meridian_;
  std::vector<float> points_;
  std::vector<Span> rings_;
  std::vector<size_t> firstRing_;  // per country, and one past the last
};

// Traces every ring of a country into path (moveTo, lineTo, closeSubpath, as QPainterPath has them)
// at `scale` layout units per world unit. A point more than half the world's width left or right of
// the previous one starts a new subpath, so an outline crossing the seam is cut rather than drawn
// across the map. With `within` (layout units) the rings whose box misses it are left out: what
// lies within is filled and stroked as with all of them, since a closed ring winds only inside its box.
template <class Path>
void traceOutline(const ProjectedOutlines& outlines, size_t country, double scale, Path& path,
                  const Rect* within = nullptr) {
  for (size_t r = 0; r < outlines.ringCount(country); ++r) {
    const std::span<const float> ring = outlines.ring(country, r);
    if (ring.size() < 2) continue;
    if (within != nullptr) {
      const Rect& box = outlines.ringBox(country, r);
      if (box.right * scale < within->left || box.left * scale > within->right || box.bottom * scale < within->top ||
          box.top * scale > within->bottom) {
        continue;
      }
    }
    double previousX = 0.0;
    for (size_t i = 0; i + 1 < ring.size(); i += 2) {
      const double x = ring[i], y = ring[i + 1];
      if (i == 0 || std::fabs(x - previousX) > 0.5) {
        path.moveTo(x * scale, y * scale);
      } else {
        path.lineTo(x * scale, y * scale);
      }
      previousX = x;
    }
    path.closeSubpath();
  }
}

}  // namespace oq::map
