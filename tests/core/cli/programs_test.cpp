// Every program of the built tree answers --help and --version, refuses an unknown option with
// its usage and exit status 2, and says what is wrong with bad input.

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_processes.h"

namespace {

// The programs by their file name.
std::map<std::string, std::string> programs() {
  // The map is keyed by file name, so the programs are visited in sorted order. If two paths share
  // a name, the later one is kept.
  std::map<std::string, std::string> found;
  // OQ_PROGRAMS_FILE holds one path per line, and blank lines are skipped. If the file cannot be
  // opened, the map comes back empty and the first test's count check fails.
  std::ifstream list(OQ_PROGRAMS_FILE);
  for (std::string path; std::getline(list, path);) {
    if (!path.empty()) found[std::filesystem::path(path).filename().string()] = path;
  }
  return found;
}

// The programs with windows answer without a screen, and without Qt's note of a missing runtime
// folder on their standard error.
void withoutScreen() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt looks for a runtime folder and writes a note to stderr when it is missing. The test stops
  // here if no such folder can be provided.
  ASSERT_FALSE(oq::test::ensureRuntimeFolder().empty());
}

// The program's own path is put in as the first word. The result carries the exit status and both
// output streams.
oq::test::ProgramOutput run(const std::string& path, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), path);
  return oq::test::runForOutput({std::move(arguments)});
}

TEST(Programs, EveryOneAnswersHelpVersionAndAnUnknownOption) {
  withoutScreen();
  const auto all = programs();
  // Requiring at least five programs catches a program list that is empty or cut short.
  ASSERT_GE(all.size(), 5u) << OQ_PROGRAMS_FILE;
  for (const auto& [name, path] : all) {
    SCOPED_TRACE(name);
    const auto help = run(path, {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 returning 0 means the output begins with "usage: " followed by the
    // program's own name.
    EXPECT_EQ(help.out.rfind("usage: " + name, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const auto version = run(path, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, name + " (Ostrel Quillan) " OQ_PROJECT_VERSION "\n");

    // An unknown option must exit with status 2, leave stdout empty, and name the program, the
    // option and the usage line on stderr.
    const auto bogus = run(path, {"--no-such-option"});
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err.rfind(name + ": ", 0), 0u) << bogus.err;
    EXPECT_NE(bogus.err.find("no-such-option"), std::string::npos) << bogus.err;
    EXPECT_NE(bogus.err.find("\nusage: " + name), std::string::npos) << bogus.err;
  }
}

// Each case gives a program, its arguments, the expected exit status (2 for a command-line fault,
// 1 for input that cannot be read) and the start of its stderr.
TEST(Programs, BadInputIsNamed) {
  withoutScreen();
  const auto all = programs();
  const struct {
    std::string program;
    std::vector<std::string> arguments;
    int status;
    std::string error;
  } cases[] = {
      {"nettop", {"-x", "-n", "-L", "2", "-J", "bytes_in,bytes_out"}, 2, "only this command line is supported"},
      {"nettop", {"-n", "-x", "-L", "1", "-J", "bytes_in,bytes_out"}, 2, "only this command line is supported"},
      {"nettop", {"-x", "-n", "-L", "1", "-J", "bytes_in,bytes_out", "-P"}, 2, "unknown option '-P'"},
      {"nettop", {}, 2, "only this command line is supported"},
      {"nettop", {"-x", "-n", "-L"}, 2, "option '-L' needs a value"},
      {"netstat", {"-rn", "-f", "inet6"}, 2, "only this command line is supported"},
      {"netstat", {"-rnv", "-f", "inet"}, 2, "unknown option '-v'"},
      {"ostrelquillan-filter", {"--queue", "99999999"}, 2, "option '--queue' takes a whole number from 0 to 65535, not '99999999'"},
      {"ostrelquillan-filter", {"--queue=-1"}, 2, "option '--queue' takes a whole number from 0 to 65535, not '-1'"},
      {"ostrelquillan-filter", {"--queue"}, 2, "option '--queue' needs a value"},
      {"ostrelquillan-filter", {"stray"}, 2, "unexpected 'stray'"},
      {"ostrelquillan-system", {"--socket"}, 2, "option '--socket' needs a value"},
      {"ostrelquillan-system", {"--configuration", "/x", "stray"}, 2, "unexpected 'stray'"},
      {"ostrelquillan-mmdb", {"lookup", "/nonexistent.mmdb"}, 2, "lookup needs an IP"},
      {"ostrelquillan-mmdb", {"lookup", "/nonexistent.mmdb", "192.0.2.1"}, 1,
       "cannot open /nonexistent.mmdb: No such file or directory"},
      {"oq-make-countries", {"a.json", "b.json"}, 2, "takes three files"},
      {"oq-make-countries", {"/nonexistent.json", "b.json", "c.bin"}, 1, "cannot read /nonexistent.json"},
      {"ostrelquillan", {"stray"}, 2, "unexpected 'stray'"},
      {"oq-map-demo", {"--level", "2"}, 2, "option '--level' takes a whole number from -6 to 1, not '2'"},
      {"oq-map-demo", {"--dpr", "x"}, 2, "option '--dpr' takes a number from 0.5 to 4, not 'x'"},
      {"oq-map-demo", {"--size", "0x10"}, 2, "option '--size' takes WIDTHxHEIGHT of 1 to 16384 pixels each, such as 1200x760"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.error);
    // Asserting here stops the case before at() would throw for a program missing from the list.
    ASSERT_TRUE(all.count(c.program));
    const auto result = run(all.at(c.program), c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    // Only the first line of stderr is pinned down, so whatever follows it is free.
    EXPECT_EQ(result.err.rfind(c.program + ": " + c.error + "\n", 0), 0u) << result.err;
  }
}

}  // namespace
