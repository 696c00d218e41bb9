#include "standin_tool.h"

#include <cstdio>
#include <exception>
#include <deque>

#include "cli/command_line.h"

namespace oq::standin {

int runTool(int argc, char** argv, std::string_view name, std::span<const std::string_view> expected,
            std::string_view summary, const std::function<std::string()>& produce) {
  std::string synopsis;
  for (std::string_view word : expected) synopsis.append(synopsis.empty() ? "" : " ").append(word);
  cli::CommandLine commandLine(std::string(name), {synopsis},
                               std::string(summary) + "\nOnly the command line above is accepted, word for word.");
  // The words of that line as options ("-rn" two flags, "-f inet" one with a value), so that
  // --help lists them and a word out of place is told apart from an unknown option. A deque keeps
  // every value where the reader was told it is.
  std::deque<bool> flags;
  std::deque<std::string> values;
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string_view word = expected[i];
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') continue;
    const bool takesValue = i + 1 < expected.size() && !expected[i + 1].starts_with('-');
    for (size_t c = 1; c < word.size(); ++c) {
      if (takesValue && c + 1 == word.size()) {
        commandLine.addText(word[c], "", std::string(expected[i + 1]), "", &values.emplace_back());
      } else {
        commandLine.addFlag(word[c], "", "", &flags.emplace_back());
      }
    }
  }
  if (const auto status = commandLine.parse(argc, argv)) return *status;
  bool exact = argc == 1 + static_cast<int>(expected.size());
  for (int i = 1; exact && i < argc; ++i) exact = expected[static_cast<size_t>(i - 1)] == argv[i];
  if (!exact) return commandLine.usageError("only this command line is supported");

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
