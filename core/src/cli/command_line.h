#pragma once
// The command line of the programs that link no Qt, read the way GNU tools read theirs
// (getopt_long): short and long options, "--name=value" or "--name value", "--" ending the options.
// Every program gets --help (the full help on standard output, exit 0) and --version; a wrong
// option, a missing value or a number out of range prints what was wrong and the short usage on
// standard error and ends with exit status 2.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oq::cli {

inline constexpr int kUsageError = 2;

class CommandLine {
 public:
  // `synopses`: the forms of the command line after the program's name ("lookup FILE IP...");
  // `summary`: a paragraph that --help prints under them.
  CommandLine(std::string program, std::vector<std::string> synopses, std::string summary);

  // Options, listed by --help in the order they are added. `shortName` 0 means none, an empty
  // `longName` none. A value given on the command line replaces the one the variable holds.
  void addFlag(char shortName, std::string longName, std::string help, bool* value);
  void addText(char shortName, std::string longName, std::string valueName, std::string help, std::string* value);
  // A whole decimal number within [min, max].
  void addNumber(char shortName, std::string longName, std::string valueName, std::string help, int64_t min,
                 int64_t max, int64_t* value);

  // Reads the options; the words that are not options are left in operands(). Absent when the
  // program goes on; else the exit status to end with at once (after --help, --version or a
  // usage error, each already printed).
  std::optional<int> parse(int argc, char** argv);
  const std::vector<std::string>& operands() const { return operands_; }

  // For faults found after parsing: prints "PROGRAM: message" and the short usage on standard
  // error, and returns the usage error status.
  int usageError(const std::string& message) const;

  std::string usage() const;  // "usage: PROGRAM ...", one line per synopsis
  std::string help() const;
  std::string version() const;

 private:
  enum class Kind { flag, text, number };
  struct Option {
    char shortName;
    std::string longName, valueName, help;
    Kind kind;
    void* value;
    int64_t min = 0, max = 0;
  };
  void add(Option option);
  // The options with --help and --version after them, storing into the given flags.
  std::vector<Option> withHelpAndVersion(bool* help, bool* version) const;
  std::string nameOf(const Option& option, bool longForm) const;
  std::optional<std::string> take(const Option& option, bool longForm, const char* text);

  std::string program_;
  std::vector<std::string> synopses_;
  std::string summary_;
  std::vector<Option> options_;
  std::vector<std::string> operands_;
};

}  // namespace oq::cli
