/*
** A test process, or the monitor it starts, that file permissions bind
** even when it runs as root: the tests of a DBMS log the monitor cannot
** open (mode 000 or 0200) need that, and the suites often run as root,
** whose CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH open any file. Raw
** capget/capset and prctl: no capability library is needed.
*/
#ifndef DVZ_TESTS_FILE_ACCESS_OVERRIDE_H
#define DVZ_TESTS_FILE_ACCESS_OVERRIDE_H

#include <cstdint>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace montest {

/* While it lives, this process reads and writes files by their modes
** alone: the two capabilities leave its effective set (they come back at
** its end). The programs the process starts from then on never get them:
** they leave its bounding and inheritable sets for good, so a case that
** uses this runs in a process of its own (as CTest runs every case).
** dropped() is false when a privileged process could not drop them. */
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    saved_ok_ = syscall(SYS_capget, &header_, saved_) == 0;
    if (!saved_ok_) return;
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    constexpr uint32_t override_bits =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH); /* both in word 0 */
    less[0].effective &= ~override_bits;
    less[0].inheritable &= ~override_bits;
    dropped_ = syscall(SYS_capset, &header_, less) == 0;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
        dropped_ = dropped_ && geteuid() != 0;
    }
  }
  ~WithoutFileAccessOverride() {
    if (saved_ok_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileAccessOverride(const WithoutFileAccessOverride &) = delete;
  WithoutFileAccessOverride &operator=(const WithoutFileAccessOverride &) = delete;

  bool dropped() const { return dropped_; }

 private:
  __user_cap_header_struct header_ {};
  __user_cap_data_struct saved_[2] {};
  bool saved_ok_ = false;
  bool dropped_ = false;
};

}  // namespace montest

#endif
