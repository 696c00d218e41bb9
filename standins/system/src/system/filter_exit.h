#pragma once
// How the filter daemon ends, as the system service reads its exit status.

namespace oq::system {

// The filter stopped for a reason the system journal tells.
inline constexpr int kFilterFailed = 1;
// The kernel cannot give the filter the packets it judges or take its firewall rules (netfilter
// queue, connection tracking or iptables missing): a machine whose running kernel lost its modules
// to an update gets them back only with a restart.
inline constexpr int kFilterNoKernelSupport = 3;

}  // namespace oq::system
