#pragma once
// The name a process is shown and ruled under, the same for App (through the nettop stand-in) and
// the filter daemon.

#include <string>
#include <string_view>

namespace oq::proc {

// The base name of the process's executable when that link can be read (" (deleted)" dropped),
// else its command name (comm, from its stat line); cleaned as below. Empty when the process is
// gone or hides both. `procRoot` is for tests.
std::string processName(int pid, const std::string& procRoot = "/proc");

// The same name from what was read already: the executable link as executableLink gives it (empty
// when unreadable) and the command name.
std::string processNameOf(std::string_view executable, std::string_view command);

// Makes a raw name safe to show and to write as one field of a CSV line: malformed UTF-8 becomes
// U+FFFD; commas and hidden controls (text::isHiddenControl: controls, line separators and the
// bidirectional controls) become "_"; and in a name that begins like a connection
// row ("tcp4", "udp6", …) every "<->" loses its "<" to "_", so that "name.pid" never reads as one.
std::string cleanProcessName(std::string_view raw);

}  // namespace oq::proc
