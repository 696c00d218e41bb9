#pragma once
// Decoding of the database's typed values. Pointers are followed wherever they occur; a file comes
// from a user-writable folder, so pointer chains, nesting depth and the amount decoded for one value
// are bounded, and every size is checked against the bytes left and the type's width. Every fault
// is a FormatError with a fixed text.

#include <cstdint>
#include <optional>

#include "mmdb/ipinfo_lite.h"
#include "mmdb/mmdb_value.h"
#include "mmdb/paged_file_source.h"

namespace oq::mmdb {

// The value at offset, with pointers counted from base; *end is set just past it.
MmdbValue decodeValue(PagedFileSource& source, std::int64_t offset, std::int64_t base, std::int64_t* end = nullptr);

// The value at offset as IpinfoLite::from(decodeValue(...)) would give it, without building the
// intermediate map.
std::optional<IpinfoLite> decodeIpinfoLite(PagedFileSource& source, std::int64_t offset, std::int64_t base);

}  // namespace oq::mmdb
