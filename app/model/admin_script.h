#pragma once
// The one shell script that ends root-owned processes with an administrator's rights, and how the
// run of it turned out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/process_ending.h"

namespace oq {

// The programs the script runs; absolute paths, so that the caller's PATH plays no part.
struct AdminTools {
  std::string systemctl = "/bin/systemctl";
  std::string kill = "/bin/kill";
};

// Whether a unit name is written in systemd's own alphabet, beginning with a letter or digit
// ("getty@tty1.service", "dev-disk-by\x2dlabel.device").
bool isPlainLabel(std::string_view label);

// Text as one shell word: between single quotes, each single quote inside written as '\''.
std::string shellQuoted(std::string_view text);

// Commands joined with "; ". A service is killed first when `hard`, then stopped; any other
// process is signalled (KILL when `hard`, else TERM) only while /proc/PID/exe is still the checked
// executable. The script ends with status 0, or 1 when something failed, and never with another.
// Absent when a label is not plain or a pid is 1 or less: then nothing may run.
std::optional<std::string> adminEndScript(const std::vector<AdminEnd>& ends, bool hard, const AdminTools& tools = {});

// The outcome of running the script through pkexec: its exit code 0 is `ended`; 126, the user
// dismissed the prompt, is `cancelled`; anything else (127: not authorised) is `failed`.
AdminOutcome adminOutcome(int exitCode);

}  // namespace oq
