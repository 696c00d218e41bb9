#pragma once
// What the main window's state is given rather than reaches for: the platform, the channels, the
// clock, the save timer, the files it reads and the few outside calls it makes. Every member left
// empty takes the real one (withDefaults), so the program passes nothing and a test replaces only
// what it drives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QUrl>
#include <nlohmann/json.hpp>

#include "filter/question_rules.h"
#include "geometry/grouping.h"
#include "model/traffic.h"
#include "update/update_check.h"

class QObject;

namespace oq {

class ChannelHub;
class HistoryStore;
class OstrelPlatform;
struct OstrelTheme;

namespace map {
class CountryData;
}

// What the menu-bar payload of one sample is made of, as the window holds it then.
struct MenuBarInputs {
  const std::set<std::string>& blockedShown;  // the rows shown as blocked
  const std::vector<AppTraffic>& sample;      // the live sample
  // Today's traffic, whatever the window shows, for its summary: one row holding every
  // application's bytes per destination.
  const std::vector<AppTraffic>& todayRows;
  const OstrelTheme& theme;                   // the theme of the window's latest build
  map::MapView view;                          // the list's view
};
// Builds the payload for one sample. It may keep what it needs from one sample to the next (the
// latest send, which a sample without one keeps). By default the menu bar's payload.
using MenuBarPayload = std::function<nlohmann::ordered_json(const MenuBarInputs& inputs)>;

struct WindowDeps {
  OstrelPlatform* platform = nullptr;  // OstrelPlatform::current()
  ChannelHub* hub = nullptr;           // the process's hub: the filter and questions channels

  // Wall-clock milliseconds since the Unix epoch.
  std::function<int64_t()> nowMs;
  // The program's own clock, in milliseconds from any start: one nobody sets, that counts time
  // asleep too (CLOCK_BOOTTIME). The wall clock is checked against it.
  std::function<int64_t()> ownClockMs;
  // The user's country, read again for every sample: from the system's time zone.
  std::function<std::string()> homeCountry;
  // Starts a timer that calls `tick` every `interval` until the handle is destroyed: a QTimer.
  std::function<std::unique_ptr<QObject>(std::chrono::milliseconds interval, std::function<void()> tick)> every;

  // The operator table's text; throws when it cannot be read. The shipped asset.
  std::function<std::string()> operatorsText;
  // The country outlines; throws when they cannot be read. The shipped asset.
  std::function<std::shared_ptr<const map::CountryData>()> loadCountries;
  // The history file's store, absent when it cannot be opened (`failure` then says why):
  // HistoryStore::open.
  std::function<std::unique_ptr<HistoryStore>(const std::string& path, std::string* failure)> openHistory;

  // The rules that settle a question without asking: settle(). Tests make one fail.
  std::function<Settled(const NewAppQuestion&, bool askNew, const std::set<std::string>& blocked, bool known)>
      settleQuestion;
  // The update check against the running release; `done` is dropped once `context` is gone.
  std::function<void(update::AnswerCallback done, QObject* context)> checkForUpdate;
  // The page the update check asks, named in its notices.
  std::optional<QUrl> releasePage;

  // The menu-bar payload; see MenuBarPayload. Tests that leave it out get the real one.
  MenuBarPayload menuBarPayload;

  // Puts plain text on the system clipboard.
  std::function<void(const std::string& text)> setClipboard;
  // One line for the console: failures the user cannot act on. Standard error.
  std::function<void(const std::string& line)> console;

  // This set with every empty member filled with the real one.
  WindowDeps withDefaults() const;
};

}  // namespace oq
