/*
** A probe child that stops answering, end to end: stopped with SIGSTOP,
** it answers no request again. The monitor must take one action for it,
** kill it, reap it and go on with a new child that connects first; and
** no process of the monitor may outlive it.
*/
#include "e2e_support.h"

namespace e2e {
namespace {

class HungChild : public Scenario {
 protected:
  /* The monitor on-line, then its current child stopped; the child's pid. */
  pid_t stop_the_child() {
    wait_on_line();
    EXPECT_TRUE(wait_until_sleeping());
    std::vector<pid_t> pids = children();
    EXPECT_FALSE(pids.empty());
    if (pids.empty()) return -1;
    EXPECT_EQ(0, kill(pids.back(), SIGSTOP));
    return pids.back();
  }

  /* The child is replaced: killed and reaped (gone, not a zombie), a new
  ** one connects, and the monitor is on-line again. */
  void expect_replaced(pid_t stopped) {
    std::vector<pid_t> old = children();
    ASSERT_TRUE(wait_log(
        "2142", "MT: DB process " + std::to_string(stopped) + " does not answer - killing it"));
    EXPECT_TRUE(testbed::wait_until([&] { return kill(stopped, 0) != 0; }, wait_seconds))
        << "the stopped child " << stopped << " was not reaped";
    EXPECT_GT(wait_new_child_connect(old), 0);
    wait_on_line();
  }
};

TEST_F(HungChild, TimeoutThatLedToARestartReplacesTheChild) {
  auto run = start();
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  const pid_t stopped = stop_the_child();
  ASSERT_GT(stopped, 0);
  expect_replaced(stopped);

  /* One action: the sample's timeout rule restarted once, no takeover. */
  const std::string restart = "dovariza_kelpo " + std::to_string(monitor) + " onconfig.dvz1";
  EXPECT_EQ(1u, count_of(commands(), restart));
  EXPECT_EQ(1u, action_lines("probe timed out"));
  for (const std::string &line : commands())
    EXPECT_EQ(std::string::npos, line.find("kesmadm")) << line;

  expect_orderly_end_on_sigterm(monitor, *run);
  EXPECT_NE(0, kill(stopped, 0));
}

/* Rules that take no action on a timeout: the child is replaced after the
** second probe in a row that it did not answer. */
class HungChildNoAction : public HungChild {
 protected:
  std::string actions() const override {
    return "co\t0\t*\t*\t0\t*\ton\tnone\tConnected to database\n"
           "on\t0\t*\t*\t0\t*\t*\tnone\tRDBMS appears to be ok\n"
           "*\t*\t*\t*\t1\t*\t*\tnone\tprobe timed out\n";
  }
};

TEST_F(HungChildNoAction, TwoUnansweredProbesReplaceTheChild) {
  auto run = start();
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  const size_t timeouts_before = log_lines("1090", "Time-Out       1").size();
  const pid_t stopped = stop_the_child();
  ASSERT_GT(stopped, 0);
  expect_replaced(stopped);
  EXPECT_EQ(timeouts_before + 2, log_lines("1090", "Time-Out       1").size());
  EXPECT_TRUE(commands().empty());
  expect_orderly_end_on_sigterm(monitor, *run);
}

}  // namespace
}  // namespace e2e
