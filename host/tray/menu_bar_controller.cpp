/*
 * Runs the tray icon, its menu and the dropdown panel for the menu bar channel. attach builds the
 * menu and icon once and only then installs the handler for App's "update" calls; apply turns each
 * update into the panel model's content, the meter icon and the tool tip. Clicking the icon
 * toggles a DropdownView placed near the icon or pointer; its buttons open the main window or ask
 * App to open settings.
 */
#include "tray/menu_bar_controller.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include "console.h"
#include "dropdown/dropdown_view.h"
#include "platform/channel_names.h"
#include "tray/meter_icon.h"

namespace oq::host {

MenuBarController::MenuBarController(ChannelHub& hub, QObject* parent)
    : QObject(parent), channel_(std::string(kMenuBarChannel), ChannelSide::host, hub) {}

MenuBarController::~MenuBarController() {
  // The handler is installed only once attach has built the tray, so only then is it cleared.
  if (tray_) channel_.setMethodCallHandler({});
  closePanel();
}

void MenuBarController::attach(QWidget* window) {
  window_ = window;
  // Later calls only change the window that Open shows; the menu, tray and handler are made once.
  if (tray_) return;

  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName(QStringLiteral("trayMenu"));
  connect(menu_->addAction(QStringLiteral("Open Ostrel Quillan")), &QAction::triggered, this,
          &MenuBarController::showWindow);
  menu_->addSeparator();
  connect(menu_->addAction(QStringLiteral("Quit Ostrel Quillan")), &QAction::triggered, this, [this] {
    if (onQuit) onQuit();
  });

  tray_ = std::make_unique<QSystemTrayIcon>(meterIcon(meter_));
  tray_->setToolTip(toolTip());
  tray_->setContextMenu(menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, &MenuBarController::activated);
  tray_->show();

  channel_.setMethodCallHandler([self = QPointer<MenuBarController>(this)](const MethodCall& call, MethodResult result) {
    // The call is answered even after destruction, so App is never left waiting.
    if (call.method != "update") {
      result.notImplemented();
      return;
    }
    if (self) self->apply(call.arguments);
    result.success();
  });
}

void MenuBarController::showWindow() {
  if (!window_) {
    consoleLine(QStringLiteral("open requested with no window reference"));
    return;
  }
  // Clearing only the minimized bit keeps a maximized or full-screen state.
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->show();
  window_->raise();
  window_->activateWindow();
  consoleLine(QStringLiteral("opened the window, visible=") + (window_->isVisible() ? "true" : "false"));
}

void MenuBarController::apply(const ChannelValue& payload) {
  StatusPayload status = readStatusPayload(payload);
  const QString tipBefore = toolTip();
  model_.setContent(std::move(status.dropdown));
  // The icon is redrawn only when the meter changed.
  if (status.meter != meter_) {
    meter_ = std::move(status.meter);
    if (tray_) tray_->setIcon(meterIcon(meter_));
  }
  // The tool tip is set again only when the text differs from before the update.
  if (tray_ && toolTip() != tipBefore) tray_->setToolTip(toolTip());
}

QString MenuBarController::toolTip() const {
  QString tip = QStringLiteral("Ostrel Quillan");
  const DropdownContent& content = model_.content();
  // A rateOut of "12 kB/s" adds a line with an up arrow; an empty rate adds no line.
  if (!content.rateOut.isEmpty()) tip += QStringLiteral("\n\u2191 ") + content.rateOut;
  if (!content.rateIn.isEmpty()) tip += QStringLiteral("\n\u2193 ") + content.rateIn;
  return tip;
}

void MenuBarController::activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) {
    togglePanel();
  } else if (reason == QSystemTrayIcon::Context) {
    closePanel();  // the tray opens the menu itself
  }
}

void MenuBarController::togglePanel() {
  // A click while the panel is open closes it.
  if (panel_) {
    closePanel();
    return;
  }
  auto* panel = new DropdownView(model_);
  panel_ = panel;
  connect(panel, &DropdownView::openWindow, this, [this] {
    showWindow();
    closePanel();
  });
  connect(panel, &DropdownView::openSettings, this, &MenuBarController::openSettings);
  connect(panel, &DropdownView::resized, this, [this] {
    // After a resize the stored placement gives the origin for the new height, so the panel stays
    // lined up with the icon.
    if (panel_) panel_->move(placement_.origin(panel_->height()));
  });
  placePanel();
  panel->show();
}

void MenuBarController::closePanel() {
  if (panel_) panel_->close();
  // With panel_ null the next click opens a new panel.
  panel_ = nullptr;
}

void MenuBarController::openSettings() {
  showWindow();
  closePanel();
  // The window is shown before App is asked, so the settings open in a visible window.
  channel_.invokeMethod("openSettings");
}

void MenuBarController::placePanel() {
  const QRect icon = tray_ ? tray_->geometry() : QRect();
  const QPoint pointer = QCursor::pos();
  // A tray that reports an invalid or empty rectangle falls back to the pointer for choosing the
  // screen.
  const QPoint probe = icon.isValid() && !icon.isEmpty() ? icon.center() : pointer;
  QScreen* screen = QGuiApplication::screenAt(probe);
  // With no screen under the probe the primary one is used; with none at all the available area is
  // an empty rectangle.
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  // The placement is stored so a later resize can recompute the origin from the new height.
  placement_ = placeDropdown(icon, pointer, panel_->size(), available);
  panel_->move(placement_.origin(panel_->height()));
}

}  // namespace oq::host
