#pragma once
// One record of the IPinfo Lite database: country and network of an address range.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mmdb/mmdb_value.h"

namespace oq::mmdb {

// The keys of a record whose values must be text, in the order they are checked.
inline constexpr std::array<std::string_view, 7> kIpinfoTextKeys = {
    "country", "country_code", "continent", "continent_code", "asn", "as_name", "as_domain"};

struct IpinfoLite {
  std::optional<std::string> countryCode;  // "country_code"
  std::optional<std::string> asn;          // "asn": "AS" followed by digits
  std::optional<std::string> asName;       // "as_name"
  std::optional<std::string> asDomain;     // "as_domain"

  // Absent unless value is a map. Each of "country", "country_code", "continent",
  // "continent_code", "asn", "as_name" and "as_domain" must be text or absent: another type raises
  // FormatError.
  static std::optional<IpinfoLite> from(const MmdbValue& value);

  // The number after "AS", or absent when asn is absent or not of that form.
  std::optional<std::int64_t> asnNumber() const;

  friend bool operator==(const IpinfoLite&, const IpinfoLite&) = default;
};

}  // namespace oq::mmdb
