/*
 * Builds a fixed demo MapData from a static table: the home country is DE and the home region is
 * the EEA country list. Each row becomes one MapDestination whose kind, key and label depend on
 * which of the server country and the operator country are known. Sizes are given in megabytes and
 * rates in kB/s, and both are converted to bytes. When still is set, the rates are zero. demoApps
 * returns the six app names used in the table.
 */
#include "demo_data.h"

#include "model/traffic.h"

namespace oq::map::demo {

namespace {

struct Row {
  const char* server;  // "" for a local address
  const char* operatorCountry;  // "" when the operator is unknown
  const char* label;
  double megabytesOut;
  double megabytesIn;
  double kbPerSecondOut;
  double kbPerSecondIn;
  std::vector<std::string> apps;
};

// The function-local static builds the table once, on the first call.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"DE", "DE", "Hetzner", 120, 900, 40, 300, {"firefox", "thunderbird"}},
      {"US", "US", "Amazon", 800, 4200, 900, 6400, {"firefox", "spotify", "code"}},
      {"IE", "US", "Microsoft", 60, 300, 12, 80, {"code", "teams"}},
      {"NL", "US", "Google", 90, 2100, 30, 2200, {"firefox", "chrome"}},
      {"FR", "FR", "OVHcloud", 15, 40, 0, 0, {"thunderbird"}},
      {"SE", "SE", "Spotify", 5, 700, 2, 320, {"spotify"}},
      {"JP", "JP", "NTT", 3, 18, 0.8, 6, {"firefox"}},
      {"SG", "US", "Cloudflare", 1, 12, 0.5, 4, {"chrome"}},
      {"BR", "BR", "Locaweb", 0.4, 2, 0, 0, {"firefox"}},
      {"AU", "AU", "Telstra", 0.2, 1, 0, 0, {"chrome"}},
      {"IN", "IN", "Airtel", 2, 9, 1, 3, {"teams"}},
      {"CA", "CA", "Shopify", 0.6, 4, 0, 0, {"firefox"}},
      {"ZA", "ZA", "Afrihost", 0.1, 0.5, 0, 0, {"firefox"}},
      {"CN", "CN", "Alibaba", 0.3, 1.2, 0.2, 0.9, {"chrome"}},
      {"US", "", "Unmapped", 0.1, 0.2, 0, 0, {"code"}},
      {"", "US", "Local", 0.1, 0.1, 0, 0, {"code"}},
      {"FI", "FI", "UpCloud", 1.5, 6, 0.3, 1, {"code"}},
      {"PL", "PL", "OVH", 0.8, 2.1, 0, 0, {"thunderbird"}},
      {"AR", "AR", "Telecom", 0.05, 0.2, 0, 0, {"firefox"}},
      {"KE", "KE", "Safaricom", 0.02, 0.1, 0, 0, {"chrome"}},
  };
  return table;
}

// A megabyte here is 1048576 bytes, and the cast truncates toward zero. For example, 0.02 becomes
// 20971 bytes from 20971.52.
int64_t bytes(double megabytes) { return static_cast<int64_t>(megabytes * 1048576.0); }

}  // namespace

MapData demoData(bool still) {
  MapData data;
  data.homeCountry = "DE";
  data.homeRegion = {eeaCountries.begin(), eeaCountries.end()};
  for (const Row& row : rows()) {
    MapDestination d;
    const std::string server = row.server;
    const std::string hq = row.operatorCountry;
    if (!server.empty()) d.country = server;
    if (!hq.empty()) d.hqCountry = hq;
    // When the server country is known but the operator country is not, as in the "Unmapped" row,
    // the destination is offMap and is keyed by its label.
    if (!server.empty() && hq.empty()) {
      d.kind = NodeKind::offMap;
      d.key = row.label;
      d.label = row.label;
    } else {
      // The kind is set by whether the operator's country is in the EEA.
      d.kind = isEea(hq.empty() ? server : hq) ? NodeKind::eea : NodeKind::foreign;
      // The key pairs the server country and the operator country, with "-" for an unknown one;
      // for example "IE|US", or "-|US" for the local row.
      d.key = (server.empty() ? "-" : server) + "|" + (hq.empty() ? "-" : hq);
      d.label = server.empty() ? "LOCAL" : server;
    }
    d.bytesOut = bytes(row.megabytesOut);
    d.bytesIn = bytes(row.megabytesIn);
    // kB/s times 1024 gives bytes per second.
    d.rateOut = still ? 0.0 : row.kbPerSecondOut * 1024.0;
    d.rateIn = still ? 0.0 : row.kbPerSecondIn * 1024.0;
    for (const std::string& app : row.apps) d.apps.push_back(data.numberApp(app));
    data.destinations.push_back(std::move(d));
  }
  return data;
}

// These are the six app names used in the table's rows.
std::vector<std::string> demoApps() {
  return {"firefox", "chrome", "spotify", "code", "teams", "thunderbird"};
}

}  // namespace oq::map::demo
