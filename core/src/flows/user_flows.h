#pragma once
// The datagram flows the system service counts for one user, in the file it keeps for that user
// (/run/ostrelquillan/flows/UID, the user's own, mode 0600, replaced whole once a second): one
// line per flow,
//
//   pid <TAB> protocol <TAB> local address <TAB> local port <TAB> remote address <TAB> remote port
//       <TAB> bytes in <TAB> bytes out <TAB> process name
//
// where the protocol is udp4, udp6, udplite4 or udplite6 and the bytes are the cumulative payload
// of the flow so far. The name is last and holds no tab or line break. Lines of tcp4 and tcp6 are
// TCP connections of the user's that ended lately, with their final counters (as sock_diag gives
// them) and the process that held them when they opened, listed for some seconds after their end
// (readers that know only the datagram protocols skip them). Written by the service, read by the
// nettop tool (which links only a few core sources: no JSON here).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oq::flows {

inline constexpr const char* kFlowsFolder = "/run/ostrelquillan/flows";
// A file not replaced for this long belongs to a service that stopped: its counts are old.
inline constexpr std::chrono::seconds kStaleAfter{5};
// The most a reader takes of one file (some 100 bytes a flow).
inline constexpr size_t kMaxFileSize = size_t{16} << 20;

struct UserFlow {
  pid_t pid = 0;
  std::string protocol;  // udp4, udp6, udplite4, udplite6, tcp4 or tcp6
  std::string localIp;
  uint16_t localPort = 0;
  std::string remoteIp;
  uint16_t remotePort = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  std::string processName;
  bool operator==(const UserFlow&) const = default;
};

// The file's text for these flows.
std::string userFlowsText(const std::vector<UserFlow>& flows);
void appendUserFlow(std::string& out, const UserFlow& flow);
// The flows of a file's text; malformed lines are skipped.
std::vector<UserFlow> parseUserFlows(std::string_view text);

// The text of `file` when it may be believed by user `uid`: a regular file (not followed through
// a link, opened without waiting), owned by `uid`, readable and writable by its owner alone, and
// changed less than kStaleAfter before `now`. Absent otherwise (missing, refused or stale).
std::optional<std::string> readUserFlowsFile(const std::filesystem::path& file, uid_t uid,
                                             std::chrono::system_clock::time_point now);

// The user's file in `folder`.
inline std::filesystem::path userFlowsFile(const std::filesystem::path& folder, uid_t uid) {
  return folder / std::to_string(uid);
}

}  // namespace oq::flows
