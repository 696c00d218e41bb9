/*
 * Renders a 128-bit unsigned integer as decimal text and looks up map entries by key, with the
 * last entry for a key winning.
 */
#include "mmdb/mmdb_value.h"

#include <algorithm>

namespace oq::mmdb {

__extension__ typedef unsigned __int128 Uint128;

std::string BigUnsigned::toString() const {
  Uint128 v = (static_cast<Uint128>(high) << 64) | low;
  // Without this case the loop below would never run and zero would come out as an empty string.
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

const MmdbValue* MmdbValue::find(std::string_view key) const {
  const auto* entries = std::get_if<MmdbMap>(&storage_);
  if (entries == nullptr) return nullptr;
  // Scans from the back, so with a key given twice the later entry in file order is the one
  // returned.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

}  // namespace oq::mmdb
