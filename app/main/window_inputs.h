#pragma once
// What the main window's panes are given, worked out from the window's state on every change:
// the rows on screen after search and filter, the selection that is still on screen, the map's
// rows (a selected operator split out of its application), the map's data, the selection's rows,
// label and totals, and the country table's rows. No widgets here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/country_data.h"
#include "geometry/grouping.h"
#include "model/tables/country_rows.h"
#include "model/tables/traffic_filter.h"
#include "model/traffic.h"

namespace oq {

// What the state holds that the panes' inputs come from.
struct WindowFacts {
  SharedTraffic rows;  // the period's rows
  SharedTraffic live;  // the latest sample
  std::string search;
  TrafficFilter filter;
  map::MapView view = map::MapView::location;  // the list's view
  std::optional<std::string> selectedApp;
  std::optional<std::string> selectedOperator;
  std::string homeCountry;
  std::optional<std::string> vpnCountry;
  const map::CountryData* countries = nullptr;  // absent until loaded
  CountrySort tableSort;
};

struct WindowInputs {
  // The period's rows after search and filter.
  SharedTraffic onScreen;
  // The selection, when its application is on screen (and, with an operator, went to it).
  std::optional<std::string> app;
  std::optional<std::string> op;
  // The map's rows: with an application and an operator selected, that application's rows split
  // in place into its traffic to the operator and the rest.
  SharedTraffic mapRows;
  SharedTraffic mapLive;
  std::optional<std::string> selectedRowId;
  map::MapData mapData;
  // The selection's rows (all on-screen rows without one), its label and its totals.
  SharedTraffic selectionRows;
  SharedTraffic selectionLive;
  std::optional<std::string> selectionLabel;
  ByteCounts selectionTotals;
};

WindowInputs windowInputs(const WindowFacts& facts);

// The country table's rows for the map's data, sorted; none without country outlines.
std::vector<CountryRow> tableRows(const WindowFacts& facts, const WindowInputs& inputs);

// The label the map pane shows for the node under the pointer: a country's, not a destination's
// (whose key holds "|").
std::optional<std::string> hoverLabel(const std::optional<std::string>& hoverKey);

}  // namespace oq
