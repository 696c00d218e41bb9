#include "view/map_scene.h"

#include <cmath>

#include <QPainter>

#include "layers/arcs_layer.h"

namespace oq::map {

bool MapScene::keepOrRender(const CountryData& countries, const Mercator& projection, const MapCamera& camera,
                            Size viewport, bool cameraAnimating, const MapTheme& theme, double devicePixelRatio) {
  RasterRequest request;
  request.camera = camera;
  request.viewport = viewport;
  request.cameraAnimating = cameraAnimating;
  request.meridian = projection.centralMeridian();
  request.devicePixelRatio = devicePixelRatio;
  request.sameLook = raster_ && rasterTheme_ == theme;
  const RasterPlan plan = keeper_.plan(request);
  if (plan.keep) return false;

  raster_.reset();  // the old image goes before the new one is made
  raster_ = CountriesRaster::render(countries, plan.wanted, projection, theme, devicePixelRatio, plan.scale);
  keeper_.rendered(plan, raster_->rect(), request);
  rasterTheme_ = theme;
  ++rasterRenders_;
  labels_.clear();
  return true;
}

double MapScene::zoomFor(const MapCamera& camera) const {
  const double scale = keeper_.scale();
  return scale > 0.0 ? camera.scale() / scale : 1.0;
}

void MapScene::composeUnder(const MapFrame& frame, double devicePixelRatio) {
  const QSize pixels(static_cast<int>(std::ceil(frame.size.width * devicePixelRatio)),
                     static_cast<int>(std::ceil(frame.size.height * devicePixelRatio)));
  if (under_.size() != pixels) under_ = QImage(pixels, QImage::Format_RGB32);
  under_.setDevicePixelRatio(1.0);  // composed in device pixels
  under_.fill(frame.theme->background);

  const Offset translate = frame.camera.translate(frame.size);
  const double zoom = zoomFor(frame.camera);
  QTransform layers;
  layers.scale(devicePixelRatio, devicePixelRatio);
  layers.translate(translate.x, translate.y);
  layers.scale(zoom, zoom);

  QPainter painter(&under_);
  if (raster_ && !raster_->image().isNull()) {
    const QImage& image = raster_->image();
    if (zoom == 1.0 && image.devicePixelRatio() == devicePixelRatio) {
      // Pixel for pixel: a plain copy at the nearest whole device pixel.
      const QPointF at = layers.map(QPointF(raster_->rect().left, raster_->rect().top));
      const QRect target(QPoint(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y()))),
                         image.size());
      painter.drawImage(target, image, image.rect());
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.setTransform(layers);
      raster_->paint(painter);
    }
  }
  if (frame.layout != nullptr) {
    painter.setTransform(layers);
    paintArcs(painter, frame.layout->arcs, *frame.theme, frame.layout->hasSelection);
  }
  painter.end();
  under_.setDevicePixelRatio(devicePixelRatio);
}

void MapScene::paint(QPainter& painter, const MapFrame& frame, double devicePixelRatio) {
  if (frame.theme == nullptr || frame.size.isEmpty()) return;
  const MapTheme& theme = *frame.theme;
  if (!sprites_ || sprites_->devicePixelRatio() != devicePixelRatio || !(spritesTheme_ == theme)) {
    sprites_.reset();
    sprites_ = PulseSprites::build(theme, devicePixelRatio);
    spritesTheme_ = theme;
  }

  UnderKey key{rasterRenders_, frame.layoutGeneration, frame.camera, frame.size, devicePixelRatio, theme};
  if (!underKey_ || !(*underKey_ == key)) {
    composeUnder(frame, devicePixelRatio);
    underKey_ = std::move(key);
  }
  painter.drawImage(QPointF(0.0, 0.0), under_);
  if (frame.layout == nullptr) return;

  const Offset translate = frame.camera.translate(frame.size);
  const double zoom = zoomFor(frame.camera);
  painter.save();
  painter.translate(translate.x, translate.y);
  painter.scale(zoom, zoom);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  pulses_.paint(painter, frame.layout->pulseArcs, frame.layoutGeneration, *sprites_, frame.clock, frame.reduceMotion,
                zoom);
  paintNodes(painter, frame.layout->nodes, frame.layout->origin, theme, frame.hoveredKey, labels_,
             frame.layout->hasSelection);
  painter.restore();
}

}  // namespace oq::map
