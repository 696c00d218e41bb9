#pragma once
// The countries raster's rules, without pixels: which countries a region shows, how big the image
// may be, and when the raster is kept or rendered anew. Layout units are world units times the layout scale (the camera scale the raster was
// rendered at).

#include <cmath>
#include <limits>

#include "geometry/country_data.h"
#include "geometry/projection.h"

namespace oq::map {

// The whole map in layout units.
Rect worldRect(double scale);

// Whether the country's box reaches into the rect. A box whose east edge does not lie east of its
// west edge wraps around the seam (a box of exactly 360 degrees included) and counts as touching.
bool touches(const Country& country, const Mercator& projection, double scale, const Rect& rect);

// The raster's image in device pixels, and the pixel ratio it is drawn at: the screen's, or less
// when a side would pass maxSide (a zoom out from a deep level can ask for a region many screens
// wide), so one image never takes more than maxSide x maxSide pixels.
struct RasterImageSize {
  int width = 0;
  int height = 0;
  double pixelRatio = 1.0;
};
inline constexpr int kMaxRasterSide = 8192;
RasterImageSize rasterImageSize(const Rect& region, double devicePixelRatio, int maxSide = kMaxRasterSide);

struct RasterRequest {
  MapCamera camera;
  Size viewport;
  bool cameraAnimating = false;
  double meridian = 10.0;  // of the projection in use
  double devicePixelRatio = 1.0;
  bool sameLook = true;  // the raster was coloured with the theme now shown
};

struct RasterPlan {
  bool keep = false;
  double scale = 0.0;  // the layout scale: kept, or to render at
  Rect view;           // the viewport in layout units at that scale
  Rect wanted;         // the view with its margin: the region to render
};

// Remembers what the raster was rendered for and decides, at every layout pass, whether it still
// serves. During a zoom animation the raster keeps its scale and is stretched; a pan renders anew
// only when the view leaves the covered region.
class RasterKeeper {
 public:
  RasterPlan plan(const RasterRequest& request) const;
  // Records a raster rendered for the plan, covering `covered` (the wanted region within the world).
  void rendered(const RasterPlan& plan, const Rect& covered, const RasterRequest& request);
  void forget();

  bool hasRaster() const { return exists_; }
  double scale() const { return scale_; }  // 0 before the first render
  const Rect& covered() const { return covered_; }

 private:
  bool exists_ = false;
  double scale_ = 0.0;
  double meridian_ = std::numeric_limits<double>::quiet_NaN();
  double devicePixelRatio_ = 0.0;
  Rect covered_;
};

}  // namespace oq::map
