/*
 * Copies a WindowDeps and fills every empty member with the program's real dependency. These are
 * the current platform and channel hub, the system clocks, a QTimer factory, readers of the
 * shipped assets, the history opener, the update check, the menu-bar payload builder, the
 * clipboard and standard error. Members already set are kept as they are. The asset readers throw
 * std::runtime_error when a file cannot be read.
 */
#include "window/window_deps.h"

#include <time.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include "channel/method_channel.h"
#include "dimensions/country_names.h"
#include "dimensions/time_zone.h"
#include "geometry/country_data.h"
#include "history/history_store.h"
#include "menu_bar/menu_bar_payload.h"
#include "model/tables/summary.h"
#include "platform/ostrel_platform.h"
#include "update/release.h"
#include "view/fonts.h"

namespace oq {
namespace {

// A file of the shipped data, beside the program's bin/ folder.
std::string assetPath(const std::string& name) { return (appDataDir() + "/").toStdString() + name; }

// Reads the whole file as bytes. It throws if the file cannot be opened, or if the read stops for
// any reason other than reaching the end.
std::string readAsset(const std::string& name) {
  const std::string path = assetPath(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path);
  return text.str();
}

}  // namespace

WindowDeps WindowDeps::withDefaults() const {
  WindowDeps deps = *this;
  if (!deps.platform) deps.platform = &OstrelPlatform::current();
  if (!deps.hub) deps.hub = &ChannelHub::instance();
  if (!deps.nowMs) {
    deps.nowMs = [] {
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      // Rounds down to whole milliseconds: 1.9 ms after a second boundary counts as 1.
      return std::chrono::floor<std::chrono::milliseconds>(since).count();
    };
  }
  if (!deps.ownClockMs) {
    deps.ownClockMs = [] {
      timespec now{};
      ::clock_gettime(CLOCK_BOOTTIME, &now);
      // For example, tv_sec 5 and tv_nsec 2'500'000 give 5002 ms; the nanoseconds are truncated.
      return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
    };
  }
  if (!deps.homeCountry) {
    deps.homeCountry = [] { return dimensions::homeCountryFromTimeZone(dimensions::systemTimeZone()); };
  }
  if (!deps.every) {
    deps.every = [](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<QObject> {
      // The returned handle owns the timer, so destroying it stops the ticks.
      auto timer = std::make_unique<QTimer>();
      timer->setInterval(interval);
      QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
      timer->start();
      return timer;
    };
  }
  if (!deps.operatorsText) deps.operatorsText = [] { return readAsset("operators.json"); };
  if (!deps.loadCountries) {
    deps.loadCountries = [] {
      return std::make_shared<const map::CountryData>(map::CountryData::loadFile(assetPath(map::kCountriesAssetName)));
    };
  }
  if (!deps.openHistory) {
    deps.openHistory = [](const std::string& path, std::string* failure) { return HistoryStore::open(path, failure); };
  }
  if (!deps.settleQuestion) deps.settleQuestion = &settle;
  if (!deps.checkForUpdate) {
    deps.checkForUpdate = [](update::AnswerCallback done, QObject* context) {
      update::checkForUpdate(update::releaseNumber(), std::move(done), context);
    };
  }
  if (!deps.releasePage) deps.releasePage = update::releasePage();
  if (!deps.menuBarPayload) {
    // The latest send is kept from one sample to the next: a sample that sent nothing keeps it.
    deps.menuBarPayload = [latest = std::make_shared<std::optional<LatestSend>>()](const MenuBarInputs& in) {
      // Only a sample with a send replaces it; an empty sample leaves the previous value for the
      // payload.
      if (std::optional<LatestSend> now = latestSend(in.sample)) *latest = std::move(now);
      return oq::menuBarPayload(in.blockedShown, *latest, in.sample, Summary::of(in.todayRows, in.sample), in.theme,
                            in.view);
    };
  }
  if (!deps.setClipboard) {
    deps.setClipboard = [](const std::string& text) {
      // Only an application with a screen has a clipboard.
      if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
      QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
  }
  // Every console line is prefixed with the program name on standard error.
  if (!deps.console) deps.console = [](const std::string& line) { std::cerr << "Ostrel Quillan: " << line << '\n'; };
  return deps;
}

}  // namespace oq
