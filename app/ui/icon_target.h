#pragma once
// A small click target that shows one icon: the clear buttons of the search field, the selection
// banner and the sort chip.

#include <QWidget>

#include "ui/themed_text.h"

namespace oq {

class IconTarget : public QWidget {
  Q_OBJECT

 public:
  IconTarget(const QString& icon, qreal iconSize, ThemeColour colour, QSize size, QWidget* parent = nullptr);

  // Tooltip and the name screen readers announce for the button.
  void setDescription(const QString& toolTip, const QString& accessibleName);

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString icon_;
  qreal iconSize_;
  ThemeColour colour_;
  bool pressed_ = false;
};

}  // namespace oq
