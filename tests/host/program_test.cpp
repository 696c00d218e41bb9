// The real program: one copy per user, and termination signals that end it cleanly.
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "host_fixture.h"

namespace oq::host {
namespace {

class ProgramTest : public test::HostTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkdir("runtime"));
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString runtime() const { return home.filePath("runtime"); }

  // The program with its own runtime and data folders and no buses, drawing offscreen. Without
  // `withRuntime` XDG_RUNTIME_DIR is unset and the temporary folder is the test's "tmp".
  void start(QProcess& program, const QString& dataFolder, bool withRuntime = true) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (withRuntime) {
      env.insert("XDG_RUNTIME_DIR", runtime());
    } else {
      env.remove("XDG_RUNTIME_DIR");
      env.insert("TMPDIR", home.filePath("tmp"));
      env.insert("USER", "oqtest");
    }
    env.insert("XDG_DATA_HOME", home.filePath(dataFolder));
    env.insert("HOME", home.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-session-bus"));
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.filePath("no-system-bus"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(OQ_BUILD_DIR "/bin/ostrelquillan"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }
  // Running: it listens for later launches.
  bool listening() {
    return oq::test::processEventsUntil([&] { return QFile::exists(runtime() + "/ostrelquillan.sock"); },
                                        std::chrono::seconds(20));
  }

  QTemporaryDir home;
};

TEST_F(ProgramTest, ASecondLaunchShowsTheFirstWindowAndEnds) {
  QProcess first;
  start(first, "data-first");
  ASSERT_TRUE(listening());

  QProcess second;
  start(second, "data-second");
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardError().contains("already running"));
  // The second one never started App: it made nothing of its own.
  EXPECT_FALSE(QFile::exists(home.filePath("data-second")));

  QByteArray firstSaid;
  ASSERT_TRUE(oq::test::processEventsUntil(
      [&] {
        firstSaid += first.readAllStandardError();
        return firstSaid.contains("[ostrelquillan] opened the window, visible=true");
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(first.state(), QProcess::Running);
  ::kill(pid_t(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(20000));
}

// Without a runtime folder the lock is held in the user's data folder: a folder planted where Qt
// would make one (in the shared temporary folder, another user's) changes nothing.
TEST_F(ProgramTest, WithoutARuntimeFolderTheLockInTheDataFolderStillRefusesASecondCopy) {
  ASSERT_TRUE(QDir(home.path()).mkpath("tmp/runtime-oqtest"));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(home.filePath("tmp/runtime-oqtest").toLocal8Bit().constData(), 65534, 65534), 0);
  }
  const QString data = home.filePath("data/OstrelQuillan");
  QProcess first;
  start(first, "data", false);
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return QFile::exists(data + "/ostrelquillan.sock"); },
                                           std::chrono::seconds(20)))
      << first.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(data + "/ostrelquillan.lock"));

  QProcess second;
  start(second, "data", false);
  ASSERT_TRUE(second.waitForFinished(20000));
  const QByteArray said = second.readAllStandardError();
  EXPECT_EQ(second.exitCode(), 0) << said.toStdString();
  EXPECT_TRUE(said.contains("already running")) << said.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
  ::kill(pid_t(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(20000));
}

TEST_F(ProgramTest, TerminationSignalsEndItWithZero) {
  for (const int number : {SIGTERM, SIGHUP}) {
    QProcess program;
    start(program, "data");
    ASSERT_TRUE(listening()) << number;
    ::kill(pid_t(program.processId()), number);
    ASSERT_TRUE(program.waitForFinished(20000)) << number;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << number;
    EXPECT_EQ(program.exitCode(), 0) << number;
    const QByteArray said = program.readAllStandardError();
    EXPECT_TRUE(said.contains(number == SIGTERM ? "quitting: SIGTERM" : "quitting: SIGHUP")) << said.toStdString();
    // The next start finds the lock free again.
    EXPECT_FALSE(QFile::exists(runtime() + "/ostrelquillan.sock"));
  }
}

}  // namespace
}  // namespace oq::host
