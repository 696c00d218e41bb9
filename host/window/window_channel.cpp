/*
 * Joins HostWindow to the window channel. handle dispatches incoming calls by name and answers
 * each one, while the window's full-screen signal and sendCheckForUpdates send calls the other
 * way. The handler holds a guarded pointer to this object and handle checks a guarded pointer to
 * the window, so a call that arrives after either is gone gets an empty success.
 */
#include "window/window_channel.h"

#include <algorithm>

#include <QFileDialog>
#include <QWindow>

#include "channel_args.h"
#include "platform/channel_names.h"
#include "window/host_window.h"
#include "window/save_panel.h"

namespace oq::host {
namespace {

// A coordinate of the window from a number of any size.
int coordinate(const ChannelValue& arguments, const char* key) {
  // Clamping before the int conversion keeps huge numbers in range, so 1e12 becomes 100000.
  return int(std::clamp(numberOr(arguments, key), -100000.0, 100000.0));
}

}  // namespace

WindowChannel::WindowChannel(HostWindow& window, ChannelHub& hub, QObject* parent)
    : QObject(parent), channel_(std::string(kWindowChannel), ChannelSide::host, hub), window_(&window) {
  // If this object is gone when a call arrives, the call still gets an empty success.
  channel_.setMethodCallHandler([self = QPointer<WindowChannel>(this)](const MethodCall& call, MethodResult result) {
    if (self) {
      self->handle(call, std::move(result));
    } else {
      result.success();
    }
  });
  connect(&window, &HostWindow::fullScreenChanged, this, &WindowChannel::sendFullScreen);
}

// Clearing the handler stops calls from reaching this object once it is destroyed.
WindowChannel::~WindowChannel() { channel_.setMethodCallHandler({}); }

void WindowChannel::sendFullScreen(bool fullScreen) { channel_.invokeMethod("fullScreen", fullScreen); }

void WindowChannel::sendCheckForUpdates() { channel_.invokeMethod("checkForUpdates"); }

void WindowChannel::handle(const MethodCall& call, MethodResult result) {
  HostWindow* window = window_;
  if (!window) {
    result.success();
    return;
  }
  const std::string& method = call.method;
  const ChannelValue arguments = argumentMap(call.arguments);
  if (method == "drag") {
    // Only a move the user is making with the pointer can be handed to the window manager.
    if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
    result.success();
  } else if (method == "doubleClick" || method == "toggleMaximize") {
    window->toggleMaximize();
    result.success();
  } else if (method == "isFullScreen") {
    result.success(window->isFullScreen());
  } else if (method == "savePanel") {
    const QString name = stringOr(arguments, "name", QStringLiteral("Ostrel Quillan.csv"));
    // The result is copied into both lambdas. The path callback normally answers, and the
    // destroyed hook checks answered() so that no second reply is sent.
    QFileDialog* dialog = openSavePanel(window, name, [result](std::optional<QString> path) mutable {
      if (path) {
        result.success(path->toStdString());
      } else {
        result.success();
      }
    });
    // A dialog that goes with its window without an answer counts as cancelled.
    connect(dialog, &QObject::destroyed, this, [result]() mutable {
      if (!result.answered()) result.success();
    });
  } else if (method == "close") {
    // close() runs HostWindow::closeEvent, which only hides the window and then calls onClosed.
    window->close();
    result.success();
  } else if (method == "minimize") {
    window->showMinimized();
    result.success();
  } else if (method == "helpMenu") {
    // x and y are points in the window; showHelpMenu maps them to the screen.
    window->showHelpMenu(QPoint(coordinate(arguments, "x"), coordinate(arguments, "y")));
    result.success();
  } else {
    result.notImplemented();
  }
}

}  // namespace oq::host
