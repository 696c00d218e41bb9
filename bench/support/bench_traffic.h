#pragma once
// The traffic of the live benchmarks: an IP database of ten /8 networks, an operator table that
// labels them in every way the table knows, a flow source the benchmark drives, and samples of
// 300 applications sending to 50 destinations each.

#include <string>

#include <QTemporaryDir>

#include "live/flow_source.h"
#include "mmdb_json.h"
#include "mmdb_writer.h"
#include "model/traffic.h"

namespace oq::bench {

inline constexpr int kApps = 300;
inline constexpr int kDestinations = 50;
inline constexpr int kNetworks = 10;

class BenchSource : public FlowSource {
 public:
  void start() override {}
  void stop() override {}
  bool isClosed() const override { return false; }
  void emitSample(const Sample& sample) { Q_EMIT flows(sample); }
};

// Ten /8 networks: operators found by AS number (one a hosting arm of a foreign parent), by AS
// domain, and networks with only an AS name. Returns the file's path in the folder.
inline std::string writeBenchDatabase(const QTemporaryDir& dir) {
  mmdbtool::DatabaseSpec spec;
  mmdbtool::DataWriter data;
  for (int n = 1; n <= kNetworks; ++n) {
    nlohmann::ordered_json record = {{"country_code", n % 2 ? "US" : "DE"},
                                     {"asn", "AS" + std::to_string(64500 + n)},
                                     {"as_name", "Example Network Number " + std::to_string(n)}};
    if (n == 9) record["as_domain"] = "edge.example.net";
    mmdbtool::Range range = mmdbtool::parseNetwork(std::to_string(n) + ".0.0.0/8", 6);
    range.data = data.add(mmdbtool::fromJson(record));
    spec.ranges.push_back(range);
  }
  spec.data = data.bytes();
  const std::string path = dir.filePath("bench.mmdb").toStdString();
  mmdbtool::writeFile(path, mmdbtool::writeDatabase(std::move(spec)));
  return path;
}

inline constexpr const char* kBenchOperators = R"({"version": 1, "date": "2026-06-17", "operators": [
  {"id": 1, "name": "Example Holdings", "hqCountry": "US"},
  {"id": 2, "name": "Example Cloud Services", "asns": [64501, 64503], "parentId": 1, "hqCountry": "IE", "hosting": true},
  {"id": 3, "name": "Example Carrier", "asns": [64502, 64504], "hqCountry": "DE"},
  {"id": 4, "name": "Example Edge", "hostnameSuffixes": ["example.net"], "hqCountry": "NL"}
]})";

// Every application sends to all of its destinations; the byte counts change with the round.
inline Sample makeBenchSample(int round) {
  Sample sample;
  sample.reserve(kApps * kDestinations);
  for (int app = 0; app < kApps; ++app) {
    const std::string process = "Application Number " + std::to_string(app);
    for (int d = 0; d < kDestinations; ++d) {
      const int serial = app * kDestinations + d;
      const std::string remote = std::to_string(1 + d % kNetworks) + "." + std::to_string(serial / 256 % 256) + "." +
                                 std::to_string(serial % 256) + "." + std::to_string(d);
      sample.push_back(LiveFlow{process, 1000 + app, remote, 100 + round + d, 50 + d});
    }
  }
  return sample;
}

}  // namespace oq::bench
