#pragma once
// Moves the test process into a network namespace of its own, so that the kernel's socket table
// holds only the test's sockets; or into a mount namespace of its own with an empty /run, so that
// the programs it starts keep their sockets at their installed paths without touching the machine's.

#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace oq::test {

// A namespace with only a loopback interface, brought up. False where that is not allowed (not root).
inline bool isolateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP), ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  return up;
}

// An empty /run of the test's own, seen by the calling thread and the programs it starts from then
// on (`ip netns` keeps its namespaces there too). False where that is not allowed (not root).
inline bool privateRun() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("oq-test-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
}

}  // namespace oq::test
