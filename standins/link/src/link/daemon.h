#pragma once
// Small pieces both root daemons (the filter and the system service) start with.

#include <atomic>
#include <filesystem>

namespace oq::link {

// The folder of the running executable ("." when it cannot be read).
std::filesystem::path executableFolder();

// SIGTERM and SIGINT set the returned flag; SIGPIPE is ignored. Call first thing in main.
const std::atomic<bool>& stopOnSignals();

}  // namespace oq::link
