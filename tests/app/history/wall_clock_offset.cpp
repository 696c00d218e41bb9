// Loaded into the program under test (LD_PRELOAD): moves its wall clock by the number of
// milliseconds held in the 8-byte file named by OQ_TEST_WALL_CLOCK_OFFSET, which the test may
// change at any time. Only the wall clock moves; the clocks nobody sets stay as they are.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

const std::atomic<int64_t>* offsetMs() {
  static const std::atomic<int64_t>* mapped = [] () -> const std::atomic<int64_t>* {
    const char* path = std::getenv("OQ_TEST_WALL_CLOCK_OFFSET");
    if (path == nullptr) return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* at = ::mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<const std::atomic<int64_t>*>(at);
  }();
  return mapped;
}

void shift(timespec* time) {
  const auto* offset = offsetMs();
  if (offset == nullptr || time == nullptr) return;
  const int64_t ns = int64_t{time->tv_sec} * 1'000'000'000 + time->tv_nsec + offset->load() * 1'000'000;
  time->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  time->tv_nsec = static_cast<long>(ns % 1'000'000'000);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, timespec* time) {
  static const auto real = next<int (*)(clockid_t, timespec*)>("clock_gettime");
  const int result = real(clock, time);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) shift(time);
  return result;
}

int gettimeofday(timeval* time, void* zone) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time->tv_sec = now.tv_sec;
  time->tv_usec = now.tv_nsec / 1000;
  if (zone != nullptr) static_cast<struct timezone*>(zone)->tz_minuteswest = 0;
  return 0;
}

time_t time(time_t* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (out != nullptr) *out = now.tv_sec;
  return now.tv_sec;
}

}  // extern "C"
