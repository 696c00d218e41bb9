#pragma once
// The window's body between the strips and the history strip: the sidebar with the app list, the
// map pane filling the middle and the 320-wide summary on the right, with the sidebar's grip lying
// over the sidebar's edge.

#include <QWidget>

namespace oq {

class AppList;
class MapPane;
class SidebarHandle;
class SummaryPane;

namespace map {
class MapController;
}

class WindowBody : public QWidget {
  Q_OBJECT

 public:
  WindowBody(map::MapController& controller, const QString& countriesPath, QWidget* parent = nullptr);

  void setSidebarWidth(double width);
  double sidebarWidth() const { return sidebarWidth_; }

  QWidget* sidebar() const { return sidebar_; }
  AppList* appList() const { return list_; }
  MapPane* mapPane() const { return mapPane_; }
  SummaryPane* summary() const { return summary_; }
  SidebarHandle* handle() const { return handle_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  double sidebarWidth_ = 480;
  QWidget* sidebar_;
  AppList* list_;
  MapPane* mapPane_;
  SummaryPane* summary_;
  SidebarHandle* handle_;
};

}  // namespace oq
