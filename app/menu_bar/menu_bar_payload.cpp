/*
 * Builds the menu-bar meter's JSON payload from one live sample, today's summary and a theme.
 * menuBarPayload calls the helpers in turn: latestSend picks the top destination unless one is
 * given, and menuBarRates turns window totals into rate text. balanceBars and bars scale six-slot
 * strips to a peak, split and menuBarSentence apportion sent bytes by operator region, and apps
 * ranks the three busiest applications. ordered_json keeps keys in insertion order, with the
 * palette last.
 */
#include "menu_bar/menu_bar_payload.h"

#include <algorithm>
#include <array>
#include <utility>

#include "dimensions/country_names.h"
#include "format/number_format.h"
#include "ui/sent_to_chip.h"

namespace oq {
namespace {

using Json = nlohmann::ordered_json;

// Every strip is read for six slots; at() reads slots past a strip's end as zero.
constexpr size_t kBars = 6;
// Window byte totals are divided by this: 10240 bytes out over the window gives 2048 B/s, shown as
// 2.0 KB/s.
constexpr double kWindowSeconds = 5.0;

// QColor::rgba packs alpha, red, green and blue into 32 bits; widening to uint64_t stores an
// unsigned number in the JSON.
Json argb(const QColor& colour) { return static_cast<uint64_t>(colour.rgba()); }

// The theme colours the meter and its dropdown draw with, under their keys, in the map's order.
constexpr std::pair<const char*, QColor OstrelTheme::*> kPalette[] = {
    {"accentOut", &OstrelTheme::accentOut},   {"accentIn", &OstrelTheme::accentIn},
    {"homeArgb", &OstrelTheme::home},         {"externalArgb", &OstrelTheme::external},
    {"mixedArgb", &OstrelTheme::mixed},       {"blockedArgb", &OstrelTheme::blocked},
    {"surface", &OstrelTheme::surface},       {"surfaceRaised", &OstrelTheme::surfaceRaised},
    {"border", &OstrelTheme::border},         {"textStrong", &OstrelTheme::textStrong},
    {"textDim", &OstrelTheme::textDim},       {"textFaint", &OstrelTheme::textFaint},
    {"controlBorder", &OstrelTheme::controlBorder},
};

int64_t at(const std::vector<int64_t>& strip, size_t i) { return i < strip.size() ? strip[i] : 0; }

// Six maps {out, in}: the sums of the strips' entries, on one scale whose top is the largest of
// all twelve.
Json bars(const std::vector<const std::vector<int64_t>*>& out, const std::vector<const std::vector<int64_t>*>& in) {
  // Sums per slot across all given strips; apps passes one strip per direction, so each
  // application's bars are scaled to its own peak.
  std::array<int64_t, kBars> outSum{}, inSum{};
  int64_t peak = 0;
  for (size_t i = 0; i < kBars; ++i) {
    for (const auto* strip : out) outSum[i] += at(*strip, i);
    for (const auto* strip : in) inSum[i] += at(*strip, i);
    // The peak covers both directions, so out and in share one scale: sums of out 50 and in 200
    // with peak 200 give 0.25 and 1.0.
    peak = std::max({peak, outSum[i], inSum[i]});
  }
  Json list = Json::array();
  for (size_t i = 0; i < kBars; ++i) {
    list.push_back({{"out", peak > 0 ? static_cast<double>(outSum[i]) / static_cast<double>(peak) : 0.0},
                    {"in", peak > 0 ? static_cast<double>(inSum[i]) / static_cast<double>(peak) : 0.0}});
  }
  return list;
}

// Six maps {home, external, dominated}, oldest first, on the scale of the tallest bar. A bar is
// dominated when one country outside the home region holds more than half of it.
Json balanceBars(const std::vector<AppTraffic>& sample) {
  std::array<int64_t, kBars> home{}, external{};
  // abroad[i] gathers bytes per country for slot i across all applications, only for slots an
  // application's abroad list reaches.
  std::array<CountryBytes, kBars> abroad;
  for (const AppTraffic& app : sample) {
    for (size_t i = 0; i < kBars; ++i) {
      home[i] += at(app.homeBars, i);
      external[i] += at(app.externalBars, i);
      if (i < app.abroad.size()) {
        for (const auto& [country, bytes] : app.abroad[i]) abroad[i][country] += bytes;
      }
    }
  }
  int64_t peak = 0;
  // The scale is the tallest stacked bar, home plus external, so that bar reaches 1.0.
  for (size_t i = 0; i < kBars; ++i) peak = std::max(peak, home[i] + external[i]);
  Json list = Json::array();
  for (size_t i = 0; i < kBars; ++i) {
    const int64_t total = home[i] + external[i];
    bool dominated = false;
    if (total > 0) {
      // A strict majority is needed: with a total of 100, a country at 51 dominates and one at 50
      // does not.
      for (const auto& [country, bytes] : abroad[i]) dominated = dominated || 2 * bytes > total;
    }
    list.push_back({{"home", peak > 0 ? static_cast<double>(home[i]) / static_cast<double>(peak) : 0.0},
                    {"external", peak > 0 ? static_cast<double>(external[i]) / static_cast<double>(peak) : 0.0},
                    {"dominated", dominated}});
  }
  return list;
}

// The sent bytes by operator region, in a fixed order, each part with bytes a fraction of all.
Json split(const Summary& summary, const OstrelTheme& theme) {
  Json list = Json::array();
  const int64_t sent = summary.sent();
  // No parts when nothing was sent, which also keeps the division below away from zero.
  if (sent <= 0) return list;
  const std::array<std::pair<int64_t, QColor>, 4> parts = {{
      {summary.eeaOut, theme.home},
      {summary.usOut, theme.usOperators},
      {summary.elsewhereOut, theme.elsewhereOperators},
      {summary.unplacedOut, theme.unplacedOperators},
  }};
  for (const auto& [bytes, colour] : parts) {
    // Zero-byte regions are left out, so the list holds from zero to four parts in the fixed
    // order.
    if (bytes > 0) list.push_back({{"fraction", static_cast<double>(bytes) / static_cast<double>(sent)}, {"argb", argb(colour)}});
  }
  return list;
}

QColor chipColour(const std::optional<SentToChip>& chip, const OstrelTheme& theme) {
  if (!chip) return theme.textDim;
  switch (chip->kind) {
    case ChipKind::local: return theme.local;
    case ChipKind::home: return theme.home;
    case ChipKind::external: return theme.external;
    case ChipKind::mixed: return theme.mixed;
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return theme.textDim;
}

// The three busiest applications: by rate, equal rates by display name, and equal names by key.
Json apps(const std::set<std::string>& blockedShown, const std::vector<AppTraffic>& sample, const OstrelTheme& theme,
          map::MapView view) {
  std::vector<const AppTraffic*> busiest;
  for (const AppTraffic& app : sample) busiest.push_back(&app);
  // Fewer than three applications are all shown; an empty sample gives an empty list.
  const size_t shown = std::min<size_t>(3, busiest.size());
  // partial_sort orders only the first `shown` pointers; the rest stay unordered.
  std::partial_sort(busiest.begin(), busiest.begin() + static_cast<std::ptrdiff_t>(shown), busiest.end(),
                    [](const AppTraffic* a, const AppTraffic* b) {
                      if (a->rate != b->rate) return a->rate > b->rate;
                      if (a->app.name != b->app.name) return a->app.name < b->app.name;
                      return a->app.key < b->app.key;
                    });
  Json list = Json::array();
  for (size_t i = 0; i < shown; ++i) {
    const AppTraffic& app = *busiest[i];
    const std::optional<SentToChip> chip = SentToChip::of(app, view);
    list.push_back({{"name", app.app.name},
                    {"chip", chip ? chip->label : std::string()},
                    {"chipArgb", argb(chipColour(chip, theme))},
                    {"blocked", blockedShown.count(app.app.key) > 0},
                    {"bars", bars({&app.sentBars}, {&app.receivedBars})}});
  }
  return list;
}

}  // namespace

std::string LatestSend::countryLine() const {
  return hqCountry ? dimensions::countryName(*hqCountry) : std::string("Operator unknown");
}

std::optional<LatestSend> latestSend(const std::vector<AppTraffic>& sample) {
  DestinationBytes sent;
  for (const AppTraffic& app : sample) {
    for (const auto& [destination, bytes] : app.destinations) {
      if (destination.isLocalNetwork() || bytes.out <= 0) continue;
      sent[destination] += bytes.out;
    }
  }
  // min_element with a greater-than comparison finds the largest sum; ties break on label, then
  // key, so the choice does not depend on the container's order.
  const auto best = std::min_element(sent.begin(), sent.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    if (a.first.label != b.first.label) return a.first.label < b.first.label;
    return a.first.key() < b.first.key();  // the same operator in two places: always the same one
  });
  // Absent when every destination was local or had no bytes out.
  if (best == sent.end()) return std::nullopt;
  return LatestSend{best->first.hqCountry, best->first.label};
}

std::string menuBarSentence(const Summary& summary) {
  // The total includes unplaced bytes, which never name the sentence but lower its share.
  const int64_t total = summary.eeaOut + summary.usOut + summary.elsewhereOut + summary.unplacedOut;
  if (total <= 0) return {};
  std::array<std::pair<int64_t, const char*>, 3> candidates = {{
      {summary.usOut, "US-based operators"},
      {summary.eeaOut, "EEA-based operators"},
      {summary.elsewhereOut, "operators based elsewhere"},
  }};
  // stable_sort keeps the listed order on ties, so equal US and EEA sums name the US.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto& [bytes, text] = candidates.front();
  // When all three regions are zero and only unplaced bytes exist, there is no sentence.
  if (bytes <= 0) return {};
  return "Today, " + sharePercent(bytes, total) + " of what you sent went to " + text + ".";
}

std::string formatRate(double bytesPerSecond) {
  static constexpr std::array<const char*, 3> kUnits = {"KB/s", "MB/s", "GB/s"};
  double value = bytesPerSecond / 1024;
  size_t unit = 0;
  // The step happens at 1023.95 rather than 1024: 1023.95 KB/s would print as 1024.0 KB/s with one
  // decimal, so it shows as 1.0 MB/s instead. GB/s is the last unit, so larger rates only grow the
  // number.
  while (value >= 1023.95 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  return formatFixed(value, 1) + " " + kUnits[unit];
}

std::pair<std::string, std::string> menuBarRates(const std::vector<AppTraffic>& sample) {
  const ByteCounts totals = windowTotals(sample);
  return {formatRate(static_cast<double>(totals.out) / kWindowSeconds),
          formatRate(static_cast<double>(totals.in) / kWindowSeconds)};
}

Json menuBarPayload(const std::set<std::string>& blockedShown, const std::optional<LatestSend>& latest,
                    const std::vector<AppTraffic>& sample, const Summary& summary, const OstrelTheme& theme,
                    map::MapView view) {
  // A latest send passed in takes precedence over the one derived from this sample.
  const std::optional<LatestSend> shown = latest ? latest : latestSend(sample);
  const auto [rateOut, rateIn] = menuBarRates(sample);
  Json payload = Json::object();
  payload["latestCountry"] = shown ? shown->countryLine() : std::string();
  payload["latestOperator"] = shown && shown->label ? *shown->label : std::string();
  payload["latestArgb"] = argb(jurisdictionColour(shown ? shown->hqCountry : std::nullopt, theme));
  payload["sentence"] = menuBarSentence(summary);
  payload["bars"] = balanceBars(sample);
  payload["rateOut"] = rateOut;
  payload["rateIn"] = rateIn;
  payload["split"] = split(summary, theme);
  payload["apps"] = apps(blockedShown, sample, theme, view);
  // Each palette colour is read through its member pointer and written under its key after the
  // computed fields.
  for (const auto& [key, colour] : kPalette) payload[key] = argb(theme.*colour);
  return payload;
}

}  // namespace oq
