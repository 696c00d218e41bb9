/*
 * Reads operators.json with nlohmann::json into Operator records kept in file order, with indexes
 * from id and from AS number to a position, and a list of host-name suffixes sorted longest first.
 * Lookups return pointers into that vector. parse refuses id 0, duplicate ids, an AS number listed
 * twice, unknown parents and parent cycles, so after it succeeds resolveParent always ends. Wrong
 * JSON types and missing fields raise TypeError; other faults of the file raise FormatError.
 */
#include "lookup/operator_table.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "errors/format_error.h"

namespace oq::lookup {
namespace {

using nlohmann::json;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; other bytes, UTF-8 included, are kept as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const json& required(const json& object, const char* key) {
  const auto found = object.find(key);
  // A null value counts as missing.
  if (found == object.end() || found->is_null()) throw TypeError(std::string("operator has no ") + key);
  return *found;
}

std::int64_t integer(const json& value, const char* what) {
  // A number with a fraction part, even 3.0, is refused.
  if (!value.is_number_integer()) throw TypeError(std::string(what) + " is not an integer");
  return value.get<std::int64_t>();
}

const std::string& text(const json& value, const char* what) {
  if (!value.is_string()) throw TypeError(std::string(what) + " is not text");
  return value.get_ref<const std::string&>();
}

// An optional array: absent or null means none.
const json* optionalArray(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  if (!found->is_array()) throw TypeError(std::string(key) + " is not an array");
  return &*found;
}

Operator readOperator(const json& entry) {
  if (!entry.is_object()) throw TypeError("operator entry is not an object");
  Operator op;
  op.id = integer(required(entry, "id"), "id");
  op.name = text(required(entry, "name"), "name");
  // AS numbers are taken as listed; duplicates are caught in parse.
  if (const json* asns = optionalArray(entry, "asns"))
    for (const json& asn : *asns) op.asns.push_back(integer(asn, "AS number"));
  // Suffixes are stored lower case, so byHostname can compare them with a lowered host.
  if (const json* suffixes = optionalArray(entry, "hostnameSuffixes"))
    for (const json& suffix : *suffixes) op.hostnameSuffixes.push_back(lowerCase(text(suffix, "host-name suffix")));
  // A parentId that is absent or null leaves the operator without a parent; a missing hosting
  // keeps false.
  if (const auto parent = entry.find("parentId"); parent != entry.end() && !parent->is_null())
    op.parentId = integer(*parent, "parentId");
  op.hqCountry = text(required(entry, "hqCountry"), "hqCountry");
  if (const auto hosting = entry.find("hosting"); hosting != entry.end() && !hosting->is_null()) {
    if (!hosting->is_boolean()) throw TypeError("hosting is not a bool");
    op.hosting = hosting->get<bool>();
  }
  return op;
}

}  // namespace

OperatorTable OperatorTable::parse(std::string_view source) {
  json root;
  try {
    // Only parse errors are turned into FormatError; other exceptions pass through.
    root = json::parse(source);
  } catch (const json::parse_error& error) {
    throw FormatError(std::string("operators.json is not valid JSON: ") + error.what());
  }
  if (!root.is_object()) throw FormatError("operators.json is not an object");
  // Version and date are checked for presence and type only; neither is kept.
  if (const auto version = root.find("version"); version == root.end() || !version->is_number_integer())
    throw FormatError("operators.json has no integer version");
  if (const auto date = root.find("date"); date == root.end() || !date->is_string())
    throw FormatError("operators.json has no date");

  OperatorTable table;
  const auto entries = root.find("operators");
  // A missing or null "operators" gives an empty table.
  if (entries != root.end() && !entries->is_null()) {
    if (!entries->is_array()) throw TypeError("operators is not an array");
    table.operators_.reserve(entries->size());
    for (const json& entry : *entries) {
      // The id is checked before the rest of the entry is read.
      if (!entry.is_object()) throw TypeError("operator entry is not an object");
      const std::int64_t id = integer(required(entry, "id"), "id");
      if (id == 0) throw FormatError("operator id 0 is reserved for Unmapped");
      if (table.byId_.count(id) != 0) throw FormatError("duplicate operator id " + std::to_string(id));
      Operator op = readOperator(entry);
      const std::size_t index = table.operators_.size();
      // The index is the position the operator takes at the push_back below.
      table.byId_[op.id] = index;
      for (const std::int64_t asn : op.asns) {
        // emplace fails for an AS number already mapped, so an operator listing the same AS twice
        // is refused too.
        if (!table.byAsn_.emplace(asn, index).second)
          throw FormatError("AS" + std::to_string(asn) + " is claimed by two operators");
      }
      // Suffixes are not deduplicated; when two operators share one, the earlier in file order is
      // found first.
      for (const std::string& suffix : op.hostnameSuffixes) table.suffixes_.emplace_back(suffix, index);
      table.operators_.push_back(std::move(op));
    }
  }
  // The stable sort keeps file order among suffixes of equal length, so byHostname can return at
  // its first hit.
  std::stable_sort(table.suffixes_.begin(), table.suffixes_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

  for (const Operator& op : table.operators_) {
    // The set starts with the operator's own id, so a self-parent fails at once: A with parentId A
    // is already visited.
    std::unordered_set<std::int64_t> visited{op.id};
    const Operator* current = &op;
    while (current->parentId) {
      const Operator* parent = table.byId(*current->parentId);
      if (parent == nullptr) throw FormatError("operator " + std::to_string(current->id) + " has an unknown parent");
      // A chain A to B to A fails when A comes around again.
      if (!visited.insert(parent->id).second)
        throw FormatError("parent cycle at operator " + std::to_string(current->id));
      current = parent;
    }
  }
  return table;
}

const Operator* OperatorTable::byId(std::int64_t id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : &operators_[found->second];
}

const Operator* OperatorTable::byAsn(std::int64_t asn) const {
  const auto found = byAsn_.find(asn);
  return found == byAsn_.end() ? nullptr : &operators_[found->second];
}

std::optional<HostnameMatch> OperatorTable::byHostname(std::string_view host) const {
  const std::string lower = lowerCase(host);
  for (const auto& [suffix, index] : suffixes_) {
    if (lower.size() < suffix.size()) continue;
    if (lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    // The suffix must be the whole host or follow a dot: "example.net" matches "cdn.example.net"
    // and "example.net" but not "badexample.net".
    if (lower.size() == suffix.size() || lower[lower.size() - suffix.size() - 1] == '.')
      return HostnameMatch{&operators_[index], suffix};
  }
  return std::nullopt;
}

const Operator& OperatorTable::resolveParent(const Operator& op) const {
  const Operator* current = &op;
  while (current->parentId) {
    const Operator* parent = byId(*current->parentId);
    // An unknown parent ends the walk at the last known operator.
    if (parent == nullptr) break;
    current = parent;
  }
  return *current;
}

}  // namespace oq::lookup
