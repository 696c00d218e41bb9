/*
 * Turns one "update" argument into a StatusPayload. Small readers fill the palette, the split, the
 * application rows and the meter bars, and each keeps the struct's default or a palette colour
 * wherever a colour cannot be read. Every list goes through listOfMaps, so one element that is not
 * a map drops the whole list rather than that one entry. Colours arrive as 32-bit ARGB numbers and
 * are decoded by argbColor. The palette is read first because the application chips fall back to
 * one of its colours.
 */
#include "tray/status_payload.h"

#include <cmath>
#include <cstdint>

#include "channel_args.h"

namespace oq::host {
namespace {

// The list under the key when it is a list of maps; absent when it is missing, not a list, or has
// an element that is not a map.
const ChannelValue* listOfMaps(const ChannelValue& map, const char* key) {
  const ChannelValue& list = valueAt(map, key);
  // Anything but a list gives no list, so each caller ends up with an empty vector.
  if (!list.is_array()) return nullptr;
  // All or nothing: a single element that is not a map rejects the whole list, so the readers can
  // look up keys in every element they get.
  for (const ChannelValue& element : list) {
    if (!element.is_object()) return nullptr;
  }
  return &list;
}

// Whatever argbColor cannot read, such as a string, yields the fallback.
QColor colourAt(const ChannelValue& map, const char* key, const QColor& fallback) {
  return argbColor(valueAt(map, key)).value_or(fallback);
}

MenuPalette readPalette(const ChannelValue& map) {
  // Each field starts at MenuPalette's default and only a readable colour replaces it, so a
  // partial palette keeps the other defaults. The blocked colour is read from "blockedArgb", not
  // from "blocked".
  MenuPalette palette;
  palette.accentOut = colourAt(map, "accentOut", palette.accentOut);
  palette.accentIn = colourAt(map, "accentIn", palette.accentIn);
  palette.surface = colourAt(map, "surface", palette.surface);
  palette.surfaceRaised = colourAt(map, "surfaceRaised", palette.surfaceRaised);
  palette.border = colourAt(map, "border", palette.border);
  palette.textStrong = colourAt(map, "textStrong", palette.textStrong);
  palette.textDim = colourAt(map, "textDim", palette.textDim);
  palette.textFaint = colourAt(map, "textFaint", palette.textFaint);
  palette.controlBorder = colourAt(map, "controlBorder", palette.controlBorder);
  palette.blocked = colourAt(map, "blockedArgb", palette.blocked);
  return palette;
}

std::vector<BalanceBar> readBalanceBars(const ChannelValue& map) {
  std::vector<BalanceBar> bars;
  if (const ChannelValue* list = listOfMaps(map, "bars")) {
    for (const ChannelValue& bar : *list) {
      // Every map element becomes a bar, even one without these keys, so the number of bars
      // follows the list's length.
      bars.push_back({numberOr(bar, "home"), numberOr(bar, "external"), boolOr(bar, "dominated")});
    }
  }
  return bars;
}

std::vector<SplitPart> readSplit(const ChannelValue& map) {
  std::vector<SplitPart> parts;
  if (const ChannelValue* list = listOfMaps(map, "split")) {
    for (const ChannelValue& part : *list) {
      const std::optional<double> fraction = numberAt(part, "fraction");
      // Unlike a bar, a part without a readable fraction is skipped, so split can be shorter than
      // the list; a part without a readable colour is drawn gray.
      if (!fraction) continue;
      parts.push_back({*fraction, colourAt(part, "argb", fixedColour::gray)});
    }
  }
  return parts;
}

std::vector<MenuApp> readApps(const ChannelValue& map, const MenuPalette& palette) {
  std::vector<MenuApp> apps;
  if (const ChannelValue* list = listOfMaps(map, "apps")) {
    for (const ChannelValue& entry : *list) {
      MenuApp app;
      app.name = stringOr(entry, "name");
      app.chip = stringOr(entry, "chip");
      // The chip falls back to the palette's textDim, which is why the palette is read before the
      // apps.
      app.chipColor = colourAt(entry, "chipArgb", palette.textDim);
      app.blocked = boolOr(entry, "blocked");
      if (const ChannelValue* bars = listOfMaps(entry, "bars")) {
        // The wire keys are "out" and "in"; "in" fills MeterBar::inbound. A nested "bars" that is
        // not a list of maps leaves the app without bars but still keeps the app.
        for (const ChannelValue& bar : *bars) app.bars.push_back({numberOr(bar, "out"), numberOr(bar, "in")});
      }
      apps.push_back(std::move(app));
    }
  }
  return apps;
}

}  // namespace

// The same level in all three channels, on the 0 to 1 scale of fromRgbF, so 0.07 gives a
// near-black.
QColor greyLevel(double white) { return QColor::fromRgbF(float(white), float(white), float(white)); }

std::optional<QColor> argbColor(const ChannelValue& value) {
  uint32_t bits = 0;
  if (value.is_number_unsigned()) {
    // Only the low 32 bits are kept, so 4294901760 (0xFFFF0000) is opaque red.
    bits = static_cast<uint32_t>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    // A negative integer wraps to its 32-bit two's-complement bits, so -16777216 reads as
    // 0xFF000000, opaque black.
    bits = static_cast<uint32_t>(value.get<int64_t>());
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    // Only numbers an integer can hold; the low 32 bits are the colour.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    // The fraction is cut off toward zero before the wrap, so 4294901760.7 reads like 4294901760.
    bits = static_cast<uint32_t>(static_cast<int64_t>(number));
  } else {
    return std::nullopt;
  }
  // fromRgba takes alpha from the top byte, then red, green and blue.
  return QColor::fromRgba(bits);
}

StatusPayload readStatusPayload(const ChannelValue& arguments) {
  const ChannelValue map = argumentMap(arguments);
  StatusPayload payload;
  DropdownContent& dropdown = payload.dropdown;
  dropdown.palette = readPalette(map);
  const QString country = stringOr(map, "latestCountry");
  // An empty country keeps DropdownContent's default em dash, so the dropdown never shows a blank
  // country.
  if (!country.isEmpty()) dropdown.latestCountry = country;
  dropdown.latestOperator = stringOr(map, "latestOperator");
  // Falls back to the textStrong just read, not to fixedColour::label, so a payload without
  // "latestArgb" follows its own palette.
  dropdown.latestColor = colourAt(map, "latestArgb", dropdown.palette.textStrong);
  dropdown.sentence = stringOr(map, "sentence");
  dropdown.split = readSplit(map);
  dropdown.apps = readApps(map, dropdown.palette);
  dropdown.rateOut = stringOr(map, "rateOut");
  dropdown.rateIn = stringOr(map, "rateIn");

  TrayMeter& meter = payload.meter;
  meter.bars = readBalanceBars(map);
  // The meter colours fall back to TrayMeter's own defaults, not to the palette.
  meter.homeColor = colourAt(map, "homeArgb", meter.homeColor);
  meter.externalColor = colourAt(map, "externalArgb", meter.externalColor);
  meter.mixedColor = colourAt(map, "mixedArgb", meter.mixedColor);
  return payload;
}

}  // namespace oq::host
