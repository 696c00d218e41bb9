#pragma once
// A dialog inside the window: a dimming barrier over the whole window that holds one widget
// centred on it, no larger than a given size. A click on the barrier or Escape closes it, as does
// dismiss(); it emits closed() once and deletes itself (and the widget it holds) afterwards.

#include <QPointer>
#include <QWidget>

namespace oq {

class ModalOverlay : public QWidget {
  Q_OBJECT

 public:
  // The barrier's colour: black at 54 %.
  static constexpr QRgb kBarrier = 0x8A000000;

  // Lies over `host` (following its size) and takes over `content`.
  ModalOverlay(QWidget* host, QWidget* content, QSize maxSize);

  // Where a dialog opened from `widget` goes: over its outermost themed ancestor, so that the
  // dialog paints with the window's theme, else over its window.
  static QWidget* hostFor(QWidget* widget);

  QWidget* content() const { return content_; }
  bool isDismissed() const { return dismissed_; }
  void dismiss();

 Q_SIGNALS:
  void closed();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QPointer<QWidget> host_;
  QWidget* content_;
  QSize maxSize_;
  bool dismissed_ = false;
};

}  // namespace oq
