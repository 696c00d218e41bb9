#include "json/bounded_json.h"

#include <gtest/gtest.h>

#include "nested_json.h"

namespace oq::json {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, CountsOnlyTheBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"{}", true},
      {"12", true},
      {nested(kMaxDepth), true},
      {nested(kMaxDepth + 1), false},
      {R"({"a":{"b":[[1],[2]]},"c":[]})", true},
      {R"({"a":{"b":[[[[[[[1]]]]]]]}})", false},
      // Brackets inside strings are text, escaped quotes included.
      {R"(["[[[[[[[[[[[[{{{{{{{{{{"])", true},
      {R"(["\"[[[[[[[[[[[[[[[[[\\"])", true},
      {R"(["\\"[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]])", false},
      // Closing brackets free their level again.
      {nested(kMaxDepth) + nested(kMaxDepth), true},
  };
  for (const auto& [text, within] : cases) EXPECT_EQ(nestsWithin(text), within) << text;
}

TEST(BoundedJson, ParsesWithinTheBoundAndRefusesDeepOrMalformedText) {
  auto value = parseBounded(R"({"enabled":true,"vendorConfiguration":{"blockedRows":["Atlas"]}})");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["vendorConfiguration"]["blockedRows"][0], "Atlas");
  auto ordered = parseBounded<nlohmann::ordered_json>(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");

  EXPECT_FALSE(parseBounded("{not json"));
  EXPECT_FALSE(parseBounded(""));
  EXPECT_FALSE(parseBounded(nested(kMaxDepth + 1)));
  // Far deeper than any stack would take if it were copied: refused before a value is built.
  const std::string deep = R"({"call":"save","reply":1,"configuration":)" + test::nestedObjects(60000) + "}";
  ASSERT_TRUE(nlohmann::json::accept(deep));
  EXPECT_FALSE(parseBounded(deep));
  EXPECT_TRUE(parseBounded(nested(20), 20));
}

}  // namespace
}  // namespace oq::json
