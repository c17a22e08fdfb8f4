/*
** Production bindings of the monitor's seams (monitor_seams.h): the wall
** clock, seconds of the monotonic clock and a wait that a termination
** signal cuts short, framework commands through /bin/sh in a process group
** of their own with a limit, and the dorvexd RPC client (bound in rpc/);
** and the monitor's one monotonic clock in milliseconds.
**
** The waits sleep in wait_for_input (monitor_signals.h), on the self-pipe
** of the termination signals and, for a command, on a pidfd of its shell:
** they end when the time passes, a signal is recorded or the shell ends,
** and cost no CPU meanwhile.
*/
#include "monitor_seams.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monitor_signals.h"

namespace {

time_t system_now() { return time(nullptr); }

time_t system_monotonic() { return static_cast<time_t>(monotonic_ms() / 1000); }

/* Returns 1 as soon as a termination signal is recorded, 0 when `seconds`
** passed (at once for zero or a negative value). */
int system_wait(int seconds) {
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(seconds) * 1000;
  for (;;) {
    if (termination_signal != 0) return 1;
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) return 0;
    wait_for_input(-1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
  }
}

/* In the forked child: the signal handling a command expects (default
** actions, the monitor's mask), its own process group, then the shell. */
[[noreturn]] void exec_shell(const char *command, const sigset_t &mask) {
  setpgid(0, 0);
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  sigemptyset(&dflt.sa_mask);
  for (int sig : termination_signals)
    sigaction(sig, &dflt, nullptr);
  sigaction(SIGPIPE, &dflt, nullptr);
  sigaction(SIGCHLD, &dflt, nullptr);
  sigaction(SIGALRM, &dflt, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
  _exit(127);
}

/* Reaps the shell without waiting; true once it is reaped (or is no child
** of ours any more). */
bool shell_reaped(pid_t pid, int *status) {
  pid_t done;
  do {
    done = waitpid(pid, status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) *status = -1;
  return done != 0;
}

/* Ends the command's process group: SIGTERM, then SIGKILL when anything
** of it is left after the grace time; the shell is reaped. */
int end_process_group(pid_t pid) {
  int status = -1;
  bool reaped = false;
  send_end_signal(-pid, SIGTERM);
  const int64_t deadline = monotonic_ms() + framework_command_limits.grace_ms;
  for (;;) {
    if (!reaped) reaped = shell_reaped(pid, &status);
    if (reaped && kill(-pid, 0) != 0) return status; /* nothing of the group is left */
    if (monotonic_ms() >= deadline) break;
    poll(nullptr, 0, 10);
  }
  kill(-pid, SIGKILL);
  while (!reaped) {
    pid_t done = waitpid(pid, &status, 0);
    reaped = done == pid || (done < 0 && errno != EINTR);
  }
  return status;
}

int system_run(const char *command, int limit_seconds, command_end *end) {
  *end = command_finished;
  /* Every signal waits until the child has its own handling. */
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  pid_t pid = fork();
  if (pid == 0) exec_shell(command, saved);
  int fork_errno = errno;
  if (pid > 0) setpgid(pid, pid); /* whichever of the two runs first */
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) {
    errno = fork_errno;
    return -1;
  }

  const int64_t deadline =
      monotonic_ms() + static_cast<int64_t>(limit_seconds < 1 ? 1 : limit_seconds) * 1000;
  /* Readable once the shell has ended: the wait sleeps until then, the
  ** limit or a termination signal. A kernel without pidfds leaves naps. */
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = -1;
  for (;;) {
    if (shell_reaped(pid, &status)) break;
    if (termination_signal != 0) {
      *end = command_interrupted;
      break;
    }
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) {
      *end = command_timed_out;
      break;
    }
    if (pidfd < 0 && left > 20) left = 20;
    wait_for_input(pidfd, left > INT_MAX ? INT_MAX : static_cast<int>(left));
  }
  if (pidfd >= 0) close(pidfd);
  return *end == command_finished ? status : end_process_group(pid);
}

}  // namespace

int64_t monotonic_ms() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const monitor_clock system_clock = {system_now, system_monotonic, system_wait};
const monitor_clock *clock_seam = &system_clock;

const command_runner system_runner = {system_run};
command_limits framework_command_limits = {300, 1000};
const command_runner *command_seam = &system_runner;

const dorvexd_client *dorvexd_seam = &rpc_dorvexd_client;
