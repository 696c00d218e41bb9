#pragma once
// The kernel's IPv4 main routing table, read through rtnetlink (RTM_GETROUTE).

#include <vector>

#include "netstat/route_text.h"

namespace oq::netstat {

// The unicast routes of the main table in the kernel's order, one entry per next hop of a
// multipath route. Throws std::system_error when the kernel cannot be asked.
std::vector<KernelRoute> readMainTable();

}  // namespace oq::netstat
