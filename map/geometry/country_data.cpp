/*
 * Decodes the countries asset into Country records whose outline rings are spans onto one shared
 * float block. Reader walks the bytes with a cursor and throws CountriesRangeError for any read
 * past the end, while checkCoordinate and widenBox throw CountriesFormatError for non-coordinates
 * and build each country's box. decode copies all ring points into the block and only records
 * where each ring lies; once the block is final it becomes a shared const vector and the spans are
 * made from those records.
 */
#include "geometry/country_data.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace oq::map {

// Fields are copied straight into native integers and floats, so the host byte order must match
// the file's.
static_assert(std::endian::native == std::endian::little, "the asset reader assumes a little-endian host");

namespace {

constexpr char kMagic[] = "OQMAP1";
// Six characters, compared without the terminator that kMagic carries.
constexpr size_t kMagicLength = 6;
// Outlines in degrees; anything beyond this is not a coordinate (and would stall projection).
constexpr double kMaxAbsLongitude = 540.0;
constexpr double kMaxAbsLatitude = 90.0;

// Reads little-endian fields, checking every read against the bytes left.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  uint64_t position() const { return position_; }

  void need(uint64_t count, const char* field) const {
    // position_ never exceeds the size, so this subtraction cannot wrap.
    if (count > bytes_.size() - position_) {
      throw CountriesRangeError(std::string("countries.bin ends inside ") + field);
    }
  }
  void skip(uint64_t count, const char* field) {
    need(count, field);
    position_ += count;
  }
  template <class T>
  T read(const char* field) {
    need(sizeof(T), field);
    T value;
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return value;
  }
  void copyFloats(float* out, uint64_t count, const char* field) {
    need(count * sizeof(float), field);
    std::memcpy(out, bytes_.data() + position_, count * sizeof(float));
    position_ += count * sizeof(float);
  }

 private:
  std::span<const std::byte> bytes_;
  uint64_t position_ = 0;
};

void checkCoordinate(double lon, double lat) {
  // Negated tests so that NaN fails too.
  if (!(std::fabs(lon) <= kMaxAbsLongitude) || !(std::fabs(lat) <= kMaxAbsLatitude)) {
    throw CountriesFormatError("bad coordinate in countries.bin");
  }
}

// Widens the country's box by a ring's points, rejecting points that are not coordinates. The
// loop has no branch, so the compiler can vectorise it; a NaN fails the range test.
void widenBox(Country& country, const float* points, uint64_t floats) {
  const float maxLon = static_cast<float>(kMaxAbsLongitude);
  const float maxLat = static_cast<float>(kMaxAbsLatitude);
  // Lows start at the maximum and highs at the minimum so the first point sets them; an empty ring
  // leaves them crossed, hence the early return below.
  float lonLow = maxLon, lonHigh = -maxLon, latLow = maxLat, latHigh = -maxLat;
  bool valid = true;
  for (uint64_t p = 0; p < floats; p += 2) {
    const float lon = points[p];
    const float lat = points[p + 1];
    // Bitwise & keeps the loop branch-free; floats is always even, since decode passes twice a
    // point count.
    valid &= (std::fabs(lon) <= maxLon) & (std::fabs(lat) <= maxLat);
    lonLow = std::min(lonLow, lon);
    lonHigh = std::max(lonHigh, lon);
    latLow = std::min(latLow, lat);
    latHigh = std::max(latHigh, lat);
  }
  if (!valid) throw CountriesFormatError("bad coordinate in countries.bin");
  if (floats == 0) return;
  country.minLon = std::min<double>(country.minLon, lonLow);
  country.maxLon = std::max<double>(country.maxLon, lonHigh);
  country.minLat = std::min<double>(country.minLat, latLow);
  country.maxLat = std::max<double>(country.maxLat, latHigh);
}

struct RingPlace {
  size_t country;
  uint64_t offset;  // in floats, into the shared block
  uint64_t floats;
};

}  // namespace

CountryData CountryData::decode(std::span<const std::byte> bytes) {
  if (bytes.size() < kMagicLength || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0) {
    throw CountriesFormatError("not a countries.bin file");
  }
  Reader in(bytes);
  in.skip(kMagicLength, "magic");
  const auto textLength = in.read<uint16_t>("text length");
  in.skip(textLength, "text");
  const auto countryCount = in.read<uint16_t>("country count");

  CountryData data;
  data.countries_.reserve(countryCount);
  // Points are copied into one block; spans onto it are made once it stops growing.
  auto storage = std::make_shared<std::vector<float>>();
  // Each stored float consumes four input bytes, so this capacity is never exceeded.
  storage->reserve(bytes.size() / sizeof(float));
  std::vector<RingPlace> places;
  for (size_t i = 0; i < countryCount; ++i) {
    Country country;
    const auto code = in.read<std::array<char, 2>>("country code");
    country.code.assign(code.begin(), code.end());
    country.lon = in.read<float>("anchor longitude");
    country.lat = in.read<float>("anchor latitude");
    checkCoordinate(country.lon, country.lat);
    country.drawDot = (in.read<uint8_t>("flags") & 1U) != 0;
    // The box starts at the anchor, so a country without rings has a box of one point.
    country.minLon = country.maxLon = country.lon;
    country.minLat = country.maxLat = country.lat;
    const auto ringCount = in.read<uint16_t>("ring count");
    for (size_t r = 0; r < ringCount; ++r) {
      const uint64_t pointCount = in.read<uint32_t>("point count");
      // Aligns to 4 from the file start: a count ending at byte 23 is followed by one padding
      // byte.
      in.skip((4 - in.position() % 4) % 4, "ring padding");
      const uint64_t floats = pointCount * 2;
      // Checked before the resize, so a point count larger than the remaining bytes throws without
      // growing the block.
      in.need(floats * sizeof(float), "ring points");
      const uint64_t offset = storage->size();
      storage->resize(offset + floats);
      float* points = storage->data() + offset;
      in.copyFloats(points, floats, "ring points");
      widenBox(country, points, floats);
      // The ring is kept as an index and offset; its span is made only after the loop, when the
      // block's contents are final.
      places.push_back({data.countries_.size(), offset, floats});
    }
    data.countries_.push_back(std::move(country));
  }

  // Each Country holds a reference, so the points stay alive as long as any Country copied out of
  // this data.
  std::shared_ptr<const std::vector<float>> shared = std::move(storage);
  for (Country& country : data.countries_) country.storage = shared;
  for (const RingPlace& place : places) {
    data.countries_[place.country].rings.emplace_back(shared->data() + place.offset, place.floats);
  }
  // A later duplicate code overwrites the earlier index, so byCode finds the last record.
  for (size_t i = 0; i < data.countries_.size(); ++i) data.byCode_[data.countries_[i].code] = i;
  return data;
}

CountryData CountryData::loadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is not an error here; only bad() reports a failed read.
  if (file.bad()) throw std::runtime_error("cannot read " + path.string());
  return decode(std::as_bytes(std::span<const char>(raw)));
}

const Country* CountryData::byCode(const std::string& code) const {
  const auto it = byCode_.find(code);
  // The pointer points into countries_ and is valid only while this CountryData lives unchanged.
  return it == byCode_.end() ? nullptr : &countries_[it->second];
}

std::optional<LatLon> CountryData::anchor(const std::string& code) const {
  const Country* country = byCode(code);
  if (country == nullptr) return std::nullopt;
  return LatLon{country->lat, country->lon};
}

}  // namespace oq::map
