#pragma once
// The live feed: turns the flow source's samples into one row per application over the last five
// samples. Every remote address is resolved once to a destination through the IP database and the
// operator table; every application keeps its last twelve samples.
//
// The feed's clock counts samples: it starts at 0 and advances 1000 ms per sample, whatever the
// wall time between them. The source sends one a second, an empty one for a quiet second, so a
// quiet second moves the windows on like any other, and five of them empty the list. An empty
// list is sent once: while nothing moves, nothing is sent.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QString>

#include "live/flow_source.h"
#include "lookup/operator_table.h"
#include "model/traffic.h"

namespace oq {

namespace mmdb {
class MmdbReader;
}

class LiveFeed : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTicksKept = 12;
  static constexpr int kWindowTicks = 5;
  static constexpr int kBars = 6;

  // The first of the platform's database candidates that exists as a file.
  static std::optional<std::string> findMmdb();
  static std::optional<std::string> findMmdb(const std::vector<std::string>& candidates);
  // Why the database file cannot be read (empty, damaged, not a database), or absent when it can.
  static std::optional<std::string> whyUnusable(const std::string& mmdbPath);

  // Opens the database, parses the operator table, subscribes to the source and starts it. Throws
  // what the way there raises: std::system_error for an unreadable file, FormatError or TypeError
  // for a bad database or table.
  static std::unique_ptr<LiveFeed> start(const std::string& mmdbPath, std::string_view operatorsText,
                                         std::unique_ptr<FlowSource> source, QObject* parent = nullptr);

  // A feed that is subscribed to its source but has not started it.
  LiveFeed(std::unique_ptr<mmdb::MmdbReader> reader, lookup::OperatorTable operators,
           std::unique_ptr<FlowSource> source, QObject* parent = nullptr);
  ~LiveFeed() override;

  int64_t clock() const { return clock_; }

  // The address's country; absent for a local address and one without a country.
  std::optional<std::string> countryOf(std::string_view ip);
  // The address's bucket (country "??" when it has none).
  TrafficDestination destinationOf(std::string_view ip);
  // The resolution of an address, cached for the life of the feed.
  const Destination& resolve(std::string_view ip);

  // The source's last sample before the program ends (see FlowSource::lastSample): `traffic`
  // carries it before `then` is called.
  void lastSample(std::function<void()> then);

  // Unsubscribes, stops the source and closes the database; nothing is emitted after it.
  void stop();

 Q_SIGNALS:
  // One list per sample, in order of first appearance; rows without traffic in the window are left
  // out. An empty list is not sent again until a list with rows came between.
  void traffic(const std::vector<oq::AppTraffic>& rows);
  // The source's errors, and a sample whose handling failed.
  void error(const QString& message);
  // The source reads again after a reported error.
  void resumed();

 private:
  struct Bucket;
  struct Tick;
  struct Row;

  void onSample(const Sample& flows);
  const std::vector<AppTraffic>& build();
  void fill(AppTraffic& traffic, Row& row, Tick& sum, size_t first, int64_t out, int64_t in);
  static constexpr size_t kNotShown = static_cast<size_t>(-1);
  struct Resolution {
    Destination destination;
    const Bucket* bucket;
  };
  const Resolution& resolution(const std::string& ip);
  const Bucket& bucketIn(Row& row, const std::string& ip);
  const Bucket& bucketFor(const Destination& destination);
  Destination lookUp(std::string_view ip);
  Row& rowFor(const std::string& process);

  std::unique_ptr<mmdb::MmdbReader> reader_;
  lookup::OperatorTable operators_;
  std::unique_ptr<FlowSource> source_;
  std::unordered_map<std::string, Row> rowsByName_;
  std::vector<Row*> rows_;  // order of first appearance
  std::unordered_map<std::string, Row*> rowOfProcess_;  // the Row rule, worked out once per name
  std::unordered_map<std::string, std::unique_ptr<Bucket>> buckets_;
  std::unordered_map<std::string, uint32_t> resolvedIndex_;  // small nodes: one lookup per flow
  std::deque<Resolution> resolved_;
  std::vector<AppTraffic> published_;  // the last list sent
  int64_t clock_ = 0;
  uint64_t tickSerial_ = 0;
  bool stopped_ = false;
};

}  // namespace oq
