/*
 * Builds a fixed set of thirty application traffic rows relative to a caller-supplied clock, so
 * list tests see the same names, destinations, rates and bar histories on every run. Each table
 * entry is turned into a row by appRow, which gets a last-activity time of nowMs minus the entry's
 * age and one process id taken in order from 1200. The sent and received bar histories are then
 * set on the row directly. An entry with no history gets six zero bars, so every returned row
 * carries six bars in each direction.
 */
#pragma once
// About thirty applications as a desktop might show them after a while, for the list's widget
// tests and screenshots.

#include <string>
#include <vector>

#include "traffic_rows.h"

namespace oq::test {

// Returns rows in table order, firefox first and pipewire last; callers that want fewer apps can
// take a prefix, because ids and ages do not depend on how many rows are used.
inline std::vector<AppTraffic> cannedApps(int64_t nowMs) {
  // One literal entry per application; the fields map onto appRow's arguments plus the two bar
  // histories.
  struct Canned {
    const char* name;
    std::vector<Send> sends;
    // Several apps have a rate of 0 while their sends still hold large totals, giving rows that
    // are idle now but have history.
    double rate;
    int64_t ageMs;  // how long ago it last moved bytes
    // Six values per app, matching the six bars each row ends up with; an empty vector here means
    // six zero bars, not no bars.
    std::vector<int64_t> sent;
    std::vector<int64_t> received;
  };
  // Entries span busy, idle and never-active apps, from a rate of 5200000 down to 0 and ages from
  // 0 to 300000 ms, so both sort directions and stale rows have data.
  const std::vector<Canned> canned = {
      {"firefox", {{"US", "US", "Cloudflare", 1800000, 42000000}, {"DE", "DE", "Hetzner", 300000, 9000000}, {"IE", "US", "Google", 120000, 2500000}, {"NL", "US", "Akamai", 40000, 800000}, {"US", "US", "Fastly", 12000, 90000}, {"FR", "FR", "OVHcloud", 9000, 70000}, {"SE", "SE", "Telia", 3000, 1000}}, 180000, 500, {40000, 2000000, 900000, 3000000, 120000, 600000}, {900000, 3000000, 2500000, 4000000, 800000, 2000000}},
      {"thunderbird", {{"DE", "DE", "Deutsche Telekom", 520000, 3100000}, {"NL", "NL", "Fastmail", 8000, 60000}}, 4200, 1500, {0, 0, 2000, 9000, 0, 600}, {0, 300, 8000, 40000, 0, 1200}},
      {"spotify", {{"SE", "SE", "Spotify", 90000, 23000000}, {"US", "US", "Google", 50000, 1200000}}, 92000, 900, {2000, 1000, 3000, 900, 2000, 1500}, {300000, 400000, 250000, 600000, 350000, 410000}},
      {"slack", {{"US", "US", "Amazon Web Services", 610000, 2400000}}, 3100, 2500, {3000, 0, 12000, 400, 0, 2000}, {8000, 0, 30000, 1200, 0, 5000}},
      {"zoom", {{"US", "US", "Zoom Video", 38000000, 41000000}, {"DE", "US", "Zoom Video", 4000000, 4200000}}, 1450000, 300, {2000000, 2100000, 2300000, 2200000, 2050000, 2400000}, {2300000, 2500000, 2200000, 2400000, 2600000, 2350000}},
      {"Code", {{"US", "US", "Microsoft", 210000, 5200000}, {"NL", "US", "Microsoft", 20000, 300000}}, 800, 7000, {0, 0, 0, 1200, 400, 0}, {0, 0, 0, 5000, 900, 0}},
      {"signal-desktop", {{"US", "US", "Amazon Web Services", 44000, 81000}}, 120, 9000, {0, 200, 0, 0, 100, 0}, {0, 400, 0, 0, 300, 0}},
      {"dropbox", {{"US", "US", "Dropbox", 120000000, 800000}}, 220000, 200, {1100000, 900000, 1300000, 1200000, 1000000, 1150000}, {4000, 3000, 5000, 4000, 3500, 4200}},
      {"steam", {{"NL", "US", "Valve", 300000, 480000000}, {"DE", "US", "Akamai", 10000, 90000000}}, 5200000, 100, {3000, 2000, 4000, 3000, 2500, 3100}, {9000000, 11000000, 10000000, 12000000, 9500000, 10500000}},
      {"discord", {{"US", "US", "Cloudflare", 900000, 12000000}, {"DE", "DE", "Hetzner", 40000, 300000}}, 21000, 1100, {3000, 5000, 2000, 9000, 4000, 6000}, {40000, 90000, 30000, 120000, 60000, 70000}},
      {"chromium", {{"US", "US", "Google", 2500000, 61000000}, {"IE", "US", "Google", 900000, 14000000}, {"FR", "FR", "OVHcloud", 30000, 200000}, {"PL", "PL", "Orange Polska", 2000, 9000}, {"JP", "JP", "NTT", 1000, 12000}, {"??", std::nullopt, "Unmapped", 500, 800}}, 33000, 1800, {0, 40000, 120000, 30000, 0, 9000}, {0, 600000, 1800000, 400000, 0, 150000}},
      {"apt", {{"DE", "DE", "Debian", 120000, 88000000}}, 0, 48000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"flatpak", {{"US", "US", "Fastly", 90000, 310000000}}, 0, 70000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"systemd-resolved", {{"LOCAL", std::nullopt, "Local network", 240000, 510000}}, 50, 3000, {0, 100, 0, 80, 0, 60}, {0, 200, 0, 150, 0, 90}},
      {"avahi-daemon", {{"LOCAL", std::nullopt, "Local network", 3200, 4100}}, 10, 8000, {0, 0, 30, 0, 0, 20}, {0, 0, 40, 0, 0, 20}},
      {"cups-browsed", {{"LOCAL", std::nullopt, "Local network", 900, 1200}}, 0, 60000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"ssh", {{"FI", "FI", "UpCloud", 4100000, 310000}}, 2000, 1200, {8000, 6000, 9000, 7000, 5000, 8000}, {400, 300, 500, 350, 300, 450}},
      {"git-remote-https", {{"US", "US", "GitHub", 80000, 12000000}}, 0, 25000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"telegram-desktop", {{"NL", "GB", "Telegram Messenger", 70000, 1100000}}, 900, 4000, {0, 300, 0, 900, 0, 200}, {0, 2000, 0, 8000, 0, 1000}},
      {"obs", {{"US", "US", "Twitch", 980000000, 3000000}, {"DE", "US", "Amazon Web Services", 120000000, 300000}}, 850000, 150, {700000, 820000, 900000, 760000, 880000, 840000}, {3000, 2000, 2500, 3100, 2700, 2900}},
      {"nextcloud", {{"DE", "DE", "Hetzner", 22000000, 7000000}}, 12000, 2200, {50000, 30000, 90000, 40000, 20000, 60000}, {10000, 9000, 30000, 20000, 8000, 12000}},
      {"element-desktop", {{"GB", "GB", "Element", 60000, 900000}, {"DE", "DE", "Hetzner", 30000, 200000}}, 400, 6500, {0, 0, 200, 0, 800, 0}, {0, 0, 1200, 0, 3000, 0}},
      {"gnome-software", {{"US", "US", "Fastly", 40000, 9000000}, {"IE", "US", "Amazon Web Services", 20000, 800000}}, 0, 90000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"vlc", {{"FR", "FR", "VideoLAN", 9000, 450000}}, 0, 120000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"curl", {{"CH", "CH", "Init7", 2000, 56000}}, 0, 300000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"syncthing", {{"LOCAL", std::nullopt, "Local network", 8000000, 7000000}, {"DE", "DE", "Hetzner", 200000, 150000}}, 15000, 700, {30000, 20000, 40000, 25000, 30000, 35000}, {25000, 30000, 20000, 40000, 30000, 28000}},
      {"transmission-gtk", {{"BR", "BR", "Claro", 900000, 700000}, {"US", "US", "Comcast", 800000, 900000}, {"DE", "DE", "Vodafone", 700000, 600000}, {"RU", "RU", "Rostelecom", 200000, 400000}, {"JP", "JP", "KDDI", 300000, 100000}}, 64000, 400, {90000, 120000, 60000, 150000, 110000, 80000}, {100000, 90000, 130000, 70000, 120000, 95000}},
      {"NetworkManager", {{"US", "US", "Ubuntu connectivity", 600, 1100}}, 0, 200000, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"teams-for-linux", {{"NL", "US", "Microsoft", 3100000, 4800000}, {"US", "US", "Microsoft", 900000, 1400000}}, 38000, 600, {20000, 30000, 25000, 40000, 35000, 28000}, {40000, 50000, 45000, 60000, 55000, 48000}},
      {"pipewire", {{"LOCAL", std::nullopt, "Local network", 0, 0}}, 0, 0, {}, {}},
  };
  std::vector<AppTraffic> rows;
  // Ids are given in entry order, so firefox gets 1200 and pipewire, the thirtieth entry, gets
  // 1229.
  int pid = 1200;
  for (const Canned& c : canned) {
    // Passes nowMs - ageMs as the time of last activity; with nowMs 1000000, firefox (age 500)
    // gets 999500 and curl (age 300000) gets 700000. The braced {pid++} hands over a one-element
    // list holding the current id, then advances the counter.
    AppTraffic row = appRow(c.name, c.sends, c.rate, nowMs - c.ageMs, {pid++});
    // Only pipewire has empty histories; both of its bar vectors become six zeros here rather than
    // staying empty.
    row.sentBars = c.sent.empty() ? std::vector<int64_t>(6, 0) : c.sent;
    row.receivedBars = c.received.empty() ? std::vector<int64_t>(6, 0) : c.received;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace oq::test
