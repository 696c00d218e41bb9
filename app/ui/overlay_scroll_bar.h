#pragma once
// A thin scroll thumb laid over the right edge of a scrolling view (the bottom edge for a
// horizontal bar), as desktop lists draw it, in the theme's colours. It drives the view's own
// (hidden) scroll bar, which keeps range, value, wheel and keys.

#include <QPointer>
#include <QWidget>

class QScrollBar;

namespace oq {

class OverlayScrollBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 10;

  // Lies over `area` (the viewport) and moves `bar`; kWidth is its thickness either way.
  OverlayScrollBar(QScrollBar* bar, QWidget* area, QWidget* parent);

  // The thumb, in this widget's coordinates; empty when there is nothing to scroll.
  QRectF thumb() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  bool horizontal() const;
  // The coordinate along the bar.
  qreal along(const QPointF& point) const;

  QScrollBar* bar_;
  QPointer<QWidget> area_;
  bool hovered_ = false;
  bool dragging_ = false;
  qreal grabOffset_ = 0;
};

}  // namespace oq
