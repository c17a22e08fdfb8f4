/*
** The hook on the reads of one file (scan_read_hook.h): read, pread and
** pread64 of this program go to the kernel directly, and a read of the
** hooked file that returned bytes counts towards its action.
*/
#include "scan_read_hook.h"

#include <utility>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cycletest {

scan_read_hook &read_hook() {
  static scan_read_hook hook;
  return hook;
}

namespace {

/* True when the action waits for a read (pread) of fd. */
bool hooked(int fd, bool pread) {
  const scan_read_hook &h = read_hook();
  struct stat status {};
  return h.action && h.on_pread == pread && fstat(fd, &status) == 0 && status.st_dev == h.dev &&
         status.st_ino == h.ino;
}

/* Runs the action, taken out of the hook first. */
void run_action() {
  const std::function<void()> action = std::move(read_hook().action);
  read_hook().action = nullptr;
  action();
}

/* Counts a read (pread) of fd that returned bytes, and runs the action
** when it is due. */
void after_read_of(int fd, bool pread) {
  if (hooked(fd, pread) && read_hook().skip-- <= 0) run_action();
}

}  // namespace
}  // namespace cycletest

extern "C" ssize_t read(int fd, void *into, size_t count) {
  const size_t inside = cycletest::read_hook().inside;
  if (inside > 0 && count > inside && cycletest::hooked(fd, false) &&
      cycletest::read_hook().skip == 0) {
    /* The action comes between the read's two parts. */
    const ssize_t first = syscall(SYS_read, fd, into, inside);
    if (first != static_cast<ssize_t>(inside)) return first;
    cycletest::read_hook().landed_inside = true;
    cycletest::run_action();
    const ssize_t rest = syscall(SYS_read, fd, static_cast<char *>(into) + inside, count - inside);
    return first + (rest > 0 ? rest : 0);
  }
  const ssize_t n = syscall(SYS_read, fd, into, count);
  if (n > 0) cycletest::after_read_of(fd, false);
  return n;
}
extern "C" ssize_t pread(int fd, void *into, size_t count, off_t at) {
  const ssize_t n = syscall(SYS_pread64, fd, into, count, at);
  if (n > 0) cycletest::after_read_of(fd, true);
  return n;
}
extern "C" ssize_t pread64(int fd, void *into, size_t count, off_t at) {
  return pread(fd, into, count, at);
}
