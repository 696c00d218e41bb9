#pragma once
// Where the keyboard is: a ring in the theme's selection accent around the control that has the
// focus, the same mark the search field draws round itself. One ring serves a whole window (every
// control inside its scope): it stands over the scope's other children, follows the control as it
// moves, and goes when the focus leaves for the mouse, for a control that marks the focus itself,
// or for none.
//
// In a list the ring stands round the current row. It also lets Return and Enter press a focused
// button, as Space does.

#include <vector>

#include <QPointer>
#include <QWidget>

namespace oq {

class FocusRing : public QWidget {
 public:
  // Watches the focus among the controls inside `scope`, and stands in it.
  explicit FocusRing(QWidget* scope);

  // A control that draws its own focus (a text field, a control of the settings panel), or a
  // container that takes the focus only to hand it on, sets this property to true.
  static constexpr const char* kNoRing = "oqNoFocusRing";
  // The corner radius of the control's own shape, when it is not the default.
  static constexpr const char* kRadius = "oqFocusRadius";
  static constexpr int kOutset = 2;    // the ring stands this far outside the control
  static constexpr qreal kWidth = 1.5;

  // The control the ring is round, while it shows.
  QWidget* target() const { return isVisible() ? target_.data() : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow(QWidget* now, Qt::FocusReason reason);
  void place();

  QPointer<QWidget> target_;
  // The control's end and, for a list, its current row and scrolling, while it has the ring.
  std::vector<QMetaObject::Connection> watch_;
};

}  // namespace oq
