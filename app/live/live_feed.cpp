#include "live/live_feed.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <stdexcept>

#include "errors/format_error.h"
#include "log/log.h"
#include "mmdb/mmdb_reader.h"
#include "platform/ostrel_platform.h"
#include "text/utf8.h"

namespace oq {

// One interned destination bucket, shared by every tick that carries it, with what the bars need
// to know about it worked out once.
struct LiveFeed::Bucket {
  TrafficDestination destination;
  bool local = false;
  bool home = false;    // headquarters in the home region
  bool abroad = false;  // headquarters known and outside the home region
  // Where this bucket last went in a tick being filled: lets a tick find it without a search.
  mutable uint64_t stamp = 0;
  mutable size_t slot = 0;
};

// One sample of one application: bytes per bucket in order of first appearance, and its totals.
struct LiveFeed::Tick {
  std::vector<std::pair<const Bucket*, ByteCounts>> entries;
  int64_t sent = 0;
  int64_t received = 0;
  int64_t home = 0;
  int64_t external = 0;
  std::vector<std::pair<const std::string*, int64_t>> abroad;  // headquarters country, bytes

  void add(const Bucket& bucket, uint64_t serial, ByteCounts bytes);
  void clear() {
    entries.clear();
    abroad.clear();
    sent = received = home = external = 0;
  }
  void summarise();
};

struct LiveFeed::Row {
  TrafficApp app;
  // The last kTicksKept ticks in a ring: tick storage is reused from one sample to the next.
  std::array<Tick, kTicksKept> ticks;
  size_t oldest = 0;
  size_t count = 0;
  // The i-th tick kept, oldest first.
  const Tick& tick(size_t i) const { return ticks[(oldest + i) % kTicksKept]; }
  // The slot the next tick goes into; drops the oldest tick when all are in use.
  Tick& append() {
    if (count < kTicksKept) return ticks[(oldest + count++) % kTicksKept];
    Tick& slot = ticks[oldest];
    oldest = (oldest + 1) % kTicksKept;
    return slot;
  }
  Tick current;
  uint64_t sample = 0;  // the sample `current` belongs to
  uint64_t serial = 0;  // `current`'s stamp for its buckets
  int64_t lastActive = 0;
  int64_t lastSentAt = 0;
  int64_t lastReceivedAt = 0;
  // Per bucket, in the tick's order; made into maps when the list is built.
  std::vector<std::pair<const Bucket*, int64_t>> lastSentTo;
  std::vector<std::pair<const Bucket*, int64_t>> lastReceivedFrom;
  // The addresses of this row's flows in the previous sample, in order, with their resolutions:
  // a sample mostly repeats the previous one, so most flows need no lookup.
  // The bucket is kept here rather than reached through the resolution: one memory access less
  // per flow, on the hottest path.
  std::vector<std::pair<std::string, const Bucket*>> remotes;
  size_t remoteCursor = 0;
  // Where this row stands in the published list, and the buckets behind its maps there.
  size_t shownAt = kNotShown;
  std::vector<const void*> shownDestinations;
  std::vector<const void*> shownSentTo;
  std::vector<const void*> shownReceivedFrom;
};

namespace {

const Log& liveLog() {
  static const Log log("com.corvane.ostrelquillan", "live");
  return log;
}

// Loopback, link-local and private addresses, judged on the text as the tool printed it.
bool isLocalAddress(std::string_view ip) {
  for (std::string_view prefix : {"127.", "169.254.", "10.", "192.168.", "fe80:", "fd", "fc"}) {
    if (ip.starts_with(prefix)) return true;
  }
  if (ip == "::1") return true;
  if (ip.starts_with("172.")) {
    const std::string_view rest = ip.substr(4);
    const std::string_view second = rest.substr(0, rest.find('.'));
    int value = -1;
    const auto [end, error] = std::from_chars(second.data(), second.data() + second.size(), value);
    return error == std::errc() && end == second.data() + second.size() && value >= 16 && value <= 31;
  }
  return false;
}

std::string bucketKey(const Destination& d) {
  return d.country + "|" + d.hqCountry.value_or("-") + "|" + d.label;
}


}  // namespace

void LiveFeed::Tick::add(const Bucket& bucket, uint64_t tickSerial, ByteCounts bytes) {
  size_t slot = entries.size();
  if (bucket.stamp == tickSerial && bucket.slot < entries.size() && entries[bucket.slot].first == &bucket) {
    slot = bucket.slot;
  } else {
    // Flows of several apps may interleave: the stamp then belongs to another tick.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == &bucket) {
        slot = i;
        break;
      }
    }
    if (slot == entries.size()) entries.emplace_back(&bucket, ByteCounts{});
    bucket.stamp = tickSerial;
    bucket.slot = slot;
  }
  entries[slot].second.out += bytes.out;
  entries[slot].second.in += bytes.in;
}

void LiveFeed::Tick::summarise() {
  for (const auto& [bucket, bytes] : entries) {
    sent += bytes.out;
    received += bytes.in;
    if (bucket->local || bytes.total() <= 0) continue;
    (bucket->home ? home : external) += bytes.total();
    if (!bucket->abroad) continue;
    const std::string* country = &*bucket->destination.hqCountry;
    auto found = std::find_if(abroad.begin(), abroad.end(), [&](const auto& e) { return *e.first == *country; });
    if (found == abroad.end()) abroad.emplace_back(country, bytes.total());
    else found->second += bytes.total();
  }
}

std::optional<std::string> LiveFeed::findMmdb() { return findMmdb(OstrelPlatform::current().paths().mmdbCandidates()); }

std::optional<std::string> LiveFeed::findMmdb(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> LiveFeed::whyUnusable(const std::string& mmdbPath) {
  std::error_code error;
  if (std::filesystem::file_size(mmdbPath, error) == 0 && !error) return "it is empty";
  try {
    mmdb::MmdbReader::open(mmdbPath)->close();
    return std::nullopt;
  } catch (const std::exception& e) {
    return "it is damaged or not an IP database (" + std::string(e.what()) + ")";
  }
}

std::unique_ptr<LiveFeed> LiveFeed::start(const std::string& mmdbPath, std::string_view operatorsText,
                                          std::unique_ptr<FlowSource> source, QObject* parent) {
  if (!source) throw std::invalid_argument("the live feed needs a flow source");
  auto reader = mmdb::MmdbReader::open(mmdbPath);
  auto operators = lookup::OperatorTable::parse(operatorsText);
  auto feed = std::make_unique<LiveFeed>(std::move(reader), std::move(operators), std::move(source), parent);
  feed->source_->start();
  return feed;
}

LiveFeed::LiveFeed(std::unique_ptr<mmdb::MmdbReader> reader, lookup::OperatorTable operators,
                   std::unique_ptr<FlowSource> source, QObject* parent)
    : QObject(parent), reader_(std::move(reader)), operators_(std::move(operators)), source_(std::move(source)) {
  connect(source_.get(), &FlowSource::flows, this, &LiveFeed::onSample);
  connect(source_.get(), &FlowSource::error, this, &LiveFeed::error);
  connect(source_.get(), &FlowSource::resumed, this, &LiveFeed::resumed);
}

LiveFeed::~LiveFeed() { stop(); }

void LiveFeed::lastSample(std::function<void()> then) {
  if (stopped_ || !source_) {
    then();
    return;
  }
  source_->lastSample(std::move(then));
}

void LiveFeed::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (source_) {
    source_->disconnect(this);
    source_->stop();
  }
  if (reader_) reader_->close();
}

Destination LiveFeed::lookUp(std::string_view ip) {
  if (isLocalAddress(ip)) return Destination::LOCAL;
  std::optional<mmdb::IpinfoLite> record;
  try {
    record = reader_->lookupIpinfo(ip);
  } catch (const std::exception& e) {
    // An address the database cannot answer for (a text it does not take as an address, a
    // record with a field of the wrong type) stays unknown; the other addresses go on.
    if (!dynamic_cast<const FormatError*>(&e) && !dynamic_cast<const TypeError*>(&e)) throw;
    liveLog().notice("cannot resolve " + std::string(ip) + ": " + e.what());
    return Destination::UNKNOWN;
  }
  if (!record || !record->countryCode) return Destination::UNKNOWN;
  // The database's operator names are shown, written to CSV and compared as any name from outside.
  if (record->asName) record->asName = text::withoutHiddenControls(*record->asName);

  const std::optional<int64_t> asn = record->asnNumber();
  const lookup::Operator* matched = nullptr;
  Attribution attribution = Attribution::none;
  if (asn) matched = operators_.byAsn(*asn);
  if (matched) {
    attribution = Attribution::network;
  } else if (record->asDomain) {
    if (auto byHost = operators_.byHostname(*record->asDomain)) {
      matched = byHost->op;
      attribution = Attribution::hostname;
    }
  }
  if (!matched) {
    return Destination{*record->countryCode, std::nullopt, record->asName.value_or("Unmapped"), asn,
                       record->asName, Attribution::none, Confidence::low};
  }
  const lookup::Operator& top = operators_.resolveParent(*matched);
  const Confidence confidence = matched->hosting                         ? Confidence::low
                                : attribution == Attribution::hostname ? Confidence::high
                                                                       : Confidence::medium;
  return Destination{*record->countryCode, top.hqCountry, matched->name, asn, record->asName, attribution, confidence};
}

const LiveFeed::Resolution& LiveFeed::resolution(const std::string& ip) {
  auto found = resolvedIndex_.find(ip);
  if (found == resolvedIndex_.end()) {
    Destination destination = lookUp(ip);
    const Bucket* bucket = &bucketFor(destination);
    resolved_.push_back(Resolution{std::move(destination), bucket});
    found = resolvedIndex_.emplace(ip, static_cast<uint32_t>(resolved_.size() - 1)).first;
  }
  return resolved_[found->second];
}

const LiveFeed::Bucket& LiveFeed::bucketIn(Row& row, const std::string& ip) {
  const size_t cursor = row.remoteCursor++;
  if (cursor < row.remotes.size() && row.remotes[cursor].first == ip) return *row.remotes[cursor].second;
  const Bucket* found = resolution(ip).bucket;
  if (cursor < row.remotes.size()) row.remotes[cursor] = {ip, found};
  else row.remotes.emplace_back(ip, found);
  return *found;
}

const Destination& LiveFeed::resolve(std::string_view ip) { return resolution(std::string(ip)).destination; }

const LiveFeed::Bucket& LiveFeed::bucketFor(const Destination& destination) {
  std::unique_ptr<Bucket>& bucket = buckets_[bucketKey(destination)];
  if (!bucket) {
    bucket = std::make_unique<Bucket>();
    bucket->destination = TrafficDestination{destination.country, destination.hqCountry, destination.label};
    bucket->local = bucket->destination.isLocalNetwork();
    const bool hqKnown = destination.hqCountry.has_value();
    bucket->home = !bucket->local && hqKnown && isEea(*destination.hqCountry);
    bucket->abroad = !bucket->local && hqKnown && !isEea(*destination.hqCountry);
  }
  return *bucket;
}

std::optional<std::string> LiveFeed::countryOf(std::string_view ip) {
  const Destination& destination = resolve(ip);
  if (destination.country == kLocalCountry || destination.country == kUnknownCountry) return std::nullopt;
  return destination.country;
}

TrafficDestination LiveFeed::destinationOf(std::string_view ip) {
  return resolution(std::string(ip)).bucket->destination;
}

LiveFeed::Row& LiveFeed::rowFor(const std::string& process) {
  auto found = rowOfProcess_.find(process);
  if (found != rowOfProcess_.end()) return *found->second;
  const std::string name = displayNameFor(process);
  auto [entry, added] = rowsByName_.try_emplace(name);
  Row& row = entry->second;
  if (added) {
    row.app.key = name;
    row.app.name = name;
  }
  rowOfProcess_.emplace(process, &row);
  return row;
}

void LiveFeed::onSample(const Sample& flows) {
  if (stopped_) return;
  clock_ += 1000;
  const uint64_t sample = static_cast<uint64_t>(clock_);
  std::vector<Row*> active;
  Row* previous = nullptr;
  const std::string* previousProcess = nullptr;
  try {
    for (const LiveFlow& flow : flows) {
      // A process's flows come together: the previous flow's row is checked first.
      if (!previous || flow.process != *previousProcess) previous = &rowFor(flow.process);
      previousProcess = &flow.process;
      Row& row = *previous;
      if (row.sample == 0) rows_.push_back(&row);
      if (row.sample != sample) {
        row.remoteCursor = 0;
        row.sample = sample;
        row.serial = ++tickSerial_;
        row.current.clear();
        row.app.pids.clear();
        active.push_back(&row);
      }
      const Bucket& bucket = bucketIn(row, flow.remote);
      row.current.add(bucket, row.serial, ByteCounts{flow.bytesOut, flow.bytesIn});
      row.app.pids.insert(flow.pid);
      if (flow.bytesOut > 0 || flow.bytesIn > 0) row.lastActive = clock_;
    }
  } catch (const std::exception& e) {
    liveLog().error(std::string("sample dropped: ") + e.what());
    Q_EMIT error(QString::fromStdString(e.what()));
    return;
  }

  for (Row* row : active) {
    std::vector<std::pair<const Bucket*, int64_t>> sent, received;
    for (const auto& [bucket, bytes] : row->current.entries) {
      if (bucket->local) continue;
      if (bytes.out > 0) sent.emplace_back(bucket, bytes.out);
      if (bytes.in > 0) received.emplace_back(bucket, bytes.in);
    }
    if (!sent.empty()) {
      row->lastSentTo = std::move(sent);
      row->lastSentAt = clock_;
    }
    if (!received.empty()) {
      row->lastReceivedFrom = std::move(received);
      row->lastReceivedAt = clock_;
    }
    row->current.summarise();
  }
  for (Row* row : rows_) {
    Tick& slot = row->append();
    if (row->sample == sample) std::swap(slot, row->current);
    else slot.clear();
  }
  const bool wasEmpty = published_.empty();
  const std::vector<AppTraffic>& list = build();
  if (!list.empty() || !wasEmpty) Q_EMIT traffic(list);
}

namespace {

// Makes `map` hold `entries` (bucket, value) in order. When it already holds the same buckets in the
// same order, as it mostly does from one sample to the next, only the values are written: no
// destination is copied and nothing is allocated.
template <class Map, class Entries, class Value>
void fillMap(Map& map, std::vector<const void*>& shown, const Entries& entries, Value value) {
  bool same = shown.size() == entries.size() && map.size() == entries.size();
  for (size_t i = 0; same && i < entries.size(); ++i) same = shown[i] == entries[i].first;
  if (same) {
    size_t i = 0;
    for (auto it = map.begin(); it != map.end(); ++it, ++i) it.value() = value(entries[i]);
    return;
  }
  map.clear();
  shown.clear();
  map.reserve(entries.size());
  for (const auto& entry : entries) {
    map.emplace(entry.first->destination, value(entry));
    shown.push_back(entry.first);
  }
}

}  // namespace

void LiveFeed::fill(AppTraffic& traffic, Row& row, Tick& sum, size_t first, int64_t out, int64_t in) {
  const size_t count = row.count;
  sum.entries.clear();
  const uint64_t serial = ++tickSerial_;
  for (size_t i = first; i < count; ++i) {
    for (const auto& [bucket, bytes] : row.tick(i).entries) sum.add(*bucket, serial, bytes);
  }

  if (traffic.app.key != row.app.key) traffic.app = row.app;
  else if (traffic.app.pids != row.app.pids) traffic.app.pids = row.app.pids;
  traffic.bytesOut = out;
  traffic.bytesIn = in;
  fillMap(traffic.destinations, row.shownDestinations, sum.entries, [](const auto& e) { return e.second; });
  // The newest tick is this sample's (empty when the row had no flow in it); each of its buckets is
  // in the sum, at the slot the sum left in it.
  traffic.sampleBytes.assign(sum.entries.size(), ByteCounts{});
  for (const auto& [bucket, bytes] : row.tick(count - 1).entries) {
    size_t slot = bucket->slot;
    if (bucket->stamp != serial || slot >= sum.entries.size() || sum.entries[slot].first != bucket) {
      slot = static_cast<size_t>(std::find_if(sum.entries.begin(), sum.entries.end(),
                                              [&](const auto& e) { return e.first == bucket; }) -
                                 sum.entries.begin());
    }
    traffic.sampleBytes[slot] = bytes;
  }

  // Per-tick measures summed into six bars, oldest pair first.
  const size_t missing = kTicksKept - count;
  for (auto* bars : {&traffic.sentBars, &traffic.receivedBars, &traffic.homeBars, &traffic.externalBars}) {
    bars->assign(kBars, 0);
  }
  traffic.abroad.resize(kBars);
  for (CountryBytes& bar : traffic.abroad) bar.clear();
  for (size_t i = 0; i < count; ++i) {
    const Tick& tick = row.tick(i);
    const size_t bar = (missing + i) / 2;
    traffic.sentBars[bar] += tick.sent;
    traffic.receivedBars[bar] += tick.received;
    traffic.homeBars[bar] += tick.home;
    traffic.externalBars[bar] += tick.external;
    for (const auto& [country, bytes] : tick.abroad) traffic.abroad[bar][*country] += bytes;
  }

  traffic.lastActiveMs = row.lastActive;
  fillMap(traffic.lastSentTo, row.shownSentTo, row.lastSentTo, [](const auto& e) { return e.second; });
  fillMap(traffic.lastReceivedFrom, row.shownReceivedFrom, row.lastReceivedFrom,
          [](const auto& e) { return e.second; });
  traffic.lastSentMs = row.lastSentAt;
  traffic.lastReceivedMs = row.lastReceivedAt;
  traffic.rate = static_cast<double>(out + in) / 5.0;
}

const std::vector<AppTraffic>& LiveFeed::build() {
  // The rows of the last list are updated in place: a row that stays in the list keeps its
  // AppTraffic, so its maps are rewritten only when their buckets change.
  std::vector<AppTraffic> list;
  list.reserve(rows_.size());
  std::vector<Row*> shown;
  shown.reserve(rows_.size());
  Tick sum;
  for (Row* row : rows_) {
    const size_t count = row->count;
    const size_t first = count > kWindowTicks ? count - kWindowTicks : 0;
    int64_t out = 0;
    int64_t in = 0;
    for (size_t i = first; i < count; ++i) {
      out += row->tick(i).sent;
      in += row->tick(i).received;
    }
    if (out + in == 0) {
      row->shownAt = kNotShown;
      continue;
    }
    AppTraffic& traffic = list.emplace_back();
    if (row->shownAt != kNotShown) {
      traffic = std::move(published_[row->shownAt]);
    } else {
      row->shownDestinations.clear();
      row->shownSentTo.clear();
      row->shownReceivedFrom.clear();
    }
    fill(traffic, *row, sum, first, out, in);
    shown.push_back(row);
  }
  for (size_t i = 0; i < shown.size(); ++i) shown[i]->shownAt = i;
  published_ = std::move(list);
  return published_;
}

}  // namespace oq
