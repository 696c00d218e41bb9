#pragma once
// The tray item: the meter of six balance bars as its icon, the two rate lines in its tooltip, the
// dropdown on a left click and the two-item menu on a right click. It is the host end of the
// channel "ostrelquillan/menubar": it applies each "update" App sends (also when no tray shows the
// icon) and sends "openSettings" when the dropdown's gear is clicked. It computes nothing itself.

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "channel/method_channel.h"
#include "dropdown/dropdown_geometry.h"
#include "dropdown/dropdown_view.h"
#include "tray/meter_model.h"

class QMenu;
class QWidget;

namespace oq::host {

class MenuBarController : public QObject {
  Q_OBJECT

 public:
  explicit MenuBarController(ChannelHub& hub = ChannelHub::instance(), QObject* parent = nullptr);
  ~MenuBarController() override;

  // Remembers the main window (on every call); the first call also makes the tray icon, its menu
  // and the channel handler.
  void attach(QWidget* window);

  // Brings the main window to the front.
  void showWindow();
  // Applies one "update" argument.
  void apply(const ChannelValue& payload);
  void togglePanel();
  void closePanel();

  // Called by the menu's "Quit Ostrel Quillan".
  std::function<void()> onQuit;

  const MeterModel& model() const { return model_; }
  const TrayMeter& meter() const { return meter_; }
  QString toolTip() const;
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  QMenu* menu() const { return menu_.get(); }
  DropdownView* panel() const { return panel_; }

 private:
  void activated(QSystemTrayIcon::ActivationReason reason);
  void openSettings();
  void placePanel();

  MethodChannel channel_;
  MeterModel model_;
  TrayMeter meter_;
  QPointer<QWidget> window_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QPointer<DropdownView> panel_;
  DropdownPlacement placement_;
};

}  // namespace oq::host
