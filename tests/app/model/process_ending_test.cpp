/*
 * Tests how a process is matched to a traffic row and planned for ending: names taken from its
 * executable path, the row rule, the choice of pids to signal, their sorting into direct,
 * administrator and refused, and the parsing of systemd's service listing. FakeSystem answers the
 * ProcessFacts lookups from plain maps and counts how often the service list is read, so the tests
 * can check it is asked for only when needed.
 */
#include "model/process_ending.h"

#include <gtest/gtest.h>

namespace oq {
namespace {

// Empty segments from doubled or trailing slashes are skipped; the file name comes first, then the
// name of the first .app bundle from the left, so a nested helper yields its own name and then the
// outer application's.
TEST(NamesFromPath, FileNameThenFirstBundle) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/usr/bin/curl", {"curl"}},
      {"/Applications/Slack.app/Contents/Frameworks/Slack Helper.app/Contents/MacOS/Slack Helper",
       {"Slack Helper", "Slack"}},
      {"//opt//tool//", {"tool"}},
      {"relative/name", {"name"}},
      {"", {}},
      {"///", {}},
  };
  for (const auto& [path, names] : cases) EXPECT_EQ(namesFromPath(path), names) << path;
}

TEST(IsRow, MatchesAsTheNettopToolNamesProcesses) {
  struct Case {
    const char* row;
    std::optional<std::string> path;
    bool expected;
  };
  // The Linux row takes NetworkManager and apt's http method, the macOS row not configd; nine
  // two-byte characters cut at 15 bytes leave seven whole and a broken one, shown in the row as
  // the replacement character.
  const std::vector<Case> cases = {
      {"curl", "/usr/bin/curl", true},
      {"curl", "/usr/bin/wget", false},
      {"Slack", "/Applications/Slack.app/Contents/Frameworks/Slack Helper.app/Contents/MacOS/Slack Helper", true},
      {"Slack", "/opt/Slack Helper (Renderer)", true},  // the row rule cuts the helper suffix
      {"Linux", "/usr/sbin/NetworkManager", true},
      {"Linux", "/usr/lib/apt/methods/http", true},
      {"macOS", "/usr/sbin/configd", false},
      // The kernel's command name keeps 15 bytes; the tool shows that when the executable is hidden.
      {"averyveryverylo", "/opt/x/averyveryverylongname", true},
      {"averyveryverylon", "/opt/x/averyveryverylongname", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xEF\xBF\xBD",
       "/opt/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
      {"a_b", "/opt/a,b", true},  // commas cannot stand in the tool's CSV
      {"curl", std::nullopt, false},
      {"", "/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isRow(c.row, c.path), c.expected) << c.row << " / " << c.path.value_or("-");
}

// Made-up processes: pid -> path and uid, and who is responsible for whom.
struct FakeSystem {
  std::map<int, std::string> paths;
  std::map<int, long> uids;
  std::map<int, int> responsible;
  SystemJobs jobs;
  int jobReads = 0;

  ProcessFacts facts() {
    ProcessFacts facts;
    // The lookups capture this, so they read the maps as they stand at each call and must not
    // outlive the FakeSystem.
    facts.pathOf = [this](int pid) -> std::optional<std::string> {
      auto found = paths.find(pid);
      return found == paths.end() ? std::nullopt : std::optional(found->second);
    };
    // Unknown pids answer -1 for owner and responsible process, and no path.
    facts.uidOf = [this](int pid) { return uids.contains(pid) ? uids.at(pid) : -1L; };
    facts.responsiblePid = [this](int pid) { return responsible.contains(pid) ? responsible.at(pid) : -1; };
    facts.systemJobs = [this] {
      ++jobReads;
      return jobs;
    };
    return facts;
  }
};

TEST(EndTargets, OnlyTheRowsProcessesNeverPidOneOrOurOwn) {
  FakeSystem system;
  system.paths = {{1, "/opt/app/app"}, {50, "/opt/app/app"}, {60, "/opt/app/app"}, {70, "/usr/bin/other"},
                  {80, "/opt/app/app"}};
  // Dropped: pid 1, the non-positive 0 and -3, 70 which runs another program, 80 which is the
  // caller's own pid, 90 which has no path, and the second 60.
  EXPECT_EQ(endTargets({1, 0, -3, 50, 60, 70, 80, 90, 60}, "app", 80, system.facts()), (std::vector<int>{50, 60}));
}

TEST(EndTargets, AHelperIsEndedThroughTheApplicationItActsFor) {
  FakeSystem system;
  const std::string app = "/Applications/Chat.app/Contents/MacOS/Chat";
  system.paths = {{10, app},
                  {11, "/Applications/Chat.app/Contents/Frameworks/Chat Helper.app/Contents/MacOS/Chat Helper"},
                  {12, "/Applications/Chat.app/Contents/Frameworks/Chat Helper.app/Contents/MacOS/Chat Helper"},
                  {13, "/Applications/Chat.app/Contents/Frameworks/Chat Helper.app/Contents/MacOS/Chat Helper"},
                  {20, "/Applications/Other.app/Contents/MacOS/Chat"},
                  {30, "/opt/Chat"}};
  system.responsible = {{11, 10}, {12, 20}, {13, 30}};
  // 11's application is in its bundle: ended through it. 12's lies in another bundle and 13's in
  // none: each is ended itself. 10 once only.
  EXPECT_EQ(endTargets({11, 12, 13, 10}, "Chat", 999, system.facts()), (std::vector<int>{10, 12, 13}));
  // A helper of App itself is left alone.
  EXPECT_TRUE(endTargets({11}, "Chat", 10, system.facts()).empty());
}

TEST(PlanEnd, SortsByOwnerServiceAndFolder) {
  FakeSystem system;
  system.paths = {{100, "/home/u/bin/tool"}, {101, "/usr/local/bin/tool"}, {102, "/usr/bin/tool"},
                  {103, "/opt/tool/tool"},   {104, "/opt/tool/tool"},      {105, "/usr/local/sbin/tool"},
                  {106, "/lib/tool/tool"},   {108, "/sbin/tool"}};
  // 107 has an owner but no path and 109 neither, so nothing can be checked about them.
  system.uids = {{100, 1000}, {101, 0}, {102, 0}, {103, 0}, {104, 0}, {105, 0}, {106, 0}, {107, 0}, {108, 0}};
  system.jobs = {{104, {"tool-agent@1.service", "/etc/systemd/system/tool-agent@.service"}},
                 {105, {"tool.service", "/lib/systemd/system/tool.service"}},
                 {103, {"other.service", "/usr/lib/systemd/system/other.service"}}};

  const std::vector<int> targets = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
  const EndPlan asUser = planEnd(targets, 1000, system.facts());
  EXPECT_EQ(asUser.direct, (std::set<int>{100, 107, 109}));  // the user's own, and where nothing is known
  // Refused are the root processes under /usr/bin, /lib and /sbin, and those whose unit comes from
  // the distribution's folders even when the program lies under /opt or /usr/local.
  EXPECT_EQ(asUser.refused, (std::set<int>{102, 103, 105, 106, 108}));
  // Other root processes need an administrator, carrying the name of the unit whose main process
  // they are, if any.
  EXPECT_EQ(asUser.admin, (std::vector<AdminEnd>{{101, "/usr/local/bin/tool", std::nullopt},
                                                 {104, "/opt/tool/tool", "tool-agent@1.service"}}));
  // The service list is read once per plan, not once per process.
  EXPECT_EQ(system.jobReads, 1);

  // As root the same refusals hold; what needed an administrator is signalled directly.
  const EndPlan asRoot = planEnd(targets, 0, system.facts());
  EXPECT_EQ(asRoot.refused, asUser.refused);
  EXPECT_EQ(asRoot.direct, (std::set<int>{100, 101, 104, 107, 109}));
  EXPECT_TRUE(asRoot.admin.empty());

  system.jobReads = 0;
  EXPECT_EQ(planEnd({100, 109}, 1000, system.facts()).direct, (std::set<int>{100, 109}));
  EXPECT_EQ(system.jobReads, 0) << "services are asked for only when a root process is planned";
}

TEST(SystemdJobs, ServicesWithARunningMainProcess) {
  const std::string text =
      "MainPID=812\n"
      "Id=ssh.service\n"
      "FragmentPath=/lib/systemd/system/ssh.service\n"
      "\n"
      "Id=getty@tty1.service\r\n"
      "FragmentPath=/lib/systemd/system/getty@.service\r\n"
      "MainPID=901\r\n"
      "\r\n"
      "MainPID=0\n"
      "Id=stopped.service\n"
      "FragmentPath=/etc/systemd/system/stopped.service\n"
      "\n"
      "MainPID=1\n"
      "Id=init.service\n"
      "\n"
      "MainPID=77x\n"
      "Id=garbled.service\n"
      "\n"
      "MainPID=4242\n"
      "Id=dev-disk-by\\x2dlabel.service\n"
      "not a property line\n"
      "FragmentPath=\n";
  // Blocks split at blank lines, list properties in any order and may end lines with CRLF; main
  // pids 0 and 1 or not all digits drop the block, unknown lines are skipped, an empty
  // FragmentPath stays empty, and the last block needs no closing blank line.
  const SystemJobs expected = {{812, {"ssh.service", "/lib/systemd/system/ssh.service"}},
                               {901, {"getty@tty1.service", "/lib/systemd/system/getty@.service"}},
                               {4242, {"dev-disk-by\\x2dlabel.service", ""}}};
  EXPECT_EQ(systemdJobs(text), expected);
  EXPECT_TRUE(systemdJobs("").empty());
  // Units under /lib/systemd/system or /usr/lib/systemd/system count as the distribution's; those
  // under /usr/local, /etc and /run do not.
  EXPECT_TRUE(isDistributionUnit({"ssh.service", "/lib/systemd/system/ssh.service"}));
  EXPECT_TRUE(isDistributionUnit({"x.service", "/usr/lib/systemd/system/x.service"}));
  EXPECT_FALSE(isDistributionUnit({"x.service", "/usr/local/lib/systemd/system/x.service"}));
  EXPECT_FALSE(isDistributionUnit({"x.service", "/etc/systemd/system/x.service"}));
  EXPECT_FALSE(isDistributionUnit({"x.service", "/run/systemd/transient/x.service"}));
}

}  // namespace
}  // namespace oq
