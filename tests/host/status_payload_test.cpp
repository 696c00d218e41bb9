// Reading the menu-bar payload: every key's fallback, lenient lists and the ARGB colours.
#include <limits>

#include <gtest/gtest.h>

#include "tray/status_payload.h"

namespace oq::host {
namespace {

// Integers of any signedness and doubles are read as ARGB, keeping only their low 32 bits. For
// example, 0x1FF000000 loses its ninth hex digit and becomes 0xFF000000. Text, booleans, null,
// infinity and doubles too large to convert give no colour.
TEST(ArgbColorTest, ReadsUnsigned32BitArgbFromAnyNumber) {
  struct Case {
    ChannelValue value;
    std::optional<QRgb> expected;
  };
  const std::vector<Case> cases = {
      {ChannelValue(0xFF336699u), 0xFF336699u},
      {ChannelValue(int64_t(0x80102030)), 0x80102030u},
      {ChannelValue(-1), 0xFFFFFFFFu},                    // two's complement of an opaque white
      {ChannelValue(uint64_t(0x1FF000000ull)), 0xFF000000u},  // only the low 32 bits count
      {ChannelValue(4278190335.0), 0xFF0000FFu},
      {ChannelValue("0xFF000000"), std::nullopt},
      {ChannelValue(true), std::nullopt},
      {ChannelValue(nullptr), std::nullopt},
      {ChannelValue(std::numeric_limits<double>::infinity()), std::nullopt},
      {ChannelValue(1e30), std::nullopt},
  };
  // Presence is asserted before the value is compared, so a missing colour is never dereferenced.
  for (const Case& c : cases) {
    const std::optional<QColor> colour = argbColor(c.value);
    // dump() prints the input value in the failure message.
    ASSERT_EQ(colour.has_value(), c.expected.has_value()) << c.value.dump();
    if (colour) {
      EXPECT_EQ(colour->rgba(), *c.expected) << c.value.dump();
    }
  }
}

TEST(StatusPayloadTest, AnythingButAMapGivesEveryFallback) {
  const StatusPayload defaults;
  // An empty map also gives every fallback, because none of its keys are present.
  for (const ChannelValue& argument : {ChannelValue(nullptr), ChannelValue::object(), ChannelValue("update"),
                                       ChannelValue::array({1, 2}), ChannelValue(42)}) {
    const StatusPayload read = readStatusPayload(argument);
    EXPECT_EQ(read.dropdown, defaults.dropdown) << argument.dump();
    EXPECT_EQ(read.meter, defaults.meter) << argument.dump();
  }
  // The defaults are an em dash for the country, empty lists and a dark gray surface.
  EXPECT_EQ(defaults.dropdown.latestCountry, QStringLiteral("\u2014"));
  EXPECT_TRUE(defaults.dropdown.apps.empty() && defaults.dropdown.split.empty() && defaults.meter.bars.empty());
  EXPECT_EQ(defaults.dropdown.palette.surface, QColor::fromRgbF(0.07f, 0.07f, 0.07f));
}

TEST(StatusPayloadTest, ReadsAFullPayload) {
  const ChannelValue payload = ChannelValue::parse(R"({
    "latestCountry": "Ireland", "latestOperator": "Cloudfront", "latestArgb": 4278255360,
    "sentence": "Today, 61.50% of what you sent went to US-based operators.",
    "bars": [{"home": 0.5, "external": 0.25, "dominated": true}, {"home": 1.0}],
    "rateOut": "1.5 KB/s", "rateIn": "12.0 KB/s",
    "split": [{"fraction": 0.75, "argb": 4278190335}, {"fraction": 0.25, "argb": 4294901760}],
    "apps": [{"name": "curl", "chip": "US", "chipArgb": 4294967040, "blocked": true,
              "bars": [{"out": 1.0, "in": 0.5}]}],
    "accentOut": 4294901760, "accentIn": 4278255615, "homeArgb": 4278190335, "externalArgb": 4294902015,
    "mixedArgb": 4294944000, "blockedArgb": 4294901760, "surface": 4294967295, "surfaceRaised": 4293980400,
    "border": 4291611852, "textStrong": 4278190080, "textDim": 4284900966, "textFaint": 4288256409,
    "controlBorder": 4290822336})");
  const StatusPayload read = readStatusPayload(payload);
  const DropdownContent& d = read.dropdown;
  EXPECT_EQ(d.latestCountry, "Ireland");
  EXPECT_EQ(d.latestOperator, "Cloudfront");
  // 4278255360 is 0xFF00FF00 written in decimal; the JSON carries colours as plain numbers.
  EXPECT_EQ(d.latestColor.rgba(), 0xFF00FF00u);
  EXPECT_EQ(d.rateOut, "1.5 KB/s");
  EXPECT_EQ(d.rateIn, "12.0 KB/s");
  ASSERT_EQ(d.split.size(), 2u);
  EXPECT_DOUBLE_EQ(d.split[0].fraction, 0.75);
  EXPECT_EQ(d.split[1].color.rgba(), 0xFFFF0000u);
  ASSERT_EQ(d.apps.size(), 1u);
  EXPECT_EQ(d.apps[0].name, "curl");
  EXPECT_EQ(d.apps[0].chipColor.rgba(), 0xFFFFFF00u);
  EXPECT_TRUE(d.apps[0].blocked);
  // Each app bar is read as an out value and an in value.
  EXPECT_EQ(d.apps[0].bars, (std::vector<MeterBar>{{1.0, 0.5}}));
  EXPECT_EQ(d.palette.surface.rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(d.palette.blocked.rgba(), 0xFFFF0000u);
  EXPECT_EQ(d.palette.controlBorder.rgba(), 4290822336u);
  // The second bar gives only home, so external falls back to 0 and dominated to false.
  EXPECT_EQ(read.meter.bars, (std::vector<BalanceBar>{{0.5, 0.25, true}, {1.0, 0.0, false}}));
  EXPECT_EQ(read.meter.homeColor.rgba(), 0xFF0000FFu);
  EXPECT_EQ(read.meter.mixedColor.rgba(), 4294944000u);
}

TEST(StatusPayloadTest, WrongTypesAndBrokenListsFallBackKeyByKey) {
  const ChannelValue payload = ChannelValue::parse(R"({
    "latestCountry": "", "latestOperator": 7, "sentence": ["not", "text"], "textStrong": 4278190335,
    "textDim": 4286611584, "accentOut": "orange",
    "bars": [{"home": 1.0}, 3],
    "split": [{"argb": 4278190335}, {"fraction": "half"}, {"fraction": 0.4}, {"fraction": -0.2, "argb": 1}],
    "apps": [{"name": 12, "bars": [{"out": 1.0}, "x"]}, {"chip": "EEA", "blocked": "yes"}],
    "rateOut": null})");
  const StatusPayload read = readStatusPayload(payload);
  const DropdownContent& d = read.dropdown;
  EXPECT_EQ(d.latestCountry, QStringLiteral("\u2014"));  // an empty text counts as missing
  // 7 is not text, so the operator stays empty rather than being converted.
  EXPECT_EQ(d.latestOperator, "");
  EXPECT_EQ(d.sentence, "");
  EXPECT_EQ(d.rateOut, "");
  // accentOut "orange" is not a number, so the default palette's accent is kept.
  EXPECT_EQ(d.palette.accentOut, MenuPalette().accentOut);
  // The latest colour falls back to the new palette's strong text, a chip's to its dim text.
  EXPECT_EQ(d.latestColor.rgba(), 0xFF0000FFu);
  // One element that is not a map empties the whole list.
  EXPECT_TRUE(read.meter.bars.empty());
  // A part without a number for its fraction is dropped, one without a colour is gray.
  ASSERT_EQ(d.split.size(), 2u);
  // Of the four parts, the first has no fraction and the second's is text, so both are dropped.
  // The remaining 0.4 part has no argb and is gray.
  EXPECT_DOUBLE_EQ(d.split[0].fraction, 0.4);
  EXPECT_EQ(d.split[0].color, fixedColour::gray);
  // A negative fraction is kept as given.
  EXPECT_DOUBLE_EQ(d.split[1].fraction, -0.2);
  ASSERT_EQ(d.apps.size(), 2u);
  EXPECT_EQ(d.apps[0].name, "");
  // "x" is not a map, so the whole bars list of this app is emptied.
  EXPECT_TRUE(d.apps[0].bars.empty());
  // The chip colour falls back to textDim, 4286611584.
  EXPECT_EQ(d.apps[0].chipColor.rgba(), 4286611584u);
  EXPECT_EQ(d.apps[1].chip, "EEA");
  // "yes" is not a boolean, so blocked stays false.
  EXPECT_FALSE(d.apps[1].blocked);
}

}  // namespace
}  // namespace oq::host
