#pragma once
// The toolbar's filter menu: a button (with a dot while anything is filtered) that opens the
// destination scopes and the size floors. It holds no filter of its own: a choice comes out as
// changed() with the filter it makes, and the window sets the filter back.

#include <QPointer>

#include "geometry/grouping.h"
#include "model/tables/traffic_filter.h"
#include "ui/toolbar_icon_button.h"

namespace oq {

class PopupMenu;

class FilterMenu : public ToolbarIconButton {
  Q_OBJECT

 public:
  explicit FilterMenu(QWidget* parent = nullptr);

  const TrafficFilter& filter() const { return filter_; }
  void setFilter(const TrafficFilter& filter);
  // The map's view names what the scopes go by.
  void setView(map::MapView view) { view_ = view; }

  // The item ids: "scope-" or "floor-" and the value's index, and "show-everything".
  static QString idOf(DestinationScope scope);
  static QString idOf(SizeFloor floor);
  // Opens the menu under the button (what a click does).
  void open();
  PopupMenu* openMenu() const;

 Q_SIGNALS:
  void changed(const oq::TrafficFilter& filter);

 private:
  void onChosen(const QString& id);

  TrafficFilter filter_;
  map::MapView view_ = map::MapView::location;
  QPointer<PopupMenu> menu_;
};

}  // namespace oq
