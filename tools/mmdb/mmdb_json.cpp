/*
 * Converts database values to and from ordered JSON, recursing through maps and lists so that key
 * order survives in both directions.
 */
#include "mmdb_json.h"

#include <stdexcept>

namespace oq::mmdbtool {

nlohmann::ordered_json toJson(const mmdb::MmdbValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(v)>;
        // 128-bit values can exceed what a JSON number holds, so they become decimal text.
        if constexpr (std::is_same_v<T, mmdb::BigUnsigned>) {
          return v.toString();
        } else if constexpr (std::is_same_v<T, mmdb::MmdbMap>) {
          nlohmann::ordered_json object = nlohmann::ordered_json::object();
          for (const auto& [key, item] : v) object[key] = toJson(item);
          return object;
        } else if constexpr (std::is_same_v<T, mmdb::MmdbList>) {
          nlohmann::ordered_json array = nlohmann::ordered_json::array();
          for (const auto& item : v) array.push_back(toJson(item));
          return array;
        } else {
          // Every other alternative converts directly through the JSON library's own conversions.
          return v;
        }
      },
      value.storage());
}

mmdb::MmdbValue fromJson(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::string: return json.get<std::string>();
    case nlohmann::json::value_t::boolean: return json.get<bool>();
    case nlohmann::json::value_t::number_float: return json.get<double>();
    case nlohmann::json::value_t::number_integer: return json.get<std::int64_t>();
    // Values of 2^63 and up do not fit in int64 and become BigUnsigned. Smaller ones stay int64,
    // so 5 parsed as unsigned and 5 parsed as signed give the same value.
    case nlohmann::json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      if (value >> 63) return mmdb::BigUnsigned{0, value};
      return static_cast<std::int64_t>(value);
    }
    case nlohmann::json::value_t::object: {
      mmdb::MmdbMap map;
      for (const auto& [key, item] : json.items()) map.emplace_back(key, fromJson(item));
      return map;
    }
    case nlohmann::json::value_t::array: {
      mmdb::MmdbList list;
      for (const auto& item : json) list.push_back(fromJson(item));
      return list;
    }
    // Null and any other type have no database counterpart, so they throw with the offending JSON
    // in the message.
    default: throw std::invalid_argument("JSON value without a database type: " + json.dump());
  }
}

}  // namespace oq::mmdbtool
