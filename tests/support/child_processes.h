#pragma once
// Programs started by tests, without Qt: run to the end, kept as children that are killed and
// reaped when the test is done, or forked to run a piece of the test itself.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oq::test {

struct Spawn {
  Spawn(std::vector<std::string> arguments, std::string workingFolder = {}, bool noOutput = false)
      : argv(std::move(arguments)), folder(std::move(workingFolder)), quiet(noOutput) {}

  std::vector<std::string> argv;  // argv[0] is the program, looked up on PATH when it has no "/"
  std::string folder;             // the working folder; empty for the test's own
  bool quiet;                     // standard output to /dev/null
};

// The new process's id, or -1 when it could not be started.
pid_t spawnProgram(const Spawn& spawn);

// Runs the program to its end: its exit status, or -1 when it could not run or died of a signal.
int runProgram(const Spawn& spawn);

// The child's exit status, 128 + the signal that ended it, or -1 when it had not finished after
// `millis` (it is killed and reaped then).
int waitForChild(pid_t child, int millis = 5000);

// Runs `work` in a forked child and gives what waitForChild gives, `work`'s result being the exit
// status: for work that may crash or hang when a fault is back, so that the test survives to say
// so. Fork only while the test runs no threads of its own.
int runInChild(const std::function<int()>& work, int millis = 5000);

// What a program printed on each stream, and how it ended.
struct ProgramOutput {
  int status = -1;  // the exit status; 128 + the signal that ended it; -1 when it could not start
  std::string out;
  std::string err;
};
// Runs the program to its end with no input, keeping both of its output streams.
ProgramOutput runForOutput(const Spawn& spawn);

// The most resident memory the process has had so far (its high-water mark), in bytes; absent when
// it cannot be read.
std::optional<int64_t> peakResidentBytes(pid_t pid);

// Points XDG_RUNTIME_DIR at a folder of the test program's own when it is not set (Qt would make
// /tmp/runtime-USER and leave it behind); the folder is removed when the test program ends. Gives
// the runtime folder in force.
std::string ensureRuntimeFolder();

// Child processes of a test. Whatever is still running when this goes away is killed and reaped.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children();

  pid_t start(const Spawn& spawn);
  // The signal that ended the child (then reaped), -1 when it exited, 0 when it is still running
  // after `millis`.
  int endingSignal(pid_t child, int millis = 5000);

 private:
  std::vector<pid_t> running_;
};

}  // namespace oq::test
