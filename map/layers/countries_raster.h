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
  // outlines are the countries' own, projected with `projection`. `detail` (at most 1) is the share
  // of the screen's resolution the image needs: less while a zoom out shows it shrunk. The pixels
  // of an earlier raster may be handed in to be drawn over when they are large enough, which
  // spares allocating (and the system clearing) a large image at every render.
  static CountriesRaster render(const CountryData& countries, const ProjectedOutlines& outlines, const Rect& region,
                                const Mercator& projection, const MapTheme& theme, double devicePixelRatio,
                                double scale, double detail = 1.0, QImage recycled = QImage());

  // Gives the pixels up, for the next render to draw over.
  QImage takePixels();

  // Draws the image over the region it covers (painter in layout units).
  void paint(QPainter& painter) const;

  // The rendered image (it may lie in a larger block of pixels).
  const QImage& image() const { return image_; }
  // The region the image covers, in layout units: the asked region within the world.
  const Rect& rect() const { return rect_; }
  // The screen's ratio it was rendered for; the image itself may hold fewer pixels when it would
  // have been too big (see rasterImageSize).
  double devicePixelRatio() const { return devicePixelRatio_; }

 private:
  QImage pixels_;  // owns the memory; image_ is its top-left part
  QImage image_;
  Rect rect_;
  double devicePixelRatio_ = 1.0;
};

}  // namespace oq::map
