/*
** Fixtures of the DBMS log scenarios (dbms_log_rotation_test.cpp on both
** test builds, dbms_log_idle_files_test.cpp on the real probe): the fault
** rule of the sample action file ("Assert Failed", a takeover `kesmadm
** -g`) counted and waited for, and the monitor with the real probe and
** runtime against the SQLI double with a database that writes its log
** through a descriptor of its own, kept across renames.
*/
#ifndef DVZ_TESTS_E2E_DBMS_LOG_SUPPORT_H
#define DVZ_TESTS_E2E_DBMS_LOG_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "e2e_support.h"
#include "full_stack_support.h"

namespace e2e {

/* `bytes` of a chatty server's lines, the last one cut to fit. */
inline std::string filler(size_t bytes) {
  std::string text;
  while (text.size() < bytes)
    text += "filler line of a very chatty database server, nothing to see here\n";
  text.resize(bytes);
  text.back() = '\n';
  return text;
}

/* The rule's takeovers counted and waited for, on either test build. */
template <class Build>
class TakeoverCount : public Build {
 protected:
  size_t takeovers() const {
    size_t n = 0;
    for (const std::string &line : this->commands())
      n += line.starts_with("kesmadm -g") ? 1 : 0;
    return n;
  }
  /* Waits until `n` takeovers ran and three probes on-line followed. */
  void expect_takeovers_then_on_line(size_t n) const {
    ASSERT_TRUE(testbed::wait_until([&] { return takeovers() >= n; }, wait_seconds))
        << this->tail_->appended();
    wait_three_probes_on_line();
    EXPECT_EQ(n, takeovers()) << this->tail_->appended();
  }
  /* Waits for three probes on-line from now. */
  void wait_three_probes_on_line() const {
    const size_t from = this->journal().size();
    ASSERT_TRUE(testbed::wait_until(
        [&] { return this->journal_count("update_dbms_status dvz1 ONLINE 0", from) >= 3; },
        wait_seconds))
        << this->tail_->appended();
  }
};

/* The monitor with the real probe and runtime (dovariza_fmon_test) against
** the SQLI double, as an operator runs it: a 1 s cycle, no connect cycle. */
class DbmsLogOfTheRealMonitor : public TakeoverCount<FullStack> {
 protected:
  /* Starts the monitor into run_ (no verbose dump of the log text) and
  ** waits until it is on-line; its pid in monitor_. The runner ends its
  ** tree after `runner_seconds`. A test may start one after another has
  ** ended. */
  void start_quietly(double runner_seconds = 120) {
    const size_t registered = journal().size(); /* an earlier monitor's registration before */
    run_ = start_stack(0, 6, {"HA_DBMS_VERBOSE=0"}, runner_seconds);
    monitor_ = daemon_pid(registered);
    ASSERT_GT(monitor_, 0);
    wait_on_line();
  }
  /* The database's descriptor of its log, kept across renames; opened
  ** through the name (a symbolic link there is followed). */
  int open_as_the_database() const {
    return open(dir_.file("dbms.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
};

}  // namespace e2e

#endif
