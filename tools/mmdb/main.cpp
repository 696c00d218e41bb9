// ostrelquillan-mmdb: writes IP database files and looks addresses up in them.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ipinfo_generator.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb_json.h"
#include "mmdb_writer.h"

namespace {

using namespace oq;

constexpr const char* kUsage =
    "usage: ostrelquillan-mmdb lookup FILE IP...\n"
    "       ostrelquillan-mmdb write SPEC.json OUT\n"
    "         SPEC: {\"ip_version\": 6, \"record_size\": 24|28|32 (optional),\n"
    "                \"networks\": [{\"network\": \"192.0.2.0/24\", \"data\": {...}}, ...]}\n"
    "       ostrelquillan-mmdb ipinfo-lite ASN_V4 ASN_V6 COUNTRY_V4 COUNTRY_V6 OPERATORS.json OUT\n"
    "         (the CSV files of @ip-location-db with addresses as numbers)\n";

int lookup(int argc, char** argv) {
  const auto reader = mmdb::MmdbReader::open(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const auto match = reader->lookupWithPrefix(argv[i]);
    if (match) {
      std::cout << argv[i] << '/' << match->prefixLength << ' ' << mmdbtool::toJson(match->value).dump() << '\n';
    } else {
      std::cout << argv[i] << " not found\n";
    }
  }
  return 0;
}

int write(const std::string& specPath, const std::string& out) {
  std::ifstream file(specPath);
  if (!file) throw std::runtime_error("cannot read " + specPath);
  const auto json = nlohmann::ordered_json::parse(file);
  mmdbtool::DatabaseSpec spec;
  spec.ipVersion = json.value("ip_version", 6);
  spec.recordSize = json.value("record_size", 0);
  mmdbtool::DataWriter data;
  for (const auto& network : json.at("networks")) {
    mmdbtool::Range range = mmdbtool::parseNetwork(network.at("network").get<std::string>(), spec.ipVersion);
    range.data = data.add(mmdbtool::fromJson(network.at("data")));
    spec.ranges.push_back(range);
  }
  spec.data = data.bytes();
  mmdbtool::writeFile(out, mmdbtool::writeDatabase(std::move(spec)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "lookup" && argc >= 3) return lookup(argc, argv);
    if (command == "write" && argc == 4) return write(argv[2], argv[3]);
    if (command == "ipinfo-lite" && argc == 8) {
      oq::mmdbtool::generateIpinfoLite({argv[2], argv[3], argv[4], argv[5], argv[6]}, argv[7]);
      return 0;
    }
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "ostrelquillan-mmdb: " << error.what() << '\n';
    return 1;
  }
}
