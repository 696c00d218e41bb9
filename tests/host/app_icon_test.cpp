// An application's icon from the desktop entry that starts its program.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "ask/app_icon.h"
#include "host_fixture.h"

namespace oq::host {
namespace {

namespace fs = std::filesystem;

// Each pair is an Exec value and the program expected from it. A field code such as %U or %F is
// dropped. A quoted path keeps its spaces and loses the backslashes before its inner quotes. A
// leading env and its NAME=value words are skipped. Leading spaces are ignored. An empty line, or
// env followed only by assignments, gives an empty program.
TEST(AppIcon, TheProgramOfAnExecLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"atlas-viewer %U", "atlas-viewer"},
      {"/opt/atlas/bin/atlas", "/opt/atlas/bin/atlas"},
      {R"("/opt/Atlas Viewer/atlas" --new-window %u)", "/opt/Atlas Viewer/atlas"},
      {R"("/opt/odd \"name\"/run")", R"(/opt/odd "name"/run)"},
      {"env LANG=C GDK_BACKEND=x11 /usr/bin/atlas %F", "/usr/bin/atlas"},
      {"env /usr/bin/atlas", "/usr/bin/atlas"},
      {"   spaced  out", "spaced"},
      {"", ""},
      {"env A=1", ""},
  };
  // Streaming the Exec value names the failing case, since one loop checks them all.
  for (const auto& [exec, program] : cases) EXPECT_EQ(execProgram(exec), program) << exec;
}

class AppIconTest : public test::HostTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    root = folder.path().toStdString();
    fs::create_directories(root / "home/applications/vendor");
    fs::create_directories(root / "system/applications");
    fs::create_directories(root / "opt/Atlas Viewer");
    fs::create_directories(root / "bin");
    // The first program's folder has a space in its name, so its entry below must quote the path
    // in Exec.
    for (const fs::path& program : {root / "opt/Atlas Viewer/atlas", root / "opt/mail", root / "opt/hidden"}) {
      std::ofstream(program) << "#!/bin/sh\n";
      fs::permissions(program, fs::perms::owner_all);
    }
    // The search path holds a link to the mail program.
    fs::create_symlink(root / "opt/mail", root / "bin/mail");
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((root / "atlas.png").string())));
  }
  // Each entry also carries an action group with its own Exec=/opt/other, and none of the lookups
  // below expects to match it.
  void entry(const fs::path& file, const std::string& exec, const std::string& icon, bool hidden = false) {
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Something\nExec=" << exec << "\nIcon=" << icon
                        << (hidden ? "\nHidden=true" : "") << "\n\n[Desktop Action New]\nExec=/opt/other\n";
  }
  std::optional<std::string> iconOf(const fs::path& program) {
    // The search path starts with a folder that does not exist, so finding "mail" means skipping
    // that entry and going on to bin.
    return desktopEntryIcon(program, {root / "home/applications", root / "system/applications"},
                            (root / "nowhere").string() + ":" + (root / "bin").string());
  }

  QTemporaryDir folder;
  fs::path root;
};

TEST_F(AppIconTest, TheEntryWhoseExecStartsTheProgramGivesTheIcon) {
  entry(root / "home/applications/vendor/atlas.desktop", "\"" + (root / "opt/Atlas Viewer/atlas").string() + "\" %U",
        (root / "atlas.png").string());
  entry(root / "system/applications/mail.desktop", "mail --compose", "mail-client");
  entry(root / "system/applications/hidden.desktop", (root / "opt/hidden").string(), "hidden-icon", true);
  // The text file has an Exec line for the hidden program but is not a .desktop file; the expected
  // nullopt for that program below shows it is not used either.
  std::ofstream(root / "system/applications/notes.txt") << "Exec=" << (root / "opt/hidden").string();

  EXPECT_EQ(iconOf(root / "opt/Atlas Viewer/atlas"), (root / "atlas.png").string());
  // A bare name goes through the search path, and links are followed on both sides.
  EXPECT_EQ(iconOf(root / "opt/mail"), "mail-client");
  EXPECT_EQ(iconOf(root / "bin/mail"), "mail-client");
  EXPECT_EQ(iconOf(root / "opt/hidden"), std::nullopt) << "a hidden entry counts for nothing";
  EXPECT_EQ(iconOf(root / "opt/missing"), std::nullopt);

  EXPECT_FALSE(iconNamed((root / "atlas.png").string()).isNull());
  EXPECT_TRUE(iconNamed((root / "missing.png").string()).isNull());
  // A relative name reaching outside its folder yields a null icon, even though atlas.png exists
  // one level up.
  EXPECT_TRUE(iconNamed("../atlas").isNull());
}

}  // namespace
}  // namespace oq::host
