#include "layers/pulses_layer.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QRadialGradient>


namespace oq::map {

namespace {

constexpr double kSizeStep = 1.04;
constexpr int kMaxSizeLevel = 70;  // 1.04^70: about 16 times larger or smaller

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

QImage dot(double radius, const QColor& colour, bool glow, double devicePixelRatio) {
  const int side = std::max(1, static_cast<int>(std::ceil(2.0 * radius * devicePixelRatio)));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double half = side / devicePixelRatio / 2.0;
  const QPointF centre(half, half);
  if (glow) {
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, withAlpha(colour, 0.55));
    gradient.setColorAt(1.0, withAlpha(colour, 0.0));
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
  }
  painter.setBrush(colour);
  painter.drawEllipse(centre, radius / 2.0, radius / 2.0);
  return image;
}

}  // namespace

PulseSprites PulseSprites::build(const MapTheme& theme, double devicePixelRatio) {
  PulseSprites sprites;
  sprites.devicePixelRatio_ = devicePixelRatio;
  sprites.outColour_ = theme.pulseOut;
  sprites.inColour_ = theme.pulseIn;
  sprites.outRadius_ = theme.pulseOutRadius;
  sprites.inRadius_ = theme.pulseInRadius;
  sprites.out_ = dot(theme.pulseOutRadius, theme.pulseOut, true, devicePixelRatio);
  sprites.in_ = dot(theme.pulseInRadius, theme.pulseIn, false, devicePixelRatio);
  return sprites;
}

QRectF PulseSprites::cell(bool outgoing, double scale) {
  const double level = std::round(std::log(std::max(scale, 1e-6)) / std::log(kSizeStep));
  const int key = static_cast<int>(std::clamp(level, -static_cast<double>(kMaxSizeLevel), double{kMaxSizeLevel}));
  Atlas& atlas = outgoing ? outAtlas_ : inAtlas_;
  auto found = atlas.cells.find(key);
  if (found == atlas.cells.end()) {
    const double size = std::pow(kSizeStep, key);
    QImage image = outgoing ? dot(outRadius_ * size, outColour_, true, devicePixelRatio_)
                            : dot(inRadius_ * size, inColour_, false, devicePixelRatio_);
    // A pixel of space between neighbours keeps a smoothed draw from bleeding into the next.
    found = atlas.cells.insert(key, QRectF(atlas.width, 0, image.width(), image.height()));
    atlas.width += image.width() + 1;
    atlas.height = std::max(atlas.height, image.height());
    atlas.sizes.push_back(std::move(image));
    atlas.stale = true;
  }
  return *found;
}

const QPixmap& PulseSprites::atlas(bool outgoing) {
  Atlas& atlas = outgoing ? outAtlas_ : inAtlas_;
  if (atlas.stale) {
    QImage image(std::max(atlas.width, 1), std::max(atlas.height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    int left = 0;
    for (const QImage& size : atlas.sizes) {
      painter.drawImage(QPoint(left, 0), size);
      left += size.width() + 1;
    }
    painter.end();
    atlas.pixmap = QPixmap::fromImage(std::move(image));
    atlas.stale = false;
  }
  return atlas.pixmap;
}

void TileMask::reset(QSize view) {
  view_ = view;
  columns_ = std::max(0, (view.width() + kTile - 1) / kTile);
  rows_ = std::max(0, (view.height() + kTile - 1) / kTile);
  marked_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0);
}

void TileMask::mark(const QRect& rect) {
  const auto tile = [](int pixel) { return pixel >= 0 ? pixel / kTile : -1; };
  const int left = std::max(0, tile(rect.left())), right = std::min(columns_ - 1, tile(rect.right()));
  const int top = std::max(0, tile(rect.top())), bottom = std::min(rows_ - 1, tile(rect.bottom()));
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) marked_[static_cast<size_t>(y * columns_ + x)] = 1;
  }
}

void TileMask::add(const TileMask& other) {
  if (other.marked_.size() != marked_.size()) return;
  for (size_t i = 0; i < marked_.size(); ++i) marked_[i] |= other.marked_[i];
}

QRegion TileMask::region() const {
  QRegion region;
  const QRect view(QPoint(), view_);
  for (int y = 0; y < rows_; ++y) {
    const uint8_t* row = &marked_[static_cast<size_t>(y * columns_)];
    for (int x = 0; x < columns_;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < columns_ && row[x] != 0) ++x;
      region += QRect(start * kTile, y * kTile, (x - start) * kTile, kTile) & view;
    }
  }
  return region;
}

void PulsesLayer::place(std::span<const ResolvedArc> arcs, uint64_t arcsGeneration, PulseSprites& sprites,
                        double clock, bool reduceMotion, double zoom, Offset translate, QSize view) {
  const Placed placed{arcsGeneration, clock, reduceMotion, zoom, translate, view};
  if (placed_ == placed) return;
  const bool sameView = placed_ && placed_->view == view;
  placed_ = placed;
  std::swap(now_, before_);
  if (!sameView) before_.reset(view);
  now_.reset(view);
  const double dpr = sprites.devicePixelRatio();
  for (const bool outgoing : {true, false}) {
    PulseBuffer& buffer = outgoing ? out_ : in_;
    Dots& dots = dots_[outgoing ? 0 : 1];
    const double cell = outgoing ? kPulseOutCell : kPulseInCell;
    buffer.fill(arcs, arcsGeneration, clock, outgoing, cell, dpr, reduceMotion, zoom);
    const std::span<const float> transforms = buffer.transforms();
    dots.fragments.clear();
    dots.bounds.clear();
    for (size_t i = 0; i < buffer.count(); ++i) {
      const float* t = &transforms[i * 4];
      const double scale = t[0] * dpr;  // of the cell
      const double half = scale * cell / 2.0;
      const QRectF source = sprites.cell(outgoing, scale * zoom);
      // Centred on the dot, one sprite pixel to one device pixel.
      const QPointF centre((t[2] + half) * zoom + translate.x, (t[3] + half) * zoom + translate.y);
      dots.fragments.push_back(QPainter::PixmapFragment::create(centre, source, 1.0 / dpr, 1.0 / dpr));
      const QSizeF size = source.size() / dpr + QSizeF(2.0, 2.0);  // and the pixel a position rounds to
      dots.bounds.push_back(QRectF(centre - QPointF(size.width() / 2.0, size.height() / 2.0), size).toAlignedRect());
      now_.mark(dots.bounds.back());
    }
  }
}

QRegion PulsesLayer::changed() const {
  TileMask both = now_;
  both.add(before_);
  return both.region();
}

void PulsesLayer::paint(QPainter& painter, PulseSprites& sprites, const QRegion& exposed) {
  for (const bool outgoing : {true, false}) {
    const Dots& dots = dots_[outgoing ? 0 : 1];
    if (dots.fragments.empty()) continue;
    const QPixmap& atlas = sprites.atlas(outgoing);
    for (const QRect& rect : exposed) {
      within_.clear();
      const int left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();
      for (size_t i = 0; i < dots.fragments.size(); ++i) {
        const QRect& b = dots.bounds[i];
        if (b.left() <= right && b.right() >= left && b.top() <= bottom && b.bottom() >= top) {
          within_.push_back(dots.fragments[i]);
        }
      }
      if (within_.empty()) continue;
      painter.setClipRect(rect);
      painter.drawPixmapFragments(within_.data(), static_cast<int>(within_.size()), atlas);
    }
  }
}

}  // namespace oq::map
