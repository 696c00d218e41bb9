// The real program: one copy per user, and termination signals that end it cleanly.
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

  // The program with its own runtime and data folders and no buses, drawing offscreen.
  void start(QProcess& program, const QString& dataFolder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime());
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
