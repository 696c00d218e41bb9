#pragma once
// The host's start-up: App's root widget in the main window, then the tray item and the quit
// policy, the filter control, the notifications and the filter's questions, and the window
// channel, in that order. Everything it makes lives as
// long as the process.

#include <memory>

#include <QObject>

namespace oq::host {

class AppDelegate;
class DBusNotificationServer;
class FilterControl;
class FilterQuestions;
class HostWindow;
class MenuBarController;
class Notifications;
class WindowChannel;

class HostProgram : public QObject {
  Q_OBJECT

 public:
  // Already turns termination signals into a clean quit, before anything else is made.
  HostProgram();
  ~HostProgram() override;

  // The set-up; shows the window at its end.
  void start();

  AppDelegate& delegate() { return *delegate_; }
  MenuBarController& menuBar() { return *menuBar_; }
  HostWindow& window() { return *window_; }

 private:
  // Destroyed from the last up: the window and App's widgets in it go first, while the host ends
  // of the channels still answer.
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<MenuBarController> menuBar_;
  std::unique_ptr<FilterControl> filterControl_;
  std::unique_ptr<DBusNotificationServer> notificationServer_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<FilterQuestions> questions_;
  std::unique_ptr<HostWindow> window_;
  std::unique_ptr<WindowChannel> windowChannel_;
};

}  // namespace oq::host
