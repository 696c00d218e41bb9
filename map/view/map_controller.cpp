/*
 * Keeps the map's camera, zoom level and view, and changes them either at once or through two
 * AnimationControllers that attach() builds on the widget's ticker provider. A zoom computes its
 * target with fitLevel, animateTo stores the start, target and pending level, each tick
 * interpolates them along the ease, and the finishing callback commits the target and level. A
 * flip stores the pending view, runs its own animation whose ticks only notify (progress is read
 * through flipT), and commits the view when it ends. Until attached, or after detaching, both
 * changes jump straight to their end. Every change is announced through notify, which stays silent
 * after dispose.
 */
#include "view/map_controller.h"

#include <algorithm>
#include <cmath>

#include "geometry/cubic.h"

namespace oq::map {

MapController::MapController(QObject* parent) : QObject(parent) {}

// Disposing drops the animations, whose callbacks capture this, and silences notify before the
// object goes.
MapController::~MapController() { dispose(); }

double MapController::flipT() const {
  // Outside a running flip the progress is 0; inside it the raw value is passed through the ease.
  if (!flipAnimation_ || !flipAnimation_->isAnimating()) return 0.0;
  return kEaseInOut.transform(flipAnimation_->value());
}

bool MapController::cameraAnimating() const { return cameraAnimation_ && cameraAnimation_->isAnimating(); }

void MapController::notify() {
  if (!disposed_) Q_EMIT changed();
}

MapCamera MapController::fitLevel(int level) const {
  // Only level 1 fits the world bounds; level 0 and every negative level start from the regional
  // fit.
  const Bounds& bounds = level > 0 ? Bounds::world : Bounds::regional;
  const MapCamera fitted = MapCamera::fit(bounds, size_, projection_);
  if (level >= 0) return fitted.clamped(size_);
  // Negative levels multiply the fitted scale by 2 to the power -level (level -3 gives 8 times)
  // and keep the current centre once zoomed past scale 1, else the fitted one.
  const Offset center = camera_.scale() > 1.0 ? camera_.center() : fitted.center();
  return MapCamera(center, fitted.scale() * std::ldexp(1.0, -level)).clamped(size_);
}

void MapController::zoomAt(Offset focal, int level) {
  // Clamped first, so a zoomIn at level -6 asks for -7, clamps back to -6, matches level_ and is
  // dropped.
  level = std::clamp(level, kMinLevel, kMaxLevel);
  if (cameraAnimating() || level == level_) return;
  const MapCamera target = fitLevel(level);
  const Offset world = camera_.toWorldPoint(focal, size_);
  // The new centre is set so the focal world point lands on the same pixel: focal 100 px right of
  // the screen centre at target scale 4 puts the centre 25 world units left of that point.
  const Offset center = world - (focal - size_.center()) / target.scale();
  animateTo(MapCamera(center, target.scale()).clamped(size_), level);
}

void MapController::zoomIn() { zoomAt(size_.center(), level_ - 1); }

void MapController::zoomOut() { zoomAt(size_.center(), level_ + 1); }

void MapController::animateTo(const MapCamera& target, int level) {
  // With no animation controller yet the camera and level jump at once.
  if (!cameraAnimation_) {
    camera_ = target;
    level_ = level;
    notify();
    return;
  }
  fromCamera_ = camera_;
  toCamera_ = target;
  pendingLevel_ = level;
  // level_ keeps its old value until onCameraDone commits pendingLevel_.
  cameraAnimation_->forward();
}

void MapController::onCameraTick() {
  // Centre and scale move linearly along the eased progress: at eased t 0.5 a scale going from 2
  // to 4 is 3.
  const double t = kEaseInOut.transform(cameraAnimation_->value());
  const Offset center = fromCamera_.center() + (toCamera_.center() - fromCamera_.center()) * t;
  const double scale = fromCamera_.scale() + (toCamera_.scale() - fromCamera_.scale()) * t;
  camera_ = MapCamera(center, scale);
  notify();
}

void MapController::onCameraDone() {
  camera_ = toCamera_;
  level_ = pendingLevel_;
  notify();
}

void MapController::panBy(Offset delta) {
  if (cameraAnimating()) return;
  // The pixel delta is turned into world units by dividing by the scale, and subtracted so the map
  // moves with the drag.
  camera_ = camera_.copyWith(camera_.center() - delta / camera_.scale()).clamped(size_);
  notify();
}

void MapController::flip(MapView view) {
  // A set pendingView_ marks a running flip, which is why a second flip is refused.
  if (view == view_ || pendingView_) return;
  pendingView_ = view;
  if (!flipAnimation_) {
    view_ = view;
    pendingView_.reset();
    notify();
    return;
  }
  flipAnimation_->forward();
}

void MapController::onFlipDone() {
  if (pendingView_) view_ = *pendingView_;
  pendingView_.reset();
  flipAnimation_->reset();
  notify();
}

void MapController::attach(TickerProvider* vsync, Size size) {
  if (disposed_ || vsync == nullptr) return;
  // A different provider first ends the animations built on the old one, so the new ones are made
  // on the new provider below.
  if (vsync != vsync_) {
    releaseAnimations();
    vsync_ = vsync;
  }
  if (!cameraAnimation_) {
    cameraAnimation_ = std::make_unique<AnimationController>(
        *vsync_, kCameraDuration, [this] { onCameraTick(); }, [this] { onCameraDone(); });
  }
  if (!flipAnimation_) {
    flipAnimation_ = std::make_unique<AnimationController>(
        *vsync_, kFlipDuration, [this] { notify(); }, [this] { onFlipDone(); });
  }
  if (size != size_) {
    size_ = size;
    // A new size refits the camera to the current level, but not during a zoom, whose finish then
    // sets the camera.
    if (!cameraAnimating()) camera_ = fitLevel(level_);
  }
}

void MapController::releaseAnimations() {
  // Moved out first, so the members are already empty when the locals destroy the controllers at
  // the end of this function; a running zoom is committed to its target.
  std::unique_ptr<AnimationController> camera = std::move(cameraAnimation_);
  std::unique_ptr<AnimationController> flip = std::move(flipAnimation_);
  if (camera && camera->isAnimating()) {
    camera_ = toCamera_;
    level_ = pendingLevel_;
  }
  // A flip left pending is committed at once.
  if (pendingView_) {
    view_ = *pendingView_;
    pendingView_.reset();
  }
}

void MapController::detach(TickerProvider* vsync) {
  // Only the provider attached last may detach; any other one is ignored.
  if (vsync == nullptr || vsync != vsync_) return;
  releaseAnimations();
  vsync_ = nullptr;
}

void MapController::dispose() {
  // Unlike releaseAnimations, nothing pending is committed, and disposed_ then makes notify and
  // attach do nothing.
  cameraAnimation_.reset();
  flipAnimation_.reset();
  vsync_ = nullptr;
  disposed_ = true;
}

}  // namespace oq::map
