// Where App keeps its files, and the private folders made at start.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/linux/linux_services.h"

namespace oq {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // Remembers any current value before changing it, so the destructor can restore the environment
  // exactly. A nullopt value unsets the variable instead of setting it.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Restores the remembered value, or unsets the variable if it was absent at construction.
  // Several ScopedEnv objects for one name unwind correctly because locals are destroyed in
  // reverse order.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive this object. Every caller here
  // passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Each case checks what happens when the base-directory variables are absent, empty, relative or
// end in a slash. Absent, empty and relative values fall back to folders under HOME, and a
// trailing slash is not doubled. With no HOME at all, both paths start at the root.
TEST(LinuxPathsTest, FoldersFollowTheBaseDirectoryConvention) {
  struct Case {
    std::optional<std::string> home, dataHome, configHome;
    std::string supportDir, configDir;
  };
  const Case cases[] = {
      {"/home/ada", std::nullopt, std::nullopt, "/home/ada/.local/share/OstrelQuillan", "/home/ada/.config/OstrelQuillan"},
      {"/home/ada", "/data/ada", "/etc/ada/", "/data/ada/OstrelQuillan", "/etc/ada/OstrelQuillan"},
      {"/home/ada", "", "", "/home/ada/.local/share/OstrelQuillan", "/home/ada/.config/OstrelQuillan"},
      {"/home/ada", "relative/share", "relative", "/home/ada/.local/share/OstrelQuillan",
       "/home/ada/.config/OstrelQuillan"},
      {std::nullopt, std::nullopt, std::nullopt, "/.local/share/OstrelQuillan", "/.config/OstrelQuillan"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
    // Built inside the loop after the three variables are set, so each case reads its own
    // environment.
    LinuxPaths paths;
    // Labels any failure with the three inputs, with "-" standing for an unset variable.
    SCOPED_TRACE(c.home.value_or("-") + " " + c.dataHome.value_or("-") + " " + c.configHome.value_or("-"));
    EXPECT_EQ(paths.supportDir(), c.supportDir);
    EXPECT_EQ(paths.configDir(), c.configDir);
    EXPECT_EQ(paths.historyFile(), c.supportDir + "/history.sqlite");
    EXPECT_EQ(paths.settingsFile(), c.configDir + "/settings.json");
    // The old settings place is inside the data folder, not the config folder; prepareFolders
    // moves settings from there.
    EXPECT_EQ(paths.oldSettingsFile(), c.supportDir + "/settings.json");
  }
}

// Checks the search order for the database: the user's data folder first, then a share folder
// relative to the build's tests folder, then share and build/share under the current directory.
// The tool path uses the same build-relative layout under libexec.
TEST(LinuxPathsTest, DatabaseCandidatesInOrderJoinedAsText) {
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
  // Read at run time because two of the candidates depend on where the test binary is started.
  const std::string cwd = QDir::currentPath().toStdString();
  const std::vector<std::string> expected = {
      "/home/ada/.local/share/OstrelQuillan/ipinfo_lite.mmdb",
      std::string(OQ_BUILD_DIR) + "/tests/../share/ostrelquillan/ipinfo_lite.mmdb",
      cwd + "/share/ostrelquillan/ipinfo_lite.mmdb",
      cwd + "/build/share/ostrelquillan/ipinfo_lite.mmdb",
  };
  EXPECT_EQ(LinuxPaths().mmdbCandidates(), expected);
  EXPECT_EQ(linuxToolPath("nettop"), std::string(OQ_BUILD_DIR) + "/tests/../libexec/ostrelquillan/nettop");
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string readText(const std::string& path) {
  std::ifstream file(path);
  // Reads the whole file. A missing file gives an empty string, not an error.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// When stat fails, a non-fatal failure is recorded and the zeroed struct yields mode 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Keeps only the permission bits, so the result compares directly with 0700.
  return info.st_mode & 0777;
}

// Both base folders under a temporary root.
class PreparedFolders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  std::string root() const { return dir_.path().toStdString(); }
  QTemporaryDir dir_;
  // Members are initialised in declaration order. dir_ therefore exists before root() is called
  // here, and both variables are set before paths_ is constructed; reordering these fields would
  // break that.
  ScopedEnv dataHome_{"XDG_DATA_HOME", root() + "/fresh/share"};
  ScopedEnv configHome_{"XDG_CONFIG_HOME", root() + "/fresh/config"};
  LinuxPaths paths_;
};

TEST_F(PreparedFolders, BothAreCreatedPrivateAndOpenOnesAreClosed) {
  std::string error;
  ASSERT_TRUE(paths_.prepareFolders(&error)) << error;
  // The two intermediate "fresh" folders are expected to be created by prepareFolders and
  // restricted to 0700 as well.
  for (const std::string& folder : {paths_.supportDir(), paths_.configDir(), root() + "/fresh/share",
                                    root() + "/fresh/config"}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  // A call on folders that are already private must also succeed.
  ASSERT_TRUE(paths_.prepareFolders(&error)) << error;  // again: nothing to do

  ::chmod(paths_.supportDir().c_str(), 0755);
  ::chmod(paths_.configDir().c_str(), 0750);
  // Modes loosened to 0755 and 0750 are tightened back to 0700 by the next call.
  ASSERT_TRUE(paths_.prepareFolders(&error)) << error;
  EXPECT_EQ(modeOf(paths_.supportDir()), 0700u);
  EXPECT_EQ(modeOf(paths_.configDir()), 0700u);

  // A folder that cannot be made is named; the other one is still made private.
  ScopedEnv blocked("XDG_DATA_HOME", root() + "/file");
  // The data home now names a regular file, so no support folder can be made under it.
  std::ofstream(root() + "/file") << "not a folder";
  ::chmod(paths_.configDir().c_str(), 0755);
  // The call fails as a whole, but it still tightens the config folder, and its error names the
  // blocking path.
  EXPECT_FALSE(paths_.prepareFolders(&error));
  EXPECT_NE(error.find(root() + "/file"), std::string::npos) << error;
  EXPECT_EQ(modeOf(paths_.configDir()), 0700u);
}

TEST_F(PreparedFolders, SettingsMoveOnceFromTheOldPlace) {
  // No error pointer is passed, so that argument is optional.
  ASSERT_TRUE(paths_.prepareFolders());
  writeText(paths_.oldSettingsFile(), "old");
  // Settings found only at the old place are moved: the old file is gone and its content is at the
  // new place.
  ASSERT_TRUE(paths_.prepareFolders());
  EXPECT_FALSE(std::filesystem::exists(paths_.oldSettingsFile()));
  EXPECT_EQ(readText(paths_.settingsFile()), "old");

  // Once settings are at the new place, a file at the old one is left alone.
  writeText(paths_.oldSettingsFile(), "older");
  // When a file already exists at the new place, the old file is neither moved nor deleted.
  ASSERT_TRUE(paths_.prepareFolders());
  EXPECT_EQ(readText(paths_.settingsFile()), "old");
  EXPECT_EQ(readText(paths_.oldSettingsFile()), "older");
}

TEST_F(PreparedFolders, SettingsMoveAcrossFileSystems) {
  QTemporaryDir memory("/dev/shm/oq-paths-XXXXXX");
  struct stat here {}, there {};
  // When the temporary root and /dev/shm share a device, the move would not cross file systems, so
  // the test skips. A plain rename cannot cross devices.
  if (!memory.isValid() || ::stat(root().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  ScopedEnv dataHome("XDG_DATA_HOME", memory.path().toStdString());
  ASSERT_TRUE(paths_.prepareFolders());
  writeText(paths_.oldSettingsFile(), "old");
  std::string error;
  ASSERT_TRUE(paths_.prepareFolders(&error)) << error;
  EXPECT_FALSE(std::filesystem::exists(paths_.oldSettingsFile()));
  EXPECT_EQ(readText(paths_.settingsFile()), "old");
  // The moved file ends up readable and writable by its owner only.
  EXPECT_EQ(modeOf(paths_.settingsFile()), 0600u);
}

}  // namespace
}  // namespace oq
