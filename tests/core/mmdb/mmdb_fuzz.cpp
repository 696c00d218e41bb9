// libFuzzer target: any bytes as a database file must give a reader or a FormatError, and every
// lookup a record, nothing, or a FormatError; never a crash, a hang or another exception. The
// direct IpinfoLite decoding must agree with decoding the whole record first.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <system_error>

#include "errors/format_error.h"
#include "mmdb/mmdb_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("mmdb-fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  std::unique_ptr<oq::mmdb::MmdbReader> reader;
  try {
    reader = oq::mmdb::MmdbReader::open(path);
  } catch (const oq::FormatError&) {
    return 0;
  }
  for (const char* ip : {"0.0.0.0", "1.2.3.4", "128.0.0.1", "255.255.255.255", "::", "::1", "2001:db8::1",
                         "8000::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
    try {
      reader->lookupWithPrefix(ip);
    } catch (const oq::FormatError&) {
    }
    std::optional<oq::mmdb::IpinfoLite> direct, viaValue;
    bool directFailed = false, viaValueFailed = false;
    try {
      direct = reader->lookupIpinfo(ip);
    } catch (const oq::FormatError&) {
      directFailed = true;
    }
    try {
      if (const auto value = reader->lookup(ip)) viaValue = oq::mmdb::IpinfoLite::from(*value);
    } catch (const oq::FormatError&) {
      viaValueFailed = true;
    }
    if (directFailed != viaValueFailed || direct != viaValue) std::abort();
  }
  return 0;
}
