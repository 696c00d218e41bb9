// Where App keeps its files, and the private support folder.
#include <cstdlib>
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
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LinuxPathsTest, SupportFolderFollowsTheDataHomeConvention) {
  struct Case {
    std::optional<std::string> home, dataHome;
    std::string supportDir;
  };
  const Case cases[] = {
      {"/home/ada", std::nullopt, "/home/ada/.local/share/OstrelQuillan"},
      {"/home/ada", "/data/ada", "/data/ada/OstrelQuillan"},
      {"/home/ada", "", "/home/ada/.local/share/OstrelQuillan"},
      {"/home/ada", "relative/share", "/home/ada/.local/share/OstrelQuillan"},
      {std::nullopt, std::nullopt, "/.local/share/OstrelQuillan"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    LinuxPaths paths;
    EXPECT_EQ(paths.supportDir(), c.supportDir) << c.home.value_or("-") << " " << c.dataHome.value_or("-");
    EXPECT_EQ(paths.historyFile(), c.supportDir + "/history.sqlite");
    EXPECT_EQ(paths.settingsFile(), c.supportDir + "/settings.json");
  }
}

TEST(LinuxPathsTest, DatabaseCandidatesInOrderJoinedAsText) {
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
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

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(LinuxPathsTest, SupportFolderIsCreatedPrivateAndAnOpenOneIsClosed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  ScopedEnv dataHome("XDG_DATA_HOME", root + "/fresh/share");

  LinuxPaths paths;
  std::string error;
  ASSERT_TRUE(paths.ensureSupportDir(&error)) << error;
  EXPECT_EQ(modeOf(paths.supportDir()), 0700u);
  EXPECT_EQ(modeOf(root + "/fresh/share"), 0700u);
  ASSERT_TRUE(paths.ensureSupportDir(&error)) << error;  // again: nothing to do

  ::chmod(paths.supportDir().c_str(), 0755);
  ASSERT_TRUE(paths.ensureSupportDir(&error)) << error;
  EXPECT_EQ(modeOf(paths.supportDir()), 0700u);

  ScopedEnv blocked("XDG_DATA_HOME", root + "/file");
  std::ofstream(root + "/file") << "not a folder";
  EXPECT_FALSE(paths.ensureSupportDir(&error));
  EXPECT_NE(error.find(root + "/file"), std::string::npos) << error;
}

}  // namespace
}  // namespace oq
