/*
 * Builds an IpinfoLite from an already decoded map value, and extracts the number inside its asn
 * text.
 */
#include "mmdb/ipinfo_lite.h"

#include <array>
#include <charconv>
#include <string_view>

#include "errors/format_error.h"

namespace oq::mmdb {

std::optional<IpinfoLite> IpinfoLite::from(const MmdbValue& value) {
  if (!value.isMap()) return std::nullopt;
  IpinfoLite record;
  // Keys are checked in kIpinfoTextKeys order, so the first non-text one among them names the
  // error. country and continent are checked but not kept.
  for (const std::string_view key : kIpinfoTextKeys) {
    const MmdbValue* field = value.find(key);
    if (field == nullptr) continue;
    if (!field->isText()) throw FormatError("IP record field " + std::string(key) + " is not text");
    if (key == "country_code") record.countryCode = field->text();
    else if (key == "asn") record.asn = field->text();
    else if (key == "as_name") record.asName = field->text();
    else if (key == "as_domain") record.asDomain = field->text();
  }
  return record;
}

std::optional<std::int64_t> IpinfoLite::asnNumber() const {
  // rfind at position 0 is a prefix test for "AS".
  if (!asn || asn->rfind("AS", 0) != 0) return std::nullopt;
  std::string_view digits(*asn);
  digits.remove_prefix(2);
  // A '+' is skipped by hand, since from_chars refuses it. "AS+15169" gives 15169.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // An empty digit string, trailing characters or overflow all give absent. "AS" and "AS12x" give
  // absent.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace oq::mmdb
