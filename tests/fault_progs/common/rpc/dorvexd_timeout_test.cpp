/*
** A dorvexd that stops answering: a call waits out the client's call
** time-out and reports the failure as a missing result, having sent its
** request once; a termination signal ends the wait at once, except for the
** deregistration, which keeps its limit; a request unanswered for the
** client's retry time-out goes again with the same transaction id, and the
** reply to either copy is taken, never by a later call. The time-out is
** the binding's (25 s in production, dorvexd_client_test shows it); here a
** shorter one, as the monitor's test build may set, so the wait takes
** seconds.
*/
#include <csignal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvexd.h"
#include "monitor_seams.h"
#include "monitor_signals.h"
#include "testbed_support.h"

namespace {

using ::testing::HasSubstr;

/* A client of the double `d` whose calls are bounded by `seconds`. */
CLIENT *client_of(const testbed::DorvexdDouble &d, int seconds) {
  const dorvexd_binding production = dorvexd_rpc;
  dorvexd_rpc = {d.program(), seconds};
  CLIENT *c = rpc_dorvexd_client.create("localhost");
  dorvexd_rpc = production;
  return c;
}

size_t count_of(const std::vector<std::string> &lines, const std::string &line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

TEST(DorvexdTimeout, UnansweredCallFailsAfterTheTimeout) {
  if (!testbed::rpcbind_available()) GTEST_SKIP() << "rpcbind is not running";
  const dorvexd_binding production = dorvexd_rpc;
  dvz_test::TempDir dir;
  testbed::DorvexdDouble d(dir.path(), "noreply=set_status\n");
  dorvexd_rpc = {d.program(), 3};
  CLIENT *c = rpc_dorvexd_client.create("localhost");
  dorvexd_rpc = production;
  ASSERT_NE(c, nullptr) << rpc_dorvexd_client.spcreateerror("localhost");

  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(rpc_dorvexd_client.set_status("dvz1", 12345, 4711, c), nullptr);
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_THAT(std::string(rpc_dorvexd_client.sperror(c, "renewal")), HasSubstr("RPC: Timed out"));

  /* The server itself is fine: the next call is answered. The request
  ** went once: the retry time-out (15 s) lies beyond the call's limit. */
  ASSERT_TRUE(d.write_control(""));
  EXPECT_NE(rpc_dorvexd_client.get_status("dvz1", c), nullptr);
  EXPECT_EQ(1u, count_of(d.journal_lines(), "set_status dvz1 12345 4711"));
  rpc_dorvexd_client.destroy(c);
  EXPECT_EQ(d.stop(), 0);
}

/* Each call that dorvexd does not answer ends as soon as a termination
** signal comes, its request sent once; the deregistration that follows on
** the exit path waits out its own limit, the signal recorded. */
TEST(DorvexdTimeout, TerminationSignalEndsAnUnansweredCallButNotTheDeregistration) {
  if (!testbed::rpcbind_available()) GTEST_SKIP() << "rpcbind is not running";
  ASSERT_EQ(0, install_termination_handlers());
  dvz_test::TempDir dir;
  testbed::DorvexdDouble d(dir.path(),
                           "noreply=set_status\nnoreply=get_status\nnoreply=shutdown_db\n"
                           "noreply=update_dbms_status\n");
  constexpr int limit = 6;
  CLIENT *c = client_of(d, limit);
  ASSERT_NE(c, nullptr) << rpc_dorvexd_client.spcreateerror("localhost");

  struct row {
    const char *name;
    bool (*call)(CLIENT *c); /* true when it failed */
    const char *journal;
  };
  const row rows[] = {
      {"renewal",
       [](CLIENT *c) { return rpc_dorvexd_client.set_status("dvz1", 12345, 4711, c) == nullptr; },
       "set_status dvz1 12345 4711"},
      {"status update",
       [](CLIENT *c) {
         return rpc_dorvexd_client.update_dbms_status("dvz1", "FAULTED", 908, c) == nullptr;
       },
       "update_dbms_status dvz1 FAULTED 908"},
      {"shutdown report",
       [](CLIENT *c) { return rpc_dorvexd_client.shutdown_db("dvz1", "dovariza", c) == nullptr; },
       "shutdown_db dvz1 dovariza"},
      {"status query",
       [](CLIENT *c) { return rpc_dorvexd_client.get_status("dvz1", c) == nullptr; },
       "get_status dvz1"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    termination_signal = 0;
    std::thread sender([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(getpid(), SIGTERM);
    });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(r.call(c));
    const double took = seconds_since(begin);
    sender.join();
    EXPECT_EQ(SIGTERM, termination_signal);
    EXPECT_GE(took, 0.4);
    EXPECT_LT(took, limit - 2.0) << "the call outlived the signal";
    EXPECT_TRUE(d.wait_for_journal_line(r.journal, 10));
    EXPECT_EQ(1u, count_of(d.journal_lines(), r.journal));
  }

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(rpc_dorvexd_client.set_status("dvz1", 0, 0, c), nullptr);
  EXPECT_GE(seconds_since(begin), limit - 0.1) << "the deregistration was cut short";
  EXPECT_THAT(std::string(rpc_dorvexd_client.sperror(c, "deregistration")),
              HasSubstr("RPC: Timed out"));
  EXPECT_EQ(1u, count_of(d.journal_lines(), "set_status dvz1 0 0"));
  termination_signal = 0;
  rpc_dorvexd_client.destroy(c);
  EXPECT_EQ(d.stop(), 0);
}

/* A call that timed out, whose reply comes while the next calls wait:
** the late reply is dropped, and each next call, the deregistration too,
** takes its own. */
TEST(DorvexdTimeout, LateReplyToACallThatTimedOutDoesNotEndTheNext) {
  if (!testbed::rpcbind_available()) GTEST_SKIP() << "rpcbind is not running";
  dvz_test::TempDir dir;
  testbed::DorvexdDouble d(dir.path());
  CLIENT *c = client_of(d, 2);
  ASSERT_NE(c, nullptr) << rpc_dorvexd_client.spcreateerror("localhost");
  for (bool deregistration : {false, true}) {
    SCOPED_TRACE(deregistration ? "deregistration" : "renewal");
    ASSERT_EQ(0, kill(d.pid(), SIGSTOP));
    EXPECT_EQ(rpc_dorvexd_client.update_dbms_status("dvz1", "ONLINE", 0, c), nullptr);
    ASSERT_EQ(0, kill(d.pid(), SIGCONT));
    EXPECT_NE(rpc_dorvexd_client.set_status("dvz1", deregistration ? 0 : 12345, 4711, c), nullptr)
        << rpc_dorvexd_client.sperror(c, "the next call");
  }
  rpc_dorvexd_client.destroy(c);
  EXPECT_EQ(d.stop(), 0);
}

/* A dorvexd that answers late: the request goes again after the client's
** retry time-out (1 s here) with the same transaction id, the first reply
** to come is taken, and the replies to the other copies are not taken by
** the next call. */
TEST(DorvexdTimeout, RequestGoesAgainWithItsIdAndALateReplyIsTaken) {
  if (!testbed::rpcbind_available()) GTEST_SKIP() << "rpcbind is not running";
  dvz_test::TempDir dir;
  testbed::DorvexdDouble d(dir.path());
  CLIENT *c = client_of(d, 10);
  ASSERT_NE(c, nullptr) << rpc_dorvexd_client.spcreateerror("localhost");
  timeval retry {1, 0};
  ASSERT_TRUE(clnt_control(c, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry)));

  ASSERT_EQ(0, kill(d.pid(), SIGSTOP));
  std::thread waker([&d] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    kill(d.pid(), SIGCONT);
  });
  const auto begin = std::chrono::steady_clock::now();
  int32_t *renewed = rpc_dorvexd_client.set_status("dvz1", 12345, 4711, c);
  const double took = seconds_since(begin);
  waker.join();
  ASSERT_NE(renewed, nullptr) << rpc_dorvexd_client.sperror(c, "renewal");
  EXPECT_EQ(0, *renewed);
  EXPECT_GE(took, 2.4);
  EXPECT_LT(took, 9.0);
  /* Sent at 0, 1 and 2 s (a loaded machine may lose one to the wake). */
  ASSERT_TRUE(testbed::wait_until(
      [&] { return count_of(d.journal_lines(), "set_status dvz1 12345 4711") >= 2; }, 10));
  EXPECT_LE(count_of(d.journal_lines(), "set_status dvz1 12345 4711"), 3u);

  /* The status query gets its own answer (dvz1's registration time), not
  ** the 0 of a set_status reply still queued. */
  int32_t *status = rpc_dorvexd_client.get_status("dvz1", c);
  ASSERT_NE(status, nullptr);
  EXPECT_NE(0, *status);
  rpc_dorvexd_client.destroy(c);
  EXPECT_EQ(d.stop(), 0);
}

}  // namespace
