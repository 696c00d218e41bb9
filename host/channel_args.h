#pragma once
// Lenient reading of what arrives on a channel: an argument that is not a map counts as an empty
// map, and a value that is missing or of another type takes the caller's default. Nothing here
// throws.

#include <optional>
#include <string>

#include <QString>

#include "channel/method_channel.h"

namespace oq::host {

// The call's arguments when they are a map, else an empty map.
inline ChannelValue argumentMap(const ChannelValue& arguments) {
  return arguments.is_object() ? arguments : ChannelValue::object();
}

// The value under the key, or null when the map has no such key (or is no map).
inline const ChannelValue& valueAt(const ChannelValue& map, const char* key) {
  static const ChannelValue none;
  if (!map.is_object()) return none;
  const auto found = map.find(key);
  return found == map.end() ? none : *found;
}

inline std::optional<QString> stringAt(const ChannelValue& map, const char* key) {
  const ChannelValue& value = valueAt(map, key);
  if (!value.is_string()) return std::nullopt;
  return QString::fromStdString(value.get_ref<const std::string&>());
}

inline QString stringOr(const ChannelValue& map, const char* key, const QString& fallback = {}) {
  return stringAt(map, key).value_or(fallback);
}

inline std::optional<double> numberAt(const ChannelValue& map, const char* key) {
  const ChannelValue& value = valueAt(map, key);
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

inline double numberOr(const ChannelValue& map, const char* key, double fallback = 0.0) {
  return numberAt(map, key).value_or(fallback);
}

inline bool boolOr(const ChannelValue& map, const char* key, bool fallback = false) {
  const ChannelValue& value = valueAt(map, key);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

}  // namespace oq::host
