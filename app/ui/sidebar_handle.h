#pragma once
// The grip on the sidebar's right edge: 6 pixels wide over the whole body, with the left-right
// resize pointer. A drag reports the pointer's screen x as it starts, moves and ends; the window
// works out the width and its limits.

#include <QWidget>

namespace oq {

class SidebarHandle : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 6;

  explicit SidebarHandle(QWidget* parent = nullptr);

  bool dragging() const { return dragging_; }

 Q_SIGNALS:
  void dragStarted(double globalX);
  void dragged(double globalX);
  void dragEnded();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool dragging_ = false;
};

}  // namespace oq
