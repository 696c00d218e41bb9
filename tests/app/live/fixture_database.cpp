/*
 * Turns a JSON list of networks into an IPv6 database and writes it to a file.
 */
#include "fixture_database.h"

#include "mmdb_writer.h"
#include "spec_file.h"

namespace oq::test {

void writeFixtureDatabase(const std::string& path, const nlohmann::ordered_json& networks) {
  // The IP version is fixed at 6 here, so callers pass only the networks.
  mmdbtool::writeFile(path, mmdbtool::databaseFromJson({{"ip_version", 6}, {"networks", networks}}));
}

}  // namespace oq::test
