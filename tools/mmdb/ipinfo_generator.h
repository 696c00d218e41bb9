#pragma once
// Builds the shipped IP database, in the IPinfo Lite record layout, from the open data of the
// @ip-location-db packages (AS numbers and names, countries) and the operator table.

#include <string>

namespace oq::mmdbtool {

struct IpinfoSources {
  std::string asnV4;      // start,end,asn,name (IPv4 addresses as numbers)
  std::string asnV6;      // the same for IPv6
  std::string countryV4;  // start,end,country code
  std::string countryV6;
  std::string operators;  // operators.json, for as_domain
};

// Writes the database to path; throws std::runtime_error with a clear text on bad input.
void generateIpinfoLite(const IpinfoSources& sources, const std::string& path);

}  // namespace oq::mmdbtool
