#pragma once
// The country dimension: English names of two-letter country codes, and the user's home country
// as told by the system time zone.

#include <optional>
#include <string>
#include <string_view>

namespace oq::dimensions {

// "" for an absent code; the English name for a listed code (also "LOCAL" and "??"); else the
// code itself.
std::string countryName(std::optional<std::string_view> code);

// The country of an IANA time-zone name ("Europe/Berlin"): by the whole name, else by its last
// "/"-separated part; "DE" when it cannot be told.
std::string homeCountryFromTimeZone(std::optional<std::string_view> zone);

// Whether the table of zones names this one itself (not by its last part).
bool knowsTimeZone(std::string_view zone);

}  // namespace oq::dimensions
