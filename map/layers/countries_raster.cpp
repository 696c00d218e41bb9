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
                                        const Rect& region, const Rect& view, const Mercator& projection,
                                        const MapTheme& theme, double devicePixelRatio, double scale, double detail,
                                        QImage recycled) {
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
  raster.image_.setDevicePixelRatio(size.pixelRatio);
  raster.pixelRatio_ = size.pixelRatio;
  raster.countries_ = &countries;
  raster.outlines_ = &outlines;
  raster.projection_ = projection;
  raster.theme_ = theme;
  raster.scale_ = scale;
  // The view's piece reaches a few pixels past the view, so that preparing the view again (a pixel
  // past it, and what rounding adds) asks for no other piece.
  const auto edges = [&](double low, double high, double origin, int pixels) {
    const auto at = [&](double layout, double by) {
      return static_cast<int>(std::clamp(std::floor((layout - origin) * size.pixelRatio + by), 0.0,
                                         static_cast<double>(pixels)));
    };
    const int first = at(low, -4.0);
    return std::vector<int>{0, first, std::max(first, at(high, 5.0)), pixels};
  };
  raster.columnEdges_ = edges(view.left, view.right, r.left, size.width);
  raster.rowEdges_ = edges(view.top, view.bottom, r.top, size.height);
  raster.drawn_.fill(false);
  raster.prepare(view);
  return raster;
}

void CountriesRaster::prepare(const Rect& part) {
  if (image_.isNull()) return;
  // In device pixels of the image, a pixel more on every side for a smooth stretch's neighbours.
  const Rect wanted = part.intersected(rect_);
  if (wanted.isEmpty()) return;
  const QRect pixels = QRect(QPoint(static_cast<int>(std::floor((wanted.left - rect_.left) * pixelRatio_)) - 1,
                                    static_cast<int>(std::floor((wanted.top - rect_.top) * pixelRatio_)) - 1),
                             QPoint(static_cast<int>(std::ceil((wanted.right - rect_.left) * pixelRatio_)) + 1,
                                    static_cast<int>(std::ceil((wanted.bottom - rect_.top) * pixelRatio_)) + 1));
  // Neighbouring pieces of a row that are wanted together are drawn in one pass: each pass traces
  // the countries it reaches again.
  for (size_t row = 0; row < 3; ++row) {
    const auto piece = [&](size_t column) {
      return QRect(QPoint(columnEdges_[column], rowEdges_[row]),
                   QPoint(columnEdges_[column + 1] - 1, rowEdges_[row + 1] - 1));
    };
    const auto asked = [&](size_t column) {
      return !drawn_[row * 3 + column] && !piece(column).isEmpty() && piece(column).intersects(pixels);
    };
    size_t column = 0;
    while (column < 3) {
      if (!asked(column)) {
        ++column;
        continue;
      }
      size_t last = column;
      while (last + 1 < 3 && asked(last + 1)) ++last;
      drawPiece(piece(column).united(piece(last)));
      for (; column <= last; ++column) {
        drawn_[row * 3 + column] = true;
        ++piecesDrawn_;
      }
    }
  }
}

void CountriesRaster::drawPiece(const QRect& pixels) {
  // The piece is a window onto the image's pixels: what is drawn there lands in the image, and the
  // piece's edges clip it.
  const qsizetype stride = pixels_.bytesPerLine();
  QImage piece(pixels_.bits() + pixels.top() * stride + pixels.left() * qsizetype{4}, pixels.width(),
               pixels.height(), stride, QImage::Format_RGB32);
  piece.fill(theme_.background);
  QPainter painter(&piece);
  painter.translate(-pixels.left(), -pixels.top());
  painter.scale(pixelRatio_, pixelRatio_);
  painter.translate(-rect_.left, -rect_.top);
  // The piece in layout units, grown by what an outline or a dot reaches past its edge.
  const double pixel = 1.0 / pixelRatio_;
  const Rect area{rect_.left + pixels.left() * pixel, rect_.top + pixels.top() * pixel,
                  rect_.left + (pixels.right() + 1) * pixel, rect_.top + (pixels.bottom() + 1) * pixel};
  const Rect reached = area.grown(kBorderWidth + 2.0 * pixel);

  // On a dense screen the fills go without antialiasing, which costs a fraction of it: their edges
  // lie under the antialiased outline, one device pixel wide. A wider outline would leave the
  // rasterizer's fast path for thin lines.
  const bool dense = pixelRatio_ >= 1.5;
  QPen border(theme_.border, std::min(kBorderWidth, pixel));
  const std::vector<Country>& all = countries_->countries();
  for (size_t i = 0; i < all.size() && i < outlines_->countryCount(); ++i) {
    const Country& country = all[i];
    if (country.rings.empty() || !touches(country, projection_, scale_, rect_) ||
        !touches(country, projection_, scale_, reached)) {
      continue;
    }
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    traceOutline(*outlines_, i, scale_, path, &reached);
    painter.setRenderHint(QPainter::Antialiasing, !dense);
    painter.fillPath(path, isEea(country.code) ? theme_.eeaLand : theme_.land);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, border);
  }

  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const Rect reach = rect_.grown(kDotReach);
  const Rect dotsReached = area.grown(kDotRadius + 2.0 * pixel);
  for (const Country& country : all) {
    if (!country.drawDot) continue;
    const Offset p = projection_.toWorld(country.lon, country.lat) * scale_;
    if (!reach.contains(p) || !dotsReached.contains(p)) continue;
    painter.setBrush(isEea(country.code) ? theme_.eeaLand : theme_.land);
    painter.drawEllipse(QPointF(p.x, p.y), kDotRadius, kDotRadius);
  }
}

QImage CountriesRaster::takePixels() {
  image_ = QImage();
  drawn_.fill(true);  // nothing left to draw into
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
