/*
 * Tests groupByCountry and mapNeedsPulseClock on a seven-destination sample whose home country is
 * DE. groupByCountry takes the data, a view (server country for location, operator country for
 * jurisdiction) and a predicate saying which countries can be drawn. It sums destinations into
 * CountryTotals per country in first-seen order. Destinations with no place in the view, and those
 * failing the predicate, go to offMap in list order. App names come back as string_views that
 * share storage across groups.
 */
#include "geometry/grouping.h"

#include <gtest/gtest.h>

#include "map_fixtures.h"

namespace oq::map {
namespace {

using test::destination;
using test::place;

// Lets every country onto the map.
const auto kEverywhere = [](const std::string&) { return true; };

std::vector<std::string> countriesOf(const CountryGrouping& g) {
  std::vector<std::string> out;
  for (const CountryTotals& t : g.groups) out.push_back(t.country);
  return out;
}

std::vector<std::string> keysOf(const std::vector<const MapDestination*>& list) {
  std::vector<std::string> out;
  for (const MapDestination* d : list) out.push_back(d->key);
  return out;
}

// Destination keys in order: US|US, DE|US, Small Host, -|-, -|NL, US|IE, NL|NL.
MapData sample() {
  MapData data;
  data.homeCountry = "DE";
  place(data, {
      destination("US", "US", 100, 1000, {"mail", "browser"}, 5),
      destination("DE", "US", 10, 20, {"browser"}),  // German server of a US operator
      destination("FR", std::nullopt, 7, 7, {"sync"}, 0, 0, "Small Host"),  // offMap
      destination("LOCAL", std::nullopt, 1, 1, {"printer"}),
      destination("??", "NL", 3, 4, {"mail"}),
      destination("US", "IE", 1, 2, {"chat", "mail"}, 0, 2),
      destination("NL", "NL", 50, 60, {"browser"}),
  });
  return data;
}

TEST(GroupByCountry, PlacesByViewInFirstSeenOrder) {
  const MapData data = sample();
  const CountryGrouping location = groupByCountry(data, MapView::location, kEverywhere);
  // By server: US|US and US|IE form US, DE|US forms DE, NL|NL forms NL; FR has no operator, so it
  // goes off the map.
  EXPECT_EQ(countriesOf(location), (std::vector<std::string>{"US", "DE", "NL"}));
  // LOCAL and ?? have no place by server; offMap has none in either view.
  EXPECT_EQ(keysOf(location.offMap), (std::vector<std::string>{"Small Host", "-|-", "-|NL"}));

  const CountryGrouping jurisdiction = groupByCountry(data, MapView::jurisdiction, kEverywhere);
  EXPECT_EQ(countriesOf(jurisdiction), (std::vector<std::string>{"US", "NL", "IE"}));
  EXPECT_EQ(keysOf(jurisdiction.offMap), (std::vector<std::string>{"Small Host", "-|-"}));

  const CountryTotals& us = jurisdiction.groups[0];  // US|US and DE|US
  // 100 + 10 out and 1000 + 20 in; rateOut is 5 + 0.
  EXPECT_EQ(us.bytesOut, 110);
  EXPECT_EQ(us.bytesIn, 1020);
  EXPECT_DOUBLE_EQ(us.rateOut, 5);
  EXPECT_EQ(us.kind, NodeKind::foreign);
  // Apps merge in first-seen order; browser from DE|US is already present, so it is not added
  // again.
  EXPECT_EQ(us.apps, (std::vector<std::string_view>{"mail", "browser"}));
  EXPECT_TRUE(us.inSelection);
  const CountryTotals& nl = jurisdiction.groups[1];  // ??|NL and NL|NL
  EXPECT_EQ(nl.bytesOut, 53);
  // Equal keys of different destinations and groups are one view.
  ASSERT_EQ(nl.apps, (std::vector<std::string_view>{"mail", "browser"}));
  EXPECT_EQ(nl.apps[0].data(), us.apps[0].data());
  EXPECT_EQ(nl.apps[1].data(), us.apps[1].data());

  EXPECT_EQ(location.groups[1].kind, NodeKind::home);
  EXPECT_EQ(location.groups[2].kind, NodeKind::eea);
}

TEST(GroupByCountry, PlacesFailingOnMapGoOffMap) {
  const MapData data = sample();
  const CountryGrouping g =
      groupByCountry(data, MapView::location, [](const std::string& code) { return code != "US"; });
  EXPECT_EQ(countriesOf(g), (std::vector<std::string>{"DE", "NL"}));
  // US|US now fails the predicate and joins offMap at its list position, ahead of the destinations
  // that have no place.
  EXPECT_EQ(keysOf(g.offMap), (std::vector<std::string>{"US|US", "Small Host", "-|-", "-|NL", "US|IE"}));
}

TEST(GroupByCountry, SelectionNarrowsTotalsWherePresent) {
  MapData data = sample();
  data.selectedApp = "mail";
  const CountryGrouping g = groupByCountry(data, MapView::location, kEverywhere);
  ASSERT_EQ(g.groups.size(), 3u);
  const CountryTotals& us = g.groups[0];  // both US destinations were used by mail
  // With mail selected, only mail's members count: US|US 100 plus US|IE 1. rateIn is US|IE's 2.
  EXPECT_EQ(us.bytesOut, 101);
  EXPECT_DOUBLE_EQ(us.rateIn, 2);
  EXPECT_EQ(us.apps, (std::vector<std::string_view>{"mail"}));
  EXPECT_TRUE(us.inSelection);
  const CountryTotals& nl = g.groups[2];  // never used by mail: full totals, outside the selection
  // NL|NL never carried mail, so the group keeps its full totals and is marked outside the
  // selection.
  EXPECT_EQ(nl.bytesOut, 50);
  ASSERT_EQ(nl.apps, (std::vector<std::string_view>{"browser"}));
  // groups[1] is DE, whose browser view points to the same characters as NL's.
  EXPECT_EQ(nl.apps[0].data(), g.groups[1].apps[0].data());
  EXPECT_FALSE(nl.inSelection);

  place(data, {destination("US", "US", 1000, 0, {"browser"})});
  data.selectedApp = "browser";
  const CountryTotals us2 = groupByCountry(data, MapView::location, kEverywhere).groups[0];
  // The new US|US adds 1000 to the 100 of the first; US|IE, which browser never used, is left out.
  EXPECT_EQ(us2.bytesOut, 1100);  // only the members the browser used
}

TEST(MapNeedsPulseClock, OnlyWithALiveRate) {
  MapData data = sample();
  // US|US's rateOut of 5 needs the clock; once every rate is zero, one nonzero rateIn is enough to
  // need it again.
  EXPECT_TRUE(mapNeedsPulseClock(data));
  for (MapDestination& d : data.destinations) d.rateOut = d.rateIn = 0;
  EXPECT_FALSE(mapNeedsPulseClock(data));
  data.destinations.back().rateIn = 0.5;
  EXPECT_TRUE(mapNeedsPulseClock(data));
}

}  // namespace
}  // namespace oq::map
