#pragma once
// A rounded box in the controls' fill and outline, holding other widgets: the sort chip and the
// empty list's button.

#include <QWidget>

namespace oq {

class ControlBox : public QWidget {
 public:
  ControlBox(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
};

}  // namespace oq
