/*
 * Decides the countries raster's layout scale and region, and whether the last raster still
 * serves. plan derives the view in layout units from the camera, and keeps the old scale while a
 * zoom animates. rendered records what was drawn, so the next plan can compare against it, and
 * forget clears that record.
 */
#include "geometry/raster_plan.h"

#include <algorithm>

namespace oq::map {

Rect worldRect(double scale) {
  const double yMax = Mercator::yMax();
  // x spans the unit width and y spans plus or minus yMax, both times scale.
  return {-0.5 * scale, -yMax * scale, 0.5 * scale, yMax * scale};
}

bool touches(const Country& country, const Mercator& projection, double scale, const Rect& rect) {
  const Offset a = projection.toWorld(country.minLon, country.maxLat) * scale;
  const Offset b = projection.toWorld(country.maxLon, country.minLat) * scale;
  if (b.x <= a.x) return true;
  // The comparisons are strict, so a box that only meets the rect's edge does not touch it.
  return b.x > rect.left && a.x < rect.right && b.y > rect.top && a.y < rect.bottom;
}

RasterImageSize rasterImageSize(const Rect& region, double devicePixelRatio, int maxSide) {
  if (region.isEmpty() || !(devicePixelRatio > 0.0)) return {0, 0, devicePixelRatio};
  double ratio = devicePixelRatio;
  const double side = static_cast<double>(maxSide);
  // For example, a region of 20000 x 3000 at ratio 2 with maxSide 8192 gives a ratio of about
  // 0.41, a width of 8192 and a height of ceil(1228.8) = 1229.
  ratio = std::min({ratio, side / region.width(), side / region.height()});
  const auto pixels = [&](double length) {
    return static_cast<int>(std::clamp(std::ceil(length * ratio), 1.0, side));
  };
  return {pixels(region.width()), pixels(region.height()), ratio};
}

RasterPlan RasterKeeper::plan(const RasterRequest& request) const {
  RasterPlan plan;
  // A zero camera scale would divide by zero below, so 1.0 stands in for it.
  const double cameraScale = request.camera.scale() == 0.0 ? 1.0 : request.camera.scale();
  plan.scale = request.cameraAnimating && exists_ ? scale_ : request.camera.scale();
  // While animating, the ratio turns the viewport into the old scale's units; for example, a
  // raster at 200 and a camera at 400 give 0.5, so the view is half the viewport.
  const double ratio = plan.scale / cameraScale;
  const Offset center = request.camera.center() * plan.scale;
  const double halfW = request.viewport.width * ratio / 2.0;
  const double halfH = request.viewport.height * ratio / 2.0;
  plan.view = {center.x - halfW, center.y - halfH, center.x + halfW, center.y + halfH};
  // The margin is 45% of the view's longer side, kept between 64 and 4096 layout units.
  const double margin = std::clamp(0.45 * std::max(plan.view.width(), plan.view.height()), 64.0, 4096.0);
  plan.wanted = plan.view.grown(margin);

  // The raster holds only the world's part of the region, so what it must cover is the view's part
  // in the world: a view wider than the world (the whole-world level) is then kept as it stands.
  const Rect needed = plan.view.intersected(worldRect(plan.scale));
  // Any change of scale, meridian, pixel ratio or theme forces a new render.
  plan.keep = exists_ && scale_ == plan.scale && meridian_ == request.meridian &&
              devicePixelRatio_ == request.devicePixelRatio && request.sameLook &&
              (needed.isEmpty() || covered_.contains(needed));
  return plan;
}

void RasterKeeper::rendered(const RasterPlan& plan, const Rect& covered, const RasterRequest& request) {
  exists_ = true;
  scale_ = plan.scale;
  meridian_ = request.meridian;
  devicePixelRatio_ = request.devicePixelRatio;
  covered_ = covered;
}

// Resets to a default keeper, whose NaN meridian never equals a request's, so nothing is kept
// until the next render.
void RasterKeeper::forget() { *this = RasterKeeper(); }

}  // namespace oq::map
