#pragma once
// The table of network operators: who runs an AS number or a host name, who owns that operator,
// where its headquarters are and whether it is a hosting provider. Read once from operators.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace oq::lookup {

struct Operator {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::int64_t> asns;
  std::vector<std::string> hostnameSuffixes;  // lower case
  std::optional<std::int64_t> parentId;
  std::string hqCountry;
  bool hosting = false;

  friend bool operator==(const Operator&, const Operator&) = default;
};

struct HostnameMatch {
  const Operator* op = nullptr;
  std::string suffix;
};

class OperatorTable {
 public:
  // Parses the text of operators.json. Faults of the file raise FormatError with a fixed text;
  // missing required fields and values of the wrong JSON type raise TypeError.
  static OperatorTable parse(std::string_view text);

  const Operator* byAsn(std::int64_t asn) const;
  const Operator* byId(std::int64_t id) const;
  // The operator whose suffix is the whole host or a whole trailing run of its labels; the longest
  // suffix wins. Compared in lower case.
  std::optional<HostnameMatch> byHostname(std::string_view host) const;
  // The top of the ownership chain (the operator itself when it has no parent).
  const Operator& resolveParent(const Operator& op) const;

  // Every operator, in file order.
  const std::vector<Operator>& operators() const { return operators_; }

 private:
  std::vector<Operator> operators_;                      // file order; never resized after parse
  std::unordered_map<std::int64_t, std::size_t> byId_;   // id -> index
  std::unordered_map<std::int64_t, std::size_t> byAsn_;  // AS number -> index
  std::vector<std::pair<std::string, std::size_t>> suffixes_;  // longest first
};

}  // namespace oq::lookup
