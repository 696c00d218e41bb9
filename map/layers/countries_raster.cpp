#include "layers/countries_raster.h"

#include <QPainter>
#include <QPainterPath>

#include "geometry/raster_plan.h"
#include "model/traffic.h"

namespace oq::map {

namespace {

constexpr double kBorderWidth = 0.6;
constexpr double kDotRadius = 3.0;
constexpr double kDotReach = 4.0;  // a dot this far outside the region still shows at its edge

}  // namespace

CountriesRaster CountriesRaster::render(const CountryData& countries, const Rect& region, const Mercator& projection,
                                        const MapTheme& theme, double devicePixelRatio, double scale) {
  CountriesRaster raster;
  raster.rect_ = region.intersected(worldRect(scale));
  raster.devicePixelRatio_ = devicePixelRatio;
  const Rect& r = raster.rect_;
  const RasterImageSize size = rasterImageSize(r, devicePixelRatio);
  if (size.width == 0 || size.height == 0) return raster;

  // Opaque: the background covers every pixel, so drawing it is a plain copy.
  raster.image_ = QImage(size.width, size.height, QImage::Format_RGB32);
  raster.image_.fill(theme.background);
  QPainter painter(&raster.image_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size.pixelRatio, size.pixelRatio);
  painter.translate(-r.left, -r.top);

  QPen border(theme.border, kBorderWidth);
  border.setJoinStyle(Qt::RoundJoin);
  for (const Country& country : countries.countries()) {
    if (country.rings.empty() || !touches(country, projection, scale, r)) continue;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    traceOutline(country, projection, scale, path);
    painter.fillPath(path, isEea(country.code) ? theme.eeaLand : theme.land);
    painter.strokePath(path, border);
  }

  painter.setPen(Qt::NoPen);
  const Rect reach = r.grown(kDotReach);
  for (const Country& country : countries.countries()) {
    if (!country.drawDot) continue;
    const Offset p = projection.toWorld(country.lon, country.lat) * scale;
    if (!reach.contains(p)) continue;
    painter.setBrush(isEea(country.code) ? theme.eeaLand : theme.land);
    painter.drawEllipse(QPointF(p.x, p.y), kDotRadius, kDotRadius);
  }
  painter.end();
  raster.image_.setDevicePixelRatio(size.pixelRatio);
  return raster;
}

void CountriesRaster::paint(QPainter& painter) const {
  if (image_.isNull()) return;
  painter.drawImage(QRectF(rect_.left, rect_.top, rect_.width(), rect_.height()), image_);
}

}  // namespace oq::map
