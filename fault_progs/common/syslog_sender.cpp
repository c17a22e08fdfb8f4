/*
** The monitor's own syslog sender, the production syslog sink: each
** message goes as one datagram "<PRI>Mmm dd hh:mm:ss <ident>: <text>" (the
** form glibc's syslog sends) to the syslog socket, /dev/log, through a
** non-blocking socket of its own opened per message (the daemon closes
** every inherited descriptor, and the probe child shares nothing with the
** monitor this way).
**
** Why not vsyslog: when the syslog daemon stops reading, its queue fills
** and vsyslog blocks for as long as it stays full, with the monitor's loop
** and its termination signals behind it. Here a message waits at most
** syslog_send_limit_ms for room, and none once one has waited in vain,
** until syslog takes a message again; a termination signal ends the wait.
** What is not delivered is counted; take_syslog_losses hands the count
** over once a message goes through again, and hasyslog reports it (2180).
**
** Called by hasyslog through the sink seam (monitor_log.h), in the monitor
** and in its probe child. Calls only the C library and the termination
** flag of monitor_signals.
*/
#include "syslog_sender.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "monitor_seams.h"
#include "monitor_signals.h"

namespace {

std::string ident; /* of the last open */
int facility = LOG_USER;
int mask = 0xff;

int lost = 0; /* messages not delivered since syslog last took one */
int to_report = 0; /* losses to report, once syslog took a message again */
bool stalled = false; /* the last message waited in vain for room */

void sender_open(const char *name, int, int facility_code) {
  ident = name ? name : "";
  facility = facility_code;
}

/* setlogmask: 0 only reads the mask. */
int sender_set_mask(int new_mask) {
  int old = mask;
  if (new_mask != 0) mask = new_mask;
  return old;
}

/* Waits until fd can take a message, until deadline_ms; false when the
** time passed or a termination signal came. */
bool wait_for_room(int fd, int64_t deadline_ms) {
  for (;;) {
    if (termination_signal != 0) return false;
    int64_t left = deadline_ms - monotonic_ms();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {termination_fd(), POLLIN, 0}};
    int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && fds[0].revents != 0) return true;
  }
}

/* Sends data to the syslog socket; true when it was taken whole. A
** datagram socket first; a stream socket (some daemons listen on one)
** takes the message with a NUL after it, as glibc sends it there. */
bool deliver(const std::string &datagram) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", syslog_socket_path);
  int type = SOCK_DGRAM;
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  if (rc != 0 && errno == EPROTOTYPE) {
    close(fd);
    type = SOCK_STREAM;
    fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    rc = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS)
      rc = wait_for_room(fd, monotonic_ms() + syslog_send_limit_ms) ? 0 : -1;
  }
  bool sent = false;
  if (rc == 0) {
    const size_t size = datagram.size() + (type == SOCK_STREAM ? 1 : 0);
    const int64_t deadline = monotonic_ms() + (stalled ? 0 : syslog_send_limit_ms);
    for (;;) {
      ssize_t n = send(fd, datagram.c_str(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(size)) {
        sent = true;
        break;
      }
      /* A part of a stream message cannot be taken back: give it up. */
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) break;
      if (!wait_for_room(fd, deadline)) {
        stalled = true;
        break;
      }
    }
  }
  close(fd);
  return sent;
}

/* Formats the message as glibc's syslog does and sends it. */
void sender_vlog(int level, const char *format, va_list args) {
  int saved_errno = errno;
  if ((LOG_MASK(LOG_PRI(level)) & mask) == 0) return;
  char when[32];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  if (strftime(when, sizeof when, "%b %e %T", &local) == 0) when[0] = '\0';

  va_list again;
  va_copy(again, args);
  errno = saved_errno; /* %m is the caller's error */
  int length = vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) {
    errno = saved_errno;
    vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);

  int priority = LOG_PRI(level) | ((level & LOG_FACMASK) ? (level & LOG_FACMASK) : facility);
  std::string datagram = "<";
  datagram.append(std::to_string(priority)).append(">").append(when).append(" ");
  datagram.append(ident).append(": ").append(text);
  if (deliver(datagram)) {
    stalled = false;
    to_report += lost;
    lost = 0;
  } else {
    ++lost;
  }
  errno = saved_errno;
}

void sender_close() {}

}  // namespace

const char *syslog_socket_path = "/dev/log";

const syslog_sink daemon_syslog_sink = {sender_open, sender_set_mask, sender_vlog, sender_close};

int take_syslog_losses() {
  int count = to_report;
  to_report = 0;
  return count;
}

void forget_syslog_losses() {
  lost = 0;
  to_report = 0;
  stalled = false;
}
