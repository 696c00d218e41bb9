/*
 * Runs the map widget: it owns the scene, the resolved layout and the pulse ticker, and forwards
 * input to the controller. Each paint first calls prepareFrame, which lets the scene keep or
 * re-render its raster and then resolves the layout only when its inputs differ from the last
 * ones; frame() bundles the state the scene paints. Pulse ticks repaint only the region the scene
 * reports, while data, theme and controller changes repaint the whole widget. Hover and tap
 * hit-test in layout units, so each first makes sure a raster scale and a layout exist.
 */
#include "view/ostrel_map.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "geometry/hit_test.h"
#include "view/fonts.h"
#include "view/map_overlays.h"

namespace oq::map {

namespace {

constexpr double kScrollThreshold = 2.0;  // logical pixels of scroll before a zoom step
// Bounds on the scale since the pinch began: spreading past 1.25 lowers the level by one, closing
// below 0.8 raises it by one.
constexpr double kPinchIn = 1.25;
constexpr double kPinchOut = 0.8;

}  // namespace

// ownVsync_ is declared before vsync_, so it is already built when vsync_ falls back to it; a
// caller's provider is used but never owned.
OstrelMap::OstrelMap(MapController* controller, QWidget* parent, TickerProvider* vsync, const QString& countriesPath)
    : QWidget(parent),
      ownVsync_(vsync == nullptr ? std::make_unique<FrameTickerProvider>() : nullptr),
      vsync_(vsync == nullptr ? ownVsync_.get() : vsync),
      caption_(new MapCaption(this)),
      legend_(new MapLegend(this)),
      zoomButtons_(new ZoomButtons(this)) {
  setObjectName(QStringLiteral("ostrel-map"));
  setMouseTracking(true);
  // Qt does not erase the background before paintEvent, which therefore has to cover the exposed
  // area itself, as its no-map branch does with a plain fill.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // With the default provider, elapsed counts from the latest start(), so the pulse clock goes
  // back to zero each time the ticker is restarted; 1500 ms becomes 1.5 s.
  pulseTicker_ = vsync_->createTicker([this](std::chrono::milliseconds elapsed) {
    clock_ = static_cast<double>(elapsed.count()) / 1000.0;
    updatePulses();
  });
  showOverlays(false);  // until the outlines are there
  connect(zoomButtons_, &ZoomButtons::zoomInClicked, this, [this] {
    if (controller_) controller_->zoomIn();
  });
  connect(zoomButtons_, &ZoomButtons::zoomOutClicked, this, [this] {
    if (controller_) controller_->zoomOut();
  });
  setTheme(theme_);
  // Runs after the ticker exists, because onControllerChanged calls updatePulseClock, which reads
  // pulseTicker_.
  setController(controller);
  const QString path = countriesPath.isEmpty() ? appDataDir() + QStringLiteral("/countries.bin") : countriesPath;
  // A zero timer defers the file read until the event loop runs; the path is captured by value
  // since countriesPath may not outlive the constructor.
  QTimer::singleShot(0, this, [this, path] { loadCountries(path); });
}

OstrelMap::~OstrelMap() {
  // The window hides after this part of the map is gone: it must not call back into it.
  if (watchedWindow_) disconnect(watchedWindow_, nullptr, this, nullptr);
  // The ticker's callback captures this, so it must not fire during destruction.
  pulseTicker_->stop();
  // Detaches the controller from vsync_ while vsync_, which may be owned here, still exists.
  setController(nullptr);
}

void OstrelMap::loadCountries(const QString& path) {
  try {
    // When loading throws, countries_ keeps its previous value and the scene is not touched.
    countries_ = std::make_unique<const CountryData>(CountryData::loadFile(path.toStdString()));
    scene_.setCountries(countries_.get());
  } catch (const std::exception& error) {
    // The map stays a plain background; the window has nothing to say about it.
    qWarning("world map: %s", error.what());
    return;
  }
  showOverlays(true);
  layoutOverlays();
  updatePulseClock();
  update();
}

void OstrelMap::setData(MapData data) {
  data_ = std::move(data);
  // Layout inputs compare this counter rather than the data, so every setData forces a new layout
  // even for equal data.
  ++dataGeneration_;
  updatePulseClock();
  update();
}

void OstrelMap::setTheme(const MapTheme& theme) {
  theme_ = theme;
  caption_->setTheme(theme);
  legend_->setTheme(theme);
  zoomButtons_->setTheme(theme);
  update();
}

void OstrelMap::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  updatePulseClock();
  update();
}

void OstrelMap::setController(MapController* controller) {
  if (controller == controller_) return;
  if (controller_) {
    disconnect(controller_, nullptr, this, nullptr);
    controller_->detach(vsync_);
  }
  controller_ = controller;
  // Forces the next ensureLayout to resolve for the new controller's view and flip.
  layoutInputs_.reset();
  if (controller_) {
    connect(controller_, &MapController::changed, this, &OstrelMap::onControllerChanged);
    attachController();
    // Cleared so onControllerChanged always pushes the new controller's view to the caption and
    // legend.
    overlayView_.reset();
    onControllerChanged();
  }
}

void OstrelMap::onControllerChanged() {
  updatePulseClock();
  // Overlays are refreshed and laid out again only when the target view changes, not on every
  // camera step.
  if (controller_->toView() != overlayView_) {
    overlayView_ = controller_->toView();
    caption_->setView(*overlayView_);
    legend_->setView(*overlayView_);
    layoutOverlays();
  }
  update();
}

// Widget visibility alone misses a minimized window; a widget whose window has no native handle
// yet counts as on screen.
bool OstrelMap::onScreen() const {
  if (!isVisible()) return false;
  const QWindow* shown = window()->windowHandle();
  return shown == nullptr || (shown->visibility() != QWindow::Minimized && shown->visibility() != QWindow::Hidden);
}

void OstrelMap::updatePulseClock() {
  // The ticker runs only while all four conditions hold; showEvent, hideEvent, the window's
  // visibility signal, data, motion and controller changes re-check them.
  const bool run = onScreen() && !reduceMotion_ && countries_ != nullptr && mapNeedsPulseClock(data_);
  if (run && !pulseTicker_->isActive()) {
    pulseTicker_->start();
  } else if (!run && pulseTicker_->isActive()) {
    pulseTicker_->stop();
  }
}

Size OstrelMap::viewSize() const { return {static_cast<double>(width()), static_cast<double>(height())}; }

void OstrelMap::attachController() {
  // Only a shown map animates: a hidden one lets the controller jump to its ends.
  if (controller_ && isVisible()) controller_->attach(vsync_, viewSize());
}

void OstrelMap::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A minimized window keeps its widgets visible: its pulses stop all the same.
  if (QWindow* shown = window()->windowHandle(); shown != nullptr && shown != watchedWindow_) {
    if (watchedWindow_ != nullptr) disconnect(watchedWindow_, nullptr, this, nullptr);
    watchedWindow_ = shown;
    connect(shown, &QWindow::visibilityChanged, this, &OstrelMap::updatePulseClock);
  }
  attachController();
  updatePulseClock();
}

void OstrelMap::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  pulseTicker_->stop();
  if (controller_) controller_->detach(vsync_);
  // Clearing the hover also emits hoverChanged with an empty key when a node was hovered.
  setHover(std::nullopt, false);
}

void OstrelMap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  attachController();
  layoutOverlays();
}

void OstrelMap::showOverlays(bool shown) {
  for (QWidget* overlay : std::initializer_list<QWidget*>{caption_, legend_, zoomButtons_}) overlay->setVisible(shown);
}

// Fixed 14 px from the left and 12 px from the top, at the caption's preferred size.
QRect OstrelMap::captionGeometry() const { return QRect(QPoint(14, 12), caption_->sizeHint()); }

QRect OstrelMap::zoomButtonsGeometry() const {
  const QSize size = zoomButtons_->sizeHint();
  // 8 px from the top and right edges: at width 800 with a 40 px wide hint, x is 752.
  return QRect(QPoint(width() - 8 - size.width(), 8), size);
}

void OstrelMap::keepLegendClearOf(const QRect& area) {
  if (area == legendClearOf_) return;
  legendClearOf_ = area;
  layoutOverlays();
}

QRect OstrelMap::legendGeometry() const {
  const QSize size = legend_->sizeHint();
  QRect legend(QPoint(width() - 12 - size.width(), height() - 12 - size.height()), size);
  const QRect clear = legendClearOf_.adjusted(-kLegendClearance, -kLegendClearance, kLegendClearance, kLegendClearance);
  // Moved up only when the area, grown by kLegendClearance, overlaps it: an area with top 500
  // grows to top 492, so the legend's bottom row becomes 491.
  if (!legendClearOf_.isEmpty() && legend.intersects(clear)) legend.moveBottom(clear.top() - 1);
  return legend;
}

void OstrelMap::layoutOverlays() {
  caption_->setGeometry(captionGeometry());
  legend_->setGeometry(legendGeometry());
  zoomButtons_->setGeometry(zoomButtonsGeometry());
}

void OstrelMap::prepareFrame(double devicePixelRatio) {
  if (!countries_ || !controller_ || viewSize().isEmpty()) return;
  attachController();
  // Comes before ensureLayout because the layout is keyed on scene_.layoutScale(), which changes
  // when the raster is rendered anew.
  scene_.keepOrRender(controller_->projection(), controller_->camera(), viewSize(), controller_->cameraAnimating(),
                      theme_, devicePixelRatio);
  ensureLayout();
}

void OstrelMap::ensureLayout() {
  if (!countries_ || !controller_) return;
  const LayoutInputs inputs{countries_.get(),       dataGeneration_,          controller_->view(),
                            controller_->toView(),  controller_->flipT(),     scene_.layoutScale()};
  if (layoutInputs_ && *layoutInputs_ == inputs) return;
  layout_ = MapLayout::resolve(*countries_, data_, inputs.view, controller_->projection(), inputs.toView,
                               inputs.scale, inputs.flipT);
  layoutInputs_ = inputs;
  // The counter lets the scene tell a new layout from the last one without comparing contents.
  ++layoutGeneration_;
}

MapFrame OstrelMap::frame() const {
  MapFrame frame;
  frame.layout = &layout_;
  frame.layoutGeneration = layoutGeneration_;
  // Dereferences controller_: every caller has checked it first.
  frame.camera = controller_->camera();
  frame.size = viewSize();
  frame.theme = &theme_;
  frame.hoveredKey = hoveredKey_;
  frame.clock = clock_;
  frame.reduceMotion = reduceMotion_;
  return frame;
}

void OstrelMap::updatePulses() {
  // Only where the dots can be, once the map has been laid out for its camera; else all of it.
  if (!countries_ || !controller_ || scene_.layoutScale() == 0.0 || viewSize().isEmpty()) return update();
  ensureLayout();
  // The ratio the last paint had: asking the window for it costs more than placing the dots.
  const QRegion region = scene_.pulseRegion(frame(), paintedRatio_);
  if (!region.isEmpty()) update(region);
}

void OstrelMap::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (!countries_ || !controller_) {
    painter.fillRect(rect(), theme_.background);
    return;
  }
  // Stored so later pulse frames can place dots at this ratio without asking the window.
  const double dpr = painter.device()->devicePixelRatioF();
  paintedRatio_ = dpr;
  prepareFrame(dpr);
  MapFrame frame = this->frame();
  // The scene repaints only this part; frame() leaves it empty, which means the whole view.
  frame.exposed = event->region();
  scene_.paint(painter, frame, dpr);
}

Offset OstrelMap::layoutPoint(QPointF point) const {
  const Offset translate = controller_->camera().translate(viewSize());
  // Removes the camera's translation, then divides by the stretch: point (300, 200), translation
  // (100, 50) and zoom 2 give (100, 75).
  return (Offset{point.x(), point.y()} - translate) / scene_.zoomFor(controller_->camera());
}

void OstrelMap::hoverAt(std::optional<QPointF> point) {
  if (!point || !countries_ || !controller_) return setHover(std::nullopt, false);
  // Renders the raster with the widget's own ratio when none exists yet, so the layout is not
  // resolved at scale 0.
  if (scene_.layoutScale() == 0.0) prepareFrame(devicePixelRatioF());
  ensureLayout();
  const Offset p = layoutPoint(*point);
  std::optional<std::string> key = hitNode(layout_.nodes, p);
  // Arcs count as hovered for the cursor, but only a node's key is reported.
  const bool hit = key.has_value() || hitArc(layout_.arcs, p).has_value();
  setHover(std::move(key), hit);
}

void OstrelMap::setHover(std::optional<std::string> key, bool hovering) {
  // Nothing changed: no repaint and no signal.
  if (key == hoveredKey_ && hovering == hovering_) return;
  const bool keyChanged = key != hoveredKey_;
  hoveredKey_ = std::move(key);
  hovering_ = hovering;
  if (hovering_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  update();
  // Emitted only when the key changes; a change of cursor alone stays silent.
  if (keyChanged) Q_EMIT hoverChanged(hoveredKey_ ? QString::fromStdString(*hoveredKey_) : QString());
}

void OstrelMap::tapAt(QPointF point) {
  if (!countries_ || !controller_) return;
  if (scene_.layoutScale() == 0.0) prepareFrame(devicePixelRatioF());
  ensureLayout();
  const Offset p = layoutPoint(point);
  std::optional<std::string> key = hitNode(layout_.nodes, p);
  // A node under the point wins over an arc.
  if (!key) key = hitArc(layout_.arcs, p);
  if (key) Q_EMIT tapped(QString::fromStdString(*key));
}

void OstrelMap::zoomBy(QPointF focal, int step) {
  // The step is added to the current level and the controller gets the focal point in widget
  // pixels.
  if (controller_) controller_->zoomAt({focal.x(), focal.y()}, controller_->level() + step);
}

void OstrelMap::mousePressEvent(QMouseEvent* event) {
  // Only a left press with outlines loaded starts a tap or drag; other presses go to QWidget.
  if (event->button() != Qt::LeftButton || !countries_) return QWidget::mousePressEvent(event);
  pressedAt_ = event->position();
  lastDragPoint_ = event->position();
  panning_ = false;
  event->accept();
}

void OstrelMap::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_) return hoverAt(event->position());
  const QPointF point = event->position();
  // Until the pointer moves startDragDistance from the press, moves neither pan nor update the
  // hover.
  if (!panning_ && (point - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) panning_ = true;
  if (panning_ && controller_) {
    // Measured from the last drag point, which starts at the press, so the slack travelled before
    // panning began is applied at once.
    const QPointF delta = point - lastDragPoint_;
    controller_->panBy({delta.x(), delta.y()});
    lastDragPoint_ = point;
  }
  event->accept();
}

void OstrelMap::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return QWidget::mouseReleaseEvent(event);
  // A press released without panning counts as a tap.
  const bool tap = !panning_;
  pressedAt_.reset();
  panning_ = false;
  if (tap) tapAt(event->position());
  // Hover was not tracked during the press, so it is brought up to date here.
  hoverAt(event->position());
  event->accept();
}

void OstrelMap::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hoverAt(std::nullopt);
}

void OstrelMap::wheelEvent(QWheelEvent* event) {
  if (!countries_) return QWidget::wheelEvent(event);
  // Downwards positive, in pixels: a touchpad's own pixels, else a wheel notch of 120 as 15.
  const double delta = !event->pixelDelta().isNull() ? -event->pixelDelta().y() : -event->angleDelta().y() / 8.0;
  if (delta < -kScrollThreshold) {
    zoomBy(event->position(), -1);
  } else if (delta > kScrollThreshold) {
    zoomBy(event->position(), 1);
  }
  event->accept();
}

bool OstrelMap::event(QEvent* event) {
  // Only native gestures on a loaded map are handled here; every other event goes to QWidget.
  if (event->type() != QEvent::NativeGesture || !countries_) return QWidget::event(event);
  auto* gesture = static_cast<QNativeGestureEvent*>(event);
  switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
    case Qt::EndNativeGesture:
      pinchScale_ = 1.0;
      break;
    case Qt::ZoomNativeGesture:
      // The scale since the pinch began: a pinch held wide zooms one level per zoom animation.
      pinchScale_ *= 1.0 + gesture->value();
      if (pinchScale_ > kPinchIn) {
        zoomBy(gesture->position(), -1);
      } else if (pinchScale_ < kPinchOut) {
        zoomBy(gesture->position(), 1);
      }
      break;
    default:
      // Other gesture types go to QWidget and are not accepted here.
      return QWidget::event(event);
  }
  event->accept();
  return true;
}

}  // namespace oq::map
