#pragma once
// The app list's scrolling view: it places each application's block (its row and sub-lines) at the
// place the list gives it, gliding there when the order or an expansion changes, and has the
// delegate paint the lines on screen. Clicks on a line's parts come out as signals; the list
// decides what they do.

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QImage>
#include <QPointer>
#include <QWindow>

#include "ui/list_animations.h"
#include "view/ticker.h"

namespace oq {

class AppListModel;
class AppRowDelegate;
struct RowContext;
struct ListLine;

class AppListView : public QAbstractItemView {
  Q_OBJECT

 public:
  using Clock = std::function<int64_t()>;

  AppListView(AppListModel* model, AppRowDelegate* delegate, const RowContext* context, ListAnimations* animations,
              Clock clock, map::FrameMoments& moments, QWidget* parent = nullptr);
  ~AppListView() override;

  // After the model's content changed: the blocks' new places, the scroll range, a repaint.
  void relayout();
  // Starts the frame timer when something moves.
  void animate();

  // Where a painted control lies, in the viewport's coordinates, by its key: "row-" and a line's
  // key, "expand-", "menu-", "chip-", "meter-", "out-" or "in-" and an application's key (or an
  // operator sub-row's), "more-" and the application's key, and "app-list-selected" for the
  // selection bar. Empty when it is not on screen.
  QRect targetRect(const QString& key) const;
  int hoveredRow() const { return hoveredRow_; }
  // Whether the frame timer runs: only while something moves.
  bool animating() const { return frames_.isActive(); }

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 Q_SIGNALS:
  void hoverChanged(bool inside);
  void lineClicked(int row);
  void expandClicked(int row);
  void moreClicked(int row);
  // A row's menu, to open with its top-left corner at `globalPos`.
  void menuRequested(int row, const QPoint& globalPos);

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
  QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

  void paintEvent(QPaintEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QRectF lineRect(int row, int64_t nowMs) const;
  QRectF blockRect(int block, int64_t nowMs) const;
  int rowAt(const QPoint& point) const;
  void setHoveredRow(int row);
  void onFrame();
  // Paints again where a dot's pulse picture changed since the last frame.
  void updateDots(int64_t nowMs);
  // Paints again where a block glided since the last frame: where it was, where it is, and between.
  void updateGlides(int64_t nowMs);
  // The blocks' places at this time, as the frames go on from (see framed_).
  void placeFrame(int64_t nowMs);
  // Whether a block stays outside the view for all of its glide, found without asking where it is
  // now (which every block would otherwise ask every frame).
  bool outOfViewThroughout(size_t block) const;

  AppListModel* model_;
  AppRowDelegate* delegate_;
  const RowContext* context_;
  ListAnimations* animations_;
  Clock clock_;
  map::FrameTimer frames_;  // on the map's beat: one paint for both
  // The pulse pictures of each line's dots (out, in) as they were last painted: for a dot painted
  // only in part, the widest of the old and the new; -1 when not known.
  std::vector<std::array<int, 2>> paintedSteps_;
  // Each line's pulses as the content was laid out with them (dots change only with the content).
  std::vector<ListAnimations::Pulses> pulses_;
  std::pair<double, double> pulsesOf(int row, int64_t nowMs) const;
  std::array<int, 2> dotSteps(int row, int64_t nowMs) const;
  void recordDots(int row, const QRect& rect, const QRegion& exposed, int64_t nowMs);

  // The pixels of each line's lower layer (all but its dots, the "In" number and the chip, see
  // AppRowDelegate::paintUnderDots) as painted where the line stands, kept from a paint that
  // painted the whole line while nothing but dots moved. A paint while nothing but dots moves
  // stamps them where the line still stands where they were kept, instead of painting the line's
  // texts and shapes again. Anything else that changes how a line looks (content, hover, a
  // scroll, a size, the theme or a fade) forgets them.
  struct KeptLine {
    QImage pixels;  // null: none kept
    QRect device;   // where, in the pixels painted into
  };
  std::vector<KeptLine> kept_;
  void forgetKeptLines();
  void paintLowerLayer(QPainter& painter, const QStyleOptionViewItem& option, int row, const QRegion& exposed,
                       const QRectF& block, QImage* store);
  // The blocks' places (in the content's coordinates) as of the last frame or layout, by block.
  std::vector<BlockPlace> framed_;
  // The blocks that may lie in the view, as a range of indices: while any glides or was last framed
  // gliding, all of them.
  std::pair<size_t, size_t> blocksInView(int64_t nowMs) const;
  // framed_ holds every block where it rests, each glide done.
  bool framedAtRest_ = false;
  bool fadedLastFrame_ = false;
  // Shown and in a window that is neither minimized nor hidden: frames are worth painting.
  bool onScreen() const;
  QPointer<QWindow> watchedWindow_;
  int hoveredRow_ = -1;
  int pressedRow_ = -1;
};

}  // namespace oq
