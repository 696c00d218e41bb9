#pragma once
// The countries asset ("countries.bin"): country outlines and anchor points, read from bytes.
//
// Layout, little-endian, floats IEEE single precision:
//   "OQMAP1", u16 textLength, text (skipped), u16 countryCount, then per country:
//   2 code characters, f32 anchor longitude, f32 anchor latitude, u8 flags (bit 0: draw a dot),
//   u16 ringCount, then per ring: u32 pointCount, 0-3 padding bytes up to the next multiple of 4
//   counted from the start of the file, pointCount pairs of f32 (longitude, latitude).
// Bytes after the last record are ignored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace oq::map {

inline constexpr const char* kCountriesAssetName = "countries.bin";

// A file that is not in the format ("not a countries.bin file", "bad coordinate in countries.bin").
class CountriesFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that ends before a field it announces.
class CountriesRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
  bool operator==(const LatLon&) const = default;
};

struct Country {
  std::string code;
  double lat = 0.0;  // anchor point: where the node and the arcs attach
  double lon = 0.0;
  bool drawDot = false;
  // Each ring holds 2N floats, the (longitude, latitude) pairs of its N points. The floats live in
  // one block shared by every country of a decode, which each Country keeps alive.
  std::vector<std::span<const float>> rings;
  // Box over the anchor and every ring point.
  double minLon = 0.0, maxLon = 0.0, minLat = 0.0, maxLat = 0.0;

  std::shared_ptr<const std::vector<float>> storage;
};

class CountryData {
 public:
  CountryData() = default;

  // Parses the bytes (any alignment). Throws CountriesFormatError or CountriesRangeError; never
  // returns a partial result.
  static CountryData decode(std::span<const std::byte> bytes);
  // Reads and decodes a file; a file that cannot be read throws std::runtime_error.
  static CountryData loadFile(const std::filesystem::path& path);

  // All records in file order, duplicates kept.
  const std::vector<Country>& countries() const { return countries_; }
  // The last record of each code.
  const Country* byCode(const std::string& code) const;
  std::optional<LatLon> anchor(const std::string& code) const;

 private:
  std::vector<Country> countries_;
  std::unordered_map<std::string, size_t> byCode_;
};

}  // namespace oq::map
