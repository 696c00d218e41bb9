/*
 * Turns the map data's country grouping into table rows, resolving each application's display name
 * once and ordering each row's applications by a shared case-insensitive rank. It also sorts those
 * rows by the header-driven CountrySort, working on indices so that values computed per row stay
 * aligned with the rows.
 */
#include "model/tables/country_rows.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "dimensions/country_names.h"
#include "text/unicode.h"

namespace oq {

namespace {

// A three-way comparison built only from operator<, so it serves strings, sizes, integers and
// doubles alike.
template <class T>
int compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The first direction of a column: ascending for the country, descending for the amounts.
bool firstDescending(CountryColumn column) { return column != CountryColumn::country; }

}  // namespace

CountrySort CountrySort::tap(CountryColumn tapped) const {
  // For sent: no column gives {sent, descending}, a second tap {sent, ascending}, a third the
  // empty sort; a tap on another column starts that column afresh.
  if (column != tapped) return {tapped, firstDescending(tapped)};
  // Still in the first direction: reverse it; already reversed: fall back to no column.
  if (descending == firstDescending(tapped)) return {tapped, !descending};
  return {};
}

std::vector<CountryRow> countryRows(const std::function<std::string(const std::string&)>& nameOf,
                                    const map::MapData& data,
                                    const std::function<bool(const std::string&)>& onMap, map::MapView view) {
  const map::CountryGrouping grouping = map::groupByCountry(data, view, onMap);

  // Every application's name and its place among all names by lower-cased name, found once: most
  // applications reach many countries. The grouping gives equal keys as one view, so an
  // application is known by where its key lies.
  struct App {
    std::string name;
    size_t rank = 0;
  };
  std::unordered_map<const char*, App> apps;  // nodes stay put: the members point at them
  std::vector<std::vector<const App*>> members(grouping.groups.size());
  for (size_t g = 0; g < grouping.groups.size(); ++g) {
    members[g].reserve(grouping.groups[g].apps.size());
    for (const std::string_view key : grouping.groups[g].apps) {
      // nameOf runs only when a key is first seen, so once per application across all groups.
      auto [it, added] = apps.try_emplace(key.data());
      if (added) it->second.name = nameOf(std::string(key));
      members[g].push_back(&it->second);
    }
  }
  std::vector<std::pair<std::string, App*>> byName;
  byName.reserve(apps.size());
  for (auto& [key, app] : apps) byName.emplace_back(text::toLowerCase(app.name), &app);
  std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < byName.size(); ++i) {
    // Equal lower-cased names share a rank, and keep the group's order among themselves.
    byName[i].second->rank = i > 0 && byName[i].first == byName[i - 1].first ? byName[i - 1].second->rank : i;
  }

  std::vector<CountryRow> rows;
  rows.reserve(grouping.groups.size());
  for (size_t g = 0; g < grouping.groups.size(); ++g) {
    const map::CountryTotals& group = grouping.groups[g];
    CountryRow row;
    row.country = group.country;
    row.name = dimensions::countryName(group.country);
    // Home and EEA nodes both count as the home region, which the default sort puts after the
    // rest.
    row.inHomeRegion = group.kind == map::NodeKind::home || group.kind == map::NodeKind::eea;
    row.sent = group.bytesOut;
    row.received = group.bytesIn;
    row.sending = group.rateOut;
    row.receiving = group.rateIn;
    std::stable_sort(members[g].begin(), members[g].end(),
                     [](const App* a, const App* b) { return a->rank < b->rank; });
    row.apps.reserve(members[g].size());
    for (const App* app : members[g]) row.apps.push_back(app->name);
    row.outsideSelection = !group.inSelection;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<CountryRow> sortCountryRows(std::vector<CountryRow> rows, const CountrySort& sort) {
  std::vector<std::string> loweredNames;
  // Lowered names are built only for the country column, and are indexed by the rows' original
  // positions.
  if (sort.column == CountryColumn::country) {
    loweredNames.reserve(rows.size());
    for (const CountryRow& row : rows) loweredNames.push_back(text::toLowerCase(row.name));
  }
  const auto byColumn = [&](size_t a, size_t b) {
    const CountryRow& x = rows[a];
    const CountryRow& y = rows[b];
    // byColumn is called only from the branch where sort.column holds a value.
    switch (*sort.column) {
      case CountryColumn::country: return compare(loweredNames[a], loweredNames[b]);
      case CountryColumn::sent: return compare(x.sent, y.sent);
      case CountryColumn::received: return compare(x.received, y.received);
      case CountryColumn::sending: return compare(x.sending, y.sending);
      case CountryColumn::receiving: return compare(x.receiving, y.receiving);
      case CountryColumn::apps: return compare(x.apps.size(), y.apps.size());
    }
    // Reached only for a column value outside the enumerators; such rows then tie.
    return 0;
  };
  const auto before = [&](size_t a, size_t b) {
    const CountryRow& x = rows[a];
    const CountryRow& y = rows[b];
    if (x.outsideSelection != y.outsideSelection) return !x.outsideSelection;
    int order = 0;
    if (!sort.column) {
      // inHomeRegion true yields 1, so home-region rows come after the others; then compare(y, x)
      // puts the larger amount sent first.
      order = x.inHomeRegion != y.inHomeRegion ? (x.inHomeRegion ? 1 : -1) : compare(y.sent, x.sent);
    } else {
      order = byColumn(a, b);
      // Negating flips the direction but leaves ties at 0, so the country-code tie-break stays
      // ascending either way.
      if (sort.descending) order = -order;
    }
    return order != 0 ? order < 0 : x.country < y.country;
  };
  // Sorting indices instead of rows keeps loweredNames aligned and moves each row only once, at
  // the end.
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<CountryRow> sorted;
  sorted.reserve(rows.size());
  for (size_t index : order) sorted.push_back(std::move(rows[index]));
  return sorted;
}

}  // namespace oq
