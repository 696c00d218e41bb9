// The real program end to end, in a network namespace of the test's own: a client moves known bytes
// to a server on a test address while the program watches, then the program is told to quit. Its
// history file must hold every byte the client moved, once, in the minute it moved, whatever the
// quiet after it. Root only (it makes the namespaces); skipped elsewhere. The program runs without
// a display (offscreen), with its folders and IP database in the test's own folder, and /run of
// the test's own, so it reaches no service of the machine.

#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "child_processes.h"
#include "fixture_database.h"
#include "handover_driver.h"
#include "history/history_store.h"
#include "history/sqlite.h"
#include "live/nettop_source.h"
#include "own_network.h"
#include "proc/process_name.h"
#include "qt_test_app.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kServerAddress;
constexpr const char* kClient = "oq_live_client";
constexpr int64_t kMinuteMs = 60'000;

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
int64_t minuteOf(int64_t ms) { return ms - ms % kMinuteMs; }

// One saved row of the client's.
struct Saved {
  int64_t startMs;
  int64_t out;
  int64_t in;
  bool operator==(const Saved&) const = default;
};
void PrintTo(const Saved& s, std::ostream* os) { *os << "{" << s.startMs << ", " << s.out << ", " << s.in << "}"; }

class HistoryProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (const auto why = test::enterTestNetwork(&error)) GTEST_SKIP() << *why;
    ASSERT_EQ(error, "");
    static const bool ownRun = test::privateRun();  // once per process; later tests stay in it
    if (!ownRun) GTEST_SKIP() << "cannot make a mount namespace";
    test::ensureQtApp();
    ASSERT_TRUE(home.isValid());
    // The program's first candidate for the IP database is in its own data folder.
    const fs::path support = data() / "OstrelQuillan";
    fs::create_directories(support);
    test::writeFixtureDatabase((support / "ipinfo_lite.mmdb").string(), nlohmann::ordered_json::parse(R"([
      {"network": "198.51.100.0/24", "data": {"country_code": "JP", "asn": "AS64511", "as_name": "TEST-NET-2"}},
      {"network": "2001:db8::/32", "data": {"country_code": "JP", "asn": "AS64511", "as_name": "TEST-NET-2"}}
    ])"));
    listener = test::listenOnTestAddress(port);
  }

  void TearDown() override {
    if (service.state() != QProcess::NotRunning) {
      service.terminate();
      service.waitForFinished(10000);
    }
    if (client.state() != QProcess::NotRunning) {
      client.kill();
      client.waitForFinished(5000);
    }
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(5000);
    }
    for (const int fd : {connection, listener}) {
      if (fd >= 0) ::close(fd);
    }
  }

  fs::path root() const { return home.path().toStdString(); }
  fs::path data() const { return root() / ".local" / "share"; }
  fs::path historyFile() const { return data() / "OstrelQuillan" / "history.sqlite"; }
  std::string programLog() const {
    QFile log(QString::fromStdString((root() / "program.log").string()));
    return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
  }

  // Starts the system service, counting this namespace's datagram flows into the test's folder, for
  // the program started next.
  void startService() {
    const fs::path flows = root() / "flows";
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.setStandardOutputFile(QString::fromStdString((root() / "service.log").string()));
    service.start(QString(OQ_BUILD_DIR) + "/libexec/ostrelquillan/ostrelquillan-system",
                  {"--configuration", QString::fromStdString((root() / "system" / "system.json").string()), "--socket",
                   QString::fromStdString((root() / "system.sock").string()), "--host", "/bin/true", "--filter",
                   "/bin/true", "--flows", QString::fromStdString(flows.string())});
    ASSERT_TRUE(service.waitForStarted(5000));
    ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(flows); }, 10s)) << "the service did not start counting";
    flowsFolder = flows;
  }

  // Starts the program and waits until it has opened its history and had its first look at the
  // sockets, which counts none of what was sent before.
  void startProgram(const QString& executable = QString(OQ_BUILD_DIR) + "/bin/ostrelquillan") {
    fs::create_directories(root() / "runtime");
    fs::permissions(root() / "runtime", fs::perms::owner_all);
    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("HOME", QString::fromStdString(root().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root() / ".config").string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(data().string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((root() / ".cache").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root() / "runtime").string()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QString::fromStdString((root() / "no-bus").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString& name : extraEnvironment.keys()) environment.insert(name, extraEnvironment.value(name));
    if (flowsFolder) environment.insert("OQ_FLOWS_FOLDER", QString::fromStdString(flowsFolder->string()));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setStandardOutputFile(QString::fromStdString((root() / "program.log").string()));
    program.start(executable, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(historyFile()); }, 20s)) << programLog();
    // The tool runs again only once its run before has ended, so its second run means the first
    // look is done.
    ASSERT_NO_FATAL_FAILURE(waitForToolRuns(2));
    ASSERT_EQ(program.state(), QProcess::Running) << programLog();
  }

  // Waits until the program has run its nettop `runs` more times: with three, one whole run started
  // and ended after the call.
  void waitForToolRuns(size_t runs) {
    std::set<pid_t> seen;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
          for (const pid_t run : toolsRunBy(static_cast<pid_t>(program.processId()))) seen.insert(run);
          return seen.size() >= runs;
        },
        30s))
        << programLog();
  }

  // The nettop processes that `parent` runs now.
  static std::vector<pid_t> toolsRunBy(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "PID (COMM) STATE PPID ...": the name may hold spaces, so it is read up to the last ')'.
      const size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent && line.substr(open + 1, close - open - 1) == "nettop") found.push_back(std::stoi(name));
    }
    return found;
  }

  // Starts the client with these arguments after ADDRESS PORT and takes its connection.
  void startClient(const QStringList& arguments) {
    client.start(QString(OQ_BUILD_DIR) + "/tests/" + kClient, QStringList{kServerAddress, QString::number(port)} + arguments);
    ASSERT_TRUE(client.waitForStarted(5000));
    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
  }

  // Reads what the client sends, then waits for its "done".
  void readFromClient(int64_t bytes) {
    std::vector<char> buffer(256 * 1024);
    for (int64_t done = 0; done < bytes;) {
      pollfd ready{connection, POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "after " << done << " bytes";
      const ssize_t n = ::recv(connection, buffer.data(), std::min<size_t>(buffer.size(), bytes - done), 0);
      ASSERT_GT(n, 0);
      done += n;
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return client.canReadLine(); }, 10s))
        << client.readAllStandardError().toStdString();
    EXPECT_EQ(client.readLine().trimmed(), "done");
  }

  // Sends the program a signal and waits for it to end on its own, as after any quit.
  void quitWith(int signal) {
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    ASSERT_TRUE(program.waitForFinished(20000)) << programLog();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << programLog();
    EXPECT_EQ(program.exitCode(), 0) << programLog();
    if (client.state() != QProcess::NotRunning) {
      client.closeWriteChannel();
      EXPECT_TRUE(client.waitForFinished(5000));
    }
  }

  // The rows of these apps (the client's by default) in the history file, oldest first; the file is
  // read only once the program has ended.
  std::vector<Saved> saved(const std::vector<std::string>& apps = {kClient}) {
    sqlite::Database db(historyFile().string(), sqlite::Database::Mode::readOnly);
    sqlite::Statement hours(db, "SELECT COUNT(*) FROM hour_traffic");
    EXPECT_TRUE(hours.step());
    EXPECT_EQ(hours.integer(0), 0);
    std::vector<Saved> rows;
    sqlite::Statement select(db,
                             "SELECT start_ms, bytes_out, bytes_in, server_cc, operator_name FROM minute_traffic "
                             "WHERE app_id = ? OR app_id = ? ORDER BY start_ms");
    select.bind(1, apps.front());
    select.bind(2, apps.back());
    while (select.step()) {
      EXPECT_EQ(select.text(3), "JP");
      EXPECT_EQ(select.text(4), "TEST-NET-2");
      rows.push_back({select.integer(0), select.integer(1), select.integer(2)});
    }
    return rows;
  }

  // The client's totals (out, in) over all its saved rows.
  std::pair<int64_t, int64_t> savedTotals() {
    std::pair<int64_t, int64_t> sum;
    for (const Saved& row : saved()) {
      sum.first += row.out;
      sum.second += row.in;
    }
    return sum;
  }

  // Starts the client on its own (its connection goes to whichever server listens on `port`).
  void startClientProcess(QProcess& process, uint16_t to, const QStringList& arguments) {
    process.start(QString(OQ_BUILD_DIR) + "/tests/" + kClient,
                  QStringList{kServerAddress, QString::number(to)} + arguments);
    ASSERT_TRUE(process.waitForStarted(5000));
  }

  // Waits, when the minute ends within `needed`, for the next one to begin.
  static void clearOfTheMinuteEnd(std::chrono::milliseconds needed) {
    const int64_t left = kMinuteMs - wallMs() % kMinuteMs;
    if (left < needed.count()) std::this_thread::sleep_for(std::chrono::milliseconds(left + 200));
  }

  QTemporaryDir home;
  QProcessEnvironment extraEnvironment;
  QProcess service;
  std::optional<fs::path> flowsFolder;
  QProcess program;
  QProcess client;
  int listener = -1;
  int connection = -1;
  uint16_t port = 0;
};

TEST_F(HistoryProgramTest, ABurstThenSilenceThenSigtermIsSavedWholeInItsMinute) {
  constexpr int64_t kBurst = 10'000'000;
  ASSERT_NO_FATAL_FAILURE(startProgram());
  clearOfTheMinuteEnd(10s);
  const int64_t minute = minuteOf(wallMs());
  ASSERT_NO_FATAL_FAILURE(startClient({QString::number(kBurst), "0"}));
  ASSERT_NO_FATAL_FAILURE(readFromClient(kBurst));
  ASSERT_EQ(minuteOf(wallMs() + 2000), minute) << "the machine is too slow for this test";
  std::this_thread::sleep_for(8s);
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));

  EXPECT_EQ(saved(), (std::vector<Saved>{{minute, kBurst, 0}})) << programLog();
}

TEST_F(HistoryProgramTest, ASteadyStreamThenAQuitIsSavedToTheLastByte) {
  constexpr int64_t kChunk = 100'000;
  constexpr int kRounds = 30;  // every 200 ms: six seconds
  ASSERT_NO_FATAL_FAILURE(startProgram());
  const int64_t first = minuteOf(wallMs());
  ASSERT_NO_FATAL_FAILURE(startClient({QString::number(kChunk), "0", QString::number(kRounds), "200"}));
  ASSERT_NO_FATAL_FAILURE(readFromClient(kChunk * kRounds));
  // The user quits at once: the last bytes are in no sample yet.
  const int64_t last = minuteOf(wallMs() + 3000);
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGINT));

  const std::vector<Saved> rows = saved();
  int64_t out = 0;
  for (const Saved& row : rows) {
    EXPECT_TRUE(row.startMs >= first && row.startMs <= last) << row.startMs;
    EXPECT_EQ(row.in, 0);
    out += row.out;
  }
  EXPECT_EQ(out, kChunk * kRounds) << programLog();
}

// With the system service counting datagram flows, a stream of datagrams up to the quit is saved
// to the last byte: the last read takes the service's count made after the quit.
TEST_F(HistoryProgramTest, ADatagramStreamUpToASigtermIsSavedToTheLastByte) {
  constexpr int kDatagrams = 60;  // every 50 ms: three seconds
  constexpr int64_t kSent = 700;
  constexpr int64_t kAnswered = 250;
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startProgram());
  const int64_t first = minuteOf(wallMs());
  test::DatagramEcho echo(kAnswered);
  const int stream = echo.connectedClient();
  ASSERT_GE(stream, 0);
  const std::vector<char> datagram(kSent, 'u');
  char answer[1024];
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_EQ(::send(stream, datagram.data(), datagram.size(), 0), kSent);
    ASSERT_TRUE(echo.echo());
    ASSERT_EQ(::recv(stream, answer, sizeof answer, 0), kAnswered);
    std::this_thread::sleep_for(50ms);  // the stream's own pace
  }
  // The user quits at once: the last datagrams are in no count of the service's yet.
  const int64_t last = minuteOf(wallMs() + 3000);
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));
  ::close(stream);

  int64_t out = 0;
  int64_t in = 0;
  for (const Saved& row : saved({proc::processName(::getpid())})) {
    EXPECT_TRUE(row.startMs >= first && row.startMs <= last) << row.startMs;
    out += row.out;
    in += row.in;
  }
  EXPECT_EQ(out, kDatagrams * kSent) << programLog();
  EXPECT_EQ(in, kDatagrams * kAnswered) << programLog();
}

// A nettop that prints a gibibyte each run: each run fails once it has printed more than a
// snapshot can hold, and the program stays small.
TEST_F(HistoryProgramTest, ANettopThatPrintsAGibibyteLeavesTheProgramSmall) {
  // The program as installed, beside a nettop of the test's.
  const fs::path tree = root() / "tree";
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "libexec" / "ostrelquillan");
  fs::copy_file(fs::path(OQ_BUILD_DIR) / "bin" / "ostrelquillan", tree / "bin" / "ostrelquillan");
  for (const char* folder : {"lib", "share"}) {
    const fs::path built = fs::path(OQ_BUILD_DIR) / folder;
    if (fs::exists(built)) fs::create_directory_symlink(built, tree / folder);
  }
  const fs::path runs = root() / "runs";
  const fs::path nettop = tree / "libexec" / "ostrelquillan" / "nettop";
  // The shell stays the tool (named nettop) while head prints, so that the test sees each run.
  std::ofstream(nettop) << "#!/bin/sh\necho run >> " << runs.string() << "\nhead -c 1073741824 /dev/zero\n";
  fs::permissions(nettop, fs::perms::owner_all);

  ASSERT_NO_FATAL_FAILURE(startProgram(QString::fromStdString((tree / "bin" / "ostrelquillan").string())));
  const auto runCount = [&] {
    std::ifstream lines(runs);
    return std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
  };
  ASSERT_TRUE(test::processEventsUntil([&] { return runCount() > NettopSource::kReportedFailure + 1; }, 60s))
      << programLog();
  ASSERT_EQ(program.state(), QProcess::Running) << programLog();
  const std::optional<int64_t> peak = test::peakResidentBytes(static_cast<pid_t>(program.processId()));
  ASSERT_TRUE(peak);
  // The address sanitizer's own memory makes any program large: there only the runs are judged.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(*peak, 100 << 20) << "the program's resident memory peaked at " << *peak / (1 << 20) << " MiB";
#endif
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));
}

// What a byte is allowed to be off by: one packet's payload on the test's loopback.
constexpr int64_t kOnePacket = 1500;

// Connections that live one and a half to three seconds and are answered all their life end
// between two snapshots, their last part in none: it must be saved too. (Each lives long enough for
// a snapshot to list it, also on a busy machine whose snapshots come late.)
TEST_F(HistoryProgramTest, ConnectionsThatEndBetweenSnapshotsAreSavedToTheirLastByte) {
  constexpr size_t kClients = 60;
  constexpr int64_t kRequest = 2'000;
  constexpr int64_t kAnswer = 600'000;
  ASSERT_NO_FATAL_FAILURE(startProgram());
  test::PacedServer server(kAnswer, [](size_t k) { return 1500 + static_cast<int>(k % kClients * 1500 / (kClients - 1)); });
  std::vector<std::unique_ptr<QProcess>> clients;
  for (size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<QProcess>());
    ASSERT_NO_FATAL_FAILURE(startClientProcess(*clients.back(), server.port(),
                                               {QString::number(kRequest), QString::number(kAnswer)}));
    clients.back()->closeWriteChannel();  // each closes once it has the whole answer
  }
  ASSERT_TRUE(test::processEventsUntil(
      [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->state() == QProcess::NotRunning; });
      },
      60s));
  for (const auto& c : clients) ASSERT_EQ(c->exitCode(), 0) << c->readAllStandardError().toStdString();
  ASSERT_EQ(server.answered(), kClients);
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));

  const auto [out, in] = savedTotals();
  EXPECT_NEAR(out, kRequest * static_cast<int64_t>(kClients), kOnePacket) << programLog();
  EXPECT_NEAR(in, kAnswer * static_cast<int64_t>(kClients), kOnePacket) << programLog();
}

// Short connections, each closed within a few dozen milliseconds of its start, over IPv4 and
// IPv6: with the system service running, each is saved whole, also the many no snapshot listed.
TEST_F(HistoryProgramTest, ShortConnectionsAreSavedWholeWithTheService) {
  constexpr int kConnections = 200;
  constexpr int64_t kRequest = 20'000;
  constexpr int64_t kAnswer = 50'000;
  std::string error;
  ASSERT_TRUE(test::addOwnIpv6Address(&error)) << error;
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startProgram());
  test::PacedServer server(kAnswer, [](size_t) { return 20; }, true);
  for (int i = 0; i < kConnections; ++i) {
    QProcess one;
    one.start(QString(OQ_BUILD_DIR) + "/tests/" + kClient,
              {i % 2 == 0 ? test::kServerAddress : test::kServerAddress6, QString::number(server.port()),
               QString::number(kRequest), QString::number(kAnswer)});
    ASSERT_TRUE(one.waitForStarted(5000));
    one.closeWriteChannel();  // it closes once it has the whole answer
    ASSERT_TRUE(one.waitForFinished(10000));
    ASSERT_EQ(one.exitCode(), 0) << one.readAllStandardError().toStdString();
  }
  ASSERT_TRUE(test::processEventsUntil([&] { return server.received() == size_t{kRequest} * kConnections; }, 10s));
  ASSERT_EQ(server.answered(), size_t{kConnections});
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));

  const auto [out, in] = savedTotals();
  EXPECT_NEAR(out, kRequest * kConnections, kOnePacket) << programLog();
  EXPECT_NEAR(in, kAnswer * kConnections, kOnePacket) << programLog();
}

// A process killed while it sends: what the peer got of it is saved, also what went out after the
// last snapshot and what the kernel sent for it once it was gone.
TEST_F(HistoryProgramTest, AProcessKilledWhileSendingIsSavedToWhatItsPeerGot) {
  ASSERT_NO_FATAL_FAILURE(startProgram());
  test::DrainingServer server;
  ASSERT_NO_FATAL_FAILURE(startClientProcess(client, server.port(), {"200000", "0", "100", "50"}));
  // Two seconds into its five: a snapshot has listed its connection, even on a busy machine.
  ASSERT_TRUE(test::processEventsUntil([&] { return server.received() > 8'000'000; }, 20s));
  ASSERT_EQ(::kill(static_cast<pid_t>(client.processId()), SIGKILL), 0);
  ASSERT_TRUE(client.waitForFinished(5000));
  ASSERT_TRUE(test::processEventsUntil([&] { return server.ended(); }, 20s));
  ASSERT_LT(server.received(), 20'000'000u) << "the client finished before it was killed";
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));

  const auto [out, in] = savedTotals();
  EXPECT_NEAR(out, static_cast<int64_t>(server.received()), kOnePacket) << programLog();
  EXPECT_EQ(in, 0);
}

// The program's nettop tool, made to hang on demand: a script over the built tool (in the test's
// own mount namespace) that runs a copy of it, or sleeps while the test's flag is there.
class HangingTool {
 public:
  explicit HangingTool(const fs::path& folder) : folder_(folder) {
    // The copy keeps the tool's name, so that its runs are known as the program's tool runs.
    fs::create_directories(folder / "real");
    fs::copy_file(tool(), folder / "real" / "nettop", fs::copy_options::overwrite_existing);
    const fs::path script = folder / "nettop";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "if [ -e '" << flag().string() << "' ]; then : > '" << (folder / "hung").string()
                          << "'; exec sleep 30; fi\n"
                          << ": > '" << (folder / "ran").string() << "'\n"
                          << "exec '" << (folder / "real" / "nettop").string() << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    mounted_ = ::mount(script.c_str(), tool().c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~HangingTool() {
    if (mounted_) ::umount2(tool().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void hang() { std::ofstream(flag()) << ""; }
  void answer() {
    fs::remove(flag());
    fs::remove(folder_ / "ran");
  }
  bool hung() const { return fs::exists(folder_ / "hung"); }
  // Whether a run began since the last answer() or waitForRuns().
  bool ranSinceAnswering() const { return fs::exists(folder_ / "ran"); }
  // Waits for a whole run that began after the call (runs come one at a time: the second to begin
  // starts after the first ended).
  bool waitForAWholeRun() {
    for (int i = 0; i < 2; ++i) {
      fs::remove(folder_ / "ran");
      if (!test::processEventsUntil([&] { return ranSinceAnswering(); }, 20s)) return false;
    }
    return true;
  }

 private:
  static fs::path tool() { return fs::path(OQ_BUILD_DIR) / "libexec" / "ostrelquillan" / "nettop"; }
  fs::path flag() const { return folder_ / "hang"; }
  fs::path folder_;
  bool mounted_ = false;
};

// A connection that ends while the tool does not answer: saved whole, not only up to the last
// snapshot the tool gave. Its sender is ended during the outage, after it sent more.
TEST_F(HistoryProgramTest, AConnectionThatEndsWhileTheToolDoesNotAnswerIsSavedWhole) {
  constexpr int64_t kChunk = 100'000;
  constexpr int kRounds = 600;  // every 100 ms: a minute, longer than the test waits for
  HangingTool tool(root());
  ASSERT_TRUE(tool.mounted()) << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(startProgram());
  test::DrainingServer server;
  ASSERT_NO_FATAL_FAILURE(startClientProcess(client, server.port(), {QString::number(kChunk), "0",
                                                                     QString::number(kRounds), "100"}));
  ASSERT_TRUE(test::processEventsUntil([&] { return server.received() >= 200'000; }, 20s));
  ASSERT_TRUE(tool.waitForAWholeRun());  // one that listed the connection
  tool.hang();
  ASSERT_TRUE(test::processEventsUntil([&] { return tool.hung(); }, 20s));
  const uint64_t atOutage = server.received();
  ASSERT_TRUE(test::processEventsUntil([&] { return server.received() >= atOutage + 3 * kChunk; }, 20s));
  ASSERT_EQ(::kill(static_cast<pid_t>(client.processId()), SIGKILL), 0);
  ASSERT_TRUE(client.waitForFinished(5000));
  ASSERT_TRUE(test::processEventsUntil([&] { return server.ended(); }, 20s));
  tool.answer();
  ASSERT_TRUE(test::processEventsUntil([&] { return tool.ranSinceAnswering(); }, 20s));
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));

  const auto [out, in] = savedTotals();
  EXPECT_NEAR(out, static_cast<int64_t>(server.received()), kOnePacket) << programLog();
}

// The wall clock set a month ahead while the program runs (and then the user quits): nothing of the
// saved history is deleted, the hour ten days back included. The program's wall clock alone moves,
// through a library loaded into it; the machine's stays as it is.
TEST_F(HistoryProgramTest, AWallClockSetAheadDeletesNothingSaved) {
  constexpr int64_t kHourMs = 3'600'000;
  constexpr int64_t kDayMs = 24 * kHourMs;
  const int64_t tenDaysBack = wallMs() / kHourMs * kHourMs - 10 * kDayMs;
  {
    auto store = HistoryStore::open(historyFile().string());
    ASSERT_NE(store, nullptr);
    HistoryChanges saved;
    saved.hourStarts = {tenDaysBack};
    saved.hourRecords = {{tenDaysBack, "kept", TrafficDestination{"JP", std::nullopt, "TEST-NET-2"}, 700, 70}};
    ASSERT_TRUE(store->apply(saved));
  }
  const fs::path offsetFile = root() / "wall-clock-offset";
  int64_t offset = 0;
  std::ofstream(offsetFile, std::ios::binary).write(reinterpret_cast<const char*>(&offset), sizeof offset);
  extraEnvironment.insert("LD_PRELOAD", OQ_WALL_CLOCK_OFFSET);
  extraEnvironment.insert("OQ_TEST_WALL_CLOCK_OFFSET", QString::fromStdString(offsetFile.string()));
  // A sanitized program takes a library loaded before its runtime: this one replaces no allocator.
  extraEnvironment.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
  ASSERT_NO_FATAL_FAILURE(startProgram());

  offset = 31 * kDayMs;
  {
    std::fstream(offsetFile, std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(&offset), sizeof offset);
  }
  // Traffic under the clock set ahead, recorded at that time, and a few samples after it.
  ASSERT_NO_FATAL_FAILURE(startClient({"100000", "0"}));
  ASSERT_NO_FATAL_FAILURE(readFromClient(100000));
  ASSERT_NO_FATAL_FAILURE(waitForToolRuns(3));
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));

  sqlite::Database db(historyFile().string(), sqlite::Database::Mode::readOnly);
  sqlite::Statement hours(db, "SELECT start_ms, app_id, bytes_out, bytes_in FROM hour_traffic");
  ASSERT_TRUE(hours.step()) << "the saved hour is gone" << programLog();
  EXPECT_EQ(hours.integer(0), tenDaysBack);
  EXPECT_EQ(hours.text(1), "kept");
  EXPECT_EQ(hours.integer(2), 700);
  EXPECT_FALSE(hours.step());
}

// A connection that changes hands halfway (a fork whose parent ends, an exec, a descriptor passed
// over a Unix socket): its bytes are saved once, whoever held them.
class HistoryProgramHandOverTest : public HistoryProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HistoryProgramHandOverTest, AConnectionHandedToAnotherProcessIsSavedOnce) {
  constexpr size_t kHalf = 2'000'000;
  ASSERT_NO_FATAL_FAILURE(startProgram());
  test::DrainingServer server;
  test::HandoverClient handOver(server.port(), GetParam());
  auto arrived = [&](size_t bytes) {
    return test::processEventsUntil([&] { return server.received() == bytes; }, 20s);
  };
  ASSERT_GT(handOver.ready(), 0);
  ASSERT_TRUE(handOver.send(kHalf));
  ASSERT_TRUE(arrived(kHalf));
  ASSERT_NO_FATAL_FAILURE(waitForToolRuns(3));  // a snapshot sees the first holder's bytes
  ASSERT_GT(handOver.handOver(), 0);
  ASSERT_NO_FATAL_FAILURE(waitForToolRuns(3));  // and one the new holder with the same totals
  ASSERT_TRUE(handOver.send(kHalf));
  ASSERT_TRUE(arrived(2 * kHalf));
  ASSERT_NO_FATAL_FAILURE(waitForToolRuns(3));
  ASSERT_NO_FATAL_FAILURE(quitWith(SIGTERM));

  int64_t out = 0;
  for (const Saved& row : saved({"oq_handover_client", "oq_handover_next"})) out += row.out;
  EXPECT_EQ(out, static_cast<int64_t>(2 * kHalf)) << programLog();
}

INSTANTIATE_TEST_SUITE_P(Ways, HistoryProgramHandOverTest, ::testing::Values("fork", "exec", "pass"));

}  // namespace
}  // namespace oq
