/*
** A syslog daemon that stops reading, end to end: the test binds the
** monitor's syslog socket itself, fills its queue and does not read it. The monitor must go on probing and renewing its
** registration, act on SIGTERM within 3 s, and, once syslog takes
** messages again, report once how many it could not send.
*/
#include <cerrno>
#include <chrono>

#include <sys/socket.h>
#include <sys/un.h>

#include "e2e_support.h"

namespace e2e {
namespace {

class StalledSyslog : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    if (IsSkipped()) return;
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
    address_.sun_family = AF_UNIX;
    snprintf(address_.sun_path, sizeof address_.sun_path, "%s", syslog_socket().c_str());
    ASSERT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&address_), sizeof address_));
    fill();
  }

  /* Fills the socket's queue, whatever the machine's queue length: one
  ** sender a datagram (a sender's own buffer would fill first) until the
  ** queue refuses one. */
  void fill() const {
    for (int i = 0; i < 100000; ++i) {
      int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(sender, 0);
      ssize_t n = sendto(sender, "x", 1, MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr *>(&address_), sizeof address_);
      int error = errno;
      close(sender);
      if (n < 0) {
        ASSERT_EQ(EAGAIN, error);
        return;
      }
    }
    FAIL() << "the syslog socket's queue never filled";
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  /* Reads every datagram queued now; the number read. */
  size_t drain() const {
    char buffer[4096];
    size_t n = 0;
    while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
      ++n;
    return n;
  }

  /* Registration renewals of the monitor so far. */
  size_t renewals(pid_t monitor) const {
    return journal_count("set_status dvz1 " + std::to_string(monitor) + " 4711");
  }

  int fd_ = -1;
  sockaddr_un address_ {};
};

TEST_F(StalledSyslog, ProbesAndRenewalsGoOnAndSigtermIsTakenAtOnce) {
  auto run = start();
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  /* A 1 s cycle: four more renewals while nobody reads syslog. */
  const size_t before = renewals(monitor);
  EXPECT_TRUE(testbed::wait_until([&] { return renewals(monitor) >= before + 4; }, wait_seconds));
  wait_on_line();

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(monitor, SIGTERM));
  EXPECT_TRUE(testbed::wait_until_ended(monitor, 3)) << "the monitor still runs 3 s after SIGTERM";
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 3.0);
  testbed::ReapedResult result = run->wait();
  EXPECT_TRUE(exited_with(result, monitor, 0)) << result.report;
  expect_all_exited_zero(result);
  EXPECT_EQ("set_status dvz1 0 0", journal().back());
  EXPECT_EQ(1u, log_lines("2160", "main process received signal 15 - terminating").size());
}

TEST_F(StalledSyslog, WhatWasNotSentIsReportedOnceSyslogReadsAgain) {
  auto run = start();
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  wait_on_line();
  EXPECT_EQ(0u, log_lines("2180").size());

  /* Syslog reads again: the next message goes through, and the count of
  ** those that did not follows it, once. Each process counts and reports
  ** what it could not send itself. */
  const std::string main_report = "main process could not send ";
  ASSERT_TRUE(testbed::wait_until(
      [&] {
        drain();
        return !log_lines("2180", main_report).empty();
      },
      wait_seconds));
  std::vector<std::string> report = log_lines("2180", main_report);
  unsigned lost = 0;
  ASSERT_EQ(1, sscanf(report[0].substr(report[0].find(main_report) + main_report.size()).c_str(),
                      "%u messages to syslog", &lost))
      << report[0];
  EXPECT_GT(lost, 0u);
  const size_t online = journal_count("update_dbms_status dvz1 ONLINE 0");
  EXPECT_TRUE(testbed::wait_until(
      [&] {
        drain();
        return journal_count("update_dbms_status dvz1 ONLINE 0") >= online + 3;
      },
      wait_seconds));
  EXPECT_EQ(1u, log_lines("2180", main_report).size());
  EXPECT_LE(log_lines("2180", "DB process could not send ").size(), 1u);
  expect_orderly_end_on_sigterm(monitor, *run);
}

}  // namespace
}  // namespace e2e
