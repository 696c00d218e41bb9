// Reading a release from a page and comparing versions, without a network.
#include <gtest/gtest.h>

#include "update/release.h"
#include "update/update_texts.h"

namespace oq::update {
namespace {

// The page passed to releaseOf in every case; a release counts only when its download address has
// a host, and the final expectation shows that with an empty page no release is accepted.
const QUrl kPage("https://releases.example.org/");

// Wraps JSON in the exact lowercase script tag the search looks for; the cases with an uppercase
// or unclosed tag build their markup by hand.
std::string block(std::string_view json) { return R"(<script type="application/ld+json">)" + std::string(json) + "</script>"; }

// The cases expect missing parts to count as zero and spaces around the candidate to be ignored,
// while a suffix, an empty part, an empty string or a part too large to read makes the candidate
// no version, so it is never newer.
TEST(ReleaseTest, ComparesVersionsAsNumbersPartByPart) {
  struct Case {
    std::string candidate, current;
    bool newer;
  };
  // Worked: 1.1 against 1.0.9 matches on 1, then 1 beats 0, so it is newer; 2 against 10 is older
  // because 2 < 10 as numbers, though "2" sorts after "10" as text; 007 reads as 7 and beats 6;
  // 1.0.5 against "1.0.4 (13)" is not newer, because the current text is not read as a version.
  const std::vector<Case> cases = {
      {"1.0.10", "1.0.4", true},  {"1.0.4", "1.0.10", false}, {"1.0", "1.0.0", false},
      {"1.0.0", "1.0", false},    {"1.1", "1.0.9", true},     {"2", "10", false},
      {"1.0.4", "1.0.4", false},  {" 1.0.5 ", "1.0.4", true}, {"1.0.5-beta", "1.0.4", false},
      {"1.0.5", "1.0.4 (13)", false}, {"", "1.0.4", false},   {"1..5", "1.0.4", false},
      {"99999999999999999999", "1", false},  // too large to read is no version
      {"1.0.4.1", "1.0.4", true}, {"007", "6", true},
  };
  // Streams both strings on failure so the failing case can be told apart in the table.
  for (const Case& c : cases) EXPECT_EQ(isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// The expected results keep the leading run of digits and dots after the spaces and drop a
// trailing dot: "3." gives "3" and "1.0-rc1" gives "1.0"; text that does not start with a digit,
// such as "beta" or "", comes back as it is.
TEST(ReleaseTest, ReleaseNumberIsTheLeadingDottedNumber) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.0.4 (13)", "1.0.4"}, {"  2.1", "2.1"}, {"3.", "3"}, {"1.0-rc1", "1.0"}, {"beta", "beta"}, {"", ""},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(releaseNumber(text), number) << text;
  // Without an argument both work on the running build's version text, which carries a build
  // number in parentheses that releaseNumber drops.
  EXPECT_EQ(releaseNumber(), "1.0.4");
  EXPECT_EQ(versionText(), "1.0.4 (13)");
}

// releaseOf is expected to pass over a block whose JSON does not parse, whose softwareVersion is
// not a string of readable numbers, or whose downloadUrl has no host, and to return the first
// block that passes; the tag must match in case, and a tag that is never closed ends the search.
TEST(ReleaseTest, FindsTheFirstUsableBlockByPlainSearch) {
  const std::string good = R"({"softwareVersion":"1.2.0","downloadUrl":"https://releases.example.org/get"})";
  struct Case {
    std::string name;
    std::string html;
    std::optional<std::string> version;
  };
  // The 100-deep nesting case expects a parse depth limit to reject that block like malformed
  // JSON, so the good block after it still wins.
  const std::vector<Case> cases = {
      {"a block over several lines", "<html>\n" + block("\n{\"softwareVersion\":\n\"1.2.0\",\n\"downloadUrl\":"
                                                          "\"https://releases.example.org/get\"}\n"),
       "1.2.0"},
      {"the tag's case counts", R"(<SCRIPT type="application/ld+json">)" + good + "</script>", std::nullopt},
      {"an unclosed block ends the search", R"(<script type="application/ld+json">)" + good, std::nullopt},
      {"malformed JSON is skipped", block(R"({"softwareVersion": 1.2.0})") + block(good), "1.2.0"},
      {"a block nested too deep is skipped",
       block("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}") + block(good), "1.2.0"},
      {"a number is no text", block(R"({"softwareVersion":1.2,"downloadUrl":"https://releases.example.org/"})"),
       std::nullopt},
      {"a part too large is skipped",
       block(R"({"softwareVersion":"1.99999999999999999999","downloadUrl":"https://releases.example.org/"})"),
       std::nullopt},
      {"no host", block(R"({"softwareVersion":"1.2.0","downloadUrl":"https:///get"})"), std::nullopt},
      {"the first usable block wins",
       block(R"({"softwareVersion":"1.3","downloadUrl":"https://releases.example.org/a"})") + block(good), "1.3"},
  };
  for (const Case& c : cases) {
    const auto release = releaseOf(c.html, kPage);
    // Compares only the version, so a failing case prints the version it expected next to its
    // name.
    EXPECT_EQ(release ? std::optional(release->version) : std::nullopt, c.version) << c.name;
  }
  EXPECT_FALSE(releaseOf(block(good), QUrl()));  // no page, no host to match
}

TEST(ReleaseTest, NoticesNameTheReleasePagesHostOrSayThereIsNone) {
  EXPECT_EQ(answerNotice(UpToDate{}, kPage), "You're up to date.");
  EXPECT_EQ(answerNotice(CouldNotCheck{}, kPage), "Could not reach releases.example.org to check for updates.");
  EXPECT_EQ(answerNotice(CouldNotCheck{}, QUrl()), "This build does not check for updates.");
  EXPECT_EQ(answerNotice(NewerOut{"1.1", QUrl("https://releases.example.org/get")}, kPage), "");
  EXPECT_EQ(newerOutText({"1.1", QUrl()}), "Ostrel Quillan 1.1 is out, you have 1.0.4.");
  if (releasePage().isEmpty()) {
    EXPECT_EQ(answerNotice(CouldNotCheck{}), "This build does not check for updates.");
  }
  EXPECT_EQ(browserFailedText("https://releases.example.org/get"),
            "Could not open the browser. The download is https://releases.example.org/get.");
}

}  // namespace
}  // namespace oq::update
