#include "rows/row_rule.h"

#include <gtest/gtest.h>

namespace oq::rows {
namespace {

TEST(RowRule, TablesApplyInOrder) {
  struct Case {
    const char* trimmed;
    const char* row;
  };
  const Case cases[] = {
      {"Browser Helper (Renderer)", "Browser"},
      {"Browser Helper (GPU)", "Browser"},  // cut at the longer suffix, not at " Helper"
      {"Browser Helper", "Browser"},
      {"Helper", "Helper"},                 // no leading space: no suffix
      {"Code H", "Code"},
      {"Safari Web Content", "Safari"},
      {"Safari Networking", "Safari"},
      {"systemd-resolved", "Linux"},
      {"systemd-resolve", "Linux"},         // its command name, cut to 15 bytes by the kernel
      {"NetworkManager", "Linux"},
      {"http", "Linux"},                    // apt's download method
      {"networkmanager", "networkmanager"}, // daemons match case-sensitively
      {"chronyd2", "chronyd2"},             // and whole
      {"mDNSResponder", "mDNSResponder"},   // another system's daemon is an application here
      {"bird", "bird"},
      {"fwupd Helper", "fwupd"},            // a suffix wins over the daemon table
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rowOfTrimmed(c.trimmed), c.row) << c.trimmed;
}

TEST(RowRule, TrimmingRules) {
  EXPECT_EQ(trimWhiteSpace(" \t\n app \r\f\v"), "app");
  EXPECT_EQ(trimWhiteSpace("\xC2\xA0" "app" "\xE2\x80\xA8\xE3\x80\x80"), "app");  // NBSP, LS, ideographic
  EXPECT_EQ(trimWhiteSpace("\xEF\xBB\xBF" "app"), "app");                           // byte-order mark
  EXPECT_EQ(trimWhiteSpace("caf\xC3\xA9"), "caf\xC3\xA9");                          // é is not space
  EXPECT_EQ(trimWhiteSpace("   "), "");
  EXPECT_EQ(trimSpacesAndTabs(" \tapp\t "), "app");
  EXPECT_EQ(trimSpacesAndTabs("\napp\n"), "\napp\n");
  EXPECT_EQ(trimSpacesAndTabs("\xC2\xA0\xE2\x80\x83" "app" "\xE3\x80\x80"), "app");  // NBSP, em space, ideographic
  EXPECT_EQ(trimSpacesAndTabs("\xE2\x80\xA8" "app\r"), "\xE2\x80\xA8" "app\r");  // line separators stay
}

}  // namespace
}  // namespace oq::rows
