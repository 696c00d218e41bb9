#include "ipinfo_generator.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dimensions/country_names.h"
#include "lookup/operator_table.h"
#include "mmdb_writer.h"

namespace oq::mmdbtool {
namespace {

struct Row {
  Address first;
  Address last;
  std::uint32_t value;  // index into the names or countries
};

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Splits one CSV line into fields; a quoted field may hold commas and doubled quotes.
void splitCsv(std::string_view line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') field += '"', ++i;
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c != '\r') {
      field += c;
    }
  }
  fields.push_back(std::move(field));
}

// A whole number of at most 128 bits; `where` names the file and line for errors.
Address decimal(const std::string& text, const std::string& where) {
  if (text.empty()) throw std::runtime_error(where + ": empty number");
  constexpr Address kMax = ~Address{0};
  Address value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') throw std::runtime_error(where + ": bad number '" + text + "'");
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) throw std::runtime_error(where + ": number too large '" + text + "'");
    value = value * 10 + digit;
  }
  return value;
}

// Networks that the special-purpose address registries keep out of the public address space: this
// network, private, shared, loopback, link-local, documentation, benchmarking, multicast and reserved
// space. No registry places them in a country or gives them to a network, yet the published data
// places some (the documentation networks and two private ones in Australia, for one): here they
// have no record. Sorted and disjoint; IPv6 below 0:1::, where IPv4 sits, is left out by readRows.
constexpr std::string_view kSpecialPurpose[] = {
    "0.0.0.0/8",      "10.0.0.0/8",        "100.64.0.0/10",   "127.0.0.0/8",     "169.254.0.0/16",
    "172.16.0.0/12",  "192.0.0.0/24",      "192.0.2.0/24",    "192.168.0.0/16",  "198.18.0.0/15",
    "198.51.100.0/24", "203.0.113.0/24",   "224.0.0.0/4",     "240.0.0.0/4",     "64:ff9b:1::/48",
    "100::/64",       "2001:2::/48",       "2001:10::/28",    "2001:db8::/32",   "3fff::/20",
    "5f00::/16",      "fc00::/7",          "fe80::/10",       "fec0::/10",       "ff00::/8",
};

// Rows less the special-purpose networks; rows sorted and disjoint.
std::vector<Row> withoutSpecialPurpose(const std::vector<Row>& rows) {
  static const std::vector<Range> holes = [] {
    std::vector<Range> ranges;
    for (const std::string_view network : kSpecialPurpose) ranges.push_back(parseNetwork(network, 6));
    return ranges;
  }();
  std::vector<Row> kept;
  kept.reserve(rows.size());
  std::size_t next = 0;
  for (Row row : rows) {
    while (next < holes.size() && holes[next].last < row.first) ++next;
    bool left = true;
    for (std::size_t h = next; left && h < holes.size() && holes[h].first <= row.last; ++h) {
      if (holes[h].first > row.first) kept.push_back(Row{row.first, holes[h].first - 1, row.value});
      if (holes[h].last >= row.last) left = false;
      else row.first = holes[h].last + 1;
    }
    if (left) kept.push_back(row);
  }
  return kept;
}

// Reads a start,end,value... file; `key` turns the remaining fields into a value index.
template <typename Key>
std::vector<Row> readRows(const std::string& path, bool ipv4, std::size_t fieldCount, Key key) {
  const std::string text = readAll(path);
  std::vector<Row> rows;
  std::vector<std::string> fields;
  std::size_t at = 0;
  const Address ipv4Limit = Address{1} << 32;
  for (std::size_t number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::string where = path + ":" + std::to_string(number);
    splitCsv(line, fields);
    if (fields.size() < fieldCount) throw std::runtime_error(where + ": short line");
    Row row{decimal(fields[0], where), decimal(fields[1], where), 0};
    if (row.last < row.first) continue;
    if (ipv4 && row.last >= ipv4Limit) throw std::runtime_error(where + ": IPv4 address out of range");
    // The IPv4 space sits at ::a.b.c.d of the tree; IPv6 rows there would collide with it.
    if (!ipv4 && row.first < (Address{1} << 96)) continue;
    row.value = key(fields, where);
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
  // Keep the lists disjoint: a row that starts inside the previous one keeps only its rest.
  std::vector<Row> disjoint;
  for (Row row : rows) {
    if (!disjoint.empty() && row.first <= disjoint.back().last) {
      if (row.last <= disjoint.back().last) continue;
      row.first = disjoint.back().last + 1;
    }
    disjoint.push_back(row);
  }
  return withoutSpecialPurpose(disjoint);
}

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Calls emit(first, last, asnIndex, countryIndex) for every run where neither list changes.
template <typename Emit>
void overlay(const std::vector<Row>& a, const std::vector<Row>& c, Emit emit) {
  constexpr Address kMax = ~Address{0};
  std::size_t i = 0, j = 0;
  if (a.empty() && c.empty()) return;
  Address cur = std::min(a.empty() ? kMax : a[0].first, c.empty() ? kMax : c[0].first);
  while (true) {
    while (i < a.size() && a[i].last < cur) ++i;
    while (j < c.size() && c[j].last < cur) ++j;
    if (i == a.size() && j == c.size()) return;
    const bool inA = i < a.size() && a[i].first <= cur;
    const bool inC = j < c.size() && c[j].first <= cur;
    if (!inA && !inC) {
      cur = std::min(i < a.size() ? a[i].first : kMax, j < c.size() ? c[j].first : kMax);
      continue;
    }
    Address end = kMax;
    if (i < a.size()) end = std::min(end, inA ? a[i].last : a[i].first - 1);
    if (j < c.size()) end = std::min(end, inC ? c[j].last : c[j].first - 1);
    emit(cur, end, inA ? a[i].value : kNone, inC ? c[j].value : kNone);
    if (end == kMax) return;
    cur = end + 1;
  }
}

struct AsInfo {
  std::int64_t number;
  std::string name;
};

}  // namespace

void generateIpinfoLite(const IpinfoSources& sources, const std::string& path) {
  const std::string operatorsText = readAll(sources.operators);
  const lookup::OperatorTable operators = [&] {
    try {
      return lookup::OperatorTable::parse(operatorsText);
    } catch (const std::exception& error) {
      throw std::runtime_error(sources.operators + ": " + error.what());
    }
  }();

  std::vector<AsInfo> systems;
  std::unordered_map<std::string, std::uint32_t> systemIndex;
  auto asKey = [&](const std::vector<std::string>& f, const std::string& where) {
    std::string key = f[2] + '\x1f' + f[3];
    auto [it, added] = systemIndex.emplace(std::move(key), static_cast<std::uint32_t>(systems.size()));
    if (added) systems.push_back(AsInfo{static_cast<std::int64_t>(decimal(f[2], where)), f[3]});
    return it->second;
  };
  std::vector<std::string> countries;
  std::unordered_map<std::string, std::uint32_t> countryIndex;
  auto countryKey = [&](const std::vector<std::string>& f, const std::string&) {
    auto [it, added] = countryIndex.emplace(f[2], static_cast<std::uint32_t>(countries.size()));
    if (added) countries.push_back(f[2]);
    return it->second;
  };

  std::vector<Row> asnRows[2] = {readRows(sources.asnV4, true, 4, asKey), readRows(sources.asnV6, false, 4, asKey)};
  std::vector<Row> countryRows[2] = {readRows(sources.countryV4, true, 3, countryKey),
                                     readRows(sources.countryV6, false, 3, countryKey)};

  // Every distinct (AS, country) pair becomes one record.
  std::unordered_map<std::uint64_t, std::uint32_t> recordIndex;
  std::vector<std::uint64_t> recordKeys;
  std::vector<double> coverage;  // share of its address family's space, summed over both families
  std::vector<std::uint32_t> rangeRecords;
  DatabaseSpec spec;
  spec.ipVersion = 6;
  spec.description = "Ostrel Quillan open IP database (country and network)";
  for (int family = 0; family < 2; ++family) {
    const double space = family == 0 ? 4294967296.0 : 4.2535295865117308e37;  // 2^32, 2^125 (2000::/3)
    overlay(asnRows[family], countryRows[family], [&](Address first, Address last, std::uint32_t as, std::uint32_t country) {
      const std::uint64_t key = std::uint64_t{as} << 32 | country;
      auto [it, added] = recordIndex.emplace(key, static_cast<std::uint32_t>(recordKeys.size()));
      if (added) {
        recordKeys.push_back(key);
        coverage.push_back(0);
      }
      coverage[it->second] += static_cast<double>(last - first + 1) / space;
      spec.ranges.push_back(Range{first, last, 0});
      rangeRecords.push_back(it->second);
    });
  }

  // Records of large networks first: they are the ones most lookups land on, so their pages stay
  // in a reader's cache.
  std::vector<std::uint32_t> order(recordKeys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return coverage[a] > coverage[b]; });
  DataWriter data;
  std::vector<std::uint32_t> offsets(recordKeys.size());
  for (const std::uint32_t index : order) {
    const auto as = static_cast<std::uint32_t>(recordKeys[index] >> 32);
    const auto country = static_cast<std::uint32_t>(recordKeys[index]);
    mmdb::MmdbMap record;
    if (as != kNone) {
      const AsInfo& info = systems[as];
      record.emplace_back("asn", "AS" + std::to_string(info.number));
      record.emplace_back("as_name", info.name);
      if (const lookup::Operator* op = operators.byAsn(info.number); op && !op->hostnameSuffixes.empty())
        record.emplace_back("as_domain", op->hostnameSuffixes.front());
    }
    if (country != kNone) {
      record.emplace_back("country_code", countries[country]);
      record.emplace_back("country", dimensions::countryName(countries[country]));
    }
    offsets[index] = data.add(record);
  }
  for (std::size_t i = 0; i < spec.ranges.size(); ++i) spec.ranges[i].data = offsets[rangeRecords[i]];
  spec.data = data.bytes();
  writeFile(path, writeDatabase(std::move(spec)));
}

}  // namespace oq::mmdbtool
