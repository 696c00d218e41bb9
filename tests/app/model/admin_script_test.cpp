// The administrator script: its text, its quoting against hostile names, and what it does when a
// shell runs it (with stand-ins for systemctl and kill that only write down their arguments).
#include "model/admin_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_processes.h"

namespace oq {
namespace {

namespace fs = std::filesystem;

TEST(AdminScript, QuitStopsServicesAndTermsTheRestKillAddsSigkill) {
  const std::vector<AdminEnd> ends = {{300, "/opt/a/b", "tool.service"}, {301, "/usr/local/bin/x", std::nullopt}};
  EXPECT_EQ(adminEndScript(ends, false),
            "st=0; '/bin/systemctl' stop 'tool.service' || st=1; "
            "if [ /proc/301/exe -ef '/usr/local/bin/x' ]; then '/bin/kill' -TERM 301 || st=1; fi; exit $st");
  EXPECT_EQ(adminEndScript(ends, true),
            "st=0; '/bin/systemctl' kill --signal=SIGKILL 'tool.service'; '/bin/systemctl' stop 'tool.service' || st=1; "
            "if [ /proc/301/exe -ef '/usr/local/bin/x' ]; then '/bin/kill' -KILL 301 || st=1; fi; exit $st");
}

TEST(AdminScript, NothingRunsForANameOutsideTheUnitAlphabetOrABadPid) {
  for (const char* label : {"", "a b.service", "it's.service", "-.service", ".hidden.service", "$(reboot).service",
                            "a\nb.service", "a/b.service", "caf\xC3\xA9.service"}) {
    EXPECT_FALSE(isPlainLabel(label)) << label;
    EXPECT_EQ(adminEndScript({{300, "/opt/a", label}}, true), std::nullopt) << label;
  }
  for (const char* label : {"tool.service", "getty@tty1.service", "dev-disk-by\\x2dlabel.service", "a:b_c.d-e.service",
                            "9lives.service"}) {
    EXPECT_TRUE(isPlainLabel(label)) << label;
  }
  EXPECT_EQ(adminEndScript({{1, "/opt/a", std::nullopt}}, false), std::nullopt);
  EXPECT_EQ(adminEndScript({{0, "/opt/a", std::nullopt}}, false), std::nullopt);
  EXPECT_EQ(adminEndScript({{300, std::string("/opt/a\0b", 8), std::nullopt}}, false), std::nullopt);
}

TEST(AdminOutcome, FromPkexecsExitCode) {
  EXPECT_EQ(adminOutcome(0), AdminOutcome::ended);
  EXPECT_EQ(adminOutcome(126), AdminOutcome::cancelled);
  EXPECT_EQ(adminOutcome(127), AdminOutcome::failed);
  EXPECT_EQ(adminOutcome(1), AdminOutcome::failed);
  EXPECT_EQ(adminOutcome(-1), AdminOutcome::failed);
}

class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("oq-admin-script-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tools");
    tools.systemctl = writeTool("systemctl", "systemctl");
    tools.kill = writeTool("kill", "kill");
  }
  void TearDown() override { fs::remove_all(dir); }

  // A stand-in that writes its name and each argument on a line of its own, then exits with the
  // number in the file <name>.exit, if there is one.
  std::string writeTool(const std::string& name, const std::string& log) {
    const fs::path path = dir / "tools" / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "{ printf '%s\\n' '" << name << "'; printf '[%s]\\n' \"$@\"; } >> '" << (dir / log).string()
                        << "'\n"
                        << "code=$(cat '" << (dir / (name + ".exit")).string() << "' 2>/dev/null)\n"
                        << "exit ${code:-0}\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // Starts a copy of sleep at `path`, so that /proc/PID/exe names that file.
  pid_t startAt(const fs::path& path) {
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
    const pid_t pid = children.start({{path.string(), "30"}});
    EXPECT_GT(pid, 0);
    return pid;
  }

  // Runs /bin/sh with the arguments in `dir`; its exit status.
  int shell(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/bin/sh");
    return test::runProgram({std::move(arguments), dir.string()});
  }

  std::string calls() {
    std::ifstream in(dir / "systemctl");
    std::ifstream killIn(dir / "kill");
    std::stringstream text;
    text << in.rdbuf() << killIn.rdbuf();
    return text.str();
  }

  fs::path dir;
  AdminTools tools;
  test::Children children;
};

TEST_F(ScriptRun, HostileNamesStayLiteralAndOnlyTheCheckedProgramIsSignalled) {
  const std::vector<std::string> names = {
      "it's",        "$(touch pwned)", "two  words", "line\nbreak", "`touch pwned`", "back\\slash",
      "-n",          "semi;colon&|",   "'; touch pwned; '",         "\"double\"",  "${HOME}*?[a]",
  };
  std::vector<AdminEnd> ends;
  std::string expected;
  for (const std::string& name : names) {
    const pid_t pid = startAt(dir / name);
    ends.push_back({pid, (dir / name).string(), std::nullopt});
    expected += "kill\n[-KILL]\n[" + std::to_string(pid) + "]\n";
  }
  // A process that runs something other than what was checked is left alone.
  const pid_t other = startAt(dir / "other");
  ends.push_back({other, (dir / "it's").string(), std::nullopt});
  ends.push_back({4, "/no/such/program", std::nullopt});
  ends.push_back({other, (dir / "other").string() + "\n", std::nullopt});
  // Services first, each name passed as it is.
  ends.insert(ends.begin(), {{7, "/opt/x", "getty@tty1.service"}, {8, "/opt/y", "dev-disk-by\\x2dlabel.service"}});
  expected = "systemctl\n[kill]\n[--signal=SIGKILL]\n[getty@tty1.service]\n"
             "systemctl\n[stop]\n[getty@tty1.service]\n"
             "systemctl\n[kill]\n[--signal=SIGKILL]\n[dev-disk-by\\x2dlabel.service]\n"
             "systemctl\n[stop]\n[dev-disk-by\\x2dlabel.service]\n" +
             expected;

  const std::optional<std::string> script = adminEndScript(ends, true, tools);
  ASSERT_TRUE(script);
  EXPECT_EQ(shell({"-n", "-c", *script}), 0) << *script;
  EXPECT_EQ(shell({"-c", *script}), 0) << *script;
  // The systemctl calls come first in its log, then the kill calls in theirs.
  EXPECT_EQ(calls(), expected);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(ScriptRun, EndsWithOneWhenAnythingFailedAndNeverWithTheToolsOwnStatus) {
  const pid_t child = startAt(dir / "child");
  const std::vector<AdminEnd> ends = {{9, "/opt/x", "x.service"}, {child, (dir / "child").string(), std::nullopt}};
  const std::string script = *adminEndScript(ends, false, tools);
  EXPECT_EQ(shell({"-c", script}), 0);

  std::ofstream(dir / "kill.exit") << "127";
  EXPECT_EQ(shell({"-c", script}), 1);
  fs::remove(dir / "kill.exit");
  std::ofstream(dir / "systemctl.exit") << "126";
  EXPECT_EQ(shell({"-c", script}), 1);

  AdminTools missing = tools;
  missing.kill = (dir / "no-such-kill").string();
  fs::remove(dir / "systemctl.exit");
  EXPECT_EQ(shell({"-c", *adminEndScript(ends, true, missing)}), 1);
}

}  // namespace
}  // namespace oq
