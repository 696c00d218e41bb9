#pragma once
// The toolbar's switch between the map's two views, "Location" and "Jurisdiction": a rounded track
// holding two buttons, the current one raised. A click asks for the view; the window sets the
// view shown as current back (the target of a running flip as soon as it starts).

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include "geometry/grouping.h"

namespace oq {

class ViewSwitch : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kInset = 2;
  static constexpr int kButtonHeight = 26;
  static constexpr int kButtonPadding = 16;
  static constexpr int kFadeMs = 150;

  explicit ViewSwitch(QWidget* parent = nullptr);

  map::MapView current() const { return current_; }
  void setCurrent(map::MapView view);
  QAbstractButton* button(map::MapView view) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 Q_SIGNALS:
  void flipRequested(oq::map::MapView view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  map::MapView current_ = map::MapView::location;
  QAbstractButton* location_;
  QAbstractButton* jurisdiction_;
  QVariantAnimation fade_;  // 0 shows location as current, 1 jurisdiction
};

}  // namespace oq
