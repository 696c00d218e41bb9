// How the window settles and words a question about a new application.
#include <gtest/gtest.h>

#include "filter/question_rules.h"

namespace oq {
namespace {

using Json = nlohmann::ordered_json;

// A question needs a non-empty string row. remoteIp and port fall back to "" and 0 when missing,
// of the wrong type, fractional (443.5) or out of range (2^64 − 1), and process and pid are not
// kept.
TEST(QuestionRulesTest, ReadsAQuestionOnlyWithANonEmptyRow) {
  struct Case {
    Json arguments;
    std::optional<NewAppQuestion> expected;
  };
  const std::vector<Case> cases = {
      {{{"row", "Zoom"}, {"process", "zoom"}, {"pid", 42}, {"remoteIp", "203.0.113.9"}, {"port", 443}},
       NewAppQuestion{"Zoom", "203.0.113.9", 443}},
      {{{"row", "Zoom"}}, NewAppQuestion{"Zoom", "", 0}},
      {{{"row", "Zoom"}, {"remoteIp", 7}, {"port", "443"}}, NewAppQuestion{"Zoom", "", 0}},
      {{{"row", "Zoom"}, {"port", 443.5}}, NewAppQuestion{"Zoom", "", 0}},
      {{{"row", "Zoom"}, {"port", 18446744073709551615u}}, NewAppQuestion{"Zoom", "", 0}},
      {{{"row", ""}, {"remoteIp", "203.0.113.9"}}, std::nullopt},
      {{{"row", 5}}, std::nullopt},
      {{{"process", "zoom"}}, std::nullopt},
      {Json::array({"Zoom"}), std::nullopt},
      {"Zoom", std::nullopt},
      {Json(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NewAppQuestion::fromChannel(c.arguments), c.expected) << c.arguments.dump();
}

// The rules run in order: a blocked row is blocked, then ask-new off allows, then a known row is
// allowed, and only what is left is asked.
TEST(QuestionRulesTest, SettlesByTheFirstRuleThatApplies) {
  struct Case {
    bool askNew;
    bool blocked;
    bool known;
    Settled expected;
  };
  const std::vector<Case> cases = {
      {true, true, true, Settled::block},    // blocked wins even when known
      {true, true, false, Settled::block},
      {false, true, false, Settled::block},
      {false, false, false, Settled::allow},  // ask-new off allows every row that is not blocked
      {false, false, true, Settled::allow},
      {true, false, true, Settled::allow},    // known
      {true, false, false, Settled::ask},
  };
  const NewAppQuestion question{"Zoom", "203.0.113.9", 443};
  for (const Case& c : cases) {
    // "Mail" is always in the set, so it is never empty; only whether the question's own row
    // "Zoom" is in it decides the blocked case.
    const std::set<std::string> blocked = c.blocked ? std::set<std::string>{"Mail", "Zoom"} : std::set<std::string>{"Mail"};
    // The three flags print as digits, for example 101, naming the failing case.
    EXPECT_EQ(settle(question, c.askNew, blocked, c.known), c.expected)
        << c.askNew << c.blocked << c.known;
  }
}

// The body is "To", then the label with the headquarters in brackets when known, then the address
// and port. Without a destination only the address and port remain, even when they are empty and
// zero.
TEST(QuestionRulesTest, AskTextNamesThePlaceWhenTheFeedKnowsIt) {
  struct Case {
    NewAppQuestion question;
    std::optional<TrafficDestination> destination;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"Zoom", "", 0}, std::nullopt, "To , port 0."},
      {{"Zoom", "203.0.113.9", 443}, std::nullopt, "To 203.0.113.9, port 443."},
      {{"Zoom", "203.0.113.9", 443}, TrafficDestination{"US", "US", "Zoom Video"},
       "To Zoom Video (US), 203.0.113.9, port 443."},
      {{"Zoom", "2001:db8::1", 8801}, TrafficDestination{"NL", std::nullopt, "AS64500 Example"},
       "To AS64500 Example, 2001:db8::1, port 8801."},
  };
  for (const Case& c : cases) {
    const AskText text = askText(c.question, c.destination);
    EXPECT_EQ(text.title, "Zoom wants to send data off this computer");
    EXPECT_EQ(text.body, c.body);
  }
}

TEST(QuestionRulesTest, MarkGoesByTheOperatorsHeadquarters) {
  struct Case {
    std::optional<TrafficDestination> destination;
    AskMark expected;
  };
  const std::vector<Case> cases = {
      {TrafficDestination{"US", "DE", "Hetzner"}, {MarkKind::home, "EEA"}},
      {TrafficDestination{"DE", "CH", "Proton"}, {MarkKind::external, "CH"}},
      {TrafficDestination{"DE", "??", "Unmapped"}, {MarkKind::unknown, "??"}},
      {TrafficDestination{"DE", std::nullopt, "AS64500"}, {MarkKind::unknown, "??"}},
      {std::nullopt, {MarkKind::unknown, "??"}},
  };
  for (const Case& c : cases) EXPECT_EQ(askMark(c.destination), c.expected) << c.expected.label;

  // markArgs writes the label, then the light and dark colour triples as decimal unsigned
  // integers, in that key order.
  EXPECT_EQ(markArgs({MarkKind::external, "CH"}).dump(),
            R"({"label":"CH","light":[4294301148,4288554304,4279121248],)"
            R"("dark":[4282524460,4292439942,4292733943]})");
  // Single colours are checked in hex to pin the palette of each kind.
  EXPECT_EQ(markColours(MarkKind::home).light[0], 0xFFCDEBD8u);
  EXPECT_EQ(markColours(MarkKind::unknown).dark[2], 0xFFDDEBF7u);
}

}  // namespace
}  // namespace oq
