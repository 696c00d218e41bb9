#pragma once
// The square icon button of the toolbar: a rounded fill while the pointer is over it, an optional
// dot in its corner, and its label as tooltip and accessible name.

#include <functional>

#include <QWidget>

#include "ui/painting.h"

namespace oq {

class ToolbarIconButton : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 28;

  // `icon` is the icon font's name of the glyph.
  ToolbarIconButton(const QString& icon, const QString& label, QWidget* parent = nullptr);

  void setIcon(const QString& icon);
  void setLabel(const QString& label);
  // What a click does; without it the button does nothing and keeps the arrow cursor.
  void setOnPressed(std::function<void()> onPressed);
  void setDot(bool dot);

  bool hovered() const { return hovered_; }
  bool dot() const { return dot_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString icon_;
  std::function<void()> onPressed_;
  bool dot_ = false;
  bool hovered_ = false;
  ClickGesture click_;
};

}  // namespace oq
