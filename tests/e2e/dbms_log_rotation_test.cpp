/*
** The DBMS message log followed end to end with the sample action file,
** on the monitor's test build with the scripted probe: the log renamed
** and created again (rotation), deleted and created again, truncated, a
** fault line behind NUL bytes, and a 3 MiB burst with the fault line at
** its head. Each time
** the fault line's rule ("Assert Failed": a takeover) is taken once, the
** change is logged once (2310) where there was one, and the monitor goes
** on probing on-line. A database that keeps writing to its renamed log is
** still heard, and a log created after start-up is followed from its
** start. On the monitor with the real probe (dovariza_fmon_test), as an
** operator runs it: six rotations 4 s apart lose no line of the file the
** database writes, nor do five 3 s apart of the first file while it is
** quiet, a log that exists but cannot be opened at start-up is
** followed from where it ended then, a fault line where a probe's
** bound falls in the new log is matched whole, seventeen rotations with
** the database quiet let go an empty rotated file at the bound of kept
** files and not the one the database writes, and the head of a line held
** back unfinished reaches the rules when the log is cut under it
** (truncation in place, copytruncate), and a fault line written after a
** cut, before the probe that finds it, takes the rule once, whatever the
** log begins with after the cut (its own first lines again after
** copytruncate, the same constant banner when the database makes it again
** on its inode, or the start a cut short kept). The cases that wait past
** the idle time are in dbms_log_idle_files_test.cpp.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include "../fault_progs/common/file_access_override.h"
#include "dbms_log_support.h"
#include "e2e_support.h"
#include "ere.h"
#include "full_stack_support.h"

namespace e2e {
namespace {

const std::string fault_line = "Assert Failed: in the buffer pool\n";

struct log_change {
  const char *name;
  /* Changes the log at path; the text it leaves holds fault_line once. */
  void (*change)(const std::string &path);
  const char *note; /* the 2310 text after "DBMS log file '<path>' was ", or "" */
};

void renamed(const std::string &path) { rotate_log(path, path + ".1", "new log\n" + fault_line); }
void deleted(const std::string &path) { replace_log(path, "new log\n" + fault_line); }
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
    /* A truncated log found empty between the cut and the write gives a
    ** shorter text, the same up to there. */
    ASSERT_EQ(1u, notes.size()) << tail_->appended();
    EXPECT_NE(std::string::npos,
              notes[0].find("DBMS log file '" + dir_.file("dbms.log") + "' was " + c.note))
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

/* The monitor's test build with the scripted probe. */
using DbmsLogRotation = TakeoverCount<Scenario>;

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

  rotate_log(log, log + ".1");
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

/* Six rotations 4 s apart in logrotate's create mode, the database never
** told to reopen its log: it writes to its first file only, which is soon
** the oldest kept. A fault line after the second rotation, one at the end
** of 1.5 MiB written just before the fifth (not read yet when it comes),
** and one after the sixth each take the rule once; no file is let go
** while it may still be written (2320). */
TEST_F(DbmsLogOfTheRealMonitor, SixFastRotationsLoseNoLineOfTheFileTheDatabaseWrites) {
  start_quietly();
  const std::string log = dir_.file("dbms.log");
  const int database = open_as_the_database();
  ASSERT_GE(database, 0);
  const std::string burst = filler(size_t {3} << 19);

  const auto first = std::chrono::steady_clock::now();
  for (int k = 1; k <= 6; ++k) {
    /* The moments of the rotations are the scenario, not waits for an
    ** effect; a rotation comes later when the monitor was slow to see the
    ** one before. */
    std::this_thread::sleep_until(first + std::chrono::seconds(4 * (k - 1)));
    if (k == 5) {
      /* Between two probes: the next one finds the burst and the rotation. */
      ASSERT_TRUE(wait_until_sleeping());
      ASSERT_TRUE(testbed::write_all(database, burst + "Assert Failed: after 1.5 MiB\n"));
    }
    rotate_log(log, log + "." + std::to_string(k));
    ASSERT_TRUE(wait_log("2310", "", static_cast<size_t>(k))) << tail_->appended();
    if (k == 2) {
      ASSERT_TRUE(testbed::write_all(database, "Assert Failed: after the second rotation\n"));
      ASSERT_TRUE(testbed::wait_until([&] { return takeovers() >= 1; }, wait_seconds));
    }
  }
  ASSERT_TRUE(testbed::wait_until([&] { return takeovers() >= 2; }, wait_seconds))
      << tail_->appended();
  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: after the sixth rotation\n"));
  expect_takeovers_then_on_line(3);
  close(database);

  EXPECT_EQ(3u, action_lines("assertion failure in DBMS log")) << tail_->appended();
  EXPECT_EQ(6u, log_lines("2310").size()) << tail_->appended();
  EXPECT_TRUE(log_lines("2320").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

/* Five rotations 3 s apart in logrotate's create mode, and a utility
** appending a line by name to each new file; the database, never told to
** reopen its log, wrote a line to its first file before them and stays
** quiet. A fault line it writes there after the fifth rotation takes the
** rule once: a quiet file is not let go before it has been idle for the
** idle time, however many rotations came. */
TEST_F(DbmsLogOfTheRealMonitor, QuietFirstFileIsStillReadAfterFiveFastRotations) {
  start_quietly();
  const std::string log = dir_.file("dbms.log");
  const int database = open_as_the_database();
  ASSERT_GE(database, 0);
  ASSERT_TRUE(testbed::write_all(database, "the server's first words\n"));
  /* Read by a probe before the rotations begin. */
  const size_t written = journal().size();
  ASSERT_TRUE(testbed::wait_until(
      [&] { return journal_count("update_dbms_status dvz1 ONLINE 0", written) >= 2; },
      wait_seconds));
  const auto first = std::chrono::steady_clock::now();
  for (int k = 1; k <= 5; ++k) {
    /* The moments of the rotations are the scenario, not waits for an
    ** effect. */
    std::this_thread::sleep_until(first + std::chrono::seconds(3 * (k - 1)));
    rotate_log(log, log + "." + std::to_string(k),
               "a utility's line by name after rotation " + std::to_string(k) + "\n");
    ASSERT_TRUE(wait_log("2310", "", static_cast<size_t>(k))) << tail_->appended();
  }
  /* Probes after the fifth rotation, the first file quiet through them. */
  const size_t from = journal().size();
  ASSERT_TRUE(testbed::wait_until(
      [&] { return journal_count("update_dbms_status dvz1 ONLINE 0", from) >= 3; }, wait_seconds));
  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: in the first file, still written\n"));

  expect_takeovers_then_on_line(1);
  close(database);

  EXPECT_EQ(1u, action_lines("assertion failure in DBMS log")) << tail_->appended();
  EXPECT_EQ(5u, log_lines("2310").size()) << tail_->appended();
  EXPECT_TRUE(log_lines("2320").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

/* The renamed log gets 1 MiB less 30 bytes through the database's
** descriptor and the new log a fault line, both between two probes: the
** bound ends the first probe's text at the last line's end, and the next
** probe's text holds the fault line whole, whose rule is taken once. */
TEST_F(DbmsLogOfTheRealMonitor, FaultLineWhereTheBoundFallsInTheNewLogIsMatchedWhole) {
  start_quietly();
  const std::string log = dir_.file("dbms.log");
  const int database = open_as_the_database();
  ASSERT_GE(database, 0);
  rotate_log(log, log + ".1");
  ASSERT_TRUE(wait_log("2310", "")) << tail_->appended();

  /* The rule's words straddle the 30th byte of the line. */
  const std::string fault = "10:00:00 pid 4711 thread 12 Assert Failed: in the buffer pool\n";
  ASSERT_TRUE(wait_until_sleeping());
  ASSERT_TRUE(testbed::write_all(database, filler((size_t {1} << 20) - 30)));
  append_dbms_log(fault);
  close(database);
  expect_takeovers_then_on_line(1);
  EXPECT_EQ(1u, action_lines("assertion failure in DBMS log")) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

/* A log that holds a fault line at start-up but that the monitor cannot
** open (mode 000, and no capability to override it): 4320 once. Made
** readable 4 s later, it is followed from where it ended at start-up, as
** a log opened then is (2310 says so): the old line takes no rule, a line
** appended afterwards does. */
TEST_F(DbmsLogOfTheRealMonitor, LogUnreadableAtStartUpIsFollowedFromWhereItEndedThen) {
  const std::string log = dir_.file("dbms.log");
  append_dbms_log("Assert Failed: before the monitor started\n");
  ASSERT_EQ(0, chmod(log.c_str(), 0));
  montest::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped());
  const auto started = std::chrono::steady_clock::now();
  start_quietly();
  ASSERT_TRUE(wait_log("4320", "Could not open DBMS log file '" + log + "': Permission denied"))
      << tail_->appended();
  std::this_thread::sleep_until(started + std::chrono::seconds(4));
  ASSERT_EQ(0, chmod(log.c_str(), 0644));
  ASSERT_TRUE(wait_log("2310", "' was opened - ")) << tail_->appended();
  EXPECT_EQ(1u, log_lines("2310", "DBMS log file '" + log +
                                      "' was opened - reading it from where it ended at start-up")
                    .size())
      << tail_->appended();
  const size_t from = journal().size();
  ASSERT_TRUE(testbed::wait_until(
      [&] { return journal_count("update_dbms_status dvz1 ONLINE 0", from) >= 3; }, wait_seconds));
  EXPECT_EQ(0u, takeovers()) << tail_->appended();

  append_dbms_log("Assert Failed: after it became readable\n");
  expect_takeovers_then_on_line(1);
  EXPECT_EQ(1u, log_lines("4320").size()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

/* Seventeen rotations in logrotate's create mode, each seen by a probe
** before the next, the database never told to reopen its log and quiet:
** at the bound of 16 files kept the seventeenth lets go one of the empty
** files the rotations left, which nobody writes (2320 names it, once), not
** the database's first file, and a fault line the database then writes
** there takes the rule once. */
TEST_F(DbmsLogOfTheRealMonitor, SeventeenQuietRotationsLetGoAnEmptyFileNotTheOneTheDatabaseWrites) {
  start_quietly();
  const std::string log = dir_.file("dbms.log");
  const int database = open_as_the_database();
  ASSERT_GE(database, 0);
  struct stat first {};
  ASSERT_EQ(0, fstat(database, &first));
  constexpr int rotations = 17;
  for (int k = 1; k <= rotations; ++k) {
    rotate_log(log, log + "." + std::to_string(k));
    /* Seen by a probe before the next. */
    ASSERT_TRUE(wait_log("2310", "", static_cast<size_t>(k))) << tail_->appended();
  }
  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: in the first file, still written\n"));
  expect_takeovers_then_on_line(1);
  close(database);

  EXPECT_EQ(1u, action_lines("assertion failure in DBMS log")) << tail_->appended();
  EXPECT_EQ(size_t {rotations}, log_lines("2310").size()) << tail_->appended();
  const std::vector<std::string> lets_go = log_lines("2320");
  ASSERT_EQ(1u, lets_go.size()) << tail_->appended();
  const auto inode = testbed::ere_groups(lets_go[0], "letting go of inode ([0-9]+) on device");
  ASSERT_TRUE(inode) << lets_go[0];
  const unsigned long long let_go = std::stoull((*inode)[1]);
  EXPECT_NE(static_cast<unsigned long long>(first.st_ino), let_go) << lets_go[0];
  /* The empty files the rotations left: dbms.log.2 and on. */
  bool empty_file = false;
  for (int k = 2; k <= rotations; ++k) {
    struct stat rotated {};
    ASSERT_EQ(0, stat((log + "." + std::to_string(k)).c_str(), &rotated));
    EXPECT_EQ(0, rotated.st_size);
    empty_file = empty_file || static_cast<unsigned long long>(rotated.st_ino) == let_go;
  }
  EXPECT_TRUE(empty_file) << lets_go[0];
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

/* The log cut on its own inode under the monitor with the real probe. */
class DbmsLogCut : public DbmsLogOfTheRealMonitor {
 protected:
  /* Waits for the takeover of the fault line written after the cut, then
  ** checks that its rule was taken once and that 2310 said once that the
  ** log is read again from its start (found empty between the cut and the
  ** write, or holding text), and ends the monitor. Counted in the run
  ** that began at byte `from` of the monitor's log, `takeovers_before`
  ** takeovers made then. */
  void expect_the_rule_once_and_the_log_read_again(size_t from = 0,
                                                   size_t takeovers_before = 0) const {
    expect_takeovers_then_on_line(takeovers_before + 1);
    const std::string run = tail_->appended().substr(from);
    EXPECT_EQ(1u, action_lines("assertion failure in DBMS log", from)) << run;
    const std::vector<std::string> notes = montest::log_lines_of(run, "2310", "");
    ASSERT_EQ(1u, notes.size()) << run;
    EXPECT_NE(std::string::npos, notes[0].find("DBMS log file '" + dir_.file("dbms.log") +
                                               "' was truncated - reading it again from its start"))
        << notes[0];
    expect_orderly_end_on_sigterm(monitor_, *run_);
  }
};

/* How the log is cut while the monitor holds back the unfinished line
** the database is writing. */
struct cut_under_a_line {
  const char *name;
  void (*cut)(const std::string &path);
};

void truncated_in_place(const std::string &path) { ASSERT_EQ(0, truncate(path.c_str(), 0)); }
/* logrotate's copytruncate: copied to dbms.log.1, then truncated in place. */
void copied_then_truncated(const std::string &path) {
  dvz_test::write_file(path + ".1", dvz_test::read_file(path));
  ASSERT_EQ(0, truncate(path.c_str(), 0));
}

void PrintTo(const cut_under_a_line &c, std::ostream *os) { *os << c.name; }

class DbmsLogCutUnderAnUnfinishedLine : public DbmsLogCut,
                                        public ::testing::WithParamInterface<cut_under_a_line> {
 protected:
  /* Probes begun so far. */
  size_t probes() const { return log_lines("0040").size(); }
  /* Waits until the log capture has taken all the monitor sent: its log
  ** grows no more for 200 ms. */
  void wait_for_the_log_to_settle() const {
    size_t seen = tail_->appended().size();
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::exchange(seen, tail_->appended().size()) != seen);
  }
  /* Stops the monitor (SIGSTOP), its log all taken. */
  void stop_the_monitor() const {
    ASSERT_EQ(0, kill(monitor_, SIGSTOP));
    wait_for_the_log_to_settle();
  }
  /* Stops the monitor in its sleep between two probes, none begun since. */
  void stop_while_sleeping() const {
    for (int tries = 0; tries < 10; ++tries) {
      ASSERT_TRUE(wait_until_sleeping()) << tail_->appended();
      const size_t before = probes();
      ASSERT_NO_FATAL_FAILURE(stop_the_monitor());
      if (probes() == before) return;
      ASSERT_EQ(0, kill(monitor_, SIGCONT));
    }
    FAIL() << "the monitor was never stopped in its sleep";
  }

  /* One run of the case below on a monitor of its own. *clean is false when
  ** a second probe came before the monitor could be stopped after the one
  ** that held the head (a loaded machine): that probe handed the head out
  ** as it stood, nothing is checked, and the monitor is ended. */
  void run_with_the_head_held(bool *clean) {
    *clean = false;
    const size_t from = tail_->appended().size();
    const size_t takeovers_before = takeovers();
    ASSERT_NO_FATAL_FAILURE(start_quietly());
    const std::string log = dir_.file("dbms.log");
    const int database = open_as_the_database();
    ASSERT_GE(database, 0);
    ASSERT_NO_FATAL_FAILURE(stop_while_sleeping());
    ASSERT_TRUE(testbed::write_all(database, "10:00:00 pid 4711 Assert Failed: first half"));
    const size_t before = probes();
    ASSERT_EQ(0, kill(monitor_, SIGCONT));
    /* The probe after the write holds the unfinished line. */
    ASSERT_TRUE(wait_until_sleeping()) << tail_->appended();
    ASSERT_NO_FATAL_FAILURE(stop_the_monitor());
    if (probes() != before + 1) {
      close(database);
      ASSERT_EQ(0, kill(monitor_, SIGCONT));
      expect_orderly_end_on_sigterm(monitor_, *run_);
      wait_for_the_log_to_settle(); /* the next run counts from there */
      dvz_test::write_file(log, ""); /* and begins with no unfinished line */
      return;
    }
    *clean = true;
    ASSERT_EQ(takeovers_before, takeovers()) << tail_->appended();
    GetParam().cut(log);
    ASSERT_TRUE(testbed::write_all(database, ", second half\n"));
    close(database);
    ASSERT_EQ(0, kill(monitor_, SIGCONT));
    expect_the_rule_once_and_the_log_read_again(from, takeovers_before);
    const std::string text = tail_->appended().substr(from);
    EXPECT_LT(text.find(".2310]: "), text.find(action_line("assertion failure in DBMS log")))
        << text;
  }
};

/* The database writes the first half of a line, the rule's words in it,
** while the monitor sleeps; the probe after it finds the file grown with
** its text ending inside that line and holds the line back. The log is
** cut before the probe after that one, and the database writes the rest
** of the line through its descriptor (at the new start of the file): the
** held head reaches the rules as it stood, and its rule is taken once, by
** the probe that finds the cut (2310 before the takeover). The monitor is
** stopped while the test writes and cuts, so that a slow test cannot let
** a second probe hand the head out as it stood before the cut; when one
** came all the same before the monitor could be stopped, the case runs
** again from a fresh start, a few times. */
TEST_P(DbmsLogCutUnderAnUnfinishedLine, HeadHeldBackReachesTheRulesOnce) {
  constexpr int runs = 4;
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    bool clean = false;
    ASSERT_NO_FATAL_FAILURE(run_with_the_head_held(&clean));
    if (clean) return;
  }
  FAIL() << "in each of " << runs << " runs a second probe came before the monitor could be "
         << "stopped after the one that held the head: the head was never held under a cut\n"
         << tail_->appended();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, DbmsLogCutUnderAnUnfinishedLine,
    ::testing::Values(cut_under_a_line {"TruncatedInPlace", truncated_in_place},
                      cut_under_a_line {"CopiedThenTruncated", copied_then_truncated}),
    [](const ::testing::TestParamInfo<cut_under_a_line> &info) { return info.param.name; });

/* A log begun again on its inode: what it holds at start-up, what the
** database writes and a probe reads before the cut, and the cut with the
** text that follows it, a fault line last. */
struct begun_again {
  const char *name;
  std::string at_start_up;
  std::string read;
  void (*cut)(const std::string &path, const begun_again &c);
  std::string after; /* written after the cut, the fault line last */
};

/* The database's usual first lines, with no time in them. */
const std::string first_lines =
    "Dovariza Database Server Version 12.10.FC1 Software Serial Number AAA#B000000\n"
    "Dovariza Database Server Initialized -- Shared Memory Initialized.\n"
    "Physical Recovery Started at Page (1:4270).\n";
/* A constant banner of 190 bytes that heads every log the database makes. */
const std::string banner = [] {
  std::string text =
      "Dovariza Database Server -- a banner that heads every log it makes, the same each "
      "time, with no time in it";
  text.resize(189, '-');
  return text + "\n";
}();
/* `bytes` of lines that are none of the database's earlier ones. */
std::string other_lines(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "line " + std::to_string(i) + " of the log begun again, not seen before\n";
  return text;
}

/* logrotate's copytruncate: copied to dbms.log.1, then cut in place. */
void copytruncate_then(const std::string &path, const begun_again &c) {
  dvz_test::write_file(path + ".1", dvz_test::read_file(path));
  ASSERT_EQ(0, truncate(path.c_str(), 0));
  dvz_test::append_file(path, c.after);
}
/* Opened again with O_TRUNC (the same inode) and written. */
void made_again_then(const std::string &path, const begun_again &c) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testbed::write_all(fd, c.after));
  close(fd);
}
/* Cut short to its first 300 bytes, what it held at start-up. */
void cut_to_300_then(const std::string &path, const begun_again &c) {
  ASSERT_EQ(0, truncate(path.c_str(), 300));
  dvz_test::append_file(path, c.after);
}

void PrintTo(const begun_again &c, std::ostream *os) { *os << c.name; }

class DbmsLogBegunAgain : public DbmsLogCut, public ::testing::WithParamInterface<begun_again> {};

/* The database writes its lines and a probe reads them; between two
** probes the log is cut and the database writes on, a fault line last.
** The probe that finds the cut reads the log again from its start: the
** fault line takes its rule once, and 2310 says the log was truncated
** and is read again from its start. */
TEST_P(DbmsLogBegunAgain, FaultLineWrittenAfterTheCutTakesItsRuleOnce) {
  const begun_again &c = GetParam();
  const std::string log = dir_.file("dbms.log");
  dvz_test::write_file(log, c.at_start_up);
  start_quietly();
  ASSERT_TRUE(wait_until_sleeping());
  append_dbms_log(c.read);
  /* A whole probe after the write: it read the text. */
  ASSERT_TRUE(wait_until_sleeping());
  ASSERT_TRUE(wait_until_sleeping());
  ASSERT_EQ(0u, takeovers()) << tail_->appended();
  c.cut(log, c);
  expect_the_rule_once_and_the_log_read_again();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, DbmsLogBegunAgain,
    ::testing::Values(begun_again {"CopytruncateThenItsOwnFirstLines", first_lines, filler(4000),
                                   copytruncate_then, first_lines + fault_line},
                      begun_again {"MadeAgainWithItsBannerShorter", banner, filler(2000),
                                   made_again_then, banner + fault_line},
                      begun_again {"MadeAgainWithItsBannerLonger", banner, filler(2000),
                                   made_again_then, banner + other_lines(4000) + fault_line},
                      begun_again {"CutShortTo300BytesKeepingItsStart",
                                   first_lines + filler(300 - first_lines.size()), filler(2000),
                                   cut_to_300_then, fault_line}),
    [](const ::testing::TestParamInfo<begun_again> &info) { return info.param.name; });

}  // namespace
}  // namespace e2e
