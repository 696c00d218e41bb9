#pragma once
// What the provider sees of a new network flow, and the verdicts it gives.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oq::filter {

enum class Verdict { allow, drop, pause };

// A process running one program: told apart from a later process that reuses its id by its start
// time, and from itself before it started another program (execve keeps the id and the start
// time) by that program.
struct ProcessRef {
  pid_t pid = 0;
  uint64_t startTime = 0;
  std::string executable;  // the program's path; empty when it cannot be read
  bool operator==(const ProcessRef&) const = default;
};

struct ProcessRefHash {
  size_t operator()(const ProcessRef& process) const {
    return std::hash<uint64_t>()((uint64_t(uint32_t(process.pid)) << 32) ^ process.startTime) ^
           (std::hash<std::string>()(process.executable) * 31);
  }
};

struct Endpoints {
  std::string local;   // address text; empty when unknown
  std::string remote;  // address text
  int port = 0;        // remote port
};

struct Flow {
  uint64_t id = 0;  // unique for the life of the filter
  bool outbound = true;
  bool socket = true;  // a socket flow (a connection or datagram flow of a process)
  int protocol = 6;    // IP protocol number: 6 TCP, 17 UDP, 1 or 58 an ICMP echo, …
  std::optional<Endpoints> endpoints;  // absent when they cannot be read
  int localPort = 0;  // lets the platform find the owning socket (an ICMP echo's identifier)
  bool ipv6 = false;
  // The user who owns the sending socket, when the packet came from one (the kernel's own packets
  // have none); known even when the socket's process cannot be found.
  std::optional<uint32_t> uid;
  // The process that held the socket when the flow was judged: looked for only while the flow
  // feed is wanted, which counts the flow under it later, when the socket may be gone.
  std::optional<ProcessRef> process;
};

// What the question broker needs of the provider to end a pause.
class FlowResumer {
 public:
  virtual ~FlowResumer() = default;
  // The verdict for a flow that is let through.
  virtual Verdict allowing(const Flow& flow) = 0;
  // Ends the pause of a flow; callable from any thread.
  virtual void resumeFlow(const Flow& flow, Verdict verdict) = 0;
};

}  // namespace oq::filter
