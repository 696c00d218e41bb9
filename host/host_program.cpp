#include "host_program.h"

#include <QSystemTrayIcon>

#include "console.h"
#include "filter/filter_control.h"
#include "notify/notification_server.h"
#include "notify/notifications.h"
#include "platform/ostrel_platform.h"
#include "questions/filter_questions.h"
#include "session/app_delegate.h"
#include "tray/menu_bar_controller.h"
#include "window/central_widget.h"
#include "window/host_window.h"
#include "window/window_channel.h"

namespace oq::host {

HostProgram::HostProgram() : delegate_(std::make_unique<AppDelegate>()) { delegate_->watchForSignals(); }

HostProgram::~HostProgram() = default;

void HostProgram::start() {
  // 1. App, and the window that shows it.
  window_ = std::make_unique<HostWindow>(makeCentralWidget());

  // 2. The tray item, and what ends the process.
  menuBar_ = std::make_unique<MenuBarController>();
  menuBar_->attach(window_.get());
  menuBar_->onQuit = [this] { delegate_->terminate(QStringLiteral("Quit Ostrel Quillan")); };
  connect(delegate_.get(), &AppDelegate::terminating, menuBar_.get(), &MenuBarController::closePanel);
  window_->onClosed = [this] {
    menuBar_->closePanel();
    delegate_->windowClosed();
  };
  delegate_->watchForSessionEnd();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    consoleLine(QStringLiteral("no system tray: closing the window quits"));
  }

  // 3. The host ends of the other channels.
  filterControl_ = std::make_unique<FilterControl>();
  notificationServer_ = std::make_unique<DBusNotificationServer>();
  notifications_ = std::make_unique<Notifications>(*notificationServer_);
  FilterQuestions::Options questions;
  // The ask panels follow the desktop's light or dark choice, as App's window does.
  questions.appearance = OstrelPlatform::current().desktopAppearance();
  questions_ = std::make_unique<FilterQuestions>(ChannelHub::instance(), std::move(questions));
  // A user the service has not approved is refused by the filter too: the question link waits.
  connect(filterControl_.get(), &FilterControl::approvalChanged, questions_.get(), &FilterQuestions::setApproved);

  // 4. The window channel, and the Help menu's update check.
  windowChannel_ = std::make_unique<WindowChannel>(*window_);
  connect(window_.get(), &HostWindow::checkForUpdatesChosen, this, [this] {
    menuBar_->showWindow();
    windowChannel_->sendCheckForUpdates();
  });

  window_->show();
}

}  // namespace oq::host
