#pragma once
// A decoded value of the IP database's data section.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace oq::mmdb {

// An unsigned integer too large for int64_t (64-bit values from 2^63, and every 128-bit value).
struct BigUnsigned {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const BigUnsigned&, const BigUnsigned&) = default;
  std::string toString() const;  // decimal
};

class MmdbValue;
using MmdbBytes = std::vector<std::uint8_t>;
using MmdbMap = std::vector<std::pair<std::string, MmdbValue>>;  // in file order
using MmdbList = std::vector<MmdbValue>;

class MmdbValue {
 public:
  using Storage =
      std::variant<std::string, double, MmdbBytes, std::int64_t, BigUnsigned, MmdbMap, MmdbList, bool>;

  MmdbValue() : storage_(false) {}
  template <typename T>
  MmdbValue(T value) : storage_(std::move(value)) {}  // NOLINT: implicit on purpose

  bool isText() const { return std::holds_alternative<std::string>(storage_); }
  bool isDouble() const { return std::holds_alternative<double>(storage_); }
  bool isBytes() const { return std::holds_alternative<MmdbBytes>(storage_); }
  bool isInt() const { return std::holds_alternative<std::int64_t>(storage_); }
  bool isBigUnsigned() const { return std::holds_alternative<BigUnsigned>(storage_); }
  bool isMap() const { return std::holds_alternative<MmdbMap>(storage_); }
  bool isList() const { return std::holds_alternative<MmdbList>(storage_); }
  bool isBool() const { return std::holds_alternative<bool>(storage_); }

  const std::string& text() const { return std::get<std::string>(storage_); }
  double asDouble() const { return std::get<double>(storage_); }
  const MmdbBytes& bytes() const { return std::get<MmdbBytes>(storage_); }
  std::int64_t asInt() const { return std::get<std::int64_t>(storage_); }
  const BigUnsigned& bigUnsigned() const { return std::get<BigUnsigned>(storage_); }
  const MmdbMap& map() const { return std::get<MmdbMap>(storage_); }
  const MmdbList& list() const { return std::get<MmdbList>(storage_); }
  bool asBool() const { return std::get<bool>(storage_); }

  // For a map: the value of the last entry with that key, or nullptr (also for a non-map).
  const MmdbValue* find(std::string_view key) const;

  const Storage& storage() const { return storage_; }
  friend bool operator==(const MmdbValue& a, const MmdbValue& b) { return a.storage_ == b.storage_; }

 private:
  Storage storage_;
};

}  // namespace oq::mmdb
