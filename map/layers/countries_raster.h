#pragma once
// The country outlines drawn into an image covering the visible region and a margin; pans and
// zoom animations only move and stretch it. The part in view is drawn at once, the margin around
// it in eight pieces (the sides and the corners), each when the view first reaches it: most views
// never need most of the margin.

#include <array>
#include <vector>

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

  // A raster of the countries touching `region` (layout units at `scale`), clipped to the world.
  // Home-region countries take `eeaLand`, the others `land`; small countries get a dot as well. The
  // outlines are the countries' own, projected with `projection`; countries and outlines must
  // outlive the raster. `detail` (at most 1) is the share of the screen's resolution the image
  // needs: less while a zoom out shows it shrunk. The pixels of an earlier raster may be handed in
  // to be drawn over when they are large enough, which spares allocating (and the system clearing)
  // a large image at every render. Only the part within `view` is drawn now: see prepare.
  static CountriesRaster render(const CountryData& countries, const ProjectedOutlines& outlines, const Rect& region,
                                const Rect& view, const Mercator& projection, const MapTheme& theme,
                                double devicePixelRatio, double scale, double detail = 1.0,
                                QImage recycled = QImage());

  // Draws the pieces that `part` (layout units) reaches and that are not drawn yet.
  void prepare(const Rect& part);
  // Draws every piece.
  void prepareAll() { prepare(rect_); }
  // Pieces drawn so far.
  int piecesDrawn() const { return piecesDrawn_; }

  // Gives the pixels up, for the next render to draw over.
  QImage takePixels();

  // Draws the image over the region it covers (painter in layout units). Only the prepared parts
  // show the map.
  void paint(QPainter& painter) const;

  // The image (it may lie in a larger block of pixels); only its prepared parts are drawn.
  const QImage& image() const { return image_; }
  // The region the image covers, in layout units: the asked region within the world.
  const Rect& rect() const { return rect_; }
  // The screen's ratio it was rendered for; the image itself may hold fewer pixels when it would
  // have been too big (see rasterImageSize).
  double devicePixelRatio() const { return devicePixelRatio_; }

 private:
  void drawPiece(const QRect& pixels);

  QImage pixels_;  // owns the memory; image_ is its top-left part
  QImage image_;
  Rect rect_;
  double devicePixelRatio_ = 1.0;
  double pixelRatio_ = 1.0;  // of the image: device pixels per layout unit
  const CountryData* countries_ = nullptr;
  const ProjectedOutlines* outlines_ = nullptr;
  Mercator projection_;
  MapTheme theme_;
  double scale_ = 0.0;
  // The pieces: three columns and three rows around the view, in device pixels of the image (a
  // piece may be empty).
  std::vector<int> columnEdges_;
  std::vector<int> rowEdges_;
  std::array<bool, 9> drawn_{};
  int piecesDrawn_ = 0;
};

}  // namespace oq::map
