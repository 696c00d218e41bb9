/*
 * Turns a JSON spec into database bytes. build checks each key, parses every network, encodes its
 * data with one DataWriter and passes the result to writeDatabase. Every failure becomes a Fault
 * that carries the key path of the value at fault. databaseFromJson puts that key in front of the
 * message. databaseFromSpecFile also parses the text, then replays it through LineMap's SAX events
 * to map each key path to a line, so a Fault can name its line.
 */
#include "spec_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "mmdb_json.h"
#include "mmdb_writer.h"

namespace oq::mmdbtool {

namespace {

using Json = nlohmann::ordered_json;

// A fault in the spec: the key of the value at fault, and what is wrong with it.
struct Fault : std::runtime_error {
  // An empty key means the spec as a whole.
  Fault(std::string at, const std::string& what) : std::runtime_error(what), key(std::move(at)) {}
  std::string key;
};

// "" and "network" give "network"; "networks[0]" and "network" give "networks[0].network".
std::string member(const std::string& key, const std::string& name) { return key.empty() ? name : key + "." + name; }

const Json& required(const Json& object, const std::string& key, const std::string& name) {
  const auto it = object.find(name);
  if (it == object.end()) throw Fault(key, "no \"" + name + "\"");
  return *it;
}

// Only a JSON integer equal to an allowed value passes, so 24.0 fails. A record_size of 30 throws
// "must be 24 or 28 or 32, not 30" under the key "record_size".
int choice(const Json& object, const std::string& name, int fallback, std::initializer_list<int> allowed) {
  const auto it = object.find(name);
  if (it == object.end()) return fallback;
  std::string list;
  for (const int value : allowed) {
    if (it->is_number_integer() && it->get<int64_t>() == value) return value;
    list += (list.empty() ? "" : " or ") + std::to_string(value);
  }
  throw Fault(name, "must be " + list + ", not " + it->dump());
}

std::vector<std::uint8_t> build(const Json& json) {
  if (!json.is_object()) throw Fault("", "the spec is not a JSON object");
  DatabaseSpec spec;
  spec.ipVersion = choice(json, "ip_version", 6, {4, 6});
  spec.recordSize = choice(json, "record_size", 0, {24, 28, 32});
  const Json& networks = required(json, "", "networks");
  if (!networks.is_array()) throw Fault("networks", "must be a list");
  DataWriter data;
  std::vector<std::string> texts;
  for (size_t i = 0; i < networks.size(); ++i) {
    const std::string key = "networks[" + std::to_string(i) + "]";
    const Json& entry = networks[i];
    if (!entry.is_object()) throw Fault(key, "must be an object with \"network\" and \"data\"");
    const Json& network = required(entry, key, "network");
    if (!network.is_string()) throw Fault(member(key, "network"), "must be a text");
    Range range;
    try {
      range = parseNetwork(network.get<std::string>(), spec.ipVersion);
      // parseNetwork and fromJson both throw std::invalid_argument. The catch below tells them
      // apart by the message prefix "JSON value". A Fault from required is not caught there and
      // passes through unchanged.
      range.data = data.add(fromJson(required(entry, key, "data")));
    } catch (const std::invalid_argument& error) {
      throw Fault(member(key, std::string(error.what()).rfind("JSON value", 0) == 0 ? "data" : "network"), error.what());
    }
    spec.ranges.push_back(range);
    // Kept at the same index as spec.ranges, so an overlap can be reported the way the user wrote
    // it.
    texts.push_back(network.get<std::string>());
  }
  // spec is moved into writeDatabase, so this copy keeps the ranges in spec order to map an
  // overlap back to entry indices.
  const std::vector<Range> ranges = spec.ranges;
  spec.data = data.bytes();
  // OverlappingRanges derives from std::invalid_argument, so its handler must come before the
  // general one.
  try {
    return writeDatabase(std::move(spec));
  } catch (const OverlappingRanges& overlap) {
    // Name the two entries: the later in address order is the one at fault.
    const auto indexOf = [&](const Range& r) {
      size_t i = 0;
      while (i + 1 < ranges.size() && (ranges[i].first != r.first || ranges[i].last != r.last)) ++i;
      return i;
    };
    const size_t earlier = indexOf(overlap.first), later = indexOf(overlap.second);
    throw Fault("networks[" + std::to_string(later) + "].network",
                texts[later] + " overlaps " + texts[earlier] + " of networks[" + std::to_string(earlier) + "]");
  } catch (const std::invalid_argument& error) {
    // Any other invalid_argument from writeDatabase, such as a record size too small, is blamed on
    // record_size when the spec gives one.
    throw Fault(json.contains("record_size") ? "record_size" : "", error.what());
  }
}

// The line of every value of a JSON text, by key ("networks[2].data"), read as the parser meets
// them. The parser reads one character past a number before it reports it, so the line is that
// of the character before the furthest one read.
class LineMap {
 public:
  // Keeps a reference, so the text must outlive the map.
  explicit LineMap(const std::string& text) : text_(text) {}

  // An input iterator that notes how far the parser has read.
  struct Reader {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at;
    // Shared by every copy of the iterator, so an advance through any copy is recorded.
    const char** furthest;
    reference operator*() const { return *at; }
    Reader& operator++() {
      *furthest = ++at;
      return *this;
    }
    Reader operator++(int) {
      Reader before = *this;
      ++*this;
      return before;
    }
    // Only the position is compared; this is how the parser detects the end.
    bool operator==(const Reader& other) const { return at == other.at; }
  };

  void read() {
    const char* furthest = text_.data();
    // Points at a local, so it is valid only during sax_parse; note() runs only from parser
    // callbacks.
    furthest_ = &furthest;
    Json::sax_parse(Reader{text_.data(), &furthest}, Reader{text_.data() + text_.size(), &furthest}, this);
  }
  // The line of the value at `key`, or of the nearest enclosing value that has one.
  int lineOf(std::string key) const {
    for (;;) {
      // "networks[2].data" falls back to "networks[2]", then "networks", then "". The root object
      // is noted under "", and 1 is returned only if even that is absent.
      if (const auto it = lines_.find(key); it != lines_.end()) return it->second;
      if (key.empty()) return 1;
      const size_t cut = key.find_last_of(".[");
      key = cut == std::string::npos ? "" : key.substr(0, cut);
    }
  }
  int lineAt(size_t offset) const {
    // The line number is one plus the count of newlines before offset.
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  }

  // The parser's events.
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(size_t) { return open(false); }
  bool start_array(size_t) { return open(true); }
  bool key(std::string& name) {
    // Stored in the current frame, so the value that follows is noted under this name.
    frames_.back().key = name;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool array;
    size_t index = 0;
    std::string key;
  };
  std::string path() const {
    std::string text;
    // An object frame keyed "networks", an array frame at 2 and an object frame keyed "data" give
    // "networks[2].data".
    for (const Frame& f : frames_) text = f.array ? text + "[" + std::to_string(f.index) + "]" : member(text, f.key);
    return text;
  }
  void note() {
    const size_t read = static_cast<size_t>(*furthest_ - text_.data());
    // read - 1 is the last character the parser has taken. emplace keeps the first line noted for
    // a path.
    lines_.emplace(path(), lineAt(read == 0 ? 0 : read - 1));
  }
  bool value() {
    note();
    // A scalar has no frame to pop, but it still advances its enclosing list.
    return close(false);
  }
  bool open(bool array) {
    note();
    // The container's own line is noted before its frame is pushed, under the parent's path.
    frames_.push_back({array, 0, ""});
    return true;
  }
  // Ends a value: a list moves on to its next element.
  bool close(bool pop = true) {
    if (pop) frames_.pop_back();
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }

  const std::string& text_;
  const char** furthest_ = nullptr;
  std::vector<Frame> frames_;
  std::map<std::string, int> lines_;
};

}  // namespace

std::vector<std::uint8_t> databaseFromJson(const Json& spec) {
  try {
    return build(spec);
  } catch (const Fault& fault) {
    throw std::runtime_error(fault.key.empty() ? fault.what() : fault.key + ": " + fault.what());
  }
}

std::vector<std::uint8_t> databaseFromSpecFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  // Streaming an empty file inserts no characters and fails, so an empty file is reported as
  // unreadable too.
  if (!file || !(content << file.rdbuf()) || file.bad()) throw std::runtime_error(path + ": cannot read the file");
  const std::string text = content.str();
  LineMap lines(text);
  Json json;
  try {
    // The full parse runs first; LineMap replays the text only after it succeeds.
    json = Json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    // The library's text names the place already; keep what follows "parse error ...: ".
    const std::string what = error.what();
    // Skips past the library's own position prefix to the first ": " after "parse error".
    const size_t colon = what.find(": ", what.find("parse error"));
    // error.byte - 1 is used as the offset of the last byte read, or 0 when nothing was read.
    throw std::runtime_error(path + ":" + std::to_string(lines.lineAt(error.byte == 0 ? 0 : error.byte - 1)) + ": " +
                             (colon == std::string::npos ? what : what.substr(colon + 2)));
  }
  lines.read();
  try {
    return build(json);
  } catch (const Fault& fault) {
    // An unknown key falls back to its nearest enclosing value that has a line.
    throw std::runtime_error(path + ":" + std::to_string(lines.lineOf(fault.key)) + ": " +
                             (fault.key.empty() ? "" : fault.key + ": ") + fault.what());
  }
}

}  // namespace oq::mmdbtool
