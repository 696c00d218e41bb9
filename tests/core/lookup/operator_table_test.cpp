/*
 * Tests OperatorTable::parse on JSON operator lists and the lookups the parsed table offers: by AS
 * number, by id, by hostname suffix, and up the parent chain through resolveParent. Structural
 * faults in the file raise FormatError with fixed texts, and fields of the wrong type raise
 * TypeError.
 */
#include "lookup/operator_table.h"

#include <gtest/gtest.h>

#include "errors/format_error.h"

namespace oq::lookup {
namespace {

// Wraps the entries in the top-level object with the version and date that parse requires, so each
// case writes only its operator list.
std::string withOperators(const std::string& operators) {
  return R"({"version": 1, "date": "2026-01-01", "operators": [)" + operators + "]}";
}

// Fields that are null count as absent, and the mixed-case suffix shows that suffixes are stored
// in lower case.
const char* const kSample = R"(
  {"id": 1, "name": "Alphabet", "hqCountry": "US"},
  {"id": 2, "name": "Google", "asns": [15169, 396982], "hostnameSuffixes": ["google.com", "1e100.net"],
   "parentId": 1, "hqCountry": "US", "hosting": true},
  {"id": 3, "name": "YouTube", "asns": [36040], "hostnameSuffixes": ["YouTube.com"], "parentId": 2, "hqCountry": "US"},
  {"id": 4, "name": "Google Cloud Storage", "hostnameSuffixes": ["storage.google.com"], "hqCountry": "US"},
  {"id": 5, "name": "Unlisted", "asns": null, "parentId": null, "hosting": null, "hqCountry": "DE"})";

TEST(OperatorTable, LooksUpByAsnHostnameAndParent) {
  const OperatorTable table = OperatorTable::parse(withOperators(kSample));
  ASSERT_EQ(table.operators().size(), 5u);
  EXPECT_EQ(table.operators()[2].hostnameSuffixes, std::vector<std::string>{"youtube.com"});
  EXPECT_TRUE(table.byAsn(396982)->hosting);
  // An operator without a hosting field reads as false.
  EXPECT_FALSE(table.byAsn(36040)->hosting);
  EXPECT_EQ(table.byAsn(36040)->name, "YouTube");
  // An AS number that no operator claims gives nullptr.
  EXPECT_EQ(table.byAsn(1), nullptr);
  // resolveParent climbs parentId links to the top, here from id 3 to 2 to 1.
  EXPECT_EQ(table.resolveParent(*table.byAsn(36040)).name, "Alphabet");
  // An operator with no parent resolves to itself.
  EXPECT_EQ(table.resolveParent(*table.byId(4)).name, "Google Cloud Storage");

  struct Case {
    const char* host;
    const char* name;  // nullptr: no match
    const char* suffix;
  };
  // Matching ignores case and needs the suffix to end the host on a whole label. Of two matching
  // suffixes, the longer one wins. An empty host matches nothing.
  const Case cases[] = {
      {"www.YouTube.COM", "YouTube", "youtube.com"},
      {"youtube.com", "YouTube", "youtube.com"},
      {"notyoutube.com", nullptr, nullptr},          // labels match whole
      {"fra16s12-in-f14.1e100.net", "Google", "1e100.net"},
      {"eu.storage.google.com", "Google Cloud Storage", "storage.google.com"},  // the longer suffix wins
      {"storage.google.com", "Google Cloud Storage", "storage.google.com"},
      {"mail.google.com", "Google", "google.com"},
      {"google.com.evil.example", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A match carries both the operator and the stored suffix that matched.
    const auto match = table.byHostname(c.host);
    if (c.name == nullptr) {
      EXPECT_FALSE(match) << c.host;
    } else {
      ASSERT_TRUE(match) << c.host;
      EXPECT_EQ(match->op->name, c.name) << c.host;
      EXPECT_EQ(match->suffix, c.suffix) << c.host;
    }
  }
}

TEST(OperatorTable, AbsentListGivesAnEmptyTable) {
  // A file without an operators key parses to an empty table; an empty date passes, because only a
  // missing date is an error.
  const OperatorTable table = OperatorTable::parse(R"({"version": 3, "date": ""})");
  EXPECT_TRUE(table.operators().empty());
  EXPECT_EQ(table.byAsn(15169), nullptr);
  EXPECT_FALSE(table.byHostname("google.com"));
}

TEST(OperatorTable, FileFaultsHaveFixedTexts) {
  // Each case breaks one rule. The version is checked before the date, and the id before the other
  // fields of its entry.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "operators.json is not an object"},
      {R"({"date": "x"})", "operators.json has no integer version"},
      {R"({"version": 1.5, "date": "x"})", "operators.json has no integer version"},
      {R"({"version": 1})", "operators.json has no date"},
      {withOperators(R"({"id": 0, "name": "x", "hqCountry": "US"})"), "operator id 0 is reserved for Unmapped"},
      {withOperators(R"({"id": 7, "name": "a", "hqCountry": "US"}, {"id": 7, "name": "b", "hqCountry": "US"})"),
       "duplicate operator id 7"},
      // The id is checked before the rest of the entry is read.
      {withOperators(R"({"id": 0})"), "operator id 0 is reserved for Unmapped"},
      {withOperators(R"({"id": 7, "name": "a", "hqCountry": "US"}, {"id": 7, "name": 5})"), "duplicate operator id 7"},
      {withOperators(R"({"id": 1, "name": "a", "asns": [3320], "hqCountry": "DE"},
                       {"id": 2, "name": "b", "asns": [3320], "hqCountry": "DE"})"),
       "AS3320 is claimed by two operators"},
      {withOperators(R"({"id": 1, "name": "a", "hqCountry": "US"}, {"id": 2, "name": "b", "parentId": 9, "hqCountry": "US"})"),
       "operator 2 has an unknown parent"},
      {withOperators(R"({"id": 4, "name": "self", "parentId": 4, "hqCountry": "US"})"), "parent cycle at operator 4"},
      {withOperators(R"({"id": 1, "name": "a", "parentId": 2, "hqCountry": "US"},
                       {"id": 2, "name": "b", "parentId": 3, "hqCountry": "US"},
                       {"id": 3, "name": "c", "parentId": 1, "hqCountry": "US"})"),
       "parent cycle at operator 3"},
  };
  // Any exception other than FormatError escapes the catch and fails the test.
  for (const auto& [text, error] : cases) {
    try {
      OperatorTable::parse(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.what(), error);
    }
  }
  // Text that is not valid JSON also ends in a FormatError, whose text is not fixed here.
  EXPECT_THROW(OperatorTable::parse("{"), FormatError);
}

TEST(OperatorTable, WrongTypesAreTypeErrors) {
  // Each entry has one field of a wrong type, or lacks name or hqCountry; a missing required field
  // is also a TypeError and not a FormatError.
  const char* const entries[] = {
      R"("not an object")",
      R"({"id": "1", "name": "a", "hqCountry": "US"})",
      R"({"id": 1, "hqCountry": "US"})",
      R"({"id": 1, "name": "a"})",
      R"({"id": 1, "name": "a", "hqCountry": "US", "hostnameSuffixes": [5]})",
      R"({"id": 1, "name": "a", "hqCountry": "US", "asns": ["15169"]})",
      R"({"id": 1, "name": "a", "hqCountry": "US", "hosting": "yes"})",
  };
  for (const char* entry : entries) EXPECT_THROW(OperatorTable::parse(withOperators(entry)), TypeError) << entry;
  // The operators value must be an array; an object is a type error.
  EXPECT_THROW(OperatorTable::parse(R"({"version": 1, "date": "x", "operators": {}})"), TypeError);
}

}  // namespace
}  // namespace oq::lookup
