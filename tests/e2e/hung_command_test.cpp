/*
** Framework commands that never return, end to end: the fake restart
** command becomes a `sleep` that outlives any probe. The monitor must end
** the command's process group at its limit, log that once, take the
** restart as failed and go on probing; and a termination signal that
** comes while the command runs must end the command and the monitor at
** once, in order.
*/
#include <chrono>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

class HungCommand : public Scenario {
 protected:
  /* The fake command becomes a sleep of `seconds` (600 by default). */
  void hang(const std::string &command, int seconds = 600) const {
    ASSERT_TRUE(testbed::replace_file(dir_.file("fake/" + command + ".hang"),
                                      std::to_string(seconds) + "\n"));
  }

  /* The pids of the `sleep` processes among the monitor's descendants. */
  static std::vector<pid_t> sleeps_under(pid_t root) {
    std::vector<pid_t> found;
    for (pid_t pid : testbed::descendants_of(root)) {
      std::string comm = dvz_test::read_file("/proc/" + std::to_string(pid) + "/comm");
      if (comm == "sleep\n") found.push_back(pid);
    }
    return found;
  }

  /* The pids of the hung command's `sleep` once it runs (none when it
  ** does not start in time). */
  static std::vector<pid_t> wait_for_sleep(pid_t monitor) {
    std::vector<pid_t> sleeping;
    testbed::wait_until(
        [&] {
          sleeping = sleeps_under(monitor);
          return !sleeping.empty();
        },
        wait_seconds);
    return sleeping;
  }

  /* SIGTERM ends the monitor in order. (A process the command's shell had
  ** forked was ended with the group, and the runner reaped it.) */
  void end_with_sigterm(pid_t monitor, testbed::ReapedRunner &run) const {
    ASSERT_EQ(0, kill(monitor, SIGTERM));
    testbed::ReapedResult result = run.wait();
    EXPECT_TRUE(exited_with(result, monitor, 0)) << result.report;
    EXPECT_FALSE(result.timed_out) << result.report;
    EXPECT_EQ("set_status dvz1 0 0", journal().back());
  }

  /* The monitor on-line, then DBMS error 908 once: the sample restarts
  ** with a command that sleeps `seconds`. */
  pid_t restart_with_hung_command(int seconds = 600) {
    const pid_t monitor = daemon_pid();
    EXPECT_GT(monitor, 0);
    wait_on_line();
    hang("dovariza_kelpo", seconds);
    script("stats", "err 908");
    EXPECT_TRUE(wait_command("dovariza_kelpo " + std::to_string(monitor) + " onconfig.dvz1"));
    script("stats", "idle");
    return monitor;
  }
};

TEST_F(HungCommand, RestartKilledAtItsLimitAndProbingGoesOn) {
  auto run = start({"DVZ_TEST_COMMAND_LIMIT=2"});
  const pid_t monitor = restart_with_hung_command();
  ASSERT_GT(monitor, 0);
  const std::string m = std::to_string(monitor);

  /* Ended at its limit, with one message naming it and the limit, and
  ** taken as a failed restart. */
  const std::string line = "dovariza_kelpo " + m + " onconfig.dvz1";
  ASSERT_TRUE(wait_log("4112", ": " + line + " did not end within 2 seconds - killed"));
  ASSERT_TRUE(wait_log("4510", ": " + line + " failed"));
  EXPECT_TRUE(wait_journal("update_dbms_status dvz1 FAULTED 908"));
  EXPECT_TRUE(testbed::wait_until([&] { return sleeps_under(monitor).empty(); }, wait_seconds));

  /* Probing and renewals go on: on-line again. */
  wait_on_line();
  EXPECT_EQ(1u, log_lines("4112").size());
  EXPECT_EQ(1u, count_of(commands(), line));
  end_with_sigterm(monitor, *run);
}

/* A termination signal while the restart command hangs: the command's
** group is ended, 2160 names the signal, the monitor deregisters and exits
** 0, all within 3 s. (SIGQUIT was once lost while a command ran.) */
class SignalDuringHungCommand : public HungCommand, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringHungCommand, EndsTheCommandsGroupAndTheMonitor) {
  const int sig = GetParam();
  auto run = start(); /* the production limit: far longer than the test */
  const pid_t monitor = restart_with_hung_command();
  ASSERT_GT(monitor, 0);
  const std::vector<pid_t> sleeping = wait_for_sleep(monitor);
  ASSERT_FALSE(sleeping.empty());

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(monitor, sig));
  EXPECT_TRUE(testbed::wait_until_ended(monitor, 3)) << "the monitor still runs 3 s after it";
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_LT(took, 3.0);
  for (pid_t pid : sleeping)
    EXPECT_TRUE(testbed::wait_until_ended(pid, 1)) << "the command " << pid << " outlived it";

  testbed::ReapedResult result = run->wait();
  EXPECT_TRUE(exited_with(result, monitor, 0)) << result.report;
  EXPECT_FALSE(result.timed_out) << result.report;
  EXPECT_EQ(1u, log_lines("2160",
                          "main process received signal " + std::to_string(sig) + " - terminating")
                    .size());
  EXPECT_EQ(0u, log_lines("4112").size());
  std::vector<std::string> j = journal();
  EXPECT_EQ("set_status dvz1 0 0", j.back());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringHungCommand, ::testing::Values(SIGTERM, SIGQUIT),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGQUIT");
                         });

/* CPU time of pid (user and system, its own threads only) in clock
** ticks, or -1. */
long cpu_ticks(pid_t pid) {
  const std::string stat = dvz_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  /* The fields after the command name, which may hold blanks: state is
  ** the first, utime the 12th, stime the 13th. */
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stol(field);
    if (i == 13) stime = std::stol(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

/* The monitor's CPU time over `seconds` of wall time, in ticks. The span
** is the measurement itself, not a wait for an effect. */
long cpu_over(pid_t pid, int seconds) {
  const long before = cpu_ticks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long after = cpu_ticks(pid);
  return before < 0 || after < 0 ? -1 : after - before;
}

/* While a framework command runs, the monitor sleeps until the command
** ends, its limit passes or a signal comes: over 20 s of a 30 s restart
** command it takes no more CPU than over 20 s of probing once a second
** (the probes are its idle work). A wait in naps of 20 ms took several
** times that. */
TEST_F(HungCommand, WaitingForACommandCostsNoMoreCpuThanIdleProbing) {
  auto run = start({"HA_DBMS_DEBUG=0", "HA_DBMS_VERBOSE=0"});
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  wait_on_line();
  constexpr int span = 20;
  const long idle = cpu_over(monitor, span);
  ASSERT_GE(idle, 0);

  restart_with_hung_command(30);
  const std::vector<pid_t> sleeping = wait_for_sleep(monitor);
  ASSERT_FALSE(sleeping.empty());
  const long waiting = cpu_over(monitor, span);
  ASSERT_GE(waiting, 0);
  /* The span lay within the command: it still runs. */
  ASSERT_FALSE(sleeps_under(monitor).empty()) << "the command ended before the span did";
  /* One tick for the wait's start and the shell's fork and end. */
  EXPECT_LE(waiting, idle + 1) << "ticks over " << span << " s: idle " << idle
                               << ", waiting for the command " << waiting;
  end_with_sigterm(monitor, *run);
}

/* The public-network check is part of the probe: a hung one is ended at
** the probe's time-out (2 s), and the probe goes on with the request. */
TEST_F(HungCommand, HungPublicNetworkCheckEndsAtTheProbesTimeOut) {
  hang("marnoping");
  auto run = start({}, operands("-r", "127.0.0.1"));
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  const std::string ended = ": marnoping 127.0.0.1 did not end within 2 seconds - killed";
  ASSERT_TRUE(wait_log("4112", ended, 3));
  /* Each turn still renews the registration and asks the child. */
  EXPECT_TRUE(wait_journal("set_status dvz1 " + std::to_string(monitor) + " 4711", 3));
  EXPECT_TRUE(testbed::wait_until(
      [&] {
        size_t connects = 0;
        for (const probe_call &c : calls())
          connects += c.op == "connect" ? 1 : 0;
        return connects > 0;
      },
      wait_seconds));
  EXPECT_TRUE(testbed::wait_until([&] { return sleeps_under(monitor).size() <= 1; }, wait_seconds));
  end_with_sigterm(monitor, *run);
}

}  // namespace
}  // namespace e2e
