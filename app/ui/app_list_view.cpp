#include "ui/app_list_view.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <QBackingStore>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include "ui/app_list_model.h"
#include "ui/app_row_delegate.h"
#include "ui/latest_dot.h"
#include "ui/list_animations.h"
#include "ui/overlay_scroll_bar.h"

namespace oq {

namespace {

constexpr int kScrollStep = 30;

}  // namespace

AppListView::AppListView(AppListModel* model, AppRowDelegate* delegate, const RowContext* context,
                         ListAnimations* animations, Clock clock, map::FrameMoments& moments, QWidget* parent)
    : QAbstractItemView(parent),
      model_(model),
      delegate_(delegate),
      context_(context),
      animations_(animations),
      clock_(std::move(clock)),
      frames_([this] { onFrame(); }, moments) {
  setObjectName(QStringLiteral("app-list-rows"));
  setModel(model);
  setItemDelegate(delegate);
  setSelectionMode(NoSelection);
  setEditTriggers(NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The rows take the whole width; a thin thumb lies over their right edge instead.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  new OverlayScrollBar(verticalScrollBar(), viewport(), this);
  setVerticalScrollMode(ScrollPerPixel);
  setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(kScrollStep);
}

AppListView::~AppListView() {
  // The window may hide after this part of the list is gone: it must not call back into it.
  if (watchedWindow_) disconnect(watchedWindow_, nullptr, this, nullptr);
}

void AppListView::relayout() {
  const int64_t now = clock_();
  std::vector<std::pair<std::string_view, BlockPlace>> places;
  places.reserve(model_->blocks().size());
  for (const ListBlock& block : model_->blocks()) places.emplace_back(block.key, BlockPlace{block.top, block.height});
  animations_->placeBlocks(places, now);
  placeFrame(now);
  const auto rows = static_cast<size_t>(model_->rowCount());
  paintedSteps_.assign(rows, {-1, -1});  // lines may be others now
  // The list's dots were brought up to date with this content, just before it was laid out.
  pulses_.resize(rows);
  for (size_t row = 0; row < rows; ++row) {
    const ListLine& line = model_->line(static_cast<int>(row));
    pulses_[row] = line.kind == ListLine::Kind::more ? ListAnimations::Pulses{} : animations_->pulses(line.rowKey());
  }
  kept_.resize(rows);
  forgetKeptLines();
  if (hoveredRow_ >= model_->rowCount()) hoveredRow_ = -1;
  updateGeometries();
  viewport()->update();
  animate();
}

bool AppListView::onScreen() const {
  if (!isVisible()) return false;
  const QWindow* shown = window()->windowHandle();
  return shown == nullptr || (shown->visibility() != QWindow::Minimized && shown->visibility() != QWindow::Hidden);
}

void AppListView::animate() {
  if (!onScreen()) {
    frames_.stop();
  } else if (animations_->running(clock_())) {
    frames_.start();
  }
}

void AppListView::onFrame() {
  const int64_t now = clock_();
  const bool fades = animations_->fades(now);
  if (fades || fadedLastFrame_) {
    // A line easing into or out of the selection changes colour; the last frame of a fade is
    // painted where it ends, and kept.
    forgetKeptLines();
    viewport()->update();
    framedAtRest_ = false;  // the glides' places were not followed meanwhile
  } else {
    // Blocks that glide are painted again where they were and where they are now; the rest of
    // the list stands as it was painted but for its dots.
    updateGlides(now);
    updateDots(now);
  }
  fadedLastFrame_ = fades;
  if (!animations_->running(now)) frames_.stop();
}

std::pair<double, double> AppListView::pulsesOf(int row, int64_t nowMs) const {
  if (static_cast<size_t>(row) >= pulses_.size()) {  // content not laid out yet
    const ListLine& line = model_->line(row);
    if (line.kind == ListLine::Kind::more) return {0, 0};
    return {animations_->pulse(line.rowKey(), true, nowMs), animations_->pulse(line.rowKey(), false, nowMs)};
  }
  const ListAnimations::Pulses& pulses = pulses_[static_cast<size_t>(row)];
  return {ListAnimations::pulseAt(pulses.outStartMs, nowMs), ListAnimations::pulseAt(pulses.inStartMs, nowMs)};
}

std::array<int, 2> AppListView::dotSteps(int row, int64_t nowMs) const {
  const auto [out, in] = pulsesOf(row, nowMs);
  return {latestDotPulseStep(out), latestDotPulseStep(in)};
}

void AppListView::placeFrame(int64_t nowMs) {
  const auto& blocks = model_->blocks();
  framed_.resize(blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b) framed_[b] = animations_->blockAt(blocks[b].key, nowMs);
  framedAtRest_ = !animations_->movesMoreThanDots(nowMs);
}

void AppListView::updateGlides(int64_t nowMs) {
  const auto& blocks = model_->blocks();
  if (framed_.size() != blocks.size()) {  // not placed since the content changed
    placeFrame(nowMs);
    viewport()->update();
    return;
  }
  // Every block was last framed where its glide ended, and none glides since.
  const bool atRest = !animations_->movesMoreThanDots(nowMs);
  if (atRest && framedAtRest_) return;
  framedAtRest_ = atRest;
  const QRect visible = viewport()->rect();
  const int width = viewport()->width();
  const double offset = verticalOffset();
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (outOfViewThroughout(b)) continue;
    const BlockPlace now = animations_->blockAt(blocks[b].key, nowMs);
    BlockPlace& was = framed_[b];
    if (now == was) continue;
    // A glide only goes one way: what lies between the two places holds every place a paint
    // in between may have drawn the block at.
    const double top = std::min(now.top, was.top);
    const double bottom = std::max(now.top + now.height, was.top + was.height);
    const QRect swept = QRectF(0, top - offset, width, bottom - top).toAlignedRect() & visible;
    if (!swept.isEmpty()) viewport()->update(swept);
    was = now;
  }
}

bool AppListView::outOfViewThroughout(size_t block) const {
  // Where the block was at the last frame and where it goes both lie above the view, or both
  // below it: a glide only goes one way, so it lies outside the view all the way in between.
  if (block >= framed_.size()) return false;
  const ListBlock& target = model_->blocks()[block];
  const BlockPlace& was = framed_[block];
  const double top = verticalOffset();
  const double bottom = top + viewport()->height();
  return (was.top + was.height <= top && target.top + target.height <= top) ||
         (was.top >= bottom && target.top >= bottom);
}

std::pair<size_t, size_t> AppListView::blocksInView(int64_t nowMs) const {
  const auto& blocks = model_->blocks();
  if (animations_->movesMoreThanDots(nowMs) || !framedAtRest_ || framed_.size() != blocks.size()) {
    return {0, blocks.size()};
  }
  // At rest the blocks stack down from the top in their order.
  const double top = verticalOffset();
  const double bottom = top + viewport()->height();
  const auto first = std::partition_point(blocks.begin(), blocks.end(),
                                          [&](const ListBlock& b) { return b.top + b.height <= top; });
  const auto last = std::partition_point(first, blocks.end(), [&](const ListBlock& b) { return b.top < bottom; });
  return {static_cast<size_t>(first - blocks.begin()), static_cast<size_t>(last - blocks.begin())};
}

void AppListView::updateDots(int64_t nowMs) {
  const QRectF visible(viewport()->rect());
  const auto& blocks = model_->blocks();
  paintedSteps_.resize(static_cast<size_t>(model_->rowCount()), {0, 0});
  const auto [firstBlock, endBlock] = blocksInView(nowMs);
  for (size_t b = firstBlock; b < endBlock; ++b) {
    if (outOfViewThroughout(b) || !blockRect(static_cast<int>(b), nowMs).intersects(visible)) continue;
    for (int row = blocks[b].firstLine; row < blocks[b].firstLine + blocks[b].lineCount; ++row) {
      const ListLine& line = model_->line(row);
      const std::array<int, 2> steps = dotSteps(row, nowMs);
      const std::array<int, 2>& painted = paintedSteps_[static_cast<size_t>(row)];
      if (steps == painted) continue;
      const QRectF rect = lineRect(row, nowMs);
      if (!rect.intersects(visible)) continue;
      const LineGeometry g = lineGeometry(rect, line.kind, context_->fit);
      for (const auto& [cell, step, was] : {std::tuple{g.out, steps[0], painted[0]}, std::tuple{g.in, steps[1], painted[1]}}) {
        if (!cell || step == was) continue;
        const QRectF shown = was < 0 ? latestDotBounds(*cell) : latestDotStepBounds(*cell, was);
        viewport()->update(latestDotStepBounds(*cell, step).united(shown).toAlignedRect());
      }
    }
  }
}

void AppListView::hideEvent(QHideEvent* event) {
  frames_.stop();
  QAbstractItemView::hideEvent(event);
}

void AppListView::showEvent(QShowEvent* event) {
  QAbstractItemView::showEvent(event);
  // A minimized window keeps its widgets visible: its frames stop all the same.
  if (QWindow* shown = window()->windowHandle(); shown != nullptr && shown != watchedWindow_) {
    if (watchedWindow_ != nullptr) disconnect(watchedWindow_, nullptr, this, nullptr);
    watchedWindow_ = shown;
    connect(shown, &QWindow::visibilityChanged, this, [this] {
      animate();
      if (onScreen()) viewport()->update();  // back from the taskbar as things stand now
    });
  }
  animate();
}

QRectF AppListView::blockRect(int block, int64_t nowMs) const {
  const ListBlock& b = model_->blocks()[static_cast<size_t>(block)];
  // Standing still, a block is where it belongs: where its last glide ended.
  const BlockPlace place =
      animations_->movesMoreThanDots(nowMs) ? animations_->blockAt(b.key, nowMs) : BlockPlace{b.top, b.height};
  return QRectF(0, place.top - verticalOffset(), viewport()->width(), place.height);
}

QRectF AppListView::lineRect(int row, int64_t nowMs) const {
  const ListLine& line = model_->line(row);
  const QRectF block = blockRect(line.block, nowMs);
  return QRectF(0, block.top() + line.offset, block.width(), line.height);
}

int AppListView::rowAt(const QPoint& point) const {
  const int64_t now = clock_();
  const auto& blocks = model_->blocks();
  for (size_t b = 0; b < blocks.size(); ++b) {
    const QRectF block = blockRect(static_cast<int>(b), now);
    if (!block.contains(point)) continue;
    for (int row = blocks[b].firstLine; row < blocks[b].firstLine + blocks[b].lineCount; ++row) {
      if (lineRect(row, now).contains(point)) return row;
    }
  }
  return -1;
}

QRect AppListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= model_->rowCount()) return {};
  return lineRect(index.row(), clock_()).toAlignedRect();
}

QModelIndex AppListView::indexAt(const QPoint& point) const {
  const int row = rowAt(point);
  return row < 0 ? QModelIndex() : model_->index(row);
}

void AppListView::scrollTo(const QModelIndex& index, ScrollHint) {
  if (!index.isValid()) return;
  const ListLine& line = model_->line(index.row());
  const ListBlock& block = model_->blocks()[static_cast<size_t>(line.block)];
  const int top = qRound(block.top + line.offset);
  const int bottom = qRound(block.top + line.offset + line.height);
  QScrollBar* bar = verticalScrollBar();
  if (top < bar->value()) {
    bar->setValue(top);
  } else if (bottom > bar->value() + viewport()->height()) {
    bar->setValue(bottom - viewport()->height());
  }
}

QModelIndex AppListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  // The keyboard's current line: up and down a line, a page, or to either end.
  const int lines = model_->rowCount();
  if (lines == 0) return {};
  const int current = currentIndex().isValid() ? currentIndex().row() : -1;
  const int page = std::max(1, viewport()->height() / std::max(1, visualRect(model_->index(0, 0)).height()));
  int row = current;
  switch (action) {
    case MoveUp:
    case MovePrevious: row = current < 0 ? 0 : current - 1; break;
    case MoveDown:
    case MoveNext: row = current + 1; break;
    case MovePageUp: row = current - page; break;
    case MovePageDown: row = current < 0 ? page - 1 : current + page; break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = lines - 1; break;
    default: break;
  }
  return model_->index(std::clamp(row, 0, lines - 1), 0);
}

void AppListView::keyPressEvent(QKeyEvent* event) {
  // Return or Space on the current line does what a click on it does; the menu key opens its menu.
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  const bool press = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
  if (row >= 0 && row < model_->rowCount() && (press || event->key() == Qt::Key_Menu)) {
    const ListLine& line = model_->line(row);
    if (event->key() == Qt::Key_Menu) {
      const QPoint at = viewport()->mapToGlobal(visualRect(currentIndex()).center());
      if (line.kind == ListLine::Kind::app) Q_EMIT menuRequested(row, at);
    } else if (line.kind == ListLine::Kind::more) {
      Q_EMIT moreClicked(row);
    } else {
      Q_EMIT lineClicked(row);
    }
    event->accept();
    return;
  }
  QAbstractItemView::keyPressEvent(event);
}

int AppListView::verticalOffset() const { return verticalScrollBar()->value(); }

void AppListView::updateGeometries() {
  const int total = qCeil(model_->totalHeight());
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, qMax(0, total - viewport()->height()));
  QAbstractItemView::updateGeometries();
}

void AppListView::scrollContentsBy(int, int) {
  forgetKeptLines();
  viewport()->update();
}

void AppListView::resizeEvent(QResizeEvent* event) {
  forgetKeptLines();
  QAbstractItemView::resizeEvent(event);
}

void AppListView::changeEvent(QEvent* event) {
  // The theme comes with the palette.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::FontChange) {
    forgetKeptLines();
  }
  QAbstractItemView::changeEvent(event);
}

QRect AppListView::targetRect(const QString& key) const {
  const int64_t now = clock_();
  const std::string wanted = key.toStdString();
  // A part is on screen when it lies in the viewport and inside its block as drawn now (a block
  // that grows shows its new lines as it goes).
  const auto shown = [&](int row, const QRectF& r) {
    const QRectF visible = blockRect(model_->line(row).block, now) & QRectF(viewport()->rect());
    return visible.contains(r) ? r.toAlignedRect() : QRect();
  };
  if (wanted == "app-list-selected") {
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (isSelectedLine(model_->line(row), *context_)) {
        return shown(row, lineGeometry(lineRect(row, now), model_->line(row).kind, context_->fit).selectionBar);
      }
    }
    return {};
  }
  if (wanted.rfind("more-", 0) == 0) {
    const int row = model_->rowOf(wanted);
    return row < 0 ? QRect() : shown(row, lineRect(row, now));
  }
  const size_t dash = wanted.find('-');
  if (dash == std::string::npos) return {};
  const std::string part = wanted.substr(0, dash);
  const int row = model_->rowOf(wanted.substr(dash + 1));
  if (row < 0) return {};
  const auto onScreen = [&](const QRectF& r) { return shown(row, r); };
  const ListLine& line = model_->line(row);
  const QRectF rect = lineRect(row, now);
  const LineGeometry g = lineGeometry(rect, line.kind, context_->fit);
  const bool app = line.kind == ListLine::Kind::app;
  if (part == "row") return onScreen(rect);
  if (part == "expand" && app && !line.row->destinations.empty()) return onScreen(g.chevron);
  if (part == "menu" && app) return onScreen(g.menu);
  if (part == "chip") return onScreen(g.chip);
  if (part == "meter" && app && g.meter) return onScreen(*g.meter);
  if (part == "out" && g.out) return onScreen(*g.out);
  if (part == "in" && g.in) return onScreen(*g.in);
  return {};
}

void AppListView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int64_t now = clock_();
  delegate_->setAnimationTime(now);
  const QRegion& exposed = event->region();
  const QRectF visible(event->rect());
  // The pixels the window's widgets paint into, where lower layers are kept from and stamped into
  // (not a picture the view is rendered into): only while nothing but dots moves, and where the
  // view's pixels fall on whole device pixels.
  QPaintDevice* target = painter.paintEngine()->paintDevice();
  QBackingStore* window = viewport()->backingStore();
  QImage* store = target != nullptr && target->devType() == QInternal::Image && window != nullptr &&
                          window->paintDevice() == target && painter.deviceTransform().type() <= QTransform::TxScale &&
                          !animations_->movesMoreThanDots(now) && kept_.size() == paintedSteps_.size()
                      ? static_cast<QImage*>(target)
                      : nullptr;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const auto& blocks = model_->blocks();
  const auto [firstBlock, endBlock] = blocksInView(now);
  for (size_t b = firstBlock; b < endBlock; ++b) {
    if (outOfViewThroughout(b)) continue;
    const QRectF block = blockRect(static_cast<int>(b), now);
    if (!block.intersects(visible)) continue;
    painter.save();
    painter.setClipRect(block);
    for (int row = blocks[b].firstLine; row < blocks[b].firstLine + blocks[b].lineCount; ++row) {
      const QRectF line = lineRect(row, now);
      if (!exposed.intersects(line.toAlignedRect())) continue;
      option.rect = line.toAlignedRect();
      option.state.setFlag(QStyle::State_MouseOver, row == hoveredRow_);
      const QRect lineExposed = (exposed & option.rect).boundingRect();
      delegate_->setExposed(lineExposed == option.rect ? QRectF() : QRectF(lineExposed));
      const bool known = static_cast<size_t>(row) < paintedSteps_.size();
      delegate_->setPulses(known ? std::optional(pulsesOf(row, now)) : std::nullopt);
      const QModelIndex index = model_->index(row);
      if (known) {
        paintLowerLayer(painter, option, row, exposed, block, store);
      } else {
        delegate_->paintUnderDots(&painter, option, index);
      }
      delegate_->paintDots(&painter, option, index);
      if (known) recordDots(row, option.rect, lineExposed == option.rect ? QRegion() : exposed, now);
    }
    painter.restore();
  }
  delegate_->setExposed(QRectF());
  delegate_->setPulses(std::nullopt);
}

void AppListView::paintLowerLayer(QPainter& painter, const QStyleOptionViewItem& option, int row,
                                  const QRegion& exposed, const QRectF& block, QImage* store) {
  KeptLine& kept = kept_[static_cast<size_t>(row)];
  QRect device;
  if (store != nullptr) {
    const QRectF mapped = painter.deviceTransform().mapRect(QRectF(option.rect));
    device = mapped.toAlignedRect();
    if (QRectF(device) != mapped || !store->rect().contains(device)) store = nullptr;
  }
  if (store != nullptr && !kept.pixels.isNull() && kept.device == device) {
    // The kept pixels replace the layer's, background included, wherever this paint reaches.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(option.rect.topLeft()), kept.pixels);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return;
  }
  delegate_->paintUnderDots(&painter, option, model_->index(row));
  // Kept only when this paint painted all of the line, its background too: no dot of the line
  // below has reached into it yet, and nothing outside the view or its block cut it.
  if (store != nullptr && viewport()->rect().contains(option.rect) && block.contains(QRectF(option.rect)) &&
      (QRegion(option.rect) - exposed).isEmpty()) {
    kept.pixels = store->copy(device);
    kept.pixels.setDevicePixelRatio(store->devicePixelRatio());
    kept.device = device;
  }
}

void AppListView::forgetKeptLines() {
  for (KeptLine& kept : kept_) kept.pixels = QImage();
}

void AppListView::recordDots(int row, const QRect& rect, const QRegion& exposed, int64_t nowMs) {
  const ListLine& line = model_->line(row);
  const std::array<int, 2> steps = dotSteps(row, nowMs);
  std::array<int, 2>& painted = paintedSteps_[static_cast<size_t>(row)];
  if (exposed.isEmpty()) {  // the whole line
    painted = steps;
    return;
  }
  const LineGeometry g = lineGeometry(QRectF(rect), line.kind, context_->fit);
  const std::array<std::optional<QRectF>, 2> cells{g.out, g.in};
  for (size_t i = 0; i < 2; ++i) {
    if (!cells[i]) {
      painted[i] = steps[i];
      continue;
    }
    // The old picture is gone only where it was exposed: all of it, or of its part on screen.
    const QRectF shown = painted[i] < 0 ? latestDotBounds(*cells[i]) : latestDotStepBounds(*cells[i], painted[i]);
    const bool covered = (QRegion(shown.toAlignedRect() & viewport()->rect()) - exposed).isEmpty();
    painted[i] = covered ? steps[i] : (painted[i] < 0 ? -1 : std::max(painted[i], steps[i]));
  }
}

void AppListView::setHoveredRow(int row) {
  if (row == hoveredRow_) return;
  hoveredRow_ = row;
  forgetKeptLines();
  viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  viewport()->update();
}

bool AppListView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter: Q_EMIT hoverChanged(true); break;
    case QEvent::Leave:
      setHoveredRow(-1);
      Q_EMIT hoverChanged(false);
      break;
    default: break;
  }
  return QAbstractItemView::viewportEvent(event);
}

void AppListView::mouseMoveEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  setHoveredRow(row >= 0 && model_->line(row).kind == ListLine::Kind::app ? row : -1);
  if (row >= 0) viewport()->setCursor(Qt::PointingHandCursor);
  event->accept();
}

void AppListView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  pressedRow_ = event->button() == Qt::LeftButton ? rowAt(pos) : -1;
  event->accept();
  if (event->button() == Qt::RightButton) {
    const int row = rowAt(pos);
    if (row >= 0 && model_->line(row).kind == ListLine::Kind::app) {
      Q_EMIT menuRequested(row, viewport()->mapToGlobal(pos));
    }
  }
}

void AppListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void AppListView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPoint pos = event->position().toPoint();
  const int row = rowAt(pos);
  const int pressed = std::exchange(pressedRow_, -1);
  if (event->button() != Qt::LeftButton || row < 0 || row != pressed) return;
  const ListLine& line = model_->line(row);
  if (line.kind == ListLine::Kind::more) {
    Q_EMIT moreClicked(row);
    return;
  }
  const LineGeometry g = lineGeometry(lineRect(row, clock_()), line.kind, context_->fit);
  if (line.kind == ListLine::Kind::app) {
    if (!line.row->destinations.empty() && g.chevron.contains(pos)) {
      Q_EMIT expandClicked(row);
      return;
    }
    if (g.menu.contains(pos)) {
      Q_EMIT menuRequested(row, viewport()->mapToGlobal(g.menu.bottomLeft().toPoint()));
      return;
    }
  }
  Q_EMIT lineClicked(row);
}

}  // namespace oq
