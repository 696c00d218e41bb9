#include "nettop/snapshot.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

bool isConnection(const flows::UserFlow& flow) { return flow.protocol.starts_with("tcp"); }

// A flow's row text, as proc::appendConnectionText writes a TCP one (the service names an ended
// connection's ends as that does). UDP-Lite flows are listed as UDP: the rows name no other
// datagram protocol.
void appendFlowText(std::string& out, const flows::UserFlow& flow) {
  out.append(isConnection(flow) ? "tcp" : "udp").append(1, flow.protocol.back()).append(1, ' ');
  out.append(flow.localIp).append(1, ':');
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

bool isLastRead() {
  const char* value = std::getenv("OQ_NETTOP_LAST_READ");
  return value != nullptr && std::string_view(value) == "1";
}

namespace {

// How long after the asked time a file must have been written: the service reads connection
// tracking first and writes the files after, so a file written just after that time may hold a
// reading made just before it.
constexpr std::chrono::milliseconds kReadingTime{50};

// Waits until `file` was written after `after` (plus the time a reading takes), at most
// kFreshFlowsWait. Without the service's folder no file comes.
void awaitFlowsFile(const std::filesystem::path& file, std::chrono::system_clock::time_point after) {
  std::error_code ignored;
  if (!std::filesystem::exists(file.parent_path(), ignored)) return;
  const auto until = std::chrono::steady_clock::now() + kFreshFlowsWait;
  const auto wanted = after + kReadingTime;
  while (std::chrono::steady_clock::now() < until) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
      const auto changed = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
      if (changed > wanted) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string snapshotText(const SnapshotOptions& options, OwnerLookup* lookup) {
  std::vector<InetSocket> sockets;
  {
    proc::SockDiag diag;
    diag.dumpBothFamilies({AF_UNSPEC, IPPROTO_TCP, kHeldStates, true}, [&](const InetSocket& socket) {
      if (socket.inode != 0 && socket.counters) sockets.push_back(socket);
    });
  }
  OwnerLookup found = findOwners(sockets, options);

  // One row per owned socket, its text kept in one buffer; rows in pid order, then text order. A
  // datagram flow's row also keeps the name the service found its process under (`named`).
  struct Row {
    int pid;
    size_t at;
    size_t size;
    uint64_t in;
    uint64_t sent;
    size_t named = 0;
    size_t namedSize = 0;
    std::string_view name;  // the process row it goes under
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
    rows.push_back(
        {owner, at, texts.size() - at, socket.counters->bytesReceived, socket.counters->bytesSent, 0, 0, {}});
  }
  if (options.flowsFile) {
    if (options.flowsWrittenAfter) awaitFlowsFile(*options.flowsFile, *options.flowsWrittenAfter);
    const auto text = flows::readUserFlowsFile(*options.flowsFile, ::getuid(), std::chrono::system_clock::now());
    // An ended connection that this run's socket table still listed (it ended meanwhile) is left
    // for the next run, which lists it once, with its final counters.
    std::string socketTexts;  // the sockets' texts, made when the file has an ended connection
    std::unordered_set<std::string_view> listed;
    const size_t socketRows = rows.size();
    for (const flows::UserFlow& flow : text ? flows::parseUserFlows(*text) : std::vector<flows::UserFlow>{}) {
      const size_t at = texts.size();
      appendFlowText(texts, flow);
      if (isConnection(flow)) {
        if (socketTexts.empty() && socketRows > 0) {
          socketTexts = texts.substr(0, rows[socketRows - 1].at + rows[socketRows - 1].size);
          for (size_t i = 0; i < socketRows; ++i) {
            listed.insert(std::string_view(socketTexts).substr(rows[i].at, rows[i].size));
          }
        }
        if (listed.count(std::string_view(texts).substr(at)) > 0) {
          texts.resize(at);
          continue;
        }
      }
      const size_t named = texts.size();
      texts.append(flow.processName);
      rows.push_back({flow.pid, at, named - at, flow.bytesIn, flow.bytesOut, named, texts.size() - named, {}});
    }
  }
  const auto textOf = [&](const Row& row) { return std::string_view(texts).substr(row.at, row.size); };
  const auto namedOf = [&](const Row& row) { return std::string_view(texts).substr(row.named, row.namedSize); };

  // Each process's name as it runs now (empty once it has ended). A datagram flow goes under the
  // name the service gave it when that is not the running process's: its process ended, or the
  // id names another program now.
  std::unordered_map<int, std::string> names;
  std::deque<std::string> recorded;  // names of processes that ended, made safe to print
  for (Row& row : rows) {
    auto running = names.find(row.pid);
    if (running == names.end()) running = names.emplace(row.pid, proc::processName(row.pid)).first;
    if (row.namedSize == 0 || running->second == namedOf(row)) {
      row.name = running->second;
    } else {
      row.name = recorded.emplace_back(proc::cleanProcessName(namedOf(row)));
    }
  }
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.pid != b.pid) return a.pid < b.pid;
    return a.name != b.name ? a.name < b.name : textOf(a) < textOf(b);
  });

  std::string out = ",bytes_in,bytes_out,\n";
  out.reserve(out.size() + texts.size() + rows.size() * 24);
  for (auto first = rows.begin(); first != rows.end();) {
    const std::string_view name = first->name;
    const auto last = std::find_if(first, rows.end(), [&](const Row& row) {
      return row.pid != first->pid || row.name != name;
    });
    if (!name.empty()) {  // else a process without datagram flows ended meanwhile
      uint64_t in = 0;
      uint64_t sent = 0;
      for (auto row = first; row != last; ++row) {
        in += row->in;
        sent += row->sent;
      }
      appendRow(out, std::string(name) + "." + std::to_string(first->pid), in, sent);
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
