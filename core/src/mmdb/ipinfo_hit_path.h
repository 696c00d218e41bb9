#pragma once
// The IP record as an IpinfoLite, read straight from the cached pages for the usual shape of a
// record: a map of at most 32 entries whose keys are among the seven IpinfoLite reads and whose
// keys and values are texts, inline or one pointer away, each inside one page. Anything else
// (another shape, another type, a key it does not know, text that is not plain ASCII and not
// valid UTF-8, bytes across a page end) is left to the full decoder, which gives the same answer
// or the same error for every file; so are records that would need more than the memo's pages.

#include <cstdint>
#include <optional>

#include "mmdb/ipinfo_lite.h"
#include "mmdb/page_memo.h"

namespace oq::mmdb {

struct HitPathResult {
  bool handled = false;             // false: ask the full decoder
  std::optional<IpinfoLite> value;  // when handled
};

// The record at `offset`, pointers counted from `base`.
HitPathResult decodeIpinfoOnHitPath(PageMemo& pages, std::int64_t offset, std::int64_t base);

}  // namespace oq::mmdb
