#include "fixture_database.h"

#include "mmdb_json.h"
#include "mmdb_writer.h"

namespace oq::test {

void writeFixtureDatabase(const std::string& path, const nlohmann::ordered_json& networks) {
  mmdbtool::DatabaseSpec spec;
  spec.ipVersion = 6;
  mmdbtool::DataWriter data;
  for (const auto& network : networks) {
    mmdbtool::Range range = mmdbtool::parseNetwork(network.at("network").get<std::string>(), spec.ipVersion);
    range.data = data.add(mmdbtool::fromJson(network.at("data")));
    spec.ranges.push_back(range);
  }
  spec.data = data.bytes();
  mmdbtool::writeFile(path, mmdbtool::writeDatabase(std::move(spec)));
}

}  // namespace oq::test
