#include "layers/countries_raster.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "geometry/raster_plan.h"
#include "model/traffic.h"

namespace oq::map {

namespace {

constexpr double kBorderWidth = 0.6;
constexpr double kDotRadius = 3.0;
constexpr double kDotReach = 4.0;  // a dot this far outside the region still shows at its edge
constexpr int kPixelStep = 64;

}  // namespace

CountriesRaster CountriesRaster::render(const CountryData& countries, const ProjectedOutlines& outlines,
                                        const Rect& region, const Mercator& projection, const MapTheme& theme,
                                        double devicePixelRatio, double scale, double detail, QImage recycled) {
  CountriesRaster raster;
  raster.rect_ = region.intersected(worldRect(scale));
  raster.devicePixelRatio_ = devicePixelRatio;
  const Rect& r = raster.rect_;
  const RasterImageSize size = rasterImageSize(r, devicePixelRatio * std::clamp(detail, 0.01, 1.0));
  if (size.width == 0 || size.height == 0) return raster;

  // Opaque: the background covers every pixel, so drawing it is a plain copy. Earlier pixels serve
  // when they hold the image and are not much larger (a zoom out's large block is let go); new ones
  // are a little larger than asked, so that the next render of about the same size reuses them.
  const int64_t area = int64_t{size.width} * size.height;
  const bool fits = recycled.format() == QImage::Format_RGB32 && recycled.width() >= size.width &&
                    recycled.height() >= size.height && int64_t{recycled.width()} * recycled.height() <= 2 * area;
  if (!fits) recycled = QImage();  // freed before a new block is made
  const auto roundUp = [](int pixels) { return std::min((pixels + kPixelStep - 1) / kPixelStep * kPixelStep, kMaxRasterSide); };
  raster.pixels_ =
      fits ? std::move(recycled) : QImage(roundUp(size.width), roundUp(size.height), QImage::Format_RGB32);
  raster.image_ = QImage(raster.pixels_.bits(), size.width, size.height, raster.pixels_.bytesPerLine(),
                         QImage::Format_RGB32);
  raster.image_.fill(theme.background);
  QPainter painter(&raster.image_);
  painter.scale(size.pixelRatio, size.pixelRatio);
  painter.translate(-r.left, -r.top);

  // On a dense screen the fills go without antialiasing, which costs a fraction of it: their edges
  // lie under the antialiased outline, one device pixel wide. A wider outline would leave the
  // rasterizer's fast path for thin lines.
  const bool dense = size.pixelRatio >= 1.5;
  QPen border(theme.border, std::min(kBorderWidth, 1.0 / size.pixelRatio));
  const std::vector<Country>& all = countries.countries();
  for (size_t i = 0; i < all.size() && i < outlines.countryCount(); ++i) {
    const Country& country = all[i];
    if (country.rings.empty() || !touches(country, projection, scale, r)) continue;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    traceOutline(outlines, i, scale, path);
    painter.setRenderHint(QPainter::Antialiasing, !dense);
    painter.fillPath(path, isEea(country.code) ? theme.eeaLand : theme.land);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, border);
  }

  painter.setRenderHint(QPainter::Antialiasing);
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

QImage CountriesRaster::takePixels() {
  image_ = QImage();
  return std::move(pixels_);
}

void CountriesRaster::paint(QPainter& painter) const {
  if (image_.isNull()) return;
  const QRectF target(rect_.left, rect_.top, rect_.width(), rect_.height());
  const QSizeF size = image_.deviceIndependentSize();
  const double pixel = 1.0 / image_.devicePixelRatio();
  if (std::abs(size.width() - target.width()) < pixel && std::abs(size.height() - target.height()) < pixel) {
    // The image holds the region at its own ratio (up to the last partial pixel): drawn from its
    // corner, it is copied pixel for pixel when the painter does not scale.
    painter.drawImage(target.topLeft(), image_);
  } else {
    painter.drawImage(target, image_);
  }
}

}  // namespace oq::map
