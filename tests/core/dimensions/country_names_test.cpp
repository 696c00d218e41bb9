#include "dimensions/country_names.h"

#include <gtest/gtest.h>

namespace oq::dimensions {
namespace {

TEST(CountryNames, NamesCodesAndMarkers) {
  EXPECT_EQ(countryName("DE"), "Germany");
  EXPECT_EQ(countryName("CI"), "Côte d'Ivoire");
  EXPECT_EQ(countryName("ZW"), "Zimbabwe");
  EXPECT_EQ(countryName("LOCAL"), "Local network");
  EXPECT_EQ(countryName("??"), "Unknown location");
  EXPECT_EQ(countryName("XK"), "XK");
  EXPECT_EQ(countryName("de"), "de");
  EXPECT_EQ(countryName(std::nullopt), "");
}

// Each case pairs a zone name, which may be absent, with the country expected for it.
TEST(CountryNames, HomeCountryFromTimeZone) {
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {"Europe/Berlin", "DE"},
      {"Europe/Kiev", "UA"},
      {"Europe/Kyiv", "UA"},
      {"Asia/Calcutta", "IN"},
      {"  Europe/Oslo\n", "NO"},
      {"America/Argentina/Buenos_Aires", "AR"},
      {"Posix/Europe/Paris", "FR"},     // a listed city under another prefix
      {"Paris", "FR"},                  // a name without "/" is compared whole
      {"America/Indiana/Indianapolis", "DE"},
      {"UTC", "DE"},
      {"   ", "DE"},
      {"", "DE"},
      {std::nullopt, "DE"},
  };
  for (const auto& [zone, country] : cases) {
    // An absent zone is printed as "(absent)" so that a failing case can still be told apart.
    EXPECT_EQ(homeCountryFromTimeZone(zone), country) << zone.value_or("(absent)");
  }
}

}  // namespace
}  // namespace oq::dimensions
