#pragma once
// The map's camera, zoom level and view, with animated zooms and an animated flip between the
// server-location and operator-jurisdiction views. The map widget attaches it to its ticker
// provider and size; everything else reads it and listens to changed().

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>

#include "geometry/grouping.h"
#include "geometry/projection.h"
#include "view/ticker.h"

namespace oq::map {

class MapController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMinLevel = -6;  // 64 times the regional scale
  static constexpr int kMaxLevel = 1;   // the whole world
  static constexpr std::chrono::milliseconds kCameraDuration{300};
  static constexpr std::chrono::milliseconds kFlipDuration{600};

  explicit MapController(QObject* parent = nullptr);
  ~MapController() override;

  const Mercator& projection() const { return projection_; }
  const MapCamera& camera() const { return camera_; }
  Size size() const { return size_; }
  // Level 1 shows the world, 0 the regional bounds, each level below doubles the regional scale.
  // It changes when a zoom animation ends.
  int level() const { return level_; }
  MapView view() const { return view_; }
  std::optional<MapView> pendingView() const { return pendingView_; }
  // The view a running flip leads to, else the current one.
  MapView toView() const { return pendingView_.value_or(view_); }
  // Eased progress of the running flip; 0 when none runs.
  double flipT() const;
  bool cameraAnimating() const;

  // Called on every layout pass of the map widget.
  void attach(TickerProvider* vsync, Size size);
  // Only the provider attached last detaches; running animations jump to their ends.
  void detach(TickerProvider* vsync);

  // Zooms to a level, keeping the world point under the focal pixel in place. Dropped while a
  // zoom runs.
  void zoomAt(Offset focal, int level);
  void zoomIn();
  void zoomOut();
  // Dropped while a zoom runs.
  void panBy(Offset delta);
  // Dropped for the view already shown and while a flip runs.
  void flip(MapView view);

  // Stops the animations; no notifications after this.
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  MapCamera fitLevel(int level) const;
  void animateTo(const MapCamera& target, int level);
  void releaseAnimations();
  void notify();
  void onCameraTick();
  void onCameraDone();
  void onFlipDone();

  Mercator projection_{10.0};
  MapCamera camera_;
  Size size_;
  int level_ = 0;
  MapView view_ = MapView::location;
  std::optional<MapView> pendingView_;
  std::unique_ptr<AnimationController> cameraAnimation_;
  std::unique_ptr<AnimationController> flipAnimation_;
  TickerProvider* vsync_ = nullptr;
  MapCamera fromCamera_;
  MapCamera toCamera_;
  int pendingLevel_ = 0;
  bool disposed_ = false;
};

}  // namespace oq::map
