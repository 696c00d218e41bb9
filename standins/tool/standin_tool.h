#pragma once
// The frame every stand-in tool shares. It accepts exactly its one command line, else it prints
// its usage on standard error and ends with status 2. It then writes the whole text `produce`
// makes to standard output and ends with 0; when `produce` throws or the write fails, a message
// goes to standard error, nothing (more) to standard output, and the status is 1.

#include <cstdio>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace oq::standin {

inline int runTool(int argc, char** argv, std::string_view name, std::span<const std::string_view> expected,
                   const std::function<std::string()>& produce) {
  bool usage = argc != 1 + static_cast<int>(expected.size());
  for (int i = 1; !usage && i < argc; ++i) usage = expected[static_cast<size_t>(i - 1)] != argv[i];
  if (usage) {
    std::string text = "usage: " + std::string(name);
    for (std::string_view argument : expected) text.append(" ").append(argument);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 2;
  }
  std::string text;
  try {
    text = produce();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), error.what());
    return 1;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::perror((std::string(name) + ": write").c_str());
    return 1;
  }
  return 0;
}

}  // namespace oq::standin
