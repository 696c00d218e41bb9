#pragma once
// The window's toolbar, 52 pixels high, which is also its title bar: the title (window buttons,
// mascot, name) above the app list, the view switch centred above the map, the tools (search,
// filter, settings) above the summary, and empty space between them that moves the window.

#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace oq {

class AppWindow;
class FilterMenu;
class SearchField;
class ToolbarIconButton;
class ViewSwitch;
class WindowDragArea;
class WindowTitle;

// Where the toolbar's five parts go in a toolbar of this size whose title covers `inset` (the
// sidebar's width), given the sizes the view switch and the title would like.
struct ToolbarGeometry {
  QRectF title;
  QRectF leftGap;
  QRectF viewSwitch;
  QRectF rightGap;
  QRectF tools;
};
ToolbarGeometry toolbarGeometry(QSizeF size, double inset, QSizeF viewSwitchHint, double titleHint);

class Toolbar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;
  static constexpr int kToolsWidth = 320;
  static constexpr int kTitleGap = 12;

  // `mascot` (may be null) goes before the name; the toolbar takes it over.
  Toolbar(AppWindow& window, QWidget* mascot, QWidget* parent = nullptr);

  // The sidebar's width: the title covers it and the view switch is centred right of it.
  void setInset(double inset);
  double inset() const { return inset_; }

  WindowTitle* title() const { return title_; }
  WindowDragArea* titleArea() const { return titleArea_; }
  WindowDragArea* leftGap() const { return leftGap_; }
  WindowDragArea* rightGap() const { return rightGap_; }
  ViewSwitch* viewSwitch() const { return viewSwitch_; }
  QWidget* tools() const { return tools_; }
  SearchField* search() const { return search_; }
  FilterMenu* filterMenu() const { return filterMenu_; }
  ToolbarIconButton* settingsButton() const { return settings_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  double inset_ = 480;
  WindowTitle* title_;
  WindowDragArea* titleArea_;
  WindowDragArea* leftGap_;
  WindowDragArea* rightGap_;
  ViewSwitch* viewSwitch_;
  QWidget* tools_;
  SearchField* search_;
  FilterMenu* filterMenu_;
  ToolbarIconButton* settings_;
};

}  // namespace oq
