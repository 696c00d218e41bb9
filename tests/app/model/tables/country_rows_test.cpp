/*
 * Checks how per-country table rows are built from map data and how those rows are sorted.
 * sampleData feeds countryRows eight destinations, together with a name lookup and an onMap
 * predicate. The expected rows show which destinations become rows, how bytes, rates and app names
 * merge per country, and how a selected app changes the totals. The sort tests run fixed rows
 * through sortCountryRows for each column and direction. The tap tests walk CountrySort::tap
 * through its cycle of states.
 */
#include "model/tables/country_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "../../../map/geometry/map_fixtures.h"

namespace oq {
namespace {

using map::MapData;
using map::MapDestination;
using map::MapView;
using map::NodeKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

map::test::Listed destination(std::optional<std::string> country, std::optional<std::string> hq, NodeKind kind,
                              int64_t out, int64_t in, double rateOut, std::vector<std::string> apps) {
  MapDestination d;
  d.key = country.value_or("-") + "|" + hq.value_or("-");
  d.country = std::move(country);
  d.hqCountry = std::move(hq);
  d.kind = kind;
  d.label = d.country.value_or("??");
  d.bytesOut = out;
  d.bytesIn = in;
  d.rateOut = rateOut;
  d.rateIn = rateOut / 2;
  return {std::move(d), std::move(apps)};
}

// Home is Switzerland: outside the EEA, yet the home region of the table.
MapData sampleData() {
  MapData data;
  data.homeCountry = "CH";
  map::test::place(data, {
      destination("US", "US", NodeKind::foreign, 100, 10, 1.5, {"browser", "Zoom", "mail"}),
      destination("DE", "US", NodeKind::foreign, 50, 5, 0.5, {"browser"}),
      destination("DE", "DE", NodeKind::eea, 20, 2, 0.0, {"mail", "browser"}),
      destination("CH", "CH", NodeKind::foreign, 7, 7, 0.0, {"backup"}),
      destination("XK", "XK", NodeKind::foreign, 1, 1, 0.0, {"mail"}),   // on the map, not in the name list
      destination("AQ", "AQ", NodeKind::foreign, 9, 9, 0.0, {"mail"}),   // not on this map
      destination("FR", std::nullopt, NodeKind::offMap, 3, 3, 0.0, {"mail"}),
      destination(std::nullopt, std::nullopt, NodeKind::foreign, 4, 4, 0.0, {"mail"}),  // the local network
  });
  return data;
}

// Maps app keys to display names. at() throws std::out_of_range for any key not listed, so every
// app used in sampleData must appear here.
std::string displayName(const std::string& key) {
  static const std::map<std::string, std::string> names = {
      {"browser", "firefox"}, {"Zoom", "Zoom"}, {"mail", "Mail"}, {"backup", "Backup"}};
  return names.at(key);
}

// Every code except AQ counts as drawable, so the AQ destination must drop out of the rows.
bool onMap(const std::string& code) { return code != "AQ"; }

// Reduces rows to their country codes in order, so that whole orderings can be compared.
std::vector<std::string> codes(const std::vector<CountryRow>& rows) {
  std::vector<std::string> result;
  for (const CountryRow& row : rows) result.push_back(row.country);
  return result;
}

// Rows follow the order in which countries first appear: US, DE, CH, XK. AQ is dropped by onMap,
// and neither FR (kind offMap) nor the destination without a country yields a row.
TEST(CountryRows, OneRowPerPlacedCountryInGroupOrder) {
  const std::vector<CountryRow> rows = countryRows(displayName, sampleData(), onMap, MapView::location);
  ASSERT_THAT(codes(rows), ElementsAre("US", "DE", "CH", "XK"));

  // The apps come out as firefox, Mail, Zoom, which is alphabetical only when case is ignored.
  // Receiving is 0.75, half of 1.5.
  EXPECT_EQ(rows[0],
            (CountryRow{"US", "United States", false, 100, 10, 1.5, 0.75, {"firefox", "Mail", "Zoom"}, false}));
  // Two German servers in one row; DE is in the EEA, CH is home although outside it.
  EXPECT_EQ(rows[1], (CountryRow{"DE", "Germany", true, 70, 7, 0.5, 0.25, {"firefox", "Mail"}, false}));
  EXPECT_TRUE(rows[2].inHomeRegion);
  EXPECT_EQ(rows[3].name, "XK");  // an unlisted code names itself
}

// Rows here group by operator country. US takes 100 from its own server plus 50 from the German
// server with a US operator, giving 150, and DE keeps only its own 20.
TEST(CountryRows, TheJurisdictionViewGroupsByOperatorCountry) {
  const std::vector<CountryRow> rows = countryRows(displayName, sampleData(), onMap, MapView::jurisdiction);
  ASSERT_THAT(codes(rows), ElementsAre("US", "DE", "CH", "XK"));
  EXPECT_EQ(rows[0].sent, 150);
  EXPECT_EQ(rows[1].sent, 20);
}

TEST(CountryRows, ASelectionCountsItsOwnTrafficAndDimsTheRest) {
  MapData data = sampleData();
  // selectedApp holds the raw key "mail", while rows show the display name "Mail".
  data.selectedApp = "mail";
  const std::vector<CountryRow> rows = countryRows(displayName, data, onMap, MapView::location);
  ASSERT_THAT(codes(rows), ElementsAre("US", "DE", "CH", "XK"));
  EXPECT_EQ(rows[0].apps, std::vector<std::string>{"Mail"});
  EXPECT_FALSE(rows[0].outsideSelection);
  EXPECT_EQ(rows[1].sent, 20);  // only the German server the selected app used
  EXPECT_TRUE(rows[2].outsideSelection);
  EXPECT_EQ(rows[2].sent, 7);  // full totals where the app never went
  EXPECT_EQ(rows[2].apps, std::vector<std::string>{"Backup"});
}

// The apps argument is only a count: the row gets that many placeholder names, since the expected
// orders under the apps column follow list sizes (DE 3, CN 2, AT and US 1).
CountryRow sortRow(std::string code, std::string name, bool home, int64_t sent, int64_t received, double sending,
                   double receiving, size_t apps, bool outside = false) {
  return {std::move(code), std::move(name), home, sent, received, sending, receiving,
          std::vector<std::string>(apps, "app"), outside};
}

TEST(SortCountryRows, EachSortKeepsTheSelectionFirstAndBreaksTiesByCode) {
  // France is outside the selection: last in every sort.
  const std::vector<CountryRow> rows = {
      sortRow("US", "United States", false, 500, 10, 1.0, 9.0, 1),
      sortRow("FR", "France", true, 9000, 90, 9.0, 90.0, 9, true),
      sortRow("DE", "Germany", true, 900, 20, 3.0, 0.0, 3),
      sortRow("CN", "china", false, 500, 30, 2.0, 4.0, 2),  // lower case: compared without case
      sortRow("AT", "Austria", true, 900, 5, 0.5, 2.0, 1),
  };
  struct Case {
    CountrySort sort;
    std::vector<std::string> order;
  };
  // Worked default: CN and US are not home and tie at 500, so code order puts CN first. AT and DE
  // tie at 900 the same way. FR stays last despite the largest numbers.
  const Case cases[] = {
      // Outside the home region first, then most sent; equal amounts by code.
      {{}, {"CN", "US", "AT", "DE", "FR"}},
      {{std::nullopt, true}, {"CN", "US", "AT", "DE", "FR"}},  // no column: the direction does not apply
      {{CountryColumn::country, false}, {"AT", "CN", "DE", "US", "FR"}},
      {{CountryColumn::country, true}, {"US", "DE", "CN", "AT", "FR"}},
      {{CountryColumn::sent, true}, {"AT", "DE", "CN", "US", "FR"}},
      {{CountryColumn::sent, false}, {"CN", "US", "AT", "DE", "FR"}},  // ties stay ascending by code
      {{CountryColumn::received, true}, {"CN", "DE", "US", "AT", "FR"}},
      {{CountryColumn::sending, true}, {"DE", "CN", "US", "AT", "FR"}},
      {{CountryColumn::receiving, false}, {"DE", "AT", "CN", "US", "FR"}},
      {{CountryColumn::apps, true}, {"DE", "CN", "AT", "US", "FR"}},
  };
  // On failure the message gives the column number (or -1 for none) and the direction.
  for (const Case& c : cases) {
    EXPECT_THAT(codes(sortCountryRows(rows, c.sort)), ElementsAreArray(c.order))
        << (c.sort.column ? int(*c.sort.column) : -1) << (c.sort.descending ? " descending" : " ascending");
  }
}

// A tap on the current column flips its direction, and the next tap returns to the default. sent
// starts descending and country ascending. Tapping another column discards the old state and
// starts the new column in its own first direction.
TEST(CountrySort, TapsCycleThroughBothDirectionsBackToTheDefault) {
  struct Case {
    CountrySort from;
    CountryColumn tapped;
    CountrySort to;
  };
  const Case cases[] = {
      {{}, CountryColumn::sent, {CountryColumn::sent, true}},
      {{CountryColumn::sent, true}, CountryColumn::sent, {CountryColumn::sent, false}},
      {{CountryColumn::sent, false}, CountryColumn::sent, {}},
      {{}, CountryColumn::country, {CountryColumn::country, false}},
      {{CountryColumn::country, false}, CountryColumn::country, {CountryColumn::country, true}},
      {{CountryColumn::country, true}, CountryColumn::country, {}},
      {{CountryColumn::sent, false}, CountryColumn::apps, {CountryColumn::apps, true}},
      {{CountryColumn::apps, true}, CountryColumn::country, {CountryColumn::country, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.from.tap(c.tapped), c.to) << int(c.tapped);
  }
}

}  // namespace
}  // namespace oq
