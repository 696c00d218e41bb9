#include "geometry/projected_outlines.h"

#include <algorithm>
#include <limits>

namespace oq::map {

// Projects every country's rings to world coordinates once into one float array, recording per
// ring its start, float count and box, and per country the index of its first ring. The extra last
// entry of firstRing_ lets country i's rings be read from firstRing_[i] up to firstRing_[i + 1].
ProjectedOutlines::ProjectedOutlines(const CountryData& countries, const Mercator& projection)
    : meridian_(projection.centralMeridian()) {
  size_t floats = 0;
  for (const Country& country : countries.countries()) {
    // Rounded down to whole points, as the loop below drops a trailing odd float, so the
    // reservation is exact.
    for (const auto& ring : country.rings) floats += ring.size() / 2 * 2;
  }
  points_.reserve(floats);
  firstRing_.reserve(countries.countries().size() + 1);
  for (const Country& country : countries.countries()) {
    firstRing_.push_back(rings_.size());
    for (const auto& ring : country.rings) {
      const size_t offset = points_.size();
      Rect box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
      for (size_t i = 0; i + 1 < ring.size(); i += 2) {
        const Offset p = projection.toWorld(ring[i], ring[i + 1]);
        points_.push_back(static_cast<float>(p.x));
        points_.push_back(static_cast<float>(p.y));
        // Of the stored floats, so that the box holds every point as drawn.
        const double x = points_[points_.size() - 2], y = points_.back();
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
      }
      rings_.push_back({offset, points_.size() - offset, box});
    }
  }
  firstRing_.push_back(rings_.size());
}

}  // namespace oq::map
