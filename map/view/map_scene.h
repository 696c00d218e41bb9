#pragma once
// Paints the map's four layers, bottom to top: the countries raster, the arcs, the pulses and the
// nodes. The raster and the arcs change only with the camera, the layout or the theme, so they
// are kept composed in one image: a pulse frame copies it and draws only the dots and the nodes.

#include <cstdint>
#include <optional>
#include <string>

#include <QImage>
#include <QRegion>

#include "geometry/country_data.h"
#include "geometry/layout.h"
#include "geometry/projected_outlines.h"
#include "geometry/raster_plan.h"
#include "layers/countries_raster.h"
#include "layers/nodes_layer.h"
#include "layers/pulses_layer.h"
#include "view/map_theme.h"

class QPainter;

namespace oq::map {

// One frame to paint.
struct MapFrame {
  const MapLayout* layout = nullptr;  // in layout units (see MapScene::layoutScale)
  uint64_t layoutGeneration = 0;      // changes whenever the layout does
  MapCamera camera;
  Size size;
  const MapTheme* theme = nullptr;
  std::optional<std::string> hoveredKey;
  double clock = 0.0;  // seconds of the pulse clock
  bool reduceMotion = false;
  // The part of the view to paint again, in view pixels; empty for all of it.
  QRegion exposed;
};

class MapScene {
 public:
  // The outlines to draw (they must outlive the scene, or the next call); none draws plain
  // background.
  void setCountries(const CountryData* countries);
  // The layout pass: keeps the countries raster while it serves the camera, else renders it anew
  // (the part in view; paint draws its margin as the view reaches it) and forgets the laid-out
  // labels. Returns true when it rendered.
  bool keepOrRender(const Mercator& projection, const MapCamera& camera, Size viewport, bool cameraAnimating,
                    const MapTheme& theme, double devicePixelRatio);
  // World units times this are layout units: the camera scale the raster was rendered at (0 before
  // the first render).
  double layoutScale() const { return keeper_.scale(); }
  // Screen pixels per layout unit for a camera: 1 except while a zoom animation stretches the raster.
  double zoomFor(const MapCamera& camera) const;

  // Paints the frame with the painter in the widget's logical pixels.
  void paint(QPainter& painter, const MapFrame& frame, double devicePixelRatio);
  // Places the frame's dots and tells where they and the last frame's are, in view pixels: what a
  // pulse frame paints again.
  QRegion pulseRegion(const MapFrame& frame, double devicePixelRatio);

  const CountriesRaster* raster() const { return raster_ ? &*raster_ : nullptr; }
  uint64_t rasterRenders() const { return rasterRenders_; }
  const PulsesLayer& pulses() const { return pulses_; }
  const LabelCache& labels() const { return labels_; }

 private:
  // What the composed image shows. The arcs are compared by what is drawn of them, so a new layout
  // every second whose arcs stand where they stood (the usual case) composes nothing again.
  struct ArcShape {
    Offset from, control, to;
    int widthClass = 1;
    bool inSelection = true;
    bool operator==(const ArcShape&) const = default;
  };
  struct UnderKey {
    uint64_t raster = 0;
    MapCamera camera;
    Size size;
    double devicePixelRatio = 0.0;
    MapTheme theme;
    bool hasSelection = false;
    std::vector<ArcShape> arcs;
    bool operator==(const UnderKey&) const = default;
  };
  static bool sameArcs(const std::vector<ArcShape>& shapes, const MapLayout* layout);
  void composeUnder(const MapFrame& frame, double devicePixelRatio);
  void ensureSprites(const MapTheme& theme, double devicePixelRatio);
  void placePulses(const MapFrame& frame);

  const CountryData* countries_ = nullptr;
  std::optional<ProjectedOutlines> outlines_;
  RasterKeeper keeper_;
  std::optional<CountriesRaster> raster_;
  MapTheme rasterTheme_;
  uint64_t rasterRenders_ = 0;
  std::optional<PulseSprites> sprites_;
  PulsesLayer pulses_;
  LabelCache labels_;
  DiscCache discs_;
  QImage under_;
  std::optional<UnderKey> underKey_;
};

}  // namespace oq::map
