/* Code a local user loads into a program with LD_PRELOAD: it speaks on the link as that program,
 * then ends it. OQ_ATTACK_FRAME is the message to send; it goes on the inherited descriptor
 * OQ_ATTACK_FD or on a new connection to OQ_ATTACK_SOCKET. The reply's payload, or "closed" when
 * the server ends the connection instead, is written to standard output. Plain C without the
 * sanitizers, so that it loads into any program. */
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int readAll(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    struct pollfd readable = {fd, POLLIN, 0};
    if (poll(&readable, 1, 5000) != 1) return -1;
    ssize_t n = read(fd, buffer + done, size - done);
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

static void say(const char* text) {
  ssize_t ignored = write(1, text, strlen(text));
  (void)ignored;
}

__attribute__((constructor)) static void attack(void) {
  const char* frame = getenv("OQ_ATTACK_FRAME");
  if (frame == NULL) return;
  int fd = -1;
  if (getenv("OQ_ATTACK_FD") != NULL) {
    fd = atoi(getenv("OQ_ATTACK_FD"));
  } else {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, getenv("OQ_ATTACK_SOCKET"), sizeof address.sun_path - 1);
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
      say("cannot connect");
      _exit(1);
    }
  }
  const uint32_t size = (uint32_t)strlen(frame);
  const unsigned char header[4] = {size >> 24, (size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF};
  if (send(fd, header, 4, MSG_NOSIGNAL) != 4 || send(fd, frame, size, MSG_NOSIGNAL) != (ssize_t)size) {
    say("closed");
    _exit(0);
  }
  unsigned char length[4];
  char reply[4096];
  if (readAll(fd, (char*)length, 4) != 0) {
    say("closed");
    _exit(0);
  }
  const uint32_t replySize = ((uint32_t)length[0] << 24) | ((uint32_t)length[1] << 16) | ((uint32_t)length[2] << 8) | length[3];
  if (replySize >= sizeof reply || readAll(fd, reply, replySize) != 0) {
    say("closed");
    _exit(0);
  }
  reply[replySize] = '\0';
  say(reply);
  _exit(0);
}
