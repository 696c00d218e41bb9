#pragma once
// The settings dialog of the main window: the settings panel in an in-window dialog, at most 560 by
// 620. There is never a second one: opening it again while it shows brings it forward. While it
// shows it follows the settings store (at once, whenever it notifies) and the window's state (the
// filter, the live feed, the history: at every rebuild of the window), and its requests go to the
// window's state.

#include <QObject>
#include <QPointer>

#include "ui/modal_overlay.h"
#include "ui/settings_panel.h"

namespace oq {

class MainWindowState;

class SettingsDialog : public QObject {
  Q_OBJECT

 public:
  // Opens over `window`.
  SettingsDialog(MainWindowState& state, QWidget* window);
  ~SettingsDialog() override;

  void open();
  bool isOpen() const { return overlay_ && !overlay_->isDismissed(); }
  SettingsPanel* panel() const { return panel_; }
  ModalOverlay* overlay() const { return overlay_; }

  // Sets the open panel's inputs again from the store and the state.
  void refresh();

 private:
  SettingsPanelInputs inputs() const;

  MainWindowState& state_;
  QWidget* window_;
  QPointer<ModalOverlay> overlay_;
  QPointer<SettingsPanel> panel_;
};

}  // namespace oq
