/*
 * Checks the map-data builder. The tests cover how each traffic destination gets a place key, how
 * buildMapData merges period rows into places with rates from a live window, and how busiestAppAt
 * picks the application with the most traffic at a key. Period rows decide which places exist and
 * what bytes they hold, while live rows only add rates, spread over five samples. A selected
 * application narrows the bytes and rates of the places it reached. Places are compared through a
 * flattened Place with app keys resolved, so gmock can print differences.
 */
#include "model/tables/map_data_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../traffic_rows.h"

namespace oq {
namespace {

using map::MapDestination;
using map::MapView;
using map::NodeKind;
using ::testing::ElementsAre;
using testing::appRow;

TrafficDestination to(std::string country, std::optional<std::string> hq, std::string label) {
  return {std::move(country), std::move(hq), std::move(label)};
}

// The fixtures differ by server country, by operator country and by whether an operator exists at
// all. kGoogleIe and kGoogleUs share a label but not a key.
const TrafficDestination kHetzner = to("DE", "DE", "Hetzner");
const TrafficDestination kGoogleIe = to("IE", "US", "Google");
const TrafficDestination kGoogleUs = to("US", "US", "Google");
const TrafficDestination kUnmapped = to("FR", std::nullopt, "Unmapped");
const TrafficDestination kLan = to("LOCAL", std::nullopt, "Local network");
const TrafficDestination kUnknown = to("??", std::nullopt, "Unknown");
const TrafficDestination kLanUs = to("LOCAL", "US", "Tailscale");

struct PlacementCase {
  const char* name;
  TrafficDestination destination;
  Placement expected;
};

// Keys join server and operator country with "|" and write "-" for a missing part. A destination
// with a server country but no operator is keyed by its label instead, and it is the only case
// expecting the flag set.
TEST(PlacementTest, KeysAndServerCountries) {
  const PlacementCase cases[] = {
      {"server and operator", kGoogleIe, {"IE|US", "IE", false}},
      {"home operator", kHetzner, {"DE|DE", "DE", false}},
      {"local network", kLan, {"-|-", std::nullopt, false}},
      {"unknown address", kUnknown, {"-|-", std::nullopt, false}},
      {"local with an operator", kLanUs, {"-|US", std::nullopt, false}},
      {"unattributed: keyed by its label", kUnmapped, {"Unmapped", "FR", true}},
  };
  for (const PlacementCase& c : cases) EXPECT_EQ(Placement::of(c.destination), c.expected) << c.name;
}

// A place reduced to what the cases compare.
struct Place {
  std::string key;
  std::optional<std::string> country;
  std::optional<std::string> hq;
  NodeKind kind;
  std::string label;
  int64_t out, in;
  double rateOut, rateIn;
  std::vector<std::string> apps;
  bool operator==(const Place&) const = default;
};

// gtest uses this PrintTo to show a Place in failure messages; kind prints as its underlying
// integer.
void PrintTo(const Place& p, std::ostream* os) {
  *os << p.key << " " << p.country.value_or("none") << "/" << p.hq.value_or("none") << " kind "
      << static_cast<int>(p.kind) << " " << p.label << " " << p.out << "/" << p.in << " rates " << p.rateOut << "/"
      << p.rateIn << " apps";
  for (const std::string& app : p.apps) *os << " " << app;
}

// Each MapDestination lists its apps as indices into data.appKeys, so an index past the end throws
// std::out_of_range from at().
std::vector<Place> placesOf(const map::MapData& data) {
  std::vector<Place> places;
  for (const MapDestination& d : data.destinations) {
    std::vector<std::string> apps;
    for (const uint32_t number : d.apps) apps.push_back(data.appKeys.at(number));
    places.push_back({d.key, d.country, d.hqCountry, d.kind, d.label, d.bytesOut, d.bytesIn, d.rateOut, d.rateIn,
                      std::move(apps)});
  }
  return places;
}

// live feeds only the rates, rows feeds the places and byte totals, and selected is the app key to
// narrow by, if any.
struct BuildCase {
  const char* name;
  std::vector<AppTraffic> live;
  std::optional<std::string> selected;
  std::vector<AppTraffic> rows;
  std::vector<Place> expected;
};

TEST(BuildMapDataTest, Cases) {
  // First case: rates sum the live bytes per place and divide by five, (5000 + 4) / 5 = 1000.8 out
  // and (2500 + 1) / 5 = 500.2 in. Bytes come from rows alone, and the label is the server
  // country, not the operator's name. A later case shows selection narrowing: web's IE|US place
  // sums only web's 10 + 1 = 11 and rate 5000 / 5 = 1000. DE|DE, where web never went, keeps
  // mail's 7 and 500 / 5 = 100.
  const BuildCase cases[] = {
      {"live rates come from the five-sample window, in floating point",
       {appRow("mail", {{kHetzner, {5000, 2500}}}), appRow("web", {{kHetzner, {4, 1}}})},
       std::nullopt,
       {appRow("mail", {{kHetzner, {100, 200}}})},
       {{"DE|DE", "DE", "DE", NodeKind::eea, "DE", 100, 200, 1000.8, 500.2, {"mail"}}}},
      {"places in order of first appearance; one key sums its bytes and lists an application per entry",
       {},
       std::nullopt,
       {appRow("web", {{kGoogleIe, {10, 20}}, {kHetzner, {1, 2}}}),
        appRow("mail", {{kHetzner, {3, 4}}}),
        appRow("web", {{kGoogleIe, {5, 6}}})},
       {{"IE|US", "IE", "US", NodeKind::foreign, "IE", 15, 26, 0, 0, {"web", "web"}},
        {"DE|DE", "DE", "DE", NodeKind::eea, "DE", 4, 6, 0, 0, {"web", "mail"}}}},
      {"local and unknown share -|- without a location; the last merged names it",
       {},
       std::nullopt,
       {appRow("resolver", {{kLan, {7, 8}}, {kUnknown, {1, 1}}}), appRow("vpn", {{kLanUs, {2, 3}}})},
       {{"-|-", std::nullopt, std::nullopt, NodeKind::foreign, "??", 8, 9, 0, 0, {"resolver", "resolver"}},
        {"-|US", std::nullopt, "US", NodeKind::foreign, "LOCAL", 2, 3, 0, 0, {"vpn"}}}},
      {"an unattributed destination is off the map under its label",
       {appRow("web", {{kUnmapped, {50, 0}}})},
       std::nullopt,
       {appRow("web", {{kUnmapped, {9, 9}}})},
       {{"Unmapped", "FR", std::nullopt, NodeKind::offMap, "Unmapped", 9, 9, 10, 0, {"web"}}}},
      {"a destination only in the live rows gets no place, and its rate is dropped",
       {appRow("web", {{kGoogleUs, {5000, 5000}}})},
       std::nullopt,
       {appRow("web", {{kHetzner, {1, 1}}})},
       {{"DE|DE", "DE", "DE", NodeKind::eea, "DE", 1, 1, 0, 0, {"web"}}}},
      {"the selected application's places carry its own bytes and rates; the others keep everyone's",
       {appRow("web", {{kGoogleIe, {5000, 0}}}), appRow("mail", {{kGoogleIe, {10000, 5000}}, {kHetzner, {500, 0}}})},
       "web",
       {appRow("web", {{kGoogleIe, {10, 20}}}), appRow("mail", {{kGoogleIe, {100, 200}}, {kHetzner, {7, 7}}}),
        appRow("web", {{kGoogleIe, {1, 2}}})},
       {{"IE|US", "IE", "US", NodeKind::foreign, "IE", 11, 22, 1000, 0, {"web", "mail", "web"}},
        {"DE|DE", "DE", "DE", NodeKind::eea, "DE", 7, 7, 100, 0, {"mail"}}}},
      {"a selected application without live rows has rates of 0 at its places",
       {appRow("mail", {{kHetzner, {5000, 5000}}})},
       "web",
       {appRow("web", {{kHetzner, {1, 2}}}), appRow("mail", {{kHetzner, {3, 4}}})},
       {{"DE|DE", "DE", "DE", NodeKind::eea, "DE", 1, 2, 0, 0, {"web", "mail"}}}},
  };
  for (const BuildCase& c : cases) {
    // Home is AT and no VPN country is given; selectedApp must come back unchanged.
    const map::MapData data = buildMapData("AT", c.live, std::nullopt, c.selected, c.rows);
    EXPECT_THAT(placesOf(data), ::testing::ElementsAreArray(c.expected)) << c.name;
    EXPECT_EQ(data.selectedApp, c.selected) << c.name;
  }
}

// Each round places 300 destinations. Every third has no operator and is keyed by its long label;
// the rest are keyed as C<i>|H<i mod 7>. The second round repeats them under another app, so each
// place ends with two apps and 2 bytes out.
TEST(BuildMapDataTest, KeysOfEveryLengthKeepTheirOrderAndMeetTheirTwins) {
  // Hundreds of places, with short keys ("C7|H3") and long ones (unattributed labels), met twice.
  std::vector<AppTraffic> rows;
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    DestinationTotals destinations;
    for (int i = 0; i < 300; ++i) {
      const std::string n = std::to_string(i);
      const TrafficDestination d = i % 3 == 0 ? to("C" + n, std::nullopt, "An operator without a country " + n)
                                              : to("C" + n, "H" + std::to_string(i % 7), "Label");
      destinations.emplace(d, ByteCounts{1, 2});
      if (round == 0) expected.push_back(Placement::of(d).key);
    }
    rows.push_back(appRow("app" + std::to_string(round), std::move(destinations)));
  }
  // An unattributed destination whose label reads like a country key shares that key's place.
  rows.push_back(appRow("odd", {{to("FR", std::nullopt, "C1|H1"), {5, 5}}}));
  // rows also serve as the live rows, so rates are bytes over five: 2 / 5 = 0.4. At index 1 (key
  // C1|H1) the odd row adds 5, giving 7 bytes, three apps and 7 / 5 = 1.4.
  const map::MapData data = buildMapData("DE", rows, std::nullopt, std::nullopt, rows);
  ASSERT_EQ(data.destinations.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const MapDestination& place = data.destinations[i];
    EXPECT_EQ(place.key, expected[i]);
    EXPECT_EQ(place.apps.size(), i == 1 ? 3u : 2u) << place.key;
    EXPECT_EQ(place.bytesOut, i == 1 ? 7 : 2) << place.key;
    EXPECT_DOUBLE_EQ(place.rateOut, i == 1 ? 1.4 : 0.4) << place.key;
  }
  EXPECT_EQ(data.destinations[1].kind, NodeKind::offMap) << "the last destination merged names the place";
  EXPECT_EQ(data.destinations[1].label, "C1|H1");
  EXPECT_EQ(data.destinations[1].country, "FR");
}

// CH is outside the EEA, yet homeRegion comes out the size of eeaCountries and holds Norway, an
// EEA member outside the EU. The VPN country passes through unchanged, and no rows give no places.
TEST(BuildMapDataTest, CarriesHomeRegionAndVpnCountry) {
  const map::MapData data = buildMapData("CH", {}, "SE", std::nullopt, {});
  EXPECT_EQ(data.homeCountry, "CH");
  EXPECT_EQ(data.vpnCountry, "SE");
  EXPECT_EQ(data.homeRegion.size(), eeaCountries.size());
  EXPECT_TRUE(data.homeRegion.count("NO"));
  EXPECT_TRUE(data.destinations.empty());
}

struct BusiestCase {
  const char* name;
  std::string key;
  MapView view;
  std::optional<std::string> expected;
};

TEST(BusiestAppAtTest, Cases) {
  // Totals count both directions. At DE, mail (5 + 5), backup (6 + 4) and archive (10 + 0) all
  // reach 10, and the smallest key, archive, wins.
  const std::vector<AppTraffic> rows = {
      appRow("web", {{kGoogleIe, {100, 100}}, {kUnmapped, {1, 1}}}),
      appRow("mail", {{kGoogleUs, {150, 0}}, {kHetzner, {5, 5}}}),
      appRow("web", {{kGoogleUs, {0, 20}}}),  // a second row of the same application adds up
      appRow("backup", {{kHetzner, {6, 4}}}),
      appRow("archive", {{kHetzner, {10, 0}}}),
      appRow("resolver", {{kLan, {9, 9}}}),
  };
  // In the jurisdiction view US collects web's Irish and US servers, 200 + 20 = 220, against
  // mail's 150; sent bytes alone would favour mail. A full key such as US|US matches only that
  // destination, where mail's 150 beats web's 20.
  const BusiestCase cases[] = {
      {"a server country", "IE", MapView::location, "web"},
      {"an operator country sums the rows of one application", "US", MapView::jurisdiction, "web"},
      {"a server country in the other view matches nothing", "IE", MapView::jurisdiction, std::nullopt},
      {"equal totals go to the smaller key", "DE", MapView::location, "archive"},
      {"a destination key during a flip", "US|US", MapView::jurisdiction, "mail"},
      {"an unattributed destination has no country", "FR", MapView::location, std::nullopt},
      {"but its label key matches", "Unmapped", MapView::location, "web"},
      {"the local network by its key", "-|-", MapView::location, "resolver"},
      {"nothing there", "JP", MapView::location, std::nullopt},
  };
  for (const BusiestCase& c : cases) EXPECT_EQ(busiestAppAt(c.key, rows, c.view), c.expected) << c.name;
}

}  // namespace
}  // namespace oq
