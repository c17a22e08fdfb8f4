/*
** Signals that would otherwise kill the monitor outright (SIGHUP, SIGINT,
** SIGUSR1, SIGUSR2) end it the orderly way SIGTERM does: 2160 with the
** signal, the probe child ended, the instance deregistered, 2170, exit 0;
** and the framework's next monitor for the instance starts (no 2150).
** SIGTERM while dorvexd does not answer ends the call in progress at once:
** the end takes the deregistration's own limit, not two calls' limits.
*/
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

/* True when a datagram waits unread in a UDP socket of `pid` (a request
** to a process that is stopped): from the receive queues of
** /proc/net/udp and udp6 and the socket inodes of /proc/<pid>/fd. */
bool datagram_waits_at(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); /* the heading */
    while (std::getline(in, line)) {
      /* sl local remote st tx_queue:rx_queue tr:when retransmits uid
      ** timeout inode ... */
      std::istringstream fields(line);
      std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >>
            timeout >> inode))
        continue;
      const size_t colon = queues.find(':');
      if (colon == std::string::npos) continue;
      if (strtoul(queues.c_str() + colon + 1, nullptr, 16) > 0 && inodes.count(inode) > 0)
        return true;
    }
  }
  return false;
}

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

/* dorvexd stopped (SIGSTOP): the monitor's next call waits for an answer
** that does not come. SIGTERM ends that call at once; the monitor then
** deregisters, which waits out its own 25 s (the production time-out), and
** exits 0: within 35 s of the signal, where the call's own 25 s came
** first before (some 50 s). The 10 s above the deregistration's limit are
** for what follows it, the monitor's exit with its sanitizer's leak check,
** which a loaded machine stretches. The deregistration reaches dorvexd
** once it runs again. */
TEST_F(SignalEnd, SigtermWhileDorvexdDoesNotAnswerEndsWithinTheDeregistrationsLimit) {
  auto run = start(); /* no DVZ_TEST_RPC_TIMEOUT: calls wait 25 s */
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  wait_on_line();
  const pid_t dorvexd = double_->pid();
  ASSERT_EQ(0, kill(dorvexd, SIGSTOP));
  const bool waiting = testbed::wait_until([&] { return datagram_waits_at(dorvexd); }, 10);
  if (!waiting) kill(dorvexd, SIGCONT);
  ASSERT_TRUE(waiting) << "no call of the monitor reached the stopped dorvexd";

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(monitor, SIGTERM));
  const bool ended = testbed::wait_until_ended(monitor, 60);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  kill(dorvexd, SIGCONT);
  ASSERT_TRUE(ended);
  EXPECT_LT(took, 35.0);
  EXPECT_GT(took, 24.0) << "the deregistration did not wait its own limit";

  testbed::ReapedResult result = run->wait();
  EXPECT_TRUE(exited_with(result, monitor, 0)) << result.report;
  expect_all_exited_zero(result);
  EXPECT_EQ(1u, log_lines("2160", "main process received signal 15 - terminating").size());
  EXPECT_TRUE(log_lines("4290").empty()) << tail_->appended();
  EXPECT_TRUE(wait_journal("set_status dvz1 0 0"));
  EXPECT_EQ("set_status dvz1 0 0", journal().back());
}

}  // namespace
}  // namespace e2e
