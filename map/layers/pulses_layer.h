#pragma once
// The glowing dots of live traffic: the dot images, each size of them kept side by side in one
// atlas per direction, and the layer that places every dot of both directions and copies each
// from its atlas.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include "geometry/layout.h"
#include "geometry/pulses.h"
#include "view/map_theme.h"

class QPainter;

namespace oq::map {

class PulseSprites {
 public:
  // Sent data: a disc of pulseOutRadius glowing from the colour at alpha 0.55 in the centre to
  // nothing at the rim, with a solid core of half the radius. Received data: a solid disc of half
  // pulseInRadius on a transparent square of side 2 x pulseInRadius.
  static PulseSprites build(const MapTheme& theme, double devicePixelRatio);
  // Whether build would make these sprites for the theme and ratio: only the pulses' colours and
  // sizes count.
  bool madeFor(const MapTheme& theme, double devicePixelRatio) const;

  const QImage& outImage() const { return out_; }
  const QImage& inImage() const { return in_; }
  double devicePixelRatio() const { return devicePixelRatio_; }

  // Where the dot of a direction drawn at `scale` times its size lies in that direction's atlas,
  // in device pixels. Each size is rendered once and kept: sizes lie 4 % apart, so a frame copies
  // each dot unscaled, where stretching a small image with smoothing costs many times more.
  QRectF cell(bool outgoing, double scale);
  // Every size asked for so far, side by side in one image: the source of a batched draw.
  const QPixmap& atlas(bool outgoing);

 private:
  struct Atlas {
    QHash<int, QRectF> cells;  // by size level
    std::vector<QImage> sizes;
    int width = 0, height = 0;
    QPixmap pixmap;
    bool stale = false;
  };

  QImage out_;
  QImage in_;
  double devicePixelRatio_ = 1.0;
  QColor outColour_, inColour_;
  double outRadius_ = 14.0, inRadius_ = 10.0;
  Atlas outAtlas_, inAtlas_;
};

// The side of each direction's cell in logical pixels.
inline constexpr double kPulseOutCell = 28.0;
inline constexpr double kPulseInCell = 20.0;

// The dots' places as a region of whole tiles of the view.
class TileMask {
 public:
  static constexpr int kTile = 32;  // view pixels

  void reset(QSize view);
  void mark(const QRect& rect);
  // The tiles marked in this mask or in `other` (of the same view): each row of tiles as runs, and
  // rows whose runs are the same as one taller band. The bands are built as a region keeps them, so
  // it takes them as they are.
  QRegion region(const TileMask& other) const;

 private:
  QSize view_;
  int columns_ = 0, rows_ = 0;
  std::vector<uint8_t> marked_;
  mutable std::vector<QRect> bands_;  // working space of region(), kept for the next frame
};

// Keeps the two direction buffers for the map's whole life, so dots move on smoothly from frame
// to frame.
class PulsesLayer {
 public:
  // Places the dots of both directions for a frame: once per clock, arc list and camera. The
  // painter is in view pixels; a layout point p lies at p x zoom + translate.
  void place(std::span<const ResolvedArc> arcs, uint64_t arcsGeneration, PulseSprites& sprites, double clock,
             bool reduceMotion, double zoom, Offset translate, QSize view);
  // Where the dots of the last frame placed are, and those of the frame before: what moving on to
  // it paints again.
  QRegion changed() const;
  // One batched draw of a direction's dots from its atlas.
  struct AtlasDraw {
    bool outgoing = true;
    std::span<const QPainter::PixmapFragment> fragments;  // in drawing order, in view pixels
  };
  // What paint draws of the dots placed last that reach into `region` (in view pixels): the sent
  // ones, then the received ones, each direction in one draw (none when it has no dot there).
  std::vector<AtlasDraw> draws(const QRegion& region);
  // Draws them, each dot a plain copy of its sprite's cell.
  void paint(QPainter& painter, PulseSprites& sprites, const QRegion& region);

  const PulseBuffer& outBuffer() const { return out_; }
  const PulseBuffer& inBuffer() const { return in_; }

 private:
  struct Placed {
    uint64_t arcsGeneration = 0;
    double clock = 0.0;
    bool reduceMotion = false;
    double zoom = 0.0;
    Offset translate;
    QSize view;
    double devicePixelRatio = 0.0;  // of the sprites the dots are cut from
    bool operator==(const Placed&) const = default;
  };
  struct Dots {
    std::vector<QPainter::PixmapFragment> fragments;
    std::vector<QRect> bounds;  // in view pixels, whole ones around the dot
  };
  // Both directions' dots by the row of tiles their top lies in, each row in drawing order.
  struct Rows {
    std::vector<uint32_t> starts;  // per row of tiles and one more: where its dots begin in `dots`
    std::vector<uint32_t> dots;    // into the out dots, then (offset by their count) the in ones
    int tallest = 0;               // the tallest dot's bounds, in view pixels
  };
  void sortIntoRows(QSize view);

  PulseBuffer out_;
  PulseBuffer in_;
  std::optional<Placed> placed_;
  Dots dots_[2];  // out, in
  TileMask now_, before_;
  Rows rows_;
  std::vector<uint32_t> candidates_;  // the region's dots, reused
  std::vector<QPainter::PixmapFragment> batch_;  // the fragments of a paint's draws, reused
};

}  // namespace oq::map
