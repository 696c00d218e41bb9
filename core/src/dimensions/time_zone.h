#pragma once
// The system's time-zone name ("Europe/Berlin"), from which the home country is told.

#include <optional>
#include <string>

namespace oq::dimensions {

// Where the system keeps its time zone; tests point these at files of their own.
struct TimeZoneFiles {
  // Usually a symbolic link into the zone database ("/usr/share/zoneinfo/Europe/Berlin").
  std::string localtime = "/etc/localtime";
  // Debian's plain-text name of the zone, for systems whose localtime is a copied file.
  std::string timezone = "/etc/timezone";
};

// The zone's name: the part after "zoneinfo/" of the path localtime leads to, following its links
// one at a time only until one names a zone the country table knows (else through every link, else
// through its first), else the first line of the timezone file, trimmed. Absent when neither
// tells. Reads the files on every call, so a change takes effect at once.
std::optional<std::string> systemTimeZone(const TimeZoneFiles& files = {});

}  // namespace oq::dimensions
