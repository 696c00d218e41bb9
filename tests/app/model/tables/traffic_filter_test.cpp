#include "model/tables/traffic_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../traffic_rows.h"

namespace oq {
namespace {

using map::MapView;
using testing::appRow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const TrafficDestination kCarrierDe{"DE", "DE", "Carrier One"};
const TrafficDestination kCloudUs{"US", "US", "Example Cloud"};
const TrafficDestination kSearchIeUs{"IE", "US", "Big Search"};  // an Irish server of an American operator
const TrafficDestination kNoOperatorFr{"FR", std::nullopt, "Unmapped"};
const TrafficDestination kLan{"LOCAL", std::nullopt, "Local network"};
const TrafficDestination kUnknown{"??", std::nullopt, "Unknown"};
const TrafficDestination kIdleCn{"CN", "CN", "Idle Net"};  // listed with no bytes

const std::vector<AppTraffic> kRows = {
    appRow("Firefox", {{kCarrierDe, {600, 400}}}),
    appRow("Mail", {{kCloudUs, {500, 0}}, {kLan, {10, 10}}}),
    appRow("Backup", {{kNoOperatorFr, {0, 900}}}),
    appRow("Printer", {{kLan, {70, 0}}, {kUnknown, {1, 1}}}),
    appRow("Chat", {{kSearchIeUs, {5, 5}}, {kIdleCn, {0, 0}}}),
    appRow("Mixed", {{kCarrierDe, {1, 0}}, {kCloudUs, {1, 0}}}),
    appRow("\xC3\x84rzte Online", {{kCarrierDe, {3, 3}}}),  // "Ärzte Online"
};

std::vector<std::string> names(const std::vector<AppTraffic>& rows) {
  std::vector<std::string> result;
  for (const AppTraffic& r : rows) result.push_back(r.app.name);
  return result;
}

TEST(SearchTerms, TrimsLowerCasesAndSplitsAtAnyWhiteSpace) {
  EXPECT_THAT(searchTerms("  Fire  FOX\t mail \n"), ElementsAre("fire", "fox", "mail"));
  EXPECT_TRUE(searchTerms("").empty());
  EXPECT_TRUE(searchTerms(" \t\xE3\x80\x80 ").empty());
  // No-break and ideographic spaces split too; letters beyond ASCII are lower-cased.
  EXPECT_THAT(searchTerms("\xC3\x84RZTE\xC2\xA0X\xE3\x80\x80\xCE\xA3"), ElementsAre("\xC3\xA4rzte", "x", "\xCF\x83"));
}

TEST(CountryOf, PlacesByServerOrOperatorCountry) {
  struct Case {
    TrafficDestination destination;
    MapView view;
    std::optional<std::string> place;
  };
  const Case cases[] = {
      {kSearchIeUs, MapView::location, "IE"},    {kSearchIeUs, MapView::jurisdiction, "US"},
      {kNoOperatorFr, MapView::location, "FR"},  {kNoOperatorFr, MapView::jurisdiction, std::nullopt},
      {kLan, MapView::location, std::nullopt},   {kLan, MapView::jurisdiction, std::nullopt},
      {kUnknown, MapView::location, std::nullopt},
      {{"LOCAL", "DE", "Router maker"}, MapView::jurisdiction, "DE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countryOf(c.destination, c.view), c.place) << c.destination.key() << " view " << int(c.view);
  }
}

TEST(SearchAndFilter, NoWordsAndTheDefaultFilterKeepEverything) {
  EXPECT_EQ(searchAndFilter(kRows, " \t ", {}, MapView::location), kRows);
}

TEST(SearchAndFilter, WordsMatchNamesLabelsCountriesAndCodes) {
  struct Case {
    std::string text;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      // Two letters: a whole country code (server or operator), else the start of a text.
      {"DE", {"Firefox", "Mixed", "\xC3\x84rzte Online"}},
      {"us", {"Mail", "Chat", "Mixed"}},                         // Chat by its operator's code
      {"fi", {"Firefox"}},                                        // start of the name
      {"un", {"Mail", "Backup", "Printer", "Chat", "Mixed"}},    // "United States", "Unmapped", "Unknown"
      {"??", {"Printer"}},                                        // the unknown marker as a code
      {"ud", {}},                                                 // inside "Example Cloud": not at the start
      // One letter: only at the start; "Carrier One" and "Firefox" hold an "e" further in.
      {"e", {"Mail", "Mixed"}},
      // Three letters and more: anywhere.
      {"ire", {"Firefox", "Chat"}},                               // "Firefox", "Ireland"
      {"oud", {"Mail", "Mixed"}},                                 // "Example Cloud"
      {"germany", {"Firefox", "Mixed", "\xC3\x84rzte Online"}},
      {"local", {"Mail", "Printer"}},
      {"big search", {"Chat"}},                                   // two words, both in one label
      {"fire carrier", {"Firefox"}},                              // one word each from name and label
      {"fire cloud", {}},                                         // every word must match
      {"idle", {}},                                               // destinations without bytes never match
      {"cn", {}},
      {"\xC3\xA4RZ", {"\xC3\x84rzte Online"}},                    // "äRZ" against "Ärzte"
      {"zte", {"\xC3\x84rzte Online"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(names(searchAndFilter(kRows, c.text, {}, MapView::location)), ElementsAreArray(c.kept)) << c.text;
  }
}

TEST(SearchAndFilter, ASharedListKeptWholeIsNotCopied) {
  const SharedTraffic all = std::make_shared<const std::vector<AppTraffic>>(kRows);
  EXPECT_EQ(searchAndFilter(all, "", {}, MapView::location), all);
  const SharedTraffic germany = std::make_shared<const std::vector<AppTraffic>>(
      std::vector<AppTraffic>{kRows[0], kRows[5]});  // Firefox and Mixed
  EXPECT_EQ(searchAndFilter(germany, "de", {}, MapView::location), germany) << "every row matches";
  const SharedTraffic narrowed = searchAndFilter(all, "de", {}, MapView::location);
  ASSERT_NE(narrowed, all);
  EXPECT_EQ(*narrowed, searchAndFilter(kRows, "de", {}, MapView::location));
  EXPECT_EQ(narrowed->size(), 3u);
}

TEST(SearchAndFilter, OnlyCapitalsChangeCaseInLabels) {
  // The characters next to A and Z keep theirs, in the first eight bytes and after them.
  const std::vector<AppTraffic> rows = {appRow("Edge", {{{"DE", "DE", "@AZ[`az{ EXAMPLE-NET.Co"}, {1, 1}}})};
  const std::pair<std::string, bool> cases[] = {
      {"@az[", true}, {"`az{", true}, {"example-net.co", true}, {"@az{", false}, {"`az[", false}, {"`AZ", true},
  };
  for (const auto& [text, kept] : cases) {
    EXPECT_EQ(searchAndFilter(rows, text, {}, MapView::location).size(), kept ? 1u : 0u) << text;
  }
}

TEST(SearchAndFilter, AWordIsFoundAtEveryPlaceInALabel) {
  // Labels are scanned eight bytes at a time: the word sits before, across and after each boundary,
  // behind near misses of its own start, and at the very end.
  for (size_t before = 0; before <= 20; ++before) {
    const std::string label = std::string(before, 'n') + "NoWHERE" + std::string(20 - before, 'x');
    const std::vector<AppTraffic> rows = {appRow("Edge", {{{"DE", "DE", label}, {1, 1}}})};
    EXPECT_EQ(searchAndFilter(rows, "nowhere", {}, MapView::location).size(), 1u) << label;
    EXPECT_EQ(searchAndFilter(rows, "nowherex", {}, MapView::location).size(), before < 20 ? 1u : 0u) << label;
    EXPECT_EQ(searchAndFilter(rows, "nnowhere", {}, MapView::location).size(), before > 0 ? 1u : 0u) << label;
    EXPECT_EQ(searchAndFilter(rows, "nowherey", {}, MapView::location).size(), 0u) << label;
  }
}

TEST(SearchAndFilter, SizeFloorCountsBothDirectionsAndIsInclusive) {
  const std::vector<AppTraffic> rows = {
      appRow("exact", {{kCloudUs, {100'000, 2'400}}}),
      appRow("short", {{kCloudUs, {100'000, 2'399}}}),
      appRow("mega", {{kLan, {1'048'576, 0}}}),
  };
  const auto kept = [&](SizeFloor floor) {
    return names(searchAndFilter(rows, "", TrafficFilter{}.copyWith(floor), MapView::location));
  };
  EXPECT_THAT(kept(SizeFloor::any), ElementsAre("exact", "short", "mega"));
  EXPECT_THAT(kept(SizeFloor::kb100), ElementsAre("exact", "mega"));
  EXPECT_THAT(kept(SizeFloor::mb1), ElementsAre("mega"));
}

TEST(SearchAndFilter, ScopeGoesByWhereTrafficIsPlacedInTheView) {
  struct Case {
    DestinationScope scope;
    MapView view;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {DestinationScope::outsideEea, MapView::location, {"Mail", "Mixed"}},
      {DestinationScope::outsideEea, MapView::jurisdiction, {"Mail", "Chat", "Mixed"}},
      {DestinationScope::eeaOnly, MapView::location, {"Firefox", "Backup", "Chat", "\xC3\x84rzte Online"}},
      {DestinationScope::eeaOnly, MapView::jurisdiction, {"Firefox", "\xC3\x84rzte Online"}},
      // Local and unknown traffic has no place in either view; an operator-less server has none in
      // the jurisdiction view.
      {DestinationScope::unattributed, MapView::location, {"Mail", "Printer"}},
      {DestinationScope::unattributed, MapView::jurisdiction, {"Mail", "Backup", "Printer"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(names(searchAndFilter(kRows, "", TrafficFilter{}.copyWith(std::nullopt, c.scope), c.view)),
                ElementsAreArray(c.kept))
        << labelOf(c.scope) << " view " << int(c.view);
  }
}

TEST(SearchAndFilter, WordsAndFilterBothApply) {
  const TrafficFilter filter{DestinationScope::outsideEea, SizeFloor::any};
  EXPECT_THAT(names(searchAndFilter(kRows, "us", filter, MapView::location)), ElementsAre("Mail", "Mixed"));
  EXPECT_THAT(names(searchAndFilter(kRows, "us", filter, MapView::jurisdiction)), ElementsAre("Mail", "Chat", "Mixed"));
}

TEST(TrafficFilter, LabelsThresholdsAndCopies) {
  EXPECT_EQ(labelOf(SizeFloor::any), "Any amount");
  EXPECT_EQ(labelOf(SizeFloor::kb100), "At least 100 kB");
  EXPECT_EQ(labelOf(SizeFloor::mb1), "At least 1 MB");
  EXPECT_EQ(bytesOf(SizeFloor::kb100), 102'400);
  EXPECT_EQ(bytesOf(SizeFloor::mb1), 1'048'576);
  EXPECT_EQ(labelOf(DestinationScope::any), "Anywhere");
  EXPECT_EQ(labelOf(DestinationScope::outsideEea), "Outside the EEA");
  EXPECT_EQ(labelOf(DestinationScope::eeaOnly), "Inside the EEA only");
  EXPECT_EQ(labelOf(DestinationScope::unattributed), "Unattributed or local");

  const TrafficFilter filter{DestinationScope::eeaOnly, SizeFloor::mb1};
  EXPECT_EQ(filter.copyWith(SizeFloor::any), (TrafficFilter{DestinationScope::eeaOnly, SizeFloor::any}));
  EXPECT_EQ(filter.copyWith(std::nullopt, DestinationScope::any),
            (TrafficFilter{DestinationScope::any, SizeFloor::mb1}));
  EXPECT_EQ(filter.copyWith(), filter);
}

}  // namespace
}  // namespace oq
