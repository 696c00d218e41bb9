// Records and saves in a loop until it is killed, printing the number of every save that returned.
//   crash_child history PATH   history saves into PATH, one new app a<i> per save
//   crash_child settings PATH  settings updates, blockedApps = {"app-<i>"}
// It prints "ready" once its store is open, then one line per completed save.

#include <cstdio>
#include <cstring>
#include <string>

#include "history/history_store.h"
#include "settings/settings_store.h"

namespace {

constexpr int64_t kStartMs = 1'797'076'800'000;

int64_t numberAfter(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) != 0) return -1;
  return std::stoll(text.substr(prefix.size()));
}

int runHistory(const std::string& path) {
  auto store = oq::HistoryStore::open(path);
  if (!store) return 3;
  const oq::HistorySnapshot snapshot = store->load();
  int64_t next = 0;
  for (const oq::HistoryApp& app : snapshot.apps) next = std::max(next, numberAfter(app.app.key, "a") + 1);
  oq::TrafficHistory history;
  history.restore(snapshot, kStartMs + next * 1000);
  std::printf("ready\n");
  std::fflush(stdout);

  const oq::TrafficDestination cloud{"US", "US", "Cloud"};
  const oq::TrafficDestination carrier{"DE", "DE", "Carrier"};
  for (int64_t i = next;; ++i) {
    oq::AppTraffic fresh;
    fresh.app = {"a" + std::to_string(i), "App " + std::to_string(i), {}};
    fresh.destinations.emplace(cloud, oq::ByteCounts{i + 1, 1});
    fresh.sampleBytes = {{i + 1, 1}};
    oq::AppTraffic steady;
    steady.app = {"steady", "Steady", {}};
    steady.destinations.emplace(cloud, oq::ByteCounts{500, 500});
    steady.destinations.emplace(carrier, oq::ByteCounts{50, 5000});
    steady.sampleBytes = {{500, 500}, {50, 5000}};
    history.record({fresh, steady}, kStartMs + i * 1000);
    if (!oq::saveHistory(history, *store)) return 4;
    std::printf("%lld\n", static_cast<long long>(i));
    std::fflush(stdout);
  }
}

int runSettings(const std::string& path) {
  auto store = oq::SettingsStore::load(path);
  int64_t next = 0;
  for (const std::string& row : store->settings().blockedApps) next = std::max(next, numberAfter(row, "app-") + 1);
  std::printf("ready\n");
  std::fflush(stdout);
  for (int64_t i = next;; ++i) {
    store->update(store->settings().copyWith(
        {.blockedApps = std::set<std::string>{"app-" + std::to_string(i)}, .sidebarWidth = 336.0 + double(i % 200)}));
    std::printf("%lld\n", static_cast<long long>(i));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "history") == 0) return runHistory(argv[2]);
  if (std::strcmp(argv[1], "settings") == 0) return runSettings(argv[2]);
  return 2;
}
