#pragma once
// The Row rule: the one string that names an application in settings, history, filter rules,
// questions and notifications. App and the filter daemon derive it from a process name with the
// very same two tables, in the same order; only the trimming differs between them.

#include <array>
#include <string>
#include <string_view>

namespace oq::rows {

// Helper-process suffixes, tried in this order; each begins with one space.
inline constexpr std::array<std::string_view, 7> kHelperSuffixes = {
    " Helper (Renderer)", " Helper (GPU)", " Helper (Plugin)", " Helper", " H", " Web Content",
    " Networking",
};

// Linux's own network daemons, whose traffic is shown under one row: exact, case-sensitive process
// names as Debian installs them. A name longer than the kernel's 15-byte command name is listed
// cut as well, which is how it reads when the program's file cannot be seen (another user's
// process). apt downloads through its "http" method, run also as "https".
inline constexpr std::array<std::string_view, 21> kSystemDaemons = {
    "systemd-resolved", "systemd-resolve", "systemd-timesyncd", "systemd-timesyn", "systemd-networkd",
    "systemd-network",  "NetworkManager",  "avahi-daemon",      "chronyd",         "ntpd",
    "cups-browsed",     "ModemManager",    "wpa_supplicant",    "dhclient",        "dhcpcd",
    "packagekitd",      "fwupd",           "geoclue",           "snapd",           "http",
    "https",
};

// The row that all system daemons share: the operating system. Rows stored under another name
// before (settings, history, filter rules) keep it and match only a process of that name.
inline constexpr std::string_view kSystemRow = "Linux";

// Applies the two tables to an already trimmed name: cut at the first helper suffix it ends with,
// else map a system daemon to kSystemRow, else keep the name.
std::string rowOfTrimmed(std::string_view trimmed);

// Trims white space at both ends: Unicode's White_Space characters and the byte-order mark, in
// UTF-8 (App's rule).
std::string_view trimWhiteSpace(std::string_view text);

// Trims only spaces and tabs at both ends (the filter's rule).
std::string_view trimSpacesAndTabs(std::string_view text);

}  // namespace oq::rows
