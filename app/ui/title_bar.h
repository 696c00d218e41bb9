#pragma once
// The title bar's parts. The window has no frame of the desktop's, so the toolbar is where it is
// moved and maximised (a drag and a double click on its empty space go to the host) and where
// its close, minimise and maximise buttons sit, left of the mascot and the name.

#include <functional>
#include <optional>

#include <QPoint>
#include <QWidget>

namespace oq {

class AppWindow;
class ToolbarIconButton;

// Empty space of the title bar, or space around a child: a drag that starts on it moves the
// window, and, when switched on, a double click maximises or restores it.
class WindowDragArea : public QWidget {
  Q_OBJECT

 public:
  WindowDragArea(AppWindow& window, bool doubleClick, QWidget* parent = nullptr);

  // The child fills the area; the area takes it over.
  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  AppWindow& window_;
  bool doubleClick_;
  QWidget* child_ = nullptr;
  std::optional<QPoint> pressAt_;  // a left press that has not become a drag yet
};

// Close, minimise and maximise: small round buttons that send the window's own commands.
class WindowButtons : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kButton = 20;
  static constexpr int kGap = 4;
  static constexpr int kLeft = 10;

  explicit WindowButtons(AppWindow& window, QWidget* parent = nullptr);

  QWidget* closeButton() const { return close_; }
  QWidget* minimizeButton() const { return minimize_; }
  QWidget* maximizeButton() const { return maximize_; }

 private:
  QWidget* close_;
  QWidget* minimize_;
  QWidget* maximize_;
};

// The left end of the title bar: the window buttons in the room kept for them (none in full
// screen), the mascot, the name and the Help button that opens the host's Help menu.
class WindowTitle : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kInset = 84;
  static constexpr int kFullScreenInset = 14;
  static constexpr int kMascotGap = 8;
  static constexpr int kHelpGap = 6;

  // `mascot` (may be null) is taken over and sits before the name.
  WindowTitle(AppWindow& window, QWidget* mascot, QWidget* parent = nullptr);

  void setFullScreen(bool fullScreen);
  bool fullScreen() const { return fullScreen_; }
  // Where the mascot starts: the inset.
  int inset() const { return fullScreen_ ? kFullScreenInset : kInset; }

  WindowButtons* buttons() const { return buttons_; }
  QWidget* mascot() const { return mascot_; }
  ToolbarIconButton* helpButton() const { return help_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QRectF nameRect() const;

  bool fullScreen_ = false;
  WindowButtons* buttons_;
  QWidget* mascot_;
  ToolbarIconButton* help_;
};

}  // namespace oq
