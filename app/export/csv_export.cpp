/*
 * Builds the text of the two CSV exports and the ISO 8601 UTC times they use, appending each field
 * straight into one output string. historyCsv and countryTableCsv write a header line and then one
 * line per row. Text fields go through appendText, counts through appendInteger and times through
 * appendIsoUtcTime, which uses appendPadded for each fixed-width part.
 */
#include "export/csv_export.h"

#include <charconv>
#include <string_view>

#include "format/number_format.h"

namespace oq {

namespace {

void appendText(std::string& out, std::string_view text) {
  if (text.find_first_of("\",\n\r") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  // Copies the text in runs that each end just after a double quote, then adds a second quote, so
  // a"b becomes "a""b"; the run after the last quote is copied as it stands.
  for (size_t start = 0;;) {
    const size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, quote + 1 - start)).push_back('"');
    start = quote + 1;
  }
  out.push_back('"');
}

void appendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// At least `width` digits, zero-padded.
void appendPadded(std::string& out, int64_t value, int width) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  for (auto length = result.ptr - digits; length < width; ++length) out.push_back('0');
  out.append(digits, result.ptr);
}

void appendIsoUtcTime(std::string& out, int64_t ms) {
  // Division truncates toward zero, so a time before 1970 first gets a negative remainder; moving
  // one day back and adding kDayMs puts inDay in [0, kDayMs). For example, ms = -1 gives days = -1
  // and inDay = kDayMs - 1, the last millisecond of 31 December 1969.
  int64_t days = ms / kDayMs;
  int64_t inDay = ms % kDayMs;
  if (inDay < 0) {
    inDay += kDayMs;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date, in 400-year eras of 146097 days that
  // start on 1 March.
  const int64_t z = days + 719'468;
  // The era is floored for negative z by subtracting 146096 first. Tracing ms = 0: z = 719468, era
  // = 4, dayOfEra = 135080, yearOfEra = 369, dayOfYear = 306, shiftedMonth = 10, day = 1, month =
  // 1, and since January counts with the next year, year = 1970.
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t dayOfEra = z - era * 146'097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  // Year 0 still takes four digits ("0000"), and year -1 becomes "-000001".
  if (year >= 0 && year <= 9999) {
    appendPadded(out, year, 4);
  } else {
    out.push_back(year < 0 ? '-' : '+');
    appendPadded(out, year < 0 ? -year : year, 6);
  }
  out.push_back('-');
  appendPadded(out, month, 2);
  out.push_back('-');
  appendPadded(out, day, 2);
  out.push_back('T');
  appendPadded(out, inDay / 3'600'000, 2);
  out.push_back(':');
  appendPadded(out, inDay / 60'000 % 60, 2);
  out.push_back(':');
  appendPadded(out, inDay / 1000 % 60, 2);
  out.push_back('.');
  appendPadded(out, inDay % 1000, 3);
  out.push_back('Z');
}

std::string_view yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::string isoUtcTime(int64_t ms) {
  std::string text;
  appendIsoUtcTime(text, ms);
  return text;
}

std::string historyCsv(const std::vector<HistoryRow>& rows) {
  std::string out =
      "started,span_seconds,app,server_country,operator,operator_country,in_home_region,bytes_out,bytes_in\n";
  out.reserve(out.size() + rows.size() * 96);
  // Rows come grouped by bucket: each start is spelled out once.
  std::string started;
  int64_t startedMs = 0;
  for (const HistoryRow& row : rows) {
    // started.empty() marks the first row, since a formatted time is never empty; without it, a
    // first row starting at ms 0 would reuse the empty text.
    if (started.empty() || row.startMs != startedMs) {
      started.clear();
      appendIsoUtcTime(started, row.startMs);
      startedMs = row.startMs;
    }
    const TrafficDestination& d = row.destination;
    out.append(started).push_back(',');
    appendInteger(out, row.spanMs / 1000);
    out.push_back(',');
    appendText(out, row.appName);
    out.push_back(',');
    if (d.country != kLocalCountry && d.country != kUnknownCountry) appendText(out, d.country);
    out.push_back(',');
    appendText(out, d.label);
    out.push_back(',');
    // Both operator columns stay empty when the destination has no hqCountry; the home region is
    // isEea of that country.
    if (d.hqCountry) appendText(out, *d.hqCountry);
    out.push_back(',');
    if (d.hqCountry) out.append(yesNo(isEea(*d.hqCountry)));
    out.push_back(',');
    appendInteger(out, row.bytesOut);
    out.push_back(',');
    appendInteger(out, row.bytesIn);
    out.push_back('\n');
  }
  return out;
}

std::string countryTableCsv(const std::vector<CountryRow>& rows, map::MapView view) {
  std::string out = view == map::MapView::location ? "server_country" : "operator_country";
  out.append(",country_name,in_home_region,bytes_out,bytes_in,bytes_out_per_second,bytes_in_per_second,apps,dimmed\n");
  for (const CountryRow& row : rows) {
    appendText(out, row.country);
    out.push_back(',');
    appendText(out, row.name);
    out.push_back(',');
    out.append(yesNo(row.inHomeRegion)).push_back(',');
    appendInteger(out, row.sent);
    out.push_back(',');
    appendInteger(out, row.received);
    out.push_back(',');
    out.append(formatFixed(row.sending, 0)).push_back(',');
    out.append(formatFixed(row.receiving, 0)).push_back(',');
    // The application names are joined with "; " into one field, which appendText quotes as a
    // whole when needed, so a name holding a comma stays within its column.
    std::string apps;
    for (size_t i = 0; i < row.apps.size(); ++i) {
      if (i > 0) apps.append("; ");
      apps.append(row.apps[i]);
    }
    appendText(out, apps);
    out.push_back(',');
    out.append(yesNo(row.outsideSelection)).push_back('\n');
  }
  return out;
}

}  // namespace oq
