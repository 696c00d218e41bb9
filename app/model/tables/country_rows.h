#pragma once
// The rows of the country table (and of its export): the map's destinations grouped by country,
// and the table's sort order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geometry/grouping.h"

namespace oq {

struct CountryRow {
  std::string country;        // the group's country code
  std::string name;           // its English name, or the code when unlisted
  bool inHomeRegion = false;  // the home country or an EEA country
  int64_t sent = 0;
  int64_t received = 0;
  double sending = 0.0;  // bytes per second
  double receiving = 0.0;
  std::vector<std::string> apps;  // display names, sorted case-insensitively
  bool outsideSelection = false;  // an application is selected and never went here
  bool operator==(const CountryRow&) const = default;
};

enum class CountryColumn { country = 0, sent = 1, received = 2, sending = 3, receiving = 4, apps = 5 };

// The table's sort: a column and its direction, or no column for the table's own order.
struct CountrySort {
  std::optional<CountryColumn> column;
  bool descending = false;

  // The sort after a click on a column's header: the column in its first direction (ascending for
  // the country, descending for the others), then reversed, then back to no column.
  CountrySort tap(CountryColumn tapped) const;
  bool operator==(const CountrySort&) const = default;
};

// One row per country the map's data groups into in the view, in the grouping's order. `nameOf`
// turns an application key into the name shown; `onMap` tells whether a country can be placed on
// the map (destinations that cannot are left out).
std::vector<CountryRow> countryRows(const std::function<std::string(const std::string&)>& nameOf,
                                    const map::MapData& data,
                                    const std::function<bool(const std::string&)>& onMap, map::MapView view);

// The rows in the sort's order. Countries outside the selection always come last; without a column,
// countries outside the home region come first, then the larger amount sent. Ties go by the
// country code, ascending.
std::vector<CountryRow> sortCountryRows(std::vector<CountryRow> rows, const CountrySort& sort);

}  // namespace oq
