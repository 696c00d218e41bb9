#pragma once
// The window's middle pane: the world map or the country table, with the selection's banner along
// its top, the name of the country under the pointer, and the buttons that switch between map and
// table and export the table. It holds no data of its own: the window sets it on every change and
// carries out what its signals ask.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "geometry/grouping.h"
#include "model/tables/country_rows.h"

namespace oq {

class CountryTable;
class MapPaneButtons;
class SelectionBanner;
class ThemedText;

namespace map {
class MapController;
class OstrelMap;
struct MapTheme;
}  // namespace map

struct MapPaneInputs {
  bool showTable = false;
  map::MapData mapData;
  bool reduceMotion = false;
  std::optional<std::string> hoverLabel;
  std::shared_ptr<const std::vector<CountryRow>> tableRows = std::make_shared<const std::vector<CountryRow>>();
  map::MapView view = map::MapView::location;
  CountrySort tableSort;
  std::optional<std::string> selectionLabel;
};

class MapPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBannerTop = 12;
  static constexpr int kBannerClearance = 8;  // between the banner and the map's own controls
  static constexpr int kTableTopInset = 62;
  static constexpr int kButtonsInset = 12;

  // The map draws the controller's view; `countriesPath` as for the map widget.
  MapPane(map::MapController& controller, const QString& countriesPath = QString(), QWidget* parent = nullptr);

  void setInputs(MapPaneInputs inputs);
  void setMapTheme(const map::MapTheme& theme);
  const MapPaneInputs& inputs() const { return inputs_; }

  map::OstrelMap* mapWidget() const { return map_; }
  CountryTable* table() const { return table_; }
  MapPaneButtons* buttons() const { return buttons_; }
  SelectionBanner* banner() const { return banner_; }

 Q_SIGNALS:
  void hovered(const std::optional<std::string>& key);
  void tapped(const std::string& key);
  void sortTapped(oq::CountryColumn column);
  void toggleTable();
  void exportTable();
  void selectionCleared();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  MapPaneInputs inputs_;
  map::OstrelMap* map_;
  CountryTable* table_;
  SelectionBanner* banner_;
  QWidget* hover_;  // "Destination" and the country under the pointer
  MapPaneButtons* buttons_;
};

}  // namespace oq
