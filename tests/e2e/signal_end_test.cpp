/*
** Signals that would otherwise kill the monitor outright (SIGHUP, SIGINT,
** SIGUSR1, SIGUSR2) end it the orderly way SIGTERM does: 2160 with the
** signal, the probe child ended, the instance deregistered, 2170, exit 0;
** and the framework's next monitor for the instance starts (no 2150).
*/
#include "e2e_support.h"

namespace e2e {
namespace {

class SignalEnd : public Scenario {};

TEST_F(SignalEnd, EveryTerminationSignalEndsInOrderAndANewMonitorStarts) {
  struct row {
    const char *name;
    int signal;
  };
  for (const row &r : {row {"SIGHUP", SIGHUP}, row {"SIGINT", SIGINT}, row {"SIGUSR1", SIGUSR1},
                       row {"SIGUSR2", SIGUSR2}}) {
    SCOPED_TRACE(r.name);
    const size_t from = journal().size();
    const size_t ended_before =
        log_lines("2160", "main process received signal " + std::to_string(r.signal)).size();
    auto run = start();
    const pid_t monitor = daemon_pid(from);
    ASSERT_GT(monitor, 0);
    wait_on_line();

    ASSERT_EQ(0, kill(monitor, r.signal));
    testbed::ReapedResult result = run->wait();
    EXPECT_TRUE(exited_with(result, monitor, 0)) << result.report;
    expect_all_exited_zero(result); /* the probe child too */
    EXPECT_EQ(ended_before + 1, log_lines("2160", "main process received signal " +
                                                      std::to_string(r.signal) + " - terminating")
                                    .size());
    std::vector<std::string> j = journal();
    EXPECT_EQ("set_status dvz1 0 0", j.back());
  }
  /* Each monitor found the instance free. */
  EXPECT_EQ(0u, log_lines("2150").size());
  EXPECT_EQ(4u, log_lines("2000", "starting up").size());
}

}  // namespace
}  // namespace e2e
