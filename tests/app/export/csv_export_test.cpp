/*
 * Tests the CSV export: ISO timestamps, the history and country tables' columns, quoting and rate
 * rounding, and, where python3 is installed, that a strict CSV reader reads awkward names back
 * unchanged. Each expectation compares the whole text, header and line endings included, so a
 * change in column order or quoting fails at once. The row helpers fix the start, span and byte
 * counts, so only the field under test varies from line to line.
 */
#include "export/csv_export.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include <nlohmann/json.hpp>

namespace oq {
namespace {

using map::MapView;

// Spans are in milliseconds and the span_seconds column divides them by a thousand: 60'000 prints
// 60, 3'600'000 prints 3600.
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kStart = 1'772'543'109'250;  // 2026-03-03T13:05:09.250Z

// Every history row carries 1200 bytes out and 34 in, and by default a one-minute span at kStart,
// so every expected line starts with the same timestamp and 60 and ends with 1200,34.
HistoryRow historyRow(std::string app, TrafficDestination destination, int64_t spanMs = kMinute,
                      int64_t startMs = kStart) {
  return {startMs, spanMs, app, app, std::move(destination), 1200, 34};
}

const char* kHistoryHeader =
    "started,span_seconds,app,server_country,operator,operator_country,in_home_region,bytes_out,bytes_in\n";

// The cases cover the epoch, a leap day, the four-digit year limit on both sides, and the int64
// extremes. A negative count goes back to the earlier instant (-1 prints 999 ms before the epoch),
// and years outside four digits get a sign and at least six digits.
TEST(IsoUtcTime, MillisecondsInUtcWithExpandedYearsOutsideFourDigits) {
  struct Case {
    int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {kStart, "2026-03-03T13:05:09.250Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "+010000-01-01T00:00:00.000Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'167'219'200'001, "-000001-12-31T23:59:59.999Z"},
      {INT64_MAX, "+292278994-08-17T07:12:55.807Z"},
      {INT64_MIN, "-292275055-05-16T16:47:04.192Z"},
  };
  // Streaming the milliseconds names the failing case.
  for (const Case& c : cases) EXPECT_EQ(isoUtcTime(c.ms), c.text) << c.ms;
}

// Only a comma, a quote, a CR or an LF makes a field quoted, and inner quotes are doubled: say
// "hi" becomes the whole field in quotes with each inner quote written twice. An empty name, a
// semicolon, non-ASCII text and a leading = pass through unchanged.
TEST(HistoryCsv, QuotesOnlyFieldsThatNeedIt) {
  struct Case {
    std::string name;
    std::string field;
  };
  const Case cases[] = {
      {"Firefox", "Firefox"},
      {"Acme, Inc.", "\"Acme, Inc.\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"\"", "\"\"\"\""},
      {"", ""},
      {"it's; fine", "it's; fine"},
      {"\xC3\x84rzte \xE6\x97\xA5\xE6\x9C\xAC", "\xC3\x84rzte \xE6\x97\xA5\xE6\x9C\xAC"},
      {"=HYPERLINK(\"x\")", "\"=HYPERLINK(\"\"x\"\")\""},  // quoted for its quotes, otherwise as it is
      {"=1+1", "=1+1"},                                      // written unchanged, formula or not
  };
  for (const Case& c : cases) {
    const std::string csv = historyCsv({historyRow(c.name, {"US", "US", "Cloud"})});
    EXPECT_EQ(csv, std::string(kHistoryHeader) + "2026-03-03T13:05:09.250Z,60," + c.field + ",US,Cloud,US,no,1200,34\n")
        << c.name;
  }
}

TEST(HistoryCsv, CountryColumnsAndSpans) {
  const std::vector<HistoryRow> rows = {
      historyRow("a", {"DE", "DE", "Carrier"}),
      historyRow("a", {"DE", "US", "Cloud, Europe"}),            // home region by the operator's country
      historyRow("a", {"LOCAL", std::nullopt, "Local network"}),  // no server country, no operator
      historyRow("a", {"??", std::nullopt, "Unknown"}),
      historyRow("a", {"FR", std::nullopt, "Unmapped"}),
      historyRow("a", {"US", "IE", "Search"}, kHour, kStart - kStart % kHour),
  };
  EXPECT_EQ(historyCsv(rows), std::string(kHistoryHeader) +
                                  "2026-03-03T13:05:09.250Z,60,a,DE,Carrier,DE,yes,1200,34\n"
                                  "2026-03-03T13:05:09.250Z,60,a,DE,\"Cloud, Europe\",US,no,1200,34\n"
                                  "2026-03-03T13:05:09.250Z,60,a,,Local network,,,1200,34\n"
                                  "2026-03-03T13:05:09.250Z,60,a,,Unknown,,,1200,34\n"
                                  "2026-03-03T13:05:09.250Z,60,a,FR,Unmapped,,,1200,34\n"
                                  "2026-03-03T13:00:00.000Z,3600,a,US,Search,IE,yes,1200,34\n");
  // With no rows the header is still written, alone.
  EXPECT_EQ(historyCsv({}), kHistoryHeader);
}

// Only "DE" rows are home; bytes are fixed at 1000 out and 20 in; `outside` prints as the last
// column, dimmed.
CountryRow countryRow(std::string code, std::string name, std::vector<std::string> apps, double sending,
                      double receiving, bool outside = false) {
  const bool home = code == "DE";
  return {std::move(code), std::move(name), home, 1000, 20, sending, receiving, std::move(apps), outside};
}

// Rates round half away from zero: 2.5 gives 3, 2.4 gives 2, 0.5 gives 1, 0.49999 gives 0, and
// 1e12 + 0.5 gives 1000000000001. Apps are joined with "; " and the joined text is quoted as one
// field when it needs quoting. Only the first header column changes with the map view.
TEST(CountryTableCsv, HeaderFollowsTheViewAndRatesRoundHalfAwayFromZero) {
  const std::vector<CountryRow> rows = {
      countryRow("DE", "Germany", {"Firefox", "Mail"}, 2.5, 2.4),
      countryRow("US", "United States", {"Acme, Inc.", "Zoom"}, 0.5, 0.49999, true),
      countryRow("CN", "China", {}, 0.0, 1e12 + 0.5),
  };
  const std::string lines =
      "DE,Germany,yes,1000,20,3,2,Firefox; Mail,no\n"
      "US,United States,no,1000,20,1,0,\"Acme, Inc.; Zoom\",yes\n"
      "CN,China,no,1000,20,0,1000000000001,,no\n";
  const std::string columns =
      ",country_name,in_home_region,bytes_out,bytes_in,bytes_out_per_second,bytes_in_per_second,apps,dimmed\n";
  EXPECT_EQ(countryTableCsv(rows, MapView::location), "server_country" + columns + lines);
  EXPECT_EQ(countryTableCsv(rows, MapView::jurisdiction), "operator_country" + columns + lines);
  EXPECT_EQ(countryTableCsv({}, MapView::location), "server_country" + columns);
}

// Reads CSV text back with Python's csv module, strictly; absent when Python is not installed.
std::optional<std::vector<std::vector<std::string>>> readWithPython(const std::string& csv) {
  // An empty result means python3 is not on the search path; returning nullopt lets the caller
  // skip the test instead of failing it.
  const QString python = QStandardPaths::findExecutable("python3");
  if (python.isEmpty()) return std::nullopt;
  QTemporaryDir dir;
  const std::string path = dir.filePath("export.csv").toStdString();
  // Binary mode writes the bytes exactly, so the reader sees the export's own line endings.
  std::ofstream(path, std::ios::binary) << csv;
  // The script rejects a byte-order mark and invalid UTF-8, and reads with newline='' so a CR or
  // LF inside a quoted field stays in that field. Strict mode fails on malformed quoting, and the
  // rows come back as JSON arrays of strings.
  const char* script =
      "import csv, json, sys\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "assert not raw.startswith(b'\\xef\\xbb\\xbf'), 'byte-order mark'\n"
      "with open(sys.argv[1], newline='', encoding='utf-8', errors='strict') as f:\n"
      "    rows = list(csv.reader(f, strict=True))\n"
      "json.dump(rows, sys.stdout)\n";
  QProcess process;
  process.start(python, {"-c", script, QString::fromStdString(path)});
  // A timeout or a failed read records the script's error output and returns an empty table, so
  // the size assertions stop the test instead of skipping it.
  if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
    ADD_FAILURE() << process.readAllStandardError().toStdString();
    return std::vector<std::vector<std::string>>{};
  }
  const std::string output = process.readAllStandardOutput().toStdString();
  return nlohmann::json::parse(output).get<std::vector<std::vector<std::string>>>();
}

// The names combine separators, quotes, line breaks (one a trailing CR), a leading formula sign,
// non-ASCII text, surrounding spaces and the empty string.
const std::vector<std::string> kHostileNames = {
    "Acme, Inc.", "say \"hi\"", "two\nlines", "ends with\r", "\"quoted\"", "=cmd|' /C calc'!A0", ",\n\"",
    "\xC3\x84rzte \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", " spaced ", ""};

TEST(CsvRoundTrip, HostileNamesReadBackWhole) {
  std::vector<HistoryRow> history;
  std::vector<CountryRow> countries;
  for (const std::string& name : kHostileNames) {
    history.push_back(historyRow(name, {"DE", "US", name}));
    countries.push_back(countryRow("DE", name, {name, name}, 1, 1));
  }
  const auto historyRead = readWithPython(historyCsv(history));
  const auto countriesRead = readWithPython(countryTableCsv(countries, MapView::location));
  if (!historyRead || !countriesRead) GTEST_SKIP() << "python3 is not installed";

  // There is one header row plus one row per name, each with nine fields, so no name split a
  // record or merged two fields.
  ASSERT_EQ(historyRead->size(), kHostileNames.size() + 1);
  ASSERT_EQ(countriesRead->size(), kHostileNames.size() + 1);
  EXPECT_EQ((*historyRead)[0].size(), 9u);
  EXPECT_EQ((*countriesRead)[0].size(), 9u);
  for (size_t i = 0; i < kHostileNames.size(); ++i) {
    const std::string& name = kHostileNames[i];
    const std::vector<std::string>& h = (*historyRead)[i + 1];
    EXPECT_EQ(h, (std::vector<std::string>{"2026-03-03T13:05:09.250Z", "60", name, "DE", name, "US", "no", "1200",
                                           "34"}));
    const std::vector<std::string>& c = (*countriesRead)[i + 1];
    // The apps column joins the name with itself, so the "; " separator must survive inside a
    // quoted field.
    EXPECT_EQ(c, (std::vector<std::string>{"DE", name, "yes", "1000", "20", "1", "1", name + "; " + name, "no"}));
  }
}

}  // namespace
}  // namespace oq
