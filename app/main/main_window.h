#pragma once
// App's only screen: the toolbar (the title bar too), the message strips, the body of sidebar, map
// pane and summary, and the history strip along the bottom. It owns the window's state and starts
// it; whenever the state changes it works out the panes' inputs afresh (once per turn of the event
// loop, however many changes came) and hands them down, and it turns the panes' signals into the
// state's handlers. Ctrl+F puts the keyboard in the search field.

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "main/window_inputs.h"
#include "window/window_deps.h"

namespace oq {

class HistoryStrip;
class MainWindowState;
class SettingsDialog;
class SettingsStore;
class TimerSource;
class Toolbar;
class WindowBody;
class WindowStrips;
struct OstrelTheme;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `countriesPath`: the map's outlines (the shipped file when empty). `timers` drive the mascot.
  MainWindow(SettingsStore& settings, WindowDeps deps = {}, QWidget* parent = nullptr,
             const QString& countriesPath = QString(), TimerSource* timers = nullptr);
  ~MainWindow() override;

  // Starts the state (its start-up order); the window shows it from the next turn of the loop.
  void start();

  MainWindowState& state() const { return *state_; }
  Toolbar* toolbar() const { return toolbar_; }
  WindowStrips* strips() const { return strips_; }
  WindowBody* body() const { return body_; }
  HistoryStrip* historyStrip() const { return history_; }
  SettingsDialog* settingsDialog() const { return settings_.get(); }
  // The inputs the panes were last given.
  const WindowInputs& inputs() const { return inputs_; }

  // The history strip's height for a window this high.
  static int historyHeightFor(int windowHeight);

  // Works out and hands down the panes' inputs now, rather than at the next turn of the loop.
  void rebuild();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  // Tab goes through the controls in the order the window lays them out: the title bar, the
  // message strips, the list, the map pane, the summary and the history strip; within each, as a
  // reader goes (the toolbar left to right).
  bool focusNextPrevChild(bool next) override;

 private:
  void scheduleRebuild();
  void wireToolbar();
  void wireBody();
  void followTheme();
  void applyTheme(const OstrelTheme& theme);
  void rebuildStrips();
  bool reduceMotion() const;
  // The controls Tab reaches now, in their order.
  std::vector<QWidget*> tabStops() const;

  std::unique_ptr<MainWindowState> state_;
  Toolbar* toolbar_;
  WindowStrips* strips_;
  WindowBody* body_;
  HistoryStrip* history_;
  std::unique_ptr<SettingsDialog> settings_;
  WindowFacts facts_;
  WindowInputs inputs_;
  bool rebuildPending_ = false;
  QPointer<QWidget> themeScope_;
  QMetaObject::Connection themeConnection_;
};

}  // namespace oq
