/*
** A hook on the reads of one file, for the follower's suites that cut a
** log at an exact point of a scan, as a writer racing the scan may
** (log_scanner_cut_corners_test.cpp, log_follower_random_test.cpp).
** scan_read_hook.cpp puts its own read and pread before the C library's
** (and the sanitizer's) in the program it is linked into: such a program
** is one of its own (ALONE).
*/
#ifndef DVZ_TESTS_SCAN_READ_HOOK_H
#define DVZ_TESTS_SCAN_READ_HOOK_H

#include <functional>

#include <sys/types.h>

namespace cycletest {

/* What to do to a file in the middle of a scan: the action runs once,
** when `skip` reads (or preads) of the file that returned bytes have
** passed, right after the next one. The action is cleared before it runs,
** so an empty action after the scan says that it ran. With `inside` set,
** the action runs in the middle of that read (not pread) instead, once it
** has got `inside` bytes, should it ask for more (landed_inside says
** so): a cut landing while the read runs. Only the thread that scans may read while an action waits. */
struct scan_read_hook {
  dev_t dev = 0;
  ino_t ino = 0;
  bool on_pread = false;
  int skip = 0;
  std::function<void()> action;
  size_t inside = 0;
  bool landed_inside = false; /* set when the action ran inside a read */
};
scan_read_hook &read_hook();

}  // namespace cycletest

#endif
