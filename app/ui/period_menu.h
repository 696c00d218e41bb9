#pragma once
// The period menu of the app list's period bar: a compact button with the period on screen that
// opens the nine periods and "Export". Periods longer than the history held are shown faint but
// can still be chosen.

#include <cstdint>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "history/traffic_history.h"
#include "ui/painting.h"

namespace oq {

class PopupMenu;

class PeriodMenu : public QWidget {
  Q_OBJECT

 public:
  explicit PeriodMenu(QWidget* parent = nullptr);

  Period period() const { return period_; }
  void setPeriod(Period period);
  // How much history is held (now minus the oldest stored bucket), absent when none.
  void setHeld(std::optional<int64_t> heldMs) { heldMs_ = heldMs; }

  // The item ids of the menu: "period-" and the period's index, and "export".
  static QString idOf(Period period);
  // Opens the menu under the button (what a click does).
  void open();
  PopupMenu* openMenu() const;

  QSize sizeHint() const override;

 Q_SIGNALS:
  void periodChosen(oq::Period period);
  void exportRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void onChosen(const QString& id);

  Period period_ = Period::all;
  std::optional<int64_t> heldMs_;
  QPointer<PopupMenu> menu_;
  ClickGesture click_;
};

}  // namespace oq
