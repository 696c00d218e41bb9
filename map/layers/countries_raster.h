#pragma once
// The country outlines drawn once into an image covering the visible region and a margin; pans
// and zoom animations only move and stretch it.

#include <QImage>

#include "geometry/country_data.h"
#include "geometry/projected_outlines.h"
#include "geometry/projection.h"
#include "view/map_theme.h"

class QPainter;

namespace oq::map {

class CountriesRaster {
 public:
  CountriesRaster() = default;

  // Draws the countries touching `region` (layout units at `scale`), clipped to the world. Home-
  // region countries take `eeaLand`, the others `land`; small countries get a dot as well. The
  // outlines are the countries' own, projected with `projection`. An image of the right size may be
  // handed in to be drawn over, which spares allocating (and the system clearing) a large one.
  static CountriesRaster render(const CountryData& countries, const ProjectedOutlines& outlines, const Rect& region,
                                const Mercator& projection, const MapTheme& theme, double devicePixelRatio,
                                double scale, QImage recycled = QImage());

  // Gives the image up, for the next render to draw over.
  QImage takeImage() { return std::move(image_); }

  // Draws the image over the region it covers (painter in layout units).
  void paint(QPainter& painter) const;

  const QImage& image() const { return image_; }
  // The region the image covers, in layout units: the asked region within the world.
  const Rect& rect() const { return rect_; }
  // The screen's ratio it was rendered for; the image itself may hold fewer pixels when it would
  // have been too big (see rasterImageSize).
  double devicePixelRatio() const { return devicePixelRatio_; }

 private:
  QImage image_;
  Rect rect_;
  double devicePixelRatio_ = 1.0;
};

}  // namespace oq::map
