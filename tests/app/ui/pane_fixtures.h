#pragma once
// Canned data for the map pane's table, the summary pane and the history strip: the country rows
// the window would make of the canned applications, and thirty days of history.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "canned_apps.h"
#include "history/traffic_history.h"
#include "model/tables/country_rows.h"
#include "model/tables/map_data_builder.h"

namespace oq::test {

// The country table of the canned applications, as the window makes it: map data, then rows.
inline std::vector<CountryRow> cannedCountryRows(const std::vector<AppTraffic>& apps, map::MapView view,
                                                 const CountrySort& sort = {},
                                                 const std::optional<std::string>& selected = std::nullopt) {
  std::unordered_map<std::string, std::string> names;
  for (const AppTraffic& app : apps) names.emplace(app.app.key, app.app.name);
  const map::MapData data = buildMapData("DE", apps, std::nullopt, selected, apps);
  const auto nameOf = [&](const std::string& key) {
    const auto it = names.find(key);
    return it == names.end() ? key : it->second;
  };
  return sortCountryRows(countryRows(nameOf, data, [](const std::string&) { return true; }, view), sort);
}

inline std::shared_ptr<const std::vector<CountryRow>> shared(std::vector<CountryRow> rows) {
  return std::make_shared<const std::vector<CountryRow>>(std::move(rows));
}

// `count` days ending with the day of `nowMs`, busy on weekdays, with a quiet day and an empty one.
inline std::vector<HistoryDay> cannedDays(int count, int64_t nowMs) {
  std::vector<HistoryDay> days;
  int i = 0;
  for (const int64_t start : localDayStarts(count, nowMs)) {
    const int64_t wave = 40 + (i * 37) % 60;  // 40 to 99
    HistoryDay day{start, wave * 9'000'000, wave * 31'000'000, wave * 4'000'000, wave * 12'000'000};
    if (i % 7 == 5) day = {start, 3'000'000, 40'000'000, 1'000'000, 10'000'000};  // a quiet Saturday
    if (i == count - 9) day = {start, 0, 0, 0, 0};                                // the computer was off
    if (i == count - 12) day.bytesOut = 20'000;                                   // almost nothing sent
    days.push_back(day);
    ++i;
  }
  return days;
}

}  // namespace oq::test
