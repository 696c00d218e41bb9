/*
 * Renders the live-traffic dots and decides which view pixels each frame repaints. PulseSprites
 * renders each size level of a direction's dot on demand and packs them left to right into one
 * atlas pixmap per direction. place fills both direction buffers and turns every dot into a
 * fragment cut from its size's cell. It also marks the dot's tiles in a TileMask and sorts the
 * dots into rows of tiles. draws and paint then pick the dots reaching a region and copy them in
 * batched draws, reading what place stored.
 */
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

// The square's side is the diameter in device pixels, rounded up and at least one; `half` is its
// centre in logical units, the painter's units under the image's ratio.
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

bool PulseSprites::madeFor(const MapTheme& theme, double devicePixelRatio) const {
  return devicePixelRatio_ == devicePixelRatio && outColour_ == theme.pulseOut && inColour_ == theme.pulseIn &&
         outRadius_ == theme.pulseOutRadius && inRadius_ == theme.pulseInRadius;
}

QRectF PulseSprites::cell(bool outgoing, double scale) {
  // The level is the scale's logarithm to base 1.04, rounded; the floor of 1e-6 keeps the
  // logarithm off zero. Scale 1.5 gives 10.34, so level 10 and a dot 1.48 times its size; scale
  // 0.5 gives level -18, or 0.49.
  const double level = std::round(std::log(std::max(scale, 1e-6)) / std::log(kSizeStep));
  const int key = static_cast<int>(std::clamp(level, -static_cast<double>(kMaxSizeLevel), double{kMaxSizeLevel}));
  Atlas& atlas = outgoing ? outAtlas_ : inAtlas_;
  auto found = atlas.cells.find(key);
  // A new level goes to the right of the others, so cells lie in the order they were first asked
  // for, not by size.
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
    // At least one pixel each way, so an atlas with no sizes yet is still a valid image.
    QImage image(std::max(atlas.width, 1), std::max(atlas.height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    int left = 0;
    // The same order and one-pixel gaps as cell() recorded, so each recorded rectangle finds its
    // image.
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
  // Tiles needed to cover the view, rounded up: 100 pixels make 4 columns of 32.
  columns_ = std::max(0, (view.width() + kTile - 1) / kTile);
  rows_ = std::max(0, (view.height() + kTile - 1) / kTile);
  marked_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0);
}

void TileMask::mark(const QRect& rect) {
  // Negative pixels map to tile -1 explicitly, because division truncates toward zero: -5 / 32
  // would give 0 and mark column 0 for a rect ending left of the view.
  const auto tile = [](int pixel) { return pixel >= 0 ? pixel / kTile : -1; };
  const int left = std::max(0, tile(rect.left())), right = std::min(columns_ - 1, tile(rect.right()));
  const int top = std::max(0, tile(rect.top())), bottom = std::min(rows_ - 1, tile(rect.bottom()));
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) marked_[static_cast<size_t>(y * columns_ + x)] = 1;
  }
}

QRegion TileMask::region(const TileMask& other) const {
  // A mask of another size adds nothing; place resets `before_` to the view when it changes, so
  // the two normally agree.
  const bool both = other.marked_.size() == marked_.size();
  const QRect view(QPoint(), view_);
  std::vector<QRect>& rects = bands_;
  rects.clear();
  size_t bandStart = 0;  // the first rectangle of the last band
  int bandRows = 0;
  for (int y = 0; y < rows_; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(columns_);
    const auto marked = [&](int x) { return marked_[row + x] != 0 || (both && other.marked_[row + x] != 0); };
    const size_t start = rects.size();
    for (int x = 0; x < columns_;) {
      if (!marked(x)) {
        ++x;
        continue;
      }
      const int first = x;
      while (x < columns_ && marked(x)) ++x;
      rects.push_back(QRect(first * kTile, y * kTile, (x - first) * kTile, kTile) & view);
    }
    // The same runs as the band above it: that band grows a row down.
    const size_t count = rects.size() - start;
    // A row joins the band above when it has as many runs with the same left and right edges and
    // the band ends just above it. With rows 0 and 1 both marked on tiles 2 to 4, this makes one
    // rect from x 64 to 159 and y 0 to 63.
    const bool same = bandRows > 0 && count > 0 && count == start - bandStart &&
                      std::equal(rects.begin() + static_cast<std::ptrdiff_t>(start), rects.end(),
                                 rects.begin() + static_cast<std::ptrdiff_t>(bandStart),
                                 [](const QRect& a, const QRect& b) { return a.left() == b.left() && a.right() == b.right(); }) &&
                      rects[bandStart].bottom() + 1 == rects[start].top();
    if (same) {
      for (size_t i = bandStart; i < start; ++i) rects[i].setBottom(rects[start].bottom());
      rects.resize(start);
      ++bandRows;
    } else if (count > 0) {
      bandStart = start;
      bandRows = 1;
    } else {
      bandRows = 0;
    }
  }
  QRegion region;
  // The rects run top to bottom, left to right within each band and never overlap, which is the
  // order setRects takes.
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

void PulsesLayer::place(std::span<const ResolvedArc> arcs, uint64_t arcsGeneration, PulseSprites& sprites,
                        double clock, bool reduceMotion, double zoom, Offset translate, QSize view) {
  const Placed placed{arcsGeneration, clock, reduceMotion, zoom, translate, view, sprites.devicePixelRatio()};
  // A frame already placed with the same inputs, for example painted again at the same clock,
  // keeps its dots and masks.
  if (placed_ == placed) return;
  const bool sameView = placed_ && placed_->view == view;
  placed_ = placed;
  // The last frame's marks become `before_`, which changed() joins with the new ones; after a view
  // change or on the first frame that grid is emptied, so changed() covers only the new dots.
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
      // Four floats per dot: the first times the ratio scales the cell, and the third and fourth
      // are the corner that half the scaled cell is added to for the centre.
      const double scale = t[0] * dpr;  // of the cell
      const double half = scale * cell / 2.0;
      // The atlas cell is chosen for the size on screen: the cell's scale times the zoom.
      const QRectF source = sprites.cell(outgoing, scale * zoom);
      // Centred on the dot, one sprite pixel to one device pixel.
      const QPointF centre((t[2] + half) * zoom + translate.x, (t[3] + half) * zoom + translate.y);
      dots.fragments.push_back(QPainter::PixmapFragment::create(centre, source, 1.0 / dpr, 1.0 / dpr));
      const QSizeF size = source.size() / dpr + QSizeF(2.0, 2.0);  // and the pixel a position rounds to
      dots.bounds.push_back(QRectF(centre - QPointF(size.width() / 2.0, size.height() / 2.0), size).toAlignedRect());
      now_.mark(dots.bounds.back());
    }
  }
  sortIntoRows(view);
}

QRegion PulsesLayer::changed() const { return now_.region(before_); }

void PulsesLayer::sortIntoRows(QSize view) {
  const int rowCount = std::max(0, (view.height() + TileMask::kTile - 1) / TileMask::kTile);
  const auto rowOf = [rowCount](const QRect& bounds) {
    // Dots above the view fall into row 0 and those below it into the last row.
    return static_cast<size_t>(std::clamp(bounds.top() / TileMask::kTile, 0, std::max(rowCount - 1, 0)));
  };
  rows_.starts.assign(static_cast<size_t>(rowCount) + 1, 0);
  rows_.tallest = 0;
  for (const Dots& dots : dots_) {
    for (const QRect& bounds : dots.bounds) {
      ++rows_.starts[rowOf(bounds) + 1];
      rows_.tallest = std::max(rows_.tallest, bounds.height());
    }
  }
  // Counting at row + 1 and summing gives each row's start: counts 2, 0, 1 give starts 0, 2, 2, 3,
  // the last being the total.
  for (size_t row = 1; row < rows_.starts.size(); ++row) rows_.starts[row] += rows_.starts[row - 1];
  rows_.dots.resize(rows_.starts.back());
  // A counting sort keeps each row in drawing order; the candidates' room holds where each row's
  // next dot goes.
  std::vector<uint32_t>& next = candidates_;
  next.assign(rows_.starts.begin(), rows_.starts.end());
  uint32_t index = 0;
  for (const Dots& dots : dots_) {
    // Indices run over the out dots, then the in ones; draws() splits them back by outCount.
    for (const QRect& bounds : dots.bounds) rows_.dots[next[rowOf(bounds)]++] = index++;
  }
}

std::vector<PulsesLayer::AtlasDraw> PulsesLayer::draws(const QRegion& region) {
  std::vector<AtlasDraw> draws;
  if (rows_.starts.size() < 2 || region.isEmpty()) return draws;
  // Dots whose top lies in a row of tiles from a tallest dot above the region to its bottom.
  const QRect bounds = region.boundingRect();
  const int last = static_cast<int>(rows_.starts.size()) - 2;
  // A dot reaches at most `tallest` pixels below its top, so rows that far above the region's top
  // can still hold dots inside it.
  const int firstRow = std::clamp((bounds.top() - rows_.tallest) / TileMask::kTile, 0, last);
  const int lastRow = std::clamp(bounds.bottom() / TileMask::kTile, 0, last);
  const bool oneRect = region.rectCount() == 1;
  candidates_.clear();
  const auto outCount = static_cast<uint32_t>(dots_[0].bounds.size());
  for (uint32_t i = rows_.starts[static_cast<size_t>(firstRow)]; i < rows_.starts[static_cast<size_t>(lastRow) + 1]; ++i) {
    const uint32_t dot = rows_.dots[i];
    const QRect& b = dot < outCount ? dots_[0].bounds[dot] : dots_[1].bounds[dot - outCount];
    // With one rect, the region is its bounding rect, so the second test is made only for several
    // rects.
    if (b.intersects(bounds) && (oneRect || region.intersects(b))) candidates_.push_back(dot);
  }
  if (candidates_.empty()) return draws;
  // In the order the dots were placed: where two overlap, the later one lies on top.
  std::sort(candidates_.begin(), candidates_.end());
  batch_.clear();
  for (const uint32_t dot : candidates_) {
    batch_.push_back(dot < outCount ? dots_[0].fragments[dot] : dots_[1].fragments[dot - outCount]);
  }
  // Out indices lie below outCount, so after the sort they come first. With outCount 5 and
  // candidates 1, 3, 6, firstIn is 2: an out draw of two fragments and an in draw of one.
  const auto firstIn = static_cast<size_t>(std::lower_bound(candidates_.begin(), candidates_.end(), outCount) - candidates_.begin());
  // The spans point into batch_, so they hold only until the next call of draws().
  const std::span<const QPainter::PixmapFragment> all(batch_);
  if (firstIn > 0) draws.push_back({true, all.first(firstIn)});
  if (firstIn < all.size()) draws.push_back({false, all.subspan(firstIn)});
  return draws;
}

void PulsesLayer::paint(QPainter& painter, PulseSprites& sprites, const QRegion& region) {
  // The atlas is fetched after place() has asked for every cell the fragments use, so a stale
  // pixmap is rebuilt with those cells in it.
  for (const AtlasDraw& draw : draws(region)) {
    painter.drawPixmapFragments(draw.fragments.data(), static_cast<int>(draw.fragments.size()),
                                sprites.atlas(draw.outgoing));
  }
}

}  // namespace oq::map
