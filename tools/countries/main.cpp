// Generates the map's countries asset from TopoJSON world outlines and ISO 3166-1 codes.
// Usage: oq-make-countries COUNTRIES_TOPOJSON ISO_3166_1_JSON OUTPUT
// The output depends on nothing but the two inputs, byte for byte.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_line.h"
#include "countries.h"
#include "topojson.h"

namespace {

// A parse failure is rethrown as std::runtime_error with the path in front, so the single catch in
// main can say which input was malformed.
nlohmann::json readJson(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  try {
    return nlohmann::json::parse(file);
  } catch (const nlohmann::json::parse_error& error) {
    throw std::runtime_error(path.string() + ": " + error.what());
  }
}

// The map goes from the numeric code, kept as text, to the alpha-2 code, taken from the "3166-1"
// array. If a numeric code appears twice, the later entry wins. A missing key or a wrong type
// makes nlohmann's at() or get() throw.
std::map<std::string, std::string> alpha2ByNumeric(const nlohmann::json& iso) {
  std::map<std::string, std::string> codes;
  for (const nlohmann::json& entry : iso.at("3166-1")) {
    codes[entry.at("numeric").get<std::string>()] = entry.at("alpha_2").get<std::string>();
  }
  return codes;
}

// The bytes go to OUTPUT.tmp first and are then renamed over OUTPUT, so the target is replaced
// only after a complete write has been flushed. A failed rename throws std::filesystem::error.
void writeAtomically(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  oq::cli::CommandLine commandLine("oq-make-countries", {"COUNTRIES_TOPOJSON ISO_3166_1_JSON OUTPUT"},
                                   "Writes the map's countries asset from TopoJSON world outlines and the ISO 3166-1\n"
                                   "codes of iso-codes.");
  // parse returns a status when the run should end here, and main exits with that status.
  if (const auto status = commandLine.parse(argc, argv)) return *status;
  const std::vector<std::string>& files = commandLine.operands();
  // The usage error's return value is used directly as the exit status.
  if (files.size() != 3) return commandLine.usageError("takes three files");
  try {
    const auto features = oq::tools::readTopoJson(readJson(files[0]), "countries");
    const auto countries = oq::tools::buildCountries(features, alpha2ByNumeric(readJson(files[1])));
    // This text is stored in the asset right after its magic.
    const std::string text =
        "Country outlines: Natural Earth 1:50m, public domain. Codes: ISO 3166-1.";
    writeAtomically(files[2], oq::tools::encodeCountries(countries, text));
  } catch (const std::exception& error) {
    std::cerr << "oq-make-countries: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
