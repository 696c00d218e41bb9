#include "geometry/projected_outlines.h"

namespace oq::map {

ProjectedOutlines::ProjectedOutlines(const CountryData& countries, const Mercator& projection)
    : meridian_(projection.centralMeridian()) {
  size_t floats = 0;
  for (const Country& country : countries.countries()) {
    for (const auto& ring : country.rings) floats += ring.size() / 2 * 2;
  }
  points_.reserve(floats);
  firstRing_.reserve(countries.countries().size() + 1);
  for (const Country& country : countries.countries()) {
    firstRing_.push_back(rings_.size());
    for (const auto& ring : country.rings) {
      const size_t offset = points_.size();
      for (size_t i = 0; i + 1 < ring.size(); i += 2) {
        const Offset p = projection.toWorld(ring[i], ring[i + 1]);
        points_.push_back(static_cast<float>(p.x));
        points_.push_back(static_cast<float>(p.y));
      }
      rings_.push_back({offset, points_.size() - offset});
    }
  }
  firstRing_.push_back(rings_.size());
}

}  // namespace oq::map
