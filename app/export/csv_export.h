#pragma once
// The two CSV exports: the history of a period (one line per bucket, application and destination)
// and the country table as shown. Lines end with a line feed; a field holding a double quote, a
// comma, a line feed or a carriage return is quoted, with its double quotes doubled; other fields,
// numbers and "yes" / "no" are written as they are. Times are UTC.

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/grouping.h"
#include "history/traffic_history.h"
#include "model/tables/country_rows.h"

namespace oq {

// started, span_seconds, app, server_country, operator, operator_country, in_home_region,
// bytes_out, bytes_in; the home region goes by the operator's country.
std::string historyCsv(const std::vector<HistoryRow>& rows);

// The first column is the server's country in the location view and the operator's country in the
// jurisdiction view; `dimmed` marks the countries outside the selection.
std::string countryTableCsv(const std::vector<CountryRow>& rows, map::MapView view);

// A time as ISO 8601 in UTC with milliseconds: "2026-03-03T13:05:09.250Z". Years past 9999 or
// before 0 take a sign and six digits or more ("+010000-01-01T00:00:00.000Z").
std::string isoUtcTime(int64_t ms);

}  // namespace oq
