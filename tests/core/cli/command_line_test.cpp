// The tools' command-line reader: options in their GNU forms, operands, and the faults that end
// a program with a usage error.

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace oq::cli {
namespace {

// One parse of `words` by a reader with a flag, a text and a ranged number.
struct Parsed {
  // This stays empty when the reader lets the program go on. It holds kUsageError after a fault
  // and 0 after help or version.
  std::optional<int> status;
  bool verbose = false;
  // These defaults are what the success cases expect to find when an option is not given.
  std::string name = "default";
  int64_t count = 5;
  std::vector<std::string> operands;
  std::string out, err;
};

// A fresh reader is built on each call with three options: a bundlable flag -v/--verbose, a
// long-only text option (short letter 0), and a number option -c/--count limited to 1..10.
Parsed parse(std::vector<std::string> words) {
  Parsed p;
  CommandLine commandLine("tool", {"[OPTION]... FILE..."}, "Does things to files.");
  commandLine.addFlag('v', "verbose", "say more", &p.verbose);
  commandLine.addText(0, "name", "TEXT", "a name", &p.name);
  commandLine.addNumber('c', "count", "N", "how many", 1, 10, &p.count);
  // The words are the arguments after the program name, so "tool" is put in front as argv[0], the
  // way main would receive them.
  words.insert(words.begin(), "tool");
  std::vector<char*> argv;
  // data() gives the writable char* that argv needs. It points into `words`, which lives until
  // parse returns.
  for (std::string& word : words) argv.push_back(word.data());
  // The argv array ends in a null pointer, as a real one does.
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The captures are read back right after the parse, so that output from one case cannot leak
  // into the next.
  p.status = commandLine.parse(static_cast<int>(words.size()), argv.data());
  p.out = ::testing::internal::GetCapturedStdout();
  p.err = ::testing::internal::GetCapturedStderr();
  // The operands are read after the parse, which is when they have been collected.
  p.operands = commandLine.operands();
  return p;
}

// Among the cases, "-vc1" bundles a flag with a number that follows it directly. "--name=y z"
// keeps its space. "--name" "" sets an empty name, and a lone "-" counts as an operand.
TEST(CommandLine, ReadsOptionsInTheirUsualFormsAndKeepsOperands) {
  const struct {
    std::vector<std::string> words;
    bool verbose;
    std::string name;
    int64_t count;
    std::vector<std::string> operands;
  } cases[] = {
      {{"a"}, false, "default", 5, {"a"}},
      {{"-v", "--name", "x", "-c", "7", "a", "b"}, true, "x", 7, {"a", "b"}},
      {{"--verbose", "--name=y z", "--count=10", "a"}, true, "y z", 10, {"a"}},
      {{"-vc1", "a"}, true, "default", 1, {"a"}},
      {{"-c3", "a", "-v", "b"}, true, "default", 3, {"a", "b"}},   // options after operands
      {{"--", "-v", "--name"}, false, "default", 5, {"-v", "--name"}},  // "--" ends the options
      {{"--name", "", "-"}, false, "", 5, {"-"}},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.words);
    // The first word is printed so a failing case can be identified.
    EXPECT_FALSE(p.status) << c.words.at(0);
    EXPECT_EQ(p.verbose, c.verbose);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.operands, c.operands);
    // A successful parse writes nothing to either stream.
    EXPECT_EQ(p.out + p.err, "");
  }
}

// Each fault must produce exactly three lines on stderr: the fault, the short usage, and the
// pointer to --help. A value too large for int64 and a number with trailing letters ("-c3x") are
// both reported as range faults.
TEST(CommandLine, FaultsEndWithTheShortUsageOnStandardErrorAndStatusTwo) {
  const struct {
    std::vector<std::string> words;
    std::string fault;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1", "a"}, "unknown option '--bogus'"},
      {{"-q"}, "unknown option '-q'"},
      {{"--name"}, "option '--name' needs a value"},
      {{"-c"}, "option '-c' needs a value"},
      {{"--verbose=yes"}, "option '--verbose' takes no value"},
      {{"-c", "11"}, "option '-c' takes a whole number from 1 to 10, not '11'"},
      {{"--count=0"}, "option '--count' takes a whole number from 1 to 10, not '0'"},
      {{"--count", "99999999999999999999"},
       "option '--count' takes a whole number from 1 to 10, not '99999999999999999999'"},
      {{"-c3x"}, "option '-c' takes a whole number from 1 to 10, not '3x'"},
      {{"-c", "+3"}, "option '-c' takes a whole number from 1 to 10, not '+3'"},
      {{"-c", ""}, "option '-c' takes a whole number from 1 to 10, not ''"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.words);
    EXPECT_EQ(p.status, kUsageError) << c.fault;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "tool: " + c.fault + "\nusage: tool [OPTION]... FILE...\nTry 'tool --help' for more.\n");
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  // Only the status is checked here, because the fault in the last word decides it.
  const Parsed help = parse({"a", "--help", "--bogus"});  // a fault wins over --help
  EXPECT_EQ(help.status, kUsageError);

  // Help lists the options in the order they were added, followed by the built-in -h and -V.
  const Parsed shown = parse({"a", "-h"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.out,
            "usage: tool [OPTION]... FILE...\n"
            "\n"
            "Does things to files.\n"
            "\n"
            "Options:\n"
            "  -v, --verbose           say more\n"
            "  --name TEXT             a name\n"
            "  -c, --count N           how many\n"
            "  -h, --help              show this help and exit\n"
            "  -V, --version           show the version and exit\n");

  // The version line is the tool name, the project name in parentheses, and the build's
  // OQ_PROJECT_VERSION.
  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tool (Ostrel Quillan) " OQ_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace oq::cli
