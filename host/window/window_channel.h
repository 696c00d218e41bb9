#pragma once
// The host end of the channel "ostrelquillan/window". From App: "drag", "doubleClick",
// "isFullScreen", "savePanel", and for the buttons of App's title bar "close", "minimize",
// "toggleMaximize" and "helpMenu". To App: "fullScreen" when the window enters or leaves full
// screen, and "checkForUpdates". Arguments are read leniently; an unknown method gets the
// not-implemented reply, and once the window is gone every call is answered with nothing.

#include <QObject>
#include <QPointer>

#include "channel/method_channel.h"

namespace oq::host {

class HostWindow;

class WindowChannel : public QObject {
  Q_OBJECT

 public:
  explicit WindowChannel(HostWindow& window, ChannelHub& hub = ChannelHub::instance(), QObject* parent = nullptr);
  ~WindowChannel() override;

  void sendFullScreen(bool fullScreen);
  void sendCheckForUpdates();

 private:
  void handle(const MethodCall& call, MethodResult result);

  MethodChannel channel_;
  QPointer<HostWindow> window_;
};

}  // namespace oq::host
