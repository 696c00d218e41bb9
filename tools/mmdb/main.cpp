// ostrelquillan-mmdb: writes IP database files and looks addresses up in them.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "ipinfo_generator.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb_json.h"
#include "mmdb_writer.h"
#include "spec_file.h"

namespace {

using namespace oq;

// Prefix of every error line and the program name shown in usage.
constexpr const char* kProgram = "ostrelquillan-mmdb";

// Looks every address up, also after one fails; 1 when any did.
int lookup(const std::string& path, const std::vector<std::string>& addresses) {
  // Failing to open the database ends the command at once with status 1, printing nothing on
  // standard output.
  std::unique_ptr<mmdb::MmdbReader> reader;
  try {
    reader = mmdb::MmdbReader::open(path);
  } catch (const std::system_error& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';  // names the file already
    return 1;
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << path << ": " << error.what() << '\n';
    return 1;
  }
  int status = 0;
  for (const std::string& address : addresses) {
    try {
      const auto match = reader->lookupWithPrefix(address);
      if (match) {
        // A match prints the address, the prefix length of the network that matched and the record
        // as one JSON line.
        std::cout << address << '/' << match->prefixLength << ' ' << mmdbtool::toJson(match->value).dump() << '\n';
      } else {
        std::cout << address << " not found\n";
      }
    } catch (const std::exception& error) {
      // Flushing first keeps earlier results ahead of the error message when both streams go to
      // the same terminal or file.
      std::cout.flush();
      std::cerr << kProgram << ": " << path << ": " << error.what() << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  cli::CommandLine commandLine(
      kProgram,
      {"lookup FILE IP...", "write SPEC.json OUT", "ipinfo-lite ASN_V4 ASN_V6 COUNTRY_V4 COUNTRY_V6 OPERATORS.json OUT"},
      "lookup: prints the record of each address as JSON after ADDRESS/PREFIX-LENGTH, or \"not found\".\n"
      "write: writes the database that SPEC.json describes:\n"
      "  {\"ip_version\": 4 or 6, \"record_size\": 24, 28 or 32 (optional),\n"
      "   \"networks\": [{\"network\": \"192.0.2.0/24\", \"data\": {...}}, ...]}\n"
      "ipinfo-lite: writes the open database from the CSV files of @ip-location-db (addresses as\n"
      "numbers) and the operator table.");
  if (const auto status = commandLine.parse(argc, argv)) return *status;
  const std::vector<std::string>& words = commandLine.operands();
  const std::string command = words.empty() ? "" : words[0];
  // Counts the operands after the command word; with no operands at all the count is 0 instead of
  // wrapping below zero.
  const size_t count = words.size() - (words.empty() ? 0 : 1);
  try {
    if (command == "lookup") {
      // lookup needs the file plus at least one address, and every word from the third on is an
      // address.
      if (count < 2) return commandLine.usageError(count == 0 ? "lookup needs a FILE and an IP" : "lookup needs an IP");
      return lookup(words[1], {words.begin() + 2, words.end()});
    }
    if (command == "write") {
      if (count != 2) return commandLine.usageError("write takes SPEC.json and OUT");
      mmdbtool::writeFile(words[2], mmdbtool::databaseFromSpecFile(words[1]));
      return 0;
    }
    if (command == "ipinfo-lite") {
      if (count != 6) return commandLine.usageError("ipinfo-lite takes six files");
      // The five input files fill IpinfoSources in field order: AS IPv4, AS IPv6, country IPv4,
      // country IPv6 and operators. The sixth word is the output.
      mmdbtool::generateIpinfoLite({words[1], words[2], words[3], words[4], words[5]}, words[6]);
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return 1;
  }
  // Reached when the command is empty or unrecognised.
  return commandLine.usageError(command.empty() ? "no command given" : "unknown command '" + command + "'");
}
