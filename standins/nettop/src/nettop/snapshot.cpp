#include "nettop/snapshot.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "flows/user_flows.h"
#include "proc/process_name.h"
#include "proc/sock_diag.h"

namespace oq::nettop {

namespace {

using proc::InetSocket;

// Sockets in these states may be held by a process. Listening ones are not connections; time-wait
// and request sockets are never held (their inode is 0), so the kernel is spared filling them in.
constexpr uint32_t kHeldStates =
    proc::kAllButListen & ~proc::stateBit(proc::kTcpTimeWait) & ~proc::stateBit(proc::kTcpSynReceived);

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// A datagram flow's row text, as proc::appendConnectionText writes a TCP one. UDP-Lite flows are listed
// as UDP: the rows name no other datagram protocol.
void appendFlowText(std::string& out, const flows::UserFlow& flow) {
  out.append("udp").append(1, flow.protocol.back()).append(1, ' ').append(flow.localIp).append(1, ':');
  appendNumber(out, flow.localPort);
  out.append("<->").append(flow.remoteIp).append(1, ':');
  appendNumber(out, flow.remotePort);
}

void appendRow(std::string& out, std::string_view first, uint64_t in, uint64_t sent) {
  out.append(first).append(1, ',');
  appendNumber(out, in);
  out.append(1, ',');
  appendNumber(out, sent);
  out.append(",\n");
}

OwnerLookup findOwners(const std::vector<InetSocket>& sockets, const SnapshotOptions& options) {
  std::vector<SocketRef> refs;
  refs.reserve(sockets.size());
  for (const InetSocket& s : sockets) refs.push_back({s.inode, s.cookie, s.uid});
  const CacheScope scope = options.cacheFile ? CacheScope::current() : CacheScope{};
  // Without a boot to tie it to, nothing remembered could be told from another boot's.
  if (!options.cacheFile || scope.bootId.empty()) return lookUpOwners(refs, nullptr, scope, options.skipPid);

  const std::optional<OwnerCache> cache = loadCache(*options.cacheFile, scope);
  OwnerLookup lookup = lookUpOwners(refs, cache ? &*cache : nullptr, scope, options.skipPid);
  // A cache that cannot be written only makes the next run slower.
  if (!cache || lookup.remembered != *cache) saveCache(*options.cacheFile, lookup.remembered);
  return lookup;
}

}  // namespace

std::filesystem::path defaultFlowsFile() {
  const char* folder = std::getenv("OQ_FLOWS_FOLDER");
  return flows::userFlowsFile(folder != nullptr && *folder != '\0' ? folder : flows::kFlowsFolder, ::getuid());
}

std::string snapshotText(const SnapshotOptions& options, OwnerLookup* lookup) {
  std::vector<InetSocket> sockets;
  {
    proc::SockDiag diag;
    diag.dumpBothFamilies({AF_UNSPEC, IPPROTO_TCP, kHeldStates, true}, [&](const InetSocket& socket) {
      if (socket.inode != 0 && socket.counters) sockets.push_back(socket);
    });
  }
  OwnerLookup found = findOwners(sockets, options);

  // One row per owned socket, its text kept in one buffer; rows in pid order, then text order.
  struct Row {
    int pid;
    size_t at;
    size_t size;
    uint64_t in;
    uint64_t sent;
  };
  std::string texts;
  texts.reserve(sockets.size() * 48);
  std::vector<Row> rows;
  rows.reserve(sockets.size());
  for (const InetSocket& socket : sockets) {
    const int owner = found.ownerOf(socket.inode);
    if (owner == 0) continue;
    const size_t at = texts.size();
    proc::appendConnectionText(texts, socket);
    rows.push_back({owner, at, texts.size() - at, socket.counters->bytesReceived, socket.counters->bytesSent});
  }
  if (options.flowsFile) {
    const auto text = flows::readUserFlowsFile(*options.flowsFile, ::getuid(), std::chrono::system_clock::now());
    for (const flows::UserFlow& flow : text ? flows::parseUserFlows(*text) : std::vector<flows::UserFlow>{}) {
      const size_t at = texts.size();
      appendFlowText(texts, flow);
      rows.push_back({flow.pid, at, texts.size() - at, flow.bytesIn, flow.bytesOut});
    }
  }
  const auto textOf = [&](const Row& row) { return std::string_view(texts).substr(row.at, row.size); };
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    return a.pid != b.pid ? a.pid < b.pid : textOf(a) < textOf(b);
  });

  std::string out = ",bytes_in,bytes_out,\n";
  out.reserve(out.size() + texts.size() + rows.size() * 24);
  for (auto first = rows.begin(); first != rows.end();) {
    const auto last = std::find_if(first, rows.end(), [&](const Row& row) { return row.pid != first->pid; });
    const std::string name = proc::processName(first->pid);
    if (!name.empty()) {  // else the process ended meanwhile
      uint64_t in = 0;
      uint64_t sent = 0;
      for (auto row = first; row != last; ++row) {
        in += row->in;
        sent += row->sent;
      }
      appendRow(out, name + "." + std::to_string(first->pid), in, sent);
      for (auto row = first; row != last; ++row) {
        appendRow(out, textOf(*row), row->in, row->sent);
      }
    }
    first = last;
  }
  if (lookup != nullptr) *lookup = std::move(found);
  return out;
}

}  // namespace oq::nettop
