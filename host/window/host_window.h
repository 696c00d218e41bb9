#pragma once
// The main window: frameless, since App draws its own 52-pixel title bar with the window's
// buttons, and shows App's root widget as its only content. Closing it only hides it (the process
// goes on in the tray); Ctrl+Q and Ctrl+W close it. It tells when it enters or leaves full screen
// and holds the Help menu with "Check for Updates…", which App's title bar opens.

#include <functional>

#include <QWidget>

class QMenu;

namespace oq::host {

class HostWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kInitialSize{1440, 900};
  static constexpr QSize kMinimumSize{1100, 700};

  explicit HostWindow(QWidget* content, QWidget* parent = nullptr);
  ~HostWindow() override;

  QWidget* content() const { return content_; }

  // Where a window of this size goes to stand in the middle of the screen's free area.
  static QPoint centredIn(const QRect& free, const QSize& size);

  // Maximises the window, or restores it when it is maximised.
  void toggleMaximize();
  // Opens the Help menu with its top-left corner at this point of the window.
  void showHelpMenu(const QPoint& at);
  QMenu* helpMenu() const { return helpMenu_; }

  // Runs after the window was closed (and so hidden).
  std::function<void()> onClosed;

 Q_SIGNALS:
  void fullScreenChanged(bool fullScreen);
  void checkForUpdatesChosen();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void addCheckForUpdates();
  void placeOnScreen();

  QWidget* content_;
  QMenu* helpMenu_ = nullptr;
  bool fullScreen_ = false;
};

}  // namespace oq::host
