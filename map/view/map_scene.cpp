/*
 * Paints the map in layers: a raster of the countries, re-rendered only when its keeper plans it,
 * is composed together with the arcs into an offscreen image, the exposed rectangles of that image
 * are copied to the widget, and pulses and nodes are drawn on top. keepOrRender decides about the
 * raster; paint recomposes the offscreen image only when its UnderKey differs in raster render
 * count, camera, size, pixel ratio, theme, selection or arc shapes. The raster is drawn at the
 * keeper's scale and stretched by zoomFor while the camera scale differs from it. setCountries
 * drops every cached layer.
 */
#include "view/map_scene.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "geometry/arcs.h"
#include "layers/arcs_layer.h"

namespace oq::map {

// Outlines, raster, the keeper's plan and the composed key all derive from the countries, so each
// is cleared and the next call renders and composes afresh.
void MapScene::setCountries(const CountryData* countries) {
  countries_ = countries;
  outlines_.reset();
  raster_.reset();
  keeper_.forget();
  underKey_.reset();
}

bool MapScene::keepOrRender(const Mercator& projection, const MapCamera& camera, Size viewport, bool cameraAnimating,
                            const MapTheme& theme, double devicePixelRatio) {
  // Without countries nothing renders and false is returned.
  if (countries_ == nullptr) return false;
  RasterRequest request;
  request.camera = camera;
  request.viewport = viewport;
  request.cameraAnimating = cameraAnimating;
  request.meridian = projection.centralMeridian();
  request.devicePixelRatio = devicePixelRatio;
  // The old look counts as reusable only when a raster exists and was drawn with an equal theme.
  request.sameLook = raster_ && rasterTheme_ == theme;
  const RasterPlan plan = keeper_.plan(request);
  if (plan.keep) return false;

  // Projected outlines depend on the central meridian, so they are rebuilt when it changes.
  if (!outlines_ || outlines_->meridian() != projection.centralMeridian()) {
    outlines_.emplace(*countries_, projection);
  }
  // While a zoom out shows the raster shrunk (at its old scale) the screen needs fewer of its
  // pixels; the new image is drawn over the old one's pixels where they suffice.
  const double detail = camera.scale() > 0.0 ? std::min(1.0, camera.scale() / plan.scale) : 1.0;
  // The old pixels are taken before the raster is dropped, so the render can draw over them.
  QImage recycled = raster_ ? raster_->takePixels() : QImage();
  raster_.reset();
  // The part in view is drawn now, the margin as pans and zooms reach it (see composeUnder).
  raster_ = CountriesRaster::render(*countries_, *outlines_, plan.wanted, plan.view, projection, theme,
                                    devicePixelRatio, plan.scale, detail, std::move(recycled));
  keeper_.rendered(plan, raster_->rect(), request);
  rasterTheme_ = theme;
  // The new count no longer matches any UnderKey, which forces paint to recompose.
  ++rasterRenders_;
  labels_.clear();
  return true;
}

// Compares the kept arc shapes with the layout's arcs in order; a null layout counts as no arcs,
// and widths compare by class, so a width change within one class keeps the composed image.
bool MapScene::sameArcs(const std::vector<ArcShape>& shapes, const MapLayout* layout) {
  const size_t count = layout == nullptr ? 0 : layout->arcs.size();
  if (shapes.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const ResolvedArc& arc = layout->arcs[i];
    if (!(shapes[i] == ArcShape{arc.from, arc.control, arc.to, arcWidthClass(arc.width), arc.inSelection})) {
      return false;
    }
  }
  return true;
}

double MapScene::zoomFor(const MapCamera& camera) const {
  const double scale = keeper_.scale();
  // Camera scale over raster scale: camera 6 against raster 4 stretches by 1.5; with no raster
  // scale it is 1.
  return scale > 0.0 ? camera.scale() / scale : 1.0;
}

void MapScene::composeUnder(const MapFrame& frame, double devicePixelRatio) {
  // Rounded up so a fractional size is covered: width 100.5 at ratio 2 needs 201 pixels.
  const QSize pixels(static_cast<int>(std::ceil(frame.size.width * devicePixelRatio)),
                     static_cast<int>(std::ceil(frame.size.height * devicePixelRatio)));
  // Reallocated only on a size change; the format has no alpha, so every pixel is filled with the
  // background.
  if (under_.size() != pixels) under_ = QImage(pixels, QImage::Format_RGB32);
  under_.setDevicePixelRatio(devicePixelRatio);
  under_.fill(frame.theme->background);

  const Offset translate = frame.camera.translate(frame.size);
  const double zoom = zoomFor(frame.camera);
  QPainter painter(&under_);
  painter.translate(translate.x, translate.y);
  painter.scale(zoom, zoom);
  if (raster_) {
    // The viewport mapped back into raster coordinates by undoing the translation and the zoom.
    const Rect visible{-translate.x / zoom, -translate.y / zoom, (frame.size.width - translate.x) / zoom,
                       (frame.size.height - translate.y) / zoom};
    raster_->prepare(visible);
    // Stretched while a zoom runs; otherwise a plain copy of the visible pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom != 1.0);
    raster_->paint(painter);
  }
  // Arcs are drawn into the composed image, so they are cached along with the raster.
  if (frame.layout != nullptr) paintArcs(painter, frame.layout->arcs, *frame.theme, frame.layout->hasSelection);
}

void MapScene::paint(QPainter& painter, const MapFrame& frame, double devicePixelRatio) {
  // Nothing is painted without a theme or on an empty size.
  if (frame.theme == nullptr || frame.size.isEmpty()) return;
  const MapTheme& theme = *frame.theme;
  ensureSprites(theme, devicePixelRatio);

  const bool hasSelection = frame.layout != nullptr && frame.layout->hasSelection;
  // Reused only while every input of the composed image is unchanged.
  const bool composed = underKey_ && underKey_->raster == rasterRenders_ && underKey_->camera == frame.camera &&
                        underKey_->size == frame.size && underKey_->devicePixelRatio == devicePixelRatio &&
                        underKey_->theme == theme && underKey_->hasSelection == hasSelection &&
                        sameArcs(underKey_->arcs, frame.layout);
  if (!composed) {
    composeUnder(frame, devicePixelRatio);
    // The key is built after composing, copying each arc's shape for the next comparison.
    UnderKey key{rasterRenders_, frame.camera, frame.size, devicePixelRatio, theme, hasSelection, {}};
    if (frame.layout != nullptr) {
      for (const ResolvedArc& arc : frame.layout->arcs) {
        key.arcs.push_back({arc.from, arc.control, arc.to, arcWidthClass(arc.width), arc.inSelection});
      }
    }
    underKey_ = std::move(key);
  }
  const QRect view(0, 0, static_cast<int>(std::ceil(frame.size.width)), static_cast<int>(std::ceil(frame.size.height)));
  // An empty exposed region means the whole view.
  const QRegion exposed = frame.exposed.isEmpty() ? QRegion(view) : frame.exposed & view;
  if (frame.layout != nullptr) placePulses(frame);
  // A rectangle at a time, under a clip of that rectangle alone: the composed image is then a plain
  // copy of its pixels (under a clip of many rectangles the engine blends span by span instead).
  for (const QRect& rect : exposed) {
    painter.setClipRect(rect);
    // The source rectangle is the same area in device pixels of the composed image.
    painter.drawImage(QRectF(rect), under_,
                      QRectF(rect.left() * devicePixelRatio, rect.top() * devicePixelRatio,
                             rect.width() * devicePixelRatio, rect.height() * devicePixelRatio));
  }
  // Pulses and nodes are clipped to the whole exposed region.
  painter.setClipRegion(exposed);
  if (frame.layout == nullptr) return;
  pulses_.paint(painter, *sprites_, exposed);

  // The same transform as composeUnder, so nodes line up with the stretched raster.
  const Offset translate = frame.camera.translate(frame.size);
  const double zoom = zoomFor(frame.camera);
  painter.save();
  painter.translate(translate.x, translate.y);
  painter.scale(zoom, zoom);
  paintNodes(painter, frame.layout->nodes, frame.layout->origin, theme, frame.hoveredKey, labels_, discs_,
             frame.layout->hasSelection, exposed);
  painter.restore();
}

void MapScene::ensureSprites(const MapTheme& theme, double devicePixelRatio) {
  // Sprites are rebuilt only when the theme or pixel ratio they were made for changes.
  if (sprites_ && sprites_->madeFor(theme, devicePixelRatio)) return;
  sprites_.reset();
  sprites_ = PulseSprites::build(theme, devicePixelRatio);
}

void MapScene::placePulses(const MapFrame& frame) {
  const QSize view(static_cast<int>(std::ceil(frame.size.width)), static_cast<int>(std::ceil(frame.size.height)));
  pulses_.place(frame.layout->pulseArcs, frame.layoutGeneration, *sprites_, frame.clock, frame.reduceMotion,
                zoomFor(frame.camera), frame.camera.translate(frame.size), view);
}

// Places the pulses for this frame without painting and returns the region they changed; empty
// when theme, layout or size is missing.
QRegion MapScene::pulseRegion(const MapFrame& frame, double devicePixelRatio) {
  if (frame.theme == nullptr || frame.layout == nullptr || frame.size.isEmpty()) return {};
  ensureSprites(*frame.theme, devicePixelRatio);
  placePulses(frame);
  return pulses_.changed();
}

}  // namespace oq::map
