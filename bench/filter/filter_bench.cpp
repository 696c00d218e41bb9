// New connections through the filter daemon allowing everything, against no filter, in one run.
// Root only: it makes a network namespace with a test address and connects to itself there.
//   build/bench/filter_bench [--connections N]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The current environment, handed to each spawned command.
extern char** environ;

namespace {

constexpr const char* kAddress = "198.51.100.1";
constexpr int kPort = 8080;
constexpr int kThreads = 4;

std::string gNamespace;
std::filesystem::path gFolder;

// Spawns argv, searching PATH. In the foreground it waits and returns the exit code, or -1 if the
// spawn failed or the child did not exit normally. With background it stores the pid and returns 0
// without waiting; the caller must kill and reap it.
int run(const std::vector<std::string>& argv, pid_t* background = nullptr) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  if (background != nullptr) {
    *background = pid;
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This one address serves both the listener's bind and every connect. It exists only inside the
// namespace, so only threads that have joined it can reach it.
sockaddr_in server() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  ::inet_pton(AF_INET, kAddress, &address.sin_addr);
  return address;
}

// One connection: connect, then reset (no time-wait left behind). Its connect time in µs.
double connectOnce() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const auto address = server();
  const auto start = std::chrono::steady_clock::now();
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const auto end = std::chrono::steady_clock::now();
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  // A failed connect returns -1, which sorts before every real time; measure checks for that.
  if (result != 0) return -1;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Figures {
  double perSecond = 0;
  double median = 0;
  double p99 = 0;
  double filterCpuPerFlow = 0;  // µs of the filter daemon's CPU time (user + system) per new flow
};

// CPU seconds (user + system) a process has used so far; 0 when it cannot be read.
double cpuSecondsOf(pid_t pid) {
  // The command name in /proc/pid/stat may hold spaces or ')', so parsing starts after the last
  // ')'. Skipping ") " lands on field 3, and fields 14 and 15 hold user and system time in clock
  // ticks.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) user = std::stoull(field);
    if (n == 15) system = std::stoull(field);
  }
  // Clock ticks are turned into seconds. For example, 250 ticks at 100 per second is 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
// Without the filter; with the filter allowing everything; with a blocked row that matches
// nothing, so that every flow's owner is looked up.
enum Mode { kNone, kAllowAll, kLookUpOwners };
// This is indexed by Mode, so each benchmark leaves its figures for main's comparison.
Figures gFigures[3];

void measure(benchmark::State& state, Mode mode) {
  pid_t filter = -1;
  if (mode != kNone) {
    // The filter reads its configuration and manifest from the temporary folder, and the manifest
    // points its socket into that folder's run directory.
    std::ofstream(gFolder / "configuration.json")
        << (mode == kAllowAll ? R"({"enabled":true,"vendorConfiguration":{}})"
                              : R"({"enabled":true,"vendorConfiguration":{"blockedRows":["no such app"]}})");
    std::ofstream(gFolder / "manifest.json") << R"({"NetworkExtension":{"NEMachServiceName":")"
                                             << (gFolder / "run" / "filter.sock").string() << "\"}}";
    // The daemon is started inside the namespace through ip netns exec, in the background, so that
    // it sees the test connections.
    run({"ip", "netns", "exec", gNamespace, std::string(OQ_BUILD_DIR) + "/bin/ostrelquillan-filter", "--manifest",
         (gFolder / "manifest.json").string(), "--configuration", (gFolder / "configuration.json").string(),
         "--queue", "3"},
        &filter);
    // This gives the daemon time to start before the first connection is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  // The count comes from Arg(5000). With Iterations(1), the loop below runs once and its figures
  // are the run's.
  const auto count = static_cast<size_t>(state.range(0));
  Figures figures;
  const double filterCpuBefore = filter > 0 ? cpuSecondsOf(filter) : 0;
  for (auto _ : state) {
    std::vector<double> latencies;
    latencies.reserve(count);
    for (size_t i = 0; i < count; ++i) latencies.push_back(connectOnce());
    std::sort(latencies.begin(), latencies.end());
    // Latencies come from one connection at a time. For 5000 they are sorted, so the median is
    // index 2500 and p99 is index 4950.
    figures.median = latencies[count / 2];
    figures.p99 = latencies[count * 99 / 100];
    // After the sort, any failed connection is at the front as -1.
    if (latencies.front() < 0) state.SkipWithError("a connection failed");

    std::atomic<size_t> done{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Each of the kThreads threads makes count attempts, and done counts only the ones that
        // succeeded.
        for (size_t i = 0; i < count; ++i) done += connectOnce() >= 0;
      });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.perSecond = static_cast<double>(done) / seconds;
    if (filter > 0) {
      // The filter saw the count sequential flows plus the successful threaded ones. Its CPU time
      // gained since the start is shared over them, in µs.
      const double flows = static_cast<double>(count) + static_cast<double>(done);
      figures.filterCpuPerFlow = (cpuSecondsOf(filter) - filterCpuBefore) * 1e6 / flows;
    }
  }
  state.counters["flows_per_s"] = figures.perSecond;
  state.counters["median_us"] = figures.median;
  state.counters["p99_us"] = figures.p99;
  if (filter > 0) state.counters["filter_cpu_us_per_flow"] = figures.filterCpuPerFlow;
  gFigures[mode] = figures;
  // The daemon is stopped and reaped so the next benchmark starts without it.
  if (filter > 0) {
    ::kill(filter, SIGTERM);
    ::waitpid(filter, nullptr, 0);
  }
}

void BM_NewConnectionsWithoutFilter(benchmark::State& state) { measure(state, kNone); }
void BM_NewConnectionsThroughFilter(benchmark::State& state) { measure(state, kAllowAll); }
void BM_NewConnectionsWithOwnerLookUps(benchmark::State& state) { measure(state, kLookUpOwners); }
BENCHMARK(BM_NewConnectionsWithoutFilter)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewConnectionsThroughFilter)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewConnectionsWithOwnerLookUps)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::printf("filter_bench: needs root (it makes a network namespace); skipped\n");
    return 0;
  }
  // The pid in the name keeps concurrent runs from using the same namespace.
  gNamespace = "oqbench" + std::to_string(::getpid());
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char folder[] = "/tmp/oq-filter-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  gFolder = folder;
  // This builds the namespace in order: one end of a veth pair with the test address on it,
  // brought up along with loopback. The first failure stops the chain.
  if (run({"ip", "netns", "add", gNamespace}) != 0 ||
      run({"ip", "-n", gNamespace, "link", "add", "oqb0", "type", "veth", "peer", "name", "oqb1"}) != 0 ||
      run({"ip", "-n", gNamespace, "addr", "add", std::string(kAddress) + "/24", "dev", "oqb0"}) != 0 ||
      run({"ip", "-n", gNamespace, "link", "set", "oqb0", "up"}) != 0 ||
      run({"ip", "-n", gNamespace, "link", "set", "lo", "up"}) != 0) {
    std::printf("filter_bench: cannot make the network namespace\n");
    return 1;
  }
  // This thread, and the threads it starts, live in the namespace from here on.
  const int ns = ::open(("/run/netns/" + gNamespace).c_str(), O_RDONLY | O_CLOEXEC);
  // The namespace file is held only for setns, then closed.
  if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return 1;
  ::close(ns);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto address = server();
  ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener, 4096);
  std::thread acceptor([listener] {
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      // accept fails once the listener is shut down at the end, which ends this thread.
      if (fd < 0) return;
      ::close(fd);
    }
  });

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Figures& plain = gFigures[kNone];
  for (Mode mode : {kAllowAll, kLookUpOwners}) {
    const Figures& filtered = gFigures[mode];
    // A mode is skipped if its benchmark or the plain one did not run or recorded nothing.
    if (plain.perSecond <= 0 || filtered.perSecond <= 0) continue;
    std::printf("%s:\n", mode == kAllowAll ? "filter allowing everything" : "filter looking up every flow's owner");
    std::printf("  new connections per second: %.0f, against %.0f without (ratio %.2f)\n", filtered.perSecond,
                plain.perSecond, filtered.perSecond / plain.perSecond);
    std::printf("  connect latency: median %.1f us (+%.1f), p99 %.1f us (+%.1f), against %.1f / %.1f without\n",
                filtered.median, filtered.median - plain.median, filtered.p99, filtered.p99 - plain.p99,
                plain.median, plain.p99);
    // The ceiling is 1e6 over the CPU µs per flow. For example, 20 µs per flow gives at most
    // 50,000 flows per second on one core.
    std::printf("  the filter's CPU time per new flow: %.1f us (at most %.0f flows per second on one core)\n",
                filtered.filterCpuPerFlow, filtered.filterCpuPerFlow > 0 ? 1e6 / filtered.filterCpuPerFlow : 0.0);
  }
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  acceptor.join();
  run({"ip", "netns", "del", gNamespace});
  std::filesystem::remove_all(gFolder);
  return 0;
}
