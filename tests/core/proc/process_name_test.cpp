#include "proc/process_name.h"

#include <gtest/gtest.h>

#include "fake_proc.h"

namespace oq::proc {
namespace {

TEST(CleanProcessName, KeepsTheCsvAndTheRowsIntact) {
  struct Case {
    std::string_view raw;
    std::string_view clean;
  };
  const Case cases[] = {
      {"firefox-esr", "firefox-esr"},
      {"Web Content", "Web Content"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"a,b", "a_b"},
      {"line\nbreak\r", "line_break_"},
      {"tab\there\x7F", "tab_here_"},
      {"c1\xC2\x85x", "c1_x"},                       // U+0085
      {"sep\xE2\x80\xA8x\xE2\x80\xA9", "sep_x_"},    // line and paragraph separators
      {"cut\xC3", "cut\xEF\xBF\xBD"},                // a name cut inside a character
      {"tcp4 a:1<->b:2", "tcp4 a:1_->b:2"},          // would read as a connection row
      {"udp6\xC2\xA0x<->y:1<->z", "udp6\xC2\xA0x_->y:1_->z"},
      {"mytcp4 a<->b", "mytcp4 a<->b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.raw)));
    EXPECT_EQ(cleanProcessName(c.raw), c.clean);
  }
}

using ProcessName = FakeProc;

TEST_F(ProcessName, NameIsTheExecutablesBaseNameElseComm) {
  auto stat = [](std::string_view command) {
    return "9 (" + std::string(command) + ") S 2 0 0 0 -1 69238880 0 0 0 0 0 0 0 0 20 0 1 0 17 0 0\n";
  };
  fs::create_symlink("/usr/lib/firefox-esr/firefox-esr", process(10) / "exe");
  write(process(10) / "stat", stat("Web Content"));
  fs::create_symlink("/opt/tool, v2/run (deleted)", process(11) / "exe");
  write(process(12) / "stat", stat("kworker/0:1"));  // no readable executable
  write(process(14) / "stat", stat("x)\n(y"));       // a command name as hostile as can be
  process(13);                                       // nothing readable: gone

  EXPECT_EQ(processName(10, root), "firefox-esr");
  EXPECT_EQ(processName(11, root), "run");
  EXPECT_EQ(processName(12, root), "kworker/0:1");
  EXPECT_EQ(processName(14, root), "x)_(y");
  EXPECT_EQ(processName(13, root), "");
  EXPECT_EQ(processName(99, root), "");
}

}  // namespace
}  // namespace oq::proc
