#pragma once
// What one "update" on the menu-bar channel brings: the dropdown's content and palette, the tray
// meter's six balance bars and colours, and the two rate lines. App computes everything; the host
// only reads the payload, leniently: a missing key or one of another type takes its fallback, and
// a list with an element that is not a map is read as empty.

#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "channel/method_channel.h"

namespace oq::host {

// Fixed sRGB stand-ins for the system colours the payload falls back to; the same in both themes.
namespace fixedColour {
inline const QColor orange{0xFB, 0x8C, 0x00};
inline const QColor teal{0x26, 0xA6, 0x9A};
inline const QColor blue{0x1E, 0x88, 0xE5};
inline const QColor purple{0xAB, 0x47, 0xBC};
inline const QColor red{0xE5, 0x39, 0x35};
inline const QColor gray{0x9E, 0x9E, 0x9E};
// The primary label colour on the dropdown's default (dark) surface.
inline const QColor label{0xFF, 0xFF, 0xFF};
}  // namespace fixedColour

// A grey of this sRGB white level, opaque.
QColor greyLevel(double white);

// One bar of the tray meter; home and external are fractions of the tallest bar.
struct BalanceBar {
  double home = 0.0;
  double external = 0.0;
  bool dominated = false;
  bool operator==(const BalanceBar&) const = default;
};

// One bar of an application's row meter: sent and received as fractions of a common peak.
struct MeterBar {
  double out = 0.0;
  double inbound = 0.0;
  bool operator==(const MeterBar&) const = default;
};

struct SplitPart {
  double fraction = 0.0;
  QColor color;
  bool operator==(const SplitPart&) const = default;
};

struct MenuApp {
  QString name;
  QString chip;  // empty when the application has no sent-to chip
  QColor chipColor;
  bool blocked = false;
  std::vector<MeterBar> bars;
  bool operator==(const MenuApp&) const = default;
};

struct MenuPalette {
  QColor accentOut = fixedColour::orange;
  QColor accentIn = fixedColour::teal;
  QColor surface = greyLevel(0.07);
  QColor surfaceRaised = greyLevel(0.11);
  QColor border = greyLevel(0.20);
  QColor textStrong = QColor(Qt::white);
  QColor textDim = greyLevel(0.75);
  QColor textFaint = greyLevel(0.55);
  QColor controlBorder = greyLevel(0.25);
  QColor blocked = fixedColour::red;
  bool operator==(const MenuPalette&) const = default;
};

// Everything the dropdown draws. The defaults are what it shows before the first payload.
struct DropdownContent {
  QString latestCountry = QStringLiteral("\u2014");
  QString latestOperator;
  QColor latestColor = fixedColour::label;
  QString sentence;
  std::vector<SplitPart> split;
  std::vector<MenuApp> apps;
  MenuPalette palette;
  // The sent and received rate texts, exactly as App sends them.
  QString rateOut;
  QString rateIn;
  bool operator==(const DropdownContent&) const = default;
};

// What the tray icon draws.
struct TrayMeter {
  std::vector<BalanceBar> bars;
  QColor homeColor = fixedColour::blue;
  QColor externalColor = fixedColour::purple;
  QColor mixedColor = fixedColour::orange;
  bool operator==(const TrayMeter&) const = default;
};

struct StatusPayload {
  DropdownContent dropdown;
  TrayMeter meter;
};

// A 32-bit ARGB number as an sRGB colour; absent for anything that is not a finite number.
std::optional<QColor> argbColor(const ChannelValue& value);

// Reads one "update" argument; one that is not a map reads as an empty map (every fallback).
StatusPayload readStatusPayload(const ChannelValue& arguments);

}  // namespace oq::host
