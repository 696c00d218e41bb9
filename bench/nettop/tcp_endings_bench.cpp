// What hearing the ends of TCP connections costs the program: 1,000 loopback connections (2,000
// sockets, both ends being this process's) that a snapshot listed end within a second, and the
// program's listener reads the kernel's announcements as they come and counts each connection up
// to its final totals. Timed is that reading and counting only (the process's CPU time in it); the
// connections are opened, listed and closed outside the timing. Also shown: how many
// announcements were lost (the listener fell behind the kernel's queue) and the counted bytes
// against what moved.
//
//   build/bench/tcp_endings_bench

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "live/nettop_snapshot.h"
#include "loopback.h"
#include "proc/sock_diag.h"

namespace {

constexpr int kConnections = 1000;
constexpr size_t kBytes = 1000;  // each end sends this much before the snapshot, and as much after

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_ThousandConnectionsEndingInASecond(benchmark::State& state) {
  oq::proc::TcpEndings endings;
  int64_t counted = 0;
  int64_t expected = 0;
  uint64_t heard = 0;
  for (auto _ : state) {
    // A snapshot lists the connections, the way the tool writes them, under one process.
    auto pairs = oq::test::openLoopbackPairs(kConnections);
    std::unordered_set<uint16_t> ports;
    for (const auto& pair : pairs) {
      oq::test::transfer(pair.client(), pair.server(), kBytes);
      ports.insert(oq::test::localPort(pair.client()));
      ports.insert(oq::test::localPort(pair.server()));
    }
    std::string text = ",bytes_in,bytes_out,\nbench.1,0,0,\n";
    for (const auto& socket : oq::proc::dumpSockets(IPPROTO_TCP, oq::proc::kAllButListen, true)) {
      if (!socket.counters || !ports.contains(socket.local.port)) continue;
      oq::proc::appendConnectionText(text, socket);
      text += "," + std::to_string(socket.counters->bytesReceived) + "," + std::to_string(socket.counters->bytesSent) + ",\n";
    }
    oq::SnapshotParser parser;
    parser.parse(",bytes_in,bytes_out,\n");  // primes
    parser.parse(text);
    for (const auto& pair : pairs) oq::test::transfer(pair.client(), pair.server(), kBytes);
    expected += 2 * static_cast<int64_t>(kBytes) * kConnections;  // after the snapshot: out at one end, in at the other

    // They end within a second, in ten bursts; the listener reads whatever has come between them.
    double cpu = 0;
    size_t ended = 0;
    const auto read = [&] {
      const double before = threadCpuSeconds();
      ended += endings.read([&](const oq::proc::InetSocket& socket) { parser.end(socket, false); });
      for (const oq::LiveFlow& flow : parser.takeEnded()) counted += flow.bytesOut + flow.bytesIn;
      cpu += threadCpuSeconds() - before;
    };
    for (int burst = 0; burst < 10; ++burst) {
      for (size_t i = 0; i < pairs.size() / 10; ++i) pairs[burst * pairs.size() / 10 + i] = {};
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < until) {
        pollfd ready{endings.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 10) == 1) read();
      }
    }
    // The last announcements come from the kernel's work queue a little later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ended < 2 * static_cast<size_t>(kConnections) && std::chrono::steady_clock::now() < until) {
      pollfd ready{endings.fd(), POLLIN, 0};
      if (::poll(&ready, 1, 10) == 1) read();
    }
    heard += ended;
    state.SetIterationTime(cpu);
  }
  state.counters["ends heard"] = benchmark::Counter(static_cast<double>(heard), benchmark::Counter::kAvgIterations);
  state.counters["lost"] = static_cast<double>(endings.lost());
  state.counters["counted/moved"] = expected > 0 ? static_cast<double>(counted) / static_cast<double>(expected) : 0;
}
BENCHMARK(BM_ThousandConnectionsEndingInASecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
