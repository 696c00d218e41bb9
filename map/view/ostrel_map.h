#pragma once
// The world map widget: the countries, the arcs from the origin to every destination country,
// the pulses of live traffic and the nodes, under the view caption, the legend and the zoom
// buttons. It turns the wheel, a touchpad pinch and drags into zoom and pan on the shared
// controller, and reports the node under the pointer and taps on nodes and arcs.

#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "geometry/country_data.h"
#include "geometry/grouping.h"
#include "geometry/layout.h"
#include "view/map_controller.h"
#include "view/map_scene.h"
#include "view/map_theme.h"
#include "view/ticker.h"

namespace oq::map {

class MapCaption;
class MapLegend;
class ZoomButtons;

class OstrelMap : public QWidget {
  Q_OBJECT

 public:
  // vsync drives the controller's animations and the pulse clock: the map's own frame ticks when
  // none is given. The country outlines are read from countriesPath (the shipped countries.bin
  // when empty) once the event loop runs; until then the map is a plain background.
  explicit OstrelMap(MapController* controller, QWidget* parent = nullptr, TickerProvider* vsync = nullptr,
                     const QString& countriesPath = QString());
  ~OstrelMap() override;

  void setData(MapData data);
  const MapData& data() const { return data_; }
  void setTheme(const MapTheme& theme);
  const MapTheme& theme() const { return theme_; }
  // Pulses stand still and no clock runs.
  void setReduceMotion(bool reduceMotion);
  void setController(MapController* controller);
  MapController* controller() const { return controller_; }

  bool countriesLoaded() const { return countries_ != nullptr; }
  bool pulseClockRunning() const { return pulseTicker_->isActive(); }
  const std::optional<std::string>& hoveredKey() const { return hoveredKey_; }
  // The layout last resolved, in layout units, and the scene that paints it.
  const MapLayout& layout() const { return layout_; }
  const MapScene& scene() const { return scene_; }
  // Where the view's caption (top left) and the zoom buttons (top right) lie at the map's size,
  // so that what lies over the map can keep clear of them.
  QRect captionGeometry() const;
  QRect zoomButtonsGeometry() const;
  // Something the map's owner lays over the map (its own buttons, in the map's coordinates): the
  // legend keeps its place at the bottom right while it stays clear of it, else it stands above it.
  void keepLegendClearOf(const QRect& area);
  QRect legendGeometry() const;
  static constexpr int kLegendClearance = 8;

 Q_SIGNALS:
  // The key of the node under the pointer; empty when it left every node or the map.
  void hoverChanged(const QString& key);
  // The key of the tapped node, or of the tapped arc when no node was hit.
  void tapped(const QString& key);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct LayoutInputs {
    const CountryData* countries = nullptr;
    uint64_t data = 0;
    MapView view = MapView::location;
    MapView toView = MapView::location;
    double flipT = 0.0;
    double scale = 0.0;
    bool operator==(const LayoutInputs&) const = default;
  };

  void loadCountries(const QString& path);
  void onControllerChanged();
  void updatePulseClock();
  // A pulse frame: paints again where the dots move.
  void updatePulses();
  MapFrame frame() const;
  bool onScreen() const;
  void attachController();
  // The layout pass: raster kept or rendered, layout resolved when its inputs changed.
  void prepareFrame(double devicePixelRatio);
  void ensureLayout();
  Size viewSize() const;
  Offset layoutPoint(QPointF point) const;
  void hoverAt(std::optional<QPointF> point);
  void setHover(std::optional<std::string> key, bool hovering);
  void tapAt(QPointF point);
  void showOverlays(bool shown);
  void layoutOverlays();
  void zoomBy(QPointF focal, int step);

  QPointer<MapController> controller_;
  std::unique_ptr<TickerProvider> ownVsync_;
  TickerProvider* vsync_;
  std::unique_ptr<Ticker> pulseTicker_;
  double clock_ = 0.0;

  MapData data_;
  uint64_t dataGeneration_ = 0;
  MapTheme theme_ = MapTheme::dark();
  bool reduceMotion_ = false;
  std::unique_ptr<const CountryData> countries_;

  MapScene scene_;
  double paintedRatio_ = 1.0;  // device pixels per logical pixel of the last paint
  MapLayout layout_;
  uint64_t layoutGeneration_ = 0;
  std::optional<LayoutInputs> layoutInputs_;

  std::optional<std::string> hoveredKey_;
  bool hovering_ = false;
  std::optional<QPointF> pressedAt_;
  QPointF lastDragPoint_;
  bool panning_ = false;
  double pinchScale_ = 1.0;

  std::optional<MapView> overlayView_;
  QPointer<QWindow> watchedWindow_;
  MapCaption* caption_;
  MapLegend* legend_;
  QRect legendClearOf_;
  ZoomButtons* zoomButtons_;
};

}  // namespace oq::map
