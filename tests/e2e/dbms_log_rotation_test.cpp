/*
** The DBMS message log followed end to end, on the monitor's own code
** with the sample action file: the log renamed and created again
** (rotation), deleted and created again, truncated, a fault line behind
** NUL bytes, and a 3 MiB burst with the fault line at its head. Each time
** the fault line's rule ("Assert Failed": a takeover) is taken once, the
** change is logged once (2310) where there was one, and the monitor goes
** on probing on-line. A database that keeps writing to its renamed log is
** still heard, and a log created after start-up is followed from its
** start.
*/
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

const std::string fault_line = "Assert Failed: in the buffer pool\n";

struct log_change {
  const char *name;
  /* Changes the log at path; the text it leaves holds fault_line once. */
  void (*change)(const std::string &path);
  const char *note; /* the 2310 text after "DBMS log file '<path>' was ", or "" */
};

void renamed(const std::string &path) {
  ASSERT_EQ(0, rename(path.c_str(), (path + ".1").c_str()));
  dvz_test::write_file(path, "new log\n" + fault_line);
}
void deleted(const std::string &path) {
  ASSERT_EQ(0, unlink(path.c_str()));
  dvz_test::write_file(path, "new log\n" + fault_line);
}
/* Shorter than what was read before: the size shows the truncation. */
void truncated(const std::string &path) {
  ASSERT_EQ(0, truncate(path.c_str(), 0));
  dvz_test::append_file(path, fault_line);
}
void nul_first(const std::string &path) {
  dvz_test::append_file(path, std::string("torn write\0\0\0", 13) + fault_line);
}
void burst_of_3_mib(const std::string &path) {
  std::string filler;
  while (filler.size() < (size_t {3} << 20))
    filler += "filler line of a very chatty database server, nothing to see here\n";
  dvz_test::append_file(path, fault_line + filler);
}

void PrintTo(const log_change &c, std::ostream *os) { *os << c.name; }

class DbmsLogFollowed : public Scenario, public ::testing::WithParamInterface<log_change> {};

TEST_P(DbmsLogFollowed, FaultLineRuleTakenOnceAndTheChangeLoggedOnce) {
  const log_change &c = GetParam();
  auto run = start({"HA_DBMS_VERBOSE=0"});
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  wait_on_line();
  ASSERT_TRUE(wait_until_sleeping());

  c.change(dir_.file("dbms.log"));
  ASSERT_TRUE(wait_command("kesmadm -g -s dovariza -l node2")) << tail_->appended();
  /* Three probes on-line after the takeover: the text the rule saw is
  ** not seen again. */
  const size_t faulted = journal().size();
  const std::string online = "update_dbms_status dvz1 ONLINE 0";
  ASSERT_TRUE(
      testbed::wait_until([&] { return journal_count(online, faulted) >= 3; }, wait_seconds))
      << tail_->appended();
  size_t takeovers = 0;
  for (const std::string &line : commands())
    takeovers += line.starts_with("kesmadm -g") ? 1 : 0;
  EXPECT_EQ(1u, takeovers) << tail_->appended();
  EXPECT_EQ(1u, action_lines("assertion failure in DBMS log")) << tail_->appended();
  const std::vector<std::string> notes = log_lines("2310");
  if (*c.note == '\0') {
    EXPECT_TRUE(notes.empty()) << tail_->appended();
  } else {
    ASSERT_EQ(1u, notes.size()) << tail_->appended();
    EXPECT_TRUE(notes[0].ends_with("DBMS log file '" + dir_.file("dbms.log") + "' was " + c.note))
        << notes[0];
  }
  EXPECT_TRUE(log_lines("4320").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor, *run);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DbmsLogFollowed,
    ::testing::Values(log_change {"RenamedAndCreatedAgain", renamed,
                                  "renamed - reading the file of that name from its start"},
                      log_change {"DeletedAndCreatedAgain", deleted,
                                  "replaced by another file - reading the new file from its start"},
                      log_change {"Truncated", truncated,
                                  "truncated - reading it again from its start"},
                      log_change {"NulBytesBeforeTheFaultLine", nul_first, ""},
                      log_change {"BurstOf3MiBWithTheFaultLineFirst", burst_of_3_mib, ""}),
    [](const ::testing::TestParamInfo<log_change> &info) { return info.param.name; });

class DbmsLogRotation : public Scenario {
 protected:
  size_t takeovers() const {
    size_t n = 0;
    for (const std::string &line : commands())
      n += line.starts_with("kesmadm -g") ? 1 : 0;
    return n;
  }
  /* Waits until `n` takeovers ran and three probes on-line followed. */
  void expect_takeovers_then_on_line(size_t n) const {
    ASSERT_TRUE(testbed::wait_until([&] { return takeovers() >= n; }, wait_seconds))
        << tail_->appended();
    const size_t from = journal().size();
    ASSERT_TRUE(testbed::wait_until(
        [&] { return journal_count("update_dbms_status dvz1 ONLINE 0", from) >= 3; },
        wait_seconds));
    EXPECT_EQ(n, takeovers()) << tail_->appended();
  }
};

/* A rotation that renames the log and creates a new one while the
** database keeps writing through its descriptor (until it is told to
** reopen its log, or for good): fault lines written there 1 s and 10 s
** after the rename, and one written to the new file, each take the rule
** once. */
TEST_F(DbmsLogRotation, FaultLinesThroughTheRenamedLogsDescriptorAreEachMatchedOnce) {
  auto run = start({"HA_DBMS_VERBOSE=0"});
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  wait_on_line();
  const std::string log = dir_.file("dbms.log");
  int database = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(database, 0);

  ASSERT_EQ(0, rename(log.c_str(), (log + ".1").c_str()));
  dvz_test::write_file(log, "");
  const auto renamed = std::chrono::steady_clock::now();
  /* The moments of the writes are the scenario, not waits for an effect. */
  std::this_thread::sleep_until(renamed + std::chrono::seconds(1));
  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: 1 s after the rename\n"));
  expect_takeovers_then_on_line(1);
  std::this_thread::sleep_until(renamed + std::chrono::seconds(10));
  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: 10 s after the rename\n"));
  expect_takeovers_then_on_line(2);
  append_dbms_log("Assert Failed: in the new file\n");
  expect_takeovers_then_on_line(3);
  close(database);

  EXPECT_EQ(3u, action_lines("assertion failure in DBMS log")) << tail_->appended();
  const std::vector<std::string> notes = log_lines("2310");
  ASSERT_EQ(1u, notes.size()) << tail_->appended();
  EXPECT_TRUE(notes[0].ends_with("DBMS log file '" + log +
                                 "' was renamed - reading the file of that name from its start"))
      << notes[0];
  expect_orderly_end_on_sigterm(monitor, *run);
}

/* A log that does not exist when the monitor starts (the database's first
** start): 4320 once, then, once the database creates it 3 s later, 2310
** says it is followed and a fault line at its start takes the rule. */
TEST_F(DbmsLogRotation, LogCreatedAfterStartUpIsFollowedFromItsStart) {
  const std::string log = dir_.file("dbms.log");
  ASSERT_EQ(0, unlink(log.c_str()));
  auto run = start({"HA_DBMS_VERBOSE=0"});
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(
      wait_log("4320", "Could not open DBMS log file '" + log + "': No such file or directory"));
  wait_on_line();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  dvz_test::write_file(log, "Assert Failed: in the database's first lines\n");
  expect_takeovers_then_on_line(1);

  EXPECT_EQ(1u, log_lines("4320").size()) << tail_->appended();
  EXPECT_EQ(1u,
            log_lines("2310", "DBMS log file '" + log + "' was opened - reading it from its start")
                .size())
      << tail_->appended();
  append_dbms_log("Assert Failed: later\n");
  expect_takeovers_then_on_line(2);
  expect_orderly_end_on_sigterm(monitor, *run);
}

}  // namespace
}  // namespace e2e
