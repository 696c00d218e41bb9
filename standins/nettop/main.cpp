// nettop -x -n -L 1 -J bytes_in,bytes_out
//
// Prints one snapshot of the cumulative byte counters of every TCP connection on this machine
// (every state but listening), grouped by owning process:
//
//   ,bytes_in,bytes_out,
//   firefox-esr.4242,1500,300,
//   tcp4 192.0.2.1:50000<->198.51.100.7:443,1500,300,
//
// Counters come from the kernel through netlink sock_diag (tcp_info), owners from /proc/*/fd.
// UDP sockets carry no byte counters there and are left out. A socket held by several processes
// is listed under the lowest pid. On failure: a message on standard error, nothing on standard
// output, exit status 1; wrong arguments: usage, exit status 2.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "proc/process_name.h"
#include "proc/sock_diag.h"
#include "proc/socket_owners.h"
#include "standin_tool.h"

namespace {

using oq::proc::Endpoint;
using oq::proc::InetSocket;

struct Connection {
  std::string text;  // "tcp4 local:port<->remote:port"
  uint64_t in = 0;
  uint64_t out = 0;
};

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendEndpoint(std::string& out, const Endpoint& endpoint) {
  out.append(oq::proc::addressText(endpoint)).append(1, ':');
  appendNumber(out, endpoint.port);
}

// The same socket gives the same text on every run: canonical addresses, IPv4-mapped ones as IPv4.
std::string connectionText(const InetSocket& socket) {
  const bool mapped = oq::proc::isV4Mapped(socket.local);
  const Endpoint local = oq::proc::unmapped(socket.local);
  const Endpoint remote = mapped ? oq::proc::unmapped(socket.remote) : socket.remote;
  std::string text = local.family == AF_INET ? "tcp4 " : "tcp6 ";
  appendEndpoint(text, local);
  text.append("<->");
  appendEndpoint(text, remote);
  return text;
}

std::string snapshot() {
  std::vector<InetSocket> sockets;
  {
    oq::proc::SockDiag diag;
    for (int family : {AF_INET, AF_INET6}) {
      diag.dump({family, IPPROTO_TCP, oq::proc::kAllButListen, true}, [&](const InetSocket& socket) {
        if (socket.inode != 0 && socket.counters) sockets.push_back(socket);
      });
    }
  }
  std::unordered_set<uint64_t> inodes;
  inodes.reserve(sockets.size());
  for (const InetSocket& socket : sockets) inodes.insert(socket.inode);
  // Sockets this tool inherited from the program that started it are that program's.
  const auto owners = oq::proc::socketOwners(inodes, ::getpid());

  std::map<int, std::vector<Connection>> byPid;
  for (const InetSocket& socket : sockets) {
    const auto owner = owners.find(socket.inode);
    if (owner == owners.end()) continue;
    byPid[owner->second].push_back({connectionText(socket), socket.counters->bytesReceived, socket.counters->bytesSent});
  }

  std::string out = ",bytes_in,bytes_out,\n";
  out.reserve(out.size() + sockets.size() * 80);
  for (auto& [pid, connections] : byPid) {
    const std::string name = oq::proc::processName(pid);
    if (name.empty()) continue;  // the process ended meanwhile
    std::sort(connections.begin(), connections.end(),
              [](const Connection& a, const Connection& b) { return a.text < b.text; });
    uint64_t in = 0;
    uint64_t out_ = 0;
    for (const Connection& c : connections) {
      in += c.in;
      out_ += c.out;
    }
    out.append(name).append(1, '.');
    appendNumber(out, static_cast<uint64_t>(pid));
    out.append(1, ',');
    appendNumber(out, in);
    out.append(1, ',');
    appendNumber(out, out_);
    out.append(",\n");
    for (const Connection& c : connections) {
      out.append(c.text).append(1, ',');
      appendNumber(out, c.in);
      out.append(1, ',');
      appendNumber(out, c.out);
      out.append(",\n");
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr std::string_view expected[] = {"-x", "-n", "-L", "1", "-J", "bytes_in,bytes_out"};
  return oq::standin::runTool(argc, argv, "nettop", expected, snapshot);
}
