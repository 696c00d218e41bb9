#pragma once
// Locale-independent number texts. Decimals round half up on the exact value of the double
// (1.25 gives "1.3"; 1.15, stored as 1.1499999..., gives "1.1"), never through printf's
// round-half-even or the process locale's decimal separator.

#include <cstdint>
#include <string>

namespace oq {

// The value with exactly `decimals` digits after a '.' (0 to 20 digits; none and no point for 0).
// Halves round away from zero. NaN gives "NaN", infinities "Infinity" and "-Infinity".
std::string formatFixed(double value, int decimals);

// Byte counts in steps of 1024: "512 B", "1.5 KB", "1.0 MB", up to TB ("1024.0 TB" for 1 PiB).
// Counts below 1024, negative ones included, print as whole bytes.
std::string formatBytes(int64_t bytes);

}  // namespace oq
