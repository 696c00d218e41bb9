#pragma once
// Small pieces both root daemons (the filter and the system service) start with.

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

namespace oq::link {

// The folder of the running executable ("." when it cannot be read).
std::filesystem::path executableFolder();

// SIGTERM and SIGINT set the returned flag; SIGPIPE is ignored. Call first thing in main.
const std::atomic<bool>& stopOnSignals();

// Reads "--name value" pairs into the given values; false for an unknown option or a missing value.
bool readOptions(int argc, char** argv, const std::map<std::string, std::string*>& values);

}  // namespace oq::link
