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
      // Bidirectional controls: "\u202Exoferif" would show as "firefox".
      {"\xE2\x80\xAExoferif", "_xoferif"},                                        // U+202E
      {"a\xE2\x80\xAA" "b\xE2\x80\xAB" "c\xE2\x80\xAC" "d\xE2\x80\xAD" "e", "a_b_c_d_e"},  // U+202A to U+202D
      {"a\xE2\x81\xA6" "b\xE2\x81\xA7" "c\xE2\x81\xA8" "d\xE2\x81\xA9" "e", "a_b_c_d_e"},  // U+2066 to U+2069
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xD8\x9C" "d", "a_b_c_d"},  // U+200E, U+200F, U+061C
      {"\xE2\x80\x8D\xE2\x81\xA0\xD8\x9B", "\xE2\x80\x8D\xE2\x81\xA0\xD8\x9B"},  // their neighbours stay
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // right-to-left letters stay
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
  fs::create_symlink("/home/u/\xE2\x80\xAExoferif", process(15) / "exe");  // reads as "firefox"
  write(process(16) / "stat", stat("\xE2\x81\xA7" "evil\xE2\x81\xA9"));  // an isolate in the command name

  EXPECT_EQ(processName(10, root), "firefox-esr");
  EXPECT_EQ(processName(11, root), "run");
  EXPECT_EQ(processName(12, root), "kworker/0:1");
  EXPECT_EQ(processName(14, root), "x)_(y");
  EXPECT_EQ(processName(13, root), "");
  EXPECT_EQ(processName(15, root), "_xoferif");
  EXPECT_EQ(processName(16, root), "_evil_");
  EXPECT_EQ(processName(99, root), "");
}

}  // namespace
}  // namespace oq::proc
