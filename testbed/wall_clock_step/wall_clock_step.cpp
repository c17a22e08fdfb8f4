/*
** The wall clock of one program stepped by a test, never the machine's:
** preloaded into the program (LD_PRELOAD), it puts its own time(),
** gettimeofday() and clock_gettime() before the C library's. Those return
** the real wall clock plus an offset in whole seconds, for clock_gettime
** only for the clocks a step of the wall clock moves (CLOCK_REALTIME, its
** COARSE and ALARM forms and CLOCK_TAI); the monotonic clocks and every
** other clock read as they are.
**
** The offset is a decimal number, with a sign when negative, at the start
** of the file that DVZ_WALL_CLOCK_STEP_FILE names (as the program started);
** no variable, no file or no number there is no step. The file is read
** at every reading of a wall clock, so that a test steps a running
** program's clock by replacing the file (write another, rename it over).
** The preload and the variable pass to the program's children.
**
** The real clocks and the file are read through raw system calls: nothing
** here calls back into a wrapper that a sanitizer runtime linked into the
** program puts over the same C library functions (its time() calls this
** one), and nothing here allocates. Built without the sanitizers, since it
** also goes into programs that have no sanitizer runtime (the shell, the
** fake framework commands).
*/
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char step_variable[] = "DVZ_WALL_CLOCK_STEP_FILE";

/* The step file's path, taken once at load; empty: no step. */
char step_file[4096];

__attribute__((constructor)) void take_step_file() {
  const char *path = getenv(step_variable);
  if (path && strlen(path) < sizeof step_file) strcpy(step_file, path);
}

/* The offset the step file holds now, 0 when there is none. At most 12
** digits are read (some 30,000 years): more are no number. */
long current_offset() {
  if (step_file[0] == '\0') return 0;
  const int saved_errno = errno;
  long offset = 0;
  long fd = syscall(SYS_openat, AT_FDCWD, step_file, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[32];
    long n = syscall(SYS_read, fd, text, sizeof text - 1);
    syscall(SYS_close, fd);
    if (n > 0) {
      text[n] = '\0';
      const char *p = text;
      const bool negative = *p == '-';
      if (negative) ++p;
      int digits = 0;
      long value = 0;
      for (; *p >= '0' && *p <= '9' && digits <= 12; ++p, ++digits)
        value = value * 10 + (*p - '0');
      if (digits > 0 && digits <= 12) offset = negative ? -value : value;
    }
  }
  errno = saved_errno; /* a missing file is no error of the caller's */
  return offset;
}

/* The clocks that a step of the wall clock moves. */
bool is_wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_REALTIME_ALARM ||
         id == CLOCK_TAI;
}

/* Clock `id` into *ts, stepped when it is a wall clock; 0, or -1 with
** errno. */
int read_clock(clockid_t id, timespec *ts) {
  if (syscall(SYS_clock_gettime, id, ts) != 0) return -1;
  if (is_wall_clock(id)) ts->tv_sec += current_offset();
  return 0;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, timespec *ts) noexcept { return read_clock(id, ts); }

time_t time(time_t *result) noexcept {
  timespec now {};
  read_clock(CLOCK_REALTIME, &now);
  if (result) *result = now.tv_sec;
  return now.tv_sec;
}

/* As the C library's: an obsolete time zone asked for is zeroed. */
int gettimeofday(timeval *tv, void *tz) noexcept {
  timespec now {};
  if (read_clock(CLOCK_REALTIME, &now) != 0) return -1;
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
  if (tz) memset(tz, 0, sizeof(struct timezone));
  return 0;
}

}  // extern "C"
