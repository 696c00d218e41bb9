// Process ending on Linux with real processes: copies of an executable named as a row are planned,
// signalled through their handles and seen gone; the administrator's part runs through a fake
// pkexec; reveal asks a fake file manager on a private D-Bus bus, else a fake xdg-open.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "child_processes.h"
#include "log/log.h"
#include "platform/linux/linux_process_control.h"
#include "qt_test_app.h"
#include "test_bus.h"

namespace oq {
namespace {

namespace fs = std::filesystem;

// Returns the whole file. A missing file gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A shell script at `path` that writes its arguments, one per line, to `log` and then runs `body`.
void writeScript(const fs::path& path, const fs::path& log, const std::string& body) {
  // The script's first line overwrites `log` with one argument per line, so reading it back shows
  // the exact argument vector of the last run. `log` is pasted inside single quotes, so it must
  // not contain a quote.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log.string() << "'\n" << body << "\n";
  // owner_all replaces every permission bit with read, write and execute for the owner only.
  fs::permissions(path, fs::perms::owner_all);
}

class ProcessControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureQtApp();
    ASSERT_TRUE(temp.isValid());
    dir = temp.path().toStdString();
    // The row name includes this test's process id, so copies named after it cannot match
    // unrelated processes.
    row = "oqrow" + std::to_string(::getpid());
  }

  pid_t start(const std::string& program) {
    // Each child sleeps 60 seconds, long enough for the test to act on it. EXPECT_GT records a
    // failure but still returns the id.
    const pid_t pid = children.start({{program, "60"}});
    EXPECT_GT(pid, 0);
    return pid;
  }
  // A copy of sleep named `name`: the process shows under that row.
  pid_t startCopy(const std::string& name) {
    const fs::path copy = dir / name;
    // The copy is made once per name, so repeated calls with one name run the same executable
    // file.
    if (!fs::exists(copy)) {
      fs::copy_file("/bin/sleep", copy);
      fs::permissions(copy, fs::perms::owner_all);
    }
    return start(copy.string());
  }

  int endingSignal(pid_t child) { return children.endingSignal(child); }

  // The result arrives through a callback, so the Qt event loop is pumped until it fires. On
  // timeout the fallback of -1 signalled and no outcome makes the assertions fail.
  ProcessControl::Ended end(LinuxProcessControl& control, const EndPlan& plan, bool hard) {
    std::optional<ProcessControl::Ended> ended;
    control.end(plan, row, hard, [&](ProcessControl::Ended result) { ended = result; });
    EXPECT_TRUE(test::processEventsUntil([&] { return ended.has_value(); }));
    return ended.value_or(ProcessControl::Ended{-1, std::nullopt});
  }

  QTemporaryDir temp;
  fs::path dir;
  std::string row;
  test::Children children;
};

TEST_F(ProcessControlTest, QuitAndKillEndTheRowsProcessesAndNothingElse) {
  LinuxProcessControl control;
  // Runs the whole scenario twice with fresh processes: a soft end first, then a hard one.
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "kill" : "quit");
    const pid_t first = startCopy(row);
    const pid_t second = startCopy(row);
    const pid_t stranger = startCopy("stranger");
    // The input mixes the two row processes with this test's own id, pid 1, a process of another
    // executable and pid 0. Only the two copies named as the row land in the direct set.
    const EndPlan plan = control.planEnd({first, ::getpid(), 1, stranger, second, 0}, row);
    EXPECT_EQ(plan.direct, (std::set<int>{first, second}));
    EXPECT_TRUE(plan.refused.empty());
    EXPECT_TRUE(plan.admin.empty());

    const ProcessControl::Ended ended = end(control, plan, hard);
    // Two signals were sent, and no administrator part ran, so there is no outcome.
    EXPECT_EQ(ended.signalled, 2);
    EXPECT_EQ(ended.outcome, std::nullopt);
    EXPECT_EQ(endingSignal(first), hard ? SIGKILL : SIGTERM);
    EXPECT_EQ(endingSignal(second), hard ? SIGKILL : SIGTERM);
    // Signal 0 only checks that the process still exists.
    ASSERT_EQ(::kill(stranger, 0), 0) << "another program's process is left alone";
  }
}

TEST_F(ProcessControlTest, APlanNeverSignalsAProcessThatEndedSinceItWasMade) {
  LinuxProcessControl control;
  const pid_t child = startCopy(row);
  const EndPlan plan = control.planEnd({child}, row);
  ASSERT_EQ(plan.direct, std::set<int>{child});
  ::kill(child, SIGKILL);
  // Once reaped, the id may belong to a new process, so the plan must not act on the bare id.
  // signalled being 0 shows that nothing was sent.
  ASSERT_EQ(endingSignal(child), SIGKILL);  // reaped: its id is free for the next process
  EXPECT_EQ(end(control, plan, false).signalled, 0);
  // A fresh plan for the ended id has nothing in it.
  EXPECT_TRUE(control.planEnd({child}, row).isEmpty());
}

TEST_F(ProcessControlTest, ASystemProgramIsRefusedEvenAsRoot) {
  // As root, the process could be signalled directly, so a refusal here must come from the program
  // being a system one, not from a lack of permission.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a root-owned process";
  LinuxProcessControl::Tools tools;
  // systemctl points at a path that does not exist, so no service can be matched to the process.
  tools.admin.systemctl = (dir / "no-systemctl").string();  // no services known
  LinuxProcessControl control(tools);
  const pid_t child = start("/usr/bin/sleep");
  const EndPlan plan = control.planEnd({child}, "sleep");
  EXPECT_EQ(plan.refused, std::set<int>{child});
  EXPECT_TRUE(plan.direct.empty());
  EXPECT_TRUE(plan.admin.empty());
  EXPECT_EQ(end(control, plan, true).signalled, 0);
  EXPECT_EQ(::kill(child, 0), 0);
}

class AdminTest : public ProcessControlTest {
 protected:
  // Builds a control whose pkexec, systemctl and kill are scripts in the temporary folder. Each
  // script records its arguments in its own .args file, and systemctl and kill always exit 0.
  LinuxProcessControl control(const std::string& pkexecBody) {
    LinuxProcessControl::Tools tools;
    tools.pkexec = (dir / "pkexec").string();
    writeScript(tools.pkexec, dir / "pkexec.args", pkexecBody);
    tools.admin.systemctl = (dir / "systemctl").string();
    writeScript(tools.admin.systemctl, dir / "systemctl.args", "exit 0");
    tools.admin.kill = (dir / "kill").string();
    writeScript(tools.admin.kill, dir / "kill.args", "exit 0");
    return LinuxProcessControl(tools);
  }

  std::pair<AdminOutcome, std::string> runAsAdmin(const LinuxProcessControl& control, const std::string& script) {
    std::optional<std::pair<AdminOutcome, std::string>> result;
    control.runAsAdmin(script, [&](AdminOutcome outcome, const std::string& error) { result.emplace(outcome, error); });
    EXPECT_TRUE(test::processEventsUntil([&] { return result.has_value(); }));
    // On timeout the "no answer" error makes the assertions below fail.
    return result.value_or(std::pair(AdminOutcome::ended, "no answer"));
  }
};

TEST_F(AdminTest, PkexecsExitCodeGivesTheOutcome) {
  // pkexec's exit code maps as follows: 0 gives ended, 126 gives cancelled, and 127 or any other
  // non-zero code gives failed.
  const std::vector<std::pair<int, AdminOutcome>> cases = {
      {0, AdminOutcome::ended}, {126, AdminOutcome::cancelled}, {127, AdminOutcome::failed}, {1, AdminOutcome::failed}};
  for (const auto& [code, outcome] : cases) {
    SCOPED_TRACE(code);
    const auto [result, error] =
        runAsAdmin(control("echo 'pkexec says no' >&2; exit " + std::to_string(code)), "st=0; exit $st");
    EXPECT_EQ(result, outcome);
    EXPECT_EQ(error, "pkexec says no");
    // The script reaches pkexec as a single argument after /bin/sh -c, so it is not split or
    // expanded on the way.
    EXPECT_EQ(readFile(dir / "pkexec.args"), "--disable-internal-agent\n/bin/sh\n-c\nst=0; exit $st\n");
  }
  LinuxProcessControl::Tools missing;
  missing.pkexec = (dir / "no-pkexec").string();
  // A pkexec path that does not exist gives failed.
  EXPECT_EQ(runAsAdmin(LinuxProcessControl(missing), "exit 0").first, AdminOutcome::failed);
}

TEST_F(AdminTest, EndRunsTheScriptAsRootAndReportsAFailure) {
  // This pkexec runs the shell with the script, as the real one would after the prompt.
  LinuxProcessControl control = this->control("shift; exec \"$@\"");
  const pid_t child = startCopy(row);
  EndPlan plan;
  // One entry has no service and is to be signalled through kill. The other names an escaped
  // systemd unit and is to be stopped through systemctl.
  plan.admin = {{child, (dir / row).string(), std::nullopt}, {4321, "/opt/tool", "tool@a\\x2db.service"}};
  const ProcessControl::Ended ended = end(control, plan, true);
  // Entries handled as root are not counted as signalled.
  EXPECT_EQ(ended.signalled, 0);
  EXPECT_EQ(ended.outcome, AdminOutcome::ended);
  // A hard end passes -KILL to kill.
  EXPECT_EQ(readFile(dir / "kill.args"), "-KILL\n" + std::to_string(child) + "\n");
  EXPECT_EQ(readFile(dir / "systemctl.args"), "stop\ntool@a\\x2db.service\n");

  LogCapture log;
  LinuxProcessControl refusing = this->control("echo 'Not authorized' >&2; exit 127");
  EXPECT_EQ(end(refusing, plan, false).outcome, AdminOutcome::failed);
  // A failure is logged with the row name and pkexec's own message.
  EXPECT_TRUE(log.contains("could not end " + row + " as root: Not authorized"));

  // A service name outside systemd's alphabet: nothing runs as root, and there is no outcome.
  fs::remove(dir / "pkexec.args");
  // This unit name holds a space and a semicolon. The whole plan is then dropped before pkexec
  // runs, including its valid entries, as the missing pkexec.args file shows.
  plan.admin.push_back({4322, "/opt/tool", "evil.service; reboot"});
  EXPECT_EQ(end(control, plan, true).outcome, std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "pkexec.args"));
}

// The file manager's D-Bus interface, as the test's stand-in.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    // Records each call as the URIs joined by '|', then a space and the startup id, so the exact
    // request can be compared.
    shown.push_back(uris.join('|').toStdString() + " " + startupId.toStdString());
  }

 public:
  std::vector<std::string> shown;
};

class RevealTest : public ProcessControlTest {
 protected:
  void SetUp() override {
    ProcessControlTest::SetUp();
    tools.xdgOpen = (dir / "xdg-open").string();
    // Each reveal test gets an xdg-open script that records its argument in "opened".
    writeScript(tools.xdgOpen, dir / "opened", "exit 0");
  }
  // A private bus of our own; false when dbus-daemon is not there.
  bool startBus() {
    if (!bus.start()) return false;
    tools.fileManagerBus = bus.address().toStdString();
    return true;
  }

  std::optional<std::string> reveal(const std::string& path) {
    // A new control is built on every call, so changes made to tools between calls take effect.
    LinuxProcessControl control(tools);
    std::optional<std::string> outcome;
    control.reveal(path, [&] { outcome = "shown"; }, [&](const std::string& error) { outcome = "error: " + error; });
    EXPECT_TRUE(test::processEventsUntil([&] { return outcome.has_value(); }));
    return outcome;
  }

  LinuxProcessControl::Tools tools;
  test::PrivateBus bus;
};

TEST_F(RevealTest, AsksTheFileManagerToShowTheFile) {
  if (!startBus()) GTEST_SKIP() << "no dbus-daemon";
  QDBusConnection connection =
      QDBusConnection::connectToBus(QString::fromStdString(tools.fileManagerBus), QStringLiteral("test-file-manager"));
  ASSERT_TRUE(connection.isConnected());
  FakeFileManager manager;
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                        QDBusConnection::ExportAllSlots));

  EXPECT_EQ(reveal("/opt/My Tool/bin/tool #1"), "shown");
  // The path is sent as a file URI, with the space and '#' percent-encoded, and the startup id is
  // empty.
  EXPECT_EQ(manager.shown, std::vector<std::string>{"file:///opt/My%20Tool/bin/tool%20%231 "});
  // The bus answered, so xdg-open never ran.
  EXPECT_FALSE(fs::exists(dir / "opened"));

  // Without a file manager on the bus, the folder is opened instead.
  connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  // Once the name is gone, the parent folder is opened through xdg-open, and the call still
  // reports success.
  EXPECT_EQ(reveal("/opt/My Tool/bin/tool #1"), "shown");
  EXPECT_EQ(readFile(dir / "opened"), "/opt/My Tool/bin\n");
  QDBusConnection::disconnectFromBus(QStringLiteral("test-file-manager"));
}

TEST_F(RevealTest, WithoutABusOpensTheFolderAndReportsAnOpenerThatFails) {
  // The socket does not exist, so D-Bus cannot be reached and only the opener is left.
  tools.fileManagerBus = "unix:path=" + (dir / "no-bus").string();
  EXPECT_EQ(reveal("/usr/local/bin/tool"), "shown");
  EXPECT_EQ(readFile(dir / "opened"), "/usr/local/bin\n");

  writeScript(tools.xdgOpen, dir / "opened", "exit 3");
  // A non-zero exit is reported with its code.
  EXPECT_EQ(reveal("/usr/local/bin/tool"), "error: exit code 3");
  tools.xdgOpen = (dir / "no-xdg-open").string();
  // A missing opener gives an error whose wording is not pinned down.
  EXPECT_TRUE(reveal("/usr/local/bin/tool")->starts_with("error: "));
  // A relative path is refused with its own message.
  EXPECT_EQ(reveal("bin/tool"), "error: not an absolute path: bin/tool");
}

}  // namespace
}  // namespace oq

#include "process_control_test.moc"
