// Look-ups per second of the IP database reader (record decoded into IpinfoLite) against the
// reference C library's memory-mapped reader, on the shipped database and the same addresses:
// - warm: 500 addresses, whose pages stay in the reader's cache;
// - random: 100,000 addresses over the whole database, which the reader's 2 MiB of pages cannot
//   hold, so that most look-ups read pages from the file, while the reference finds the whole
//   file mapped in memory.
// The reference parses each address with inet_pton and looks it up by socket address, as this
// reader does, rather than through getaddrinfo (MMDB_lookup_string), which costs more than the
// look-up itself; it then reads the same four fields.
//
// The two readers run in turn, round after round, and the ratio is the median of the rounds'
// ratios, so that a machine whose speed drifts meanwhile moves both sides of each ratio alike.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mmdb/mmdb_reader.h"
#include "random_addresses.h"

namespace {

const std::string kShipped = OQ_BUILD_DIR "/share/ostrelquillan/ipinfo_lite.mmdb";

std::optional<std::string> text(MMDB_entry_s& entry, const char* key) {
  MMDB_entry_data_s data;
  if (MMDB_get_value(&entry, &data, key, nullptr) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return std::nullopt;
  return std::string(data.utf8_string, data.data_size);
}

class Reference {
 public:
  Reference() { opened_ = MMDB_open(kShipped.c_str(), MMDB_MODE_MMAP, &db_) == MMDB_SUCCESS; }
  ~Reference() {
    if (opened_) MMDB_close(&db_);
  }
  bool opened() const { return opened_; }

  std::optional<oq::mmdb::IpinfoLite> lookup(const std::string& ip) {
    sockaddr_storage address{};
    if (ip.find(':') != std::string::npos) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      if (::inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr) != 1) return std::nullopt;
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
      in4->sin_family = AF_INET;
      if (::inet_pton(AF_INET, ip.c_str(), &in4->sin_addr) != 1) return std::nullopt;
    }
    int error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&db_, reinterpret_cast<sockaddr*>(&address), &error);
    if (error != MMDB_SUCCESS || !result.found_entry) return std::nullopt;
    return oq::mmdb::IpinfoLite{text(result.entry, "country_code"), text(result.entry, "asn"),
                                text(result.entry, "as_name"), text(result.entry, "as_domain")};
  }

 private:
  MMDB_s db_{};
  bool opened_ = false;
};

// Seconds for `count` look-ups, cycling through the addresses from where the last call stopped.
double timeLookups(const std::function<bool(const std::string&)>& lookup, const std::vector<std::string>& ips,
                   size_t count, size_t& next) {
  const auto begin = std::chrono::steady_clock::now();
  size_t found = 0;
  for (size_t n = 0; n < count; ++n) {
    found += lookup(ips[next]);
    if (++next == ips.size()) next = 0;
  }
  benchmark::DoNotOptimize(found);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Comparison {
  double ownNs;
  double referenceNs;
  double ratio;  // look-ups per second, this reader's over the reference's
  double hitPath;  // the share of records read on the hit path
};

Comparison compare(size_t addressCount, size_t perRound, int rounds) {
  static const std::vector<std::string> all = oq::mmdb::testing::randomAddresses(100000, 7);
  const std::vector<std::string> ips(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(addressCount));
  auto reader = oq::mmdb::MmdbReader::open(kShipped);
  Reference reference;
  auto own = [&](const std::string& ip) { return reader->lookupIpinfo(ip).has_value(); };
  auto theirs = [&](const std::string& ip) { return reference.lookup(ip).has_value(); };
  size_t ownNext = 0, theirNext = 0;
  timeLookups(own, ips, ips.size(), ownNext);  // each side's first pass, not counted
  timeLookups(theirs, ips, ips.size(), theirNext);
  // One pass to count the records and how many of them the hit path reads.
  const std::uint64_t hitPathBefore = reader->hitPathRecords();
  size_t recordsBefore = 0;
  for (const std::string& ip : ips) recordsBefore += reader->lookupIpinfo(ip).has_value();
  const std::uint64_t hitPathRecords = reader->hitPathRecords() - hitPathBefore;
  std::vector<double> ownNs, referenceNs, ratios;
  for (int round = 0; round < rounds; ++round) {
    const double a = timeLookups(own, ips, perRound, ownNext);
    const double b = timeLookups(theirs, ips, perRound, theirNext);
    ownNs.push_back(a * 1e9 / static_cast<double>(perRound));
    referenceNs.push_back(b * 1e9 / static_cast<double>(perRound));
    ratios.push_back(b / a);
  }
  const double hitPathShare = static_cast<double>(hitPathRecords) / static_cast<double>(std::max<size_t>(recordsBefore, 1));
  return {median(ownNs), median(referenceNs), median(ratios), hitPathShare};
}

// The readers one at a time, as Google Benchmark measures them.
void ownReader(benchmark::State& state) {
  static const std::vector<std::string> all = oq::mmdb::testing::randomAddresses(100000, 7);
  auto reader = oq::mmdb::MmdbReader::open(kShipped);
  size_t i = 0;
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader->lookupIpinfo(all[i]));
    if (++i == count) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void referenceReader(benchmark::State& state) {
  static const std::vector<std::string> all = oq::mmdb::testing::randomAddresses(100000, 7);
  Reference reference;
  if (!reference.opened()) {
    state.SkipWithError("cannot open the database with the reference library");
    return;
  }
  size_t i = 0;
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(reference.lookup(all[i]));
    if (++i == count) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ownReader)->Arg(500)->Arg(100000);
BENCHMARK(referenceReader)->Arg(500)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Reference().opened()) return 1;

  std::printf("\nIn turn, median of the rounds (ns per look-up; ratio: look-ups per second, this reader over the reference):\n");
  std::printf("%-20s %12s %14s %8s %16s\n", "addresses", "this reader", "reference", "ratio", "on the hit path");
  const Comparison warm = compare(500, 100000, 21);
  std::printf("%-20s %12.1f %14.1f %8.2f %15.1f%%\n", "warm (500)", warm.ownNs, warm.referenceNs, warm.ratio,
              100 * warm.hitPath);
  const Comparison random = compare(100000, 100000, 11);
  std::printf("%-20s %12.1f %14.1f %8.2f %15.1f%%\n", "random (100,000)", random.ownNs, random.referenceNs,
              random.ratio, 100 * random.hitPath);
  return 0;
}
