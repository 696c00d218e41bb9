#pragma once
// The frame every stand-in tool shares. It accepts exactly its one command line, word for word,
// besides --help and --version; any other prints what was wrong and the usage on standard error
// and ends with status 2. It then writes the whole text `produce` makes to standard output and
// ends with 0; when `produce` throws or the write fails, a message goes to standard error,
// nothing (more) to standard output, and the status is 1.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace oq::standin {

// `summary` is what --help says the tool prints.
int runTool(int argc, char** argv, std::string_view name, std::span<const std::string_view> expected,
            std::string_view summary, const std::function<std::string()>& produce);

}  // namespace oq::standin
