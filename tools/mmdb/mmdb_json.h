#pragma once
// Database values as JSON, for printing and for comparing readers.

#include <nlohmann/json.hpp>

#include "mmdb/mmdb_value.h"

namespace oq::mmdbtool {

// Texts, numbers, bools, maps and lists as they are; bytes as an array of numbers; big unsigned
// integers as decimal texts.
nlohmann::ordered_json toJson(const mmdb::MmdbValue& value);

// JSON objects, arrays, texts, bools, doubles and integers (unsigned ones above int64 as
// BigUnsigned) as database values.
mmdb::MmdbValue fromJson(const nlohmann::ordered_json& json);

}  // namespace oq::mmdbtool
