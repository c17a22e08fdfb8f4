/*
** The DBMS log's files that stay away from its name longer than the
** follower's idle time (300 s), end to end on the monitor with the real
** probe (dovariza_fmon_test) and the sample action file, as an operator
** meets them: a database never told to reopen its log after a rotation in
** logrotate's create mode writes a fault line to its first file 310 s
** later, and a file that held a fault line comes back to the name after
** 310 s away (a symbolic link flipped away and back, a rename away and
** back). Each fault line is read once: its rule ("Assert Failed", a
** takeover) is taken once, none twice, and no file with a name is let go
** (2320).
**
** Each case waits 310 s of real time; each is a case of its own so that
** they run beside each other and beside the rest (their program's CTest
** time-out is in tests/e2e/CMakeLists.txt).
*/
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "dbms_log_support.h"
#include "e2e_support.h"

namespace e2e {
namespace {

/* Past the follower's idle time, with room for the probes' pace. */
constexpr std::chrono::seconds away_for {310};
/* The runner's limit on a monitor run that waits away_for. */
constexpr double long_run_seconds = 600;

constexpr const char *fault_rule = "assertion failure in DBMS log";

using DbmsLogPastTheIdleTime = DbmsLogOfTheRealMonitor;

/* A rotation in create mode (renamed to dbms.log.1, an empty dbms.log
** created), the database writing on through its descriptor, never told to
** reopen its log: a fault line it writes to its first file 310 s later is
** read, and its rule taken once; the file was not let go (no 2320). */
TEST_F(DbmsLogPastTheIdleTime, FaultLineInTheFirstFile310sAfterACreateModeRotationIsReadOnce) {
  start_quietly(long_run_seconds);
  const std::string log = dir_.file("dbms.log");
  const int database = open_as_the_database();
  ASSERT_GE(database, 0);
  rotate_log(log, log + ".1");
  ASSERT_TRUE(wait_log("2310", "")) << tail_->appended();
  const auto seen = std::chrono::steady_clock::now();
  /* The database's silence is the scenario, not a wait for an effect. */
  std::this_thread::sleep_until(seen + away_for);
  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: in the first file after 310 s\n"));
  expect_takeovers_then_on_line(1);
  close(database);

  EXPECT_EQ(1u, action_lines(fault_rule)) << tail_->appended();
  EXPECT_EQ(1u, log_lines("2310").size()) << tail_->appended();
  EXPECT_TRUE(log_lines("2320").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

/* How file A (where the log's text is) leaves the name dbms.log for a new
** file and comes back. */
struct away_and_back {
  const char *name;
  /* Before the monitor starts: the name gives A, kept at `a` or at the
  ** name itself. */
  void (*set_up)(const std::string &log, const std::string &a);
  void (*go_away)(const std::string &log, const std::string &a);
  void (*come_back)(const std::string &log, const std::string &a);
};

/* Points the symbolic link `link` at `target` in one step, as a flip. */
void point_link(const std::string &link, const std::string &target) {
  const std::string flipped = link + ".flipped";
  ASSERT_EQ(0, symlink(target.c_str(), flipped.c_str()));
  ASSERT_EQ(0, rename(flipped.c_str(), link.c_str()));
}

void link_to_a(const std::string &log, const std::string &a) {
  ASSERT_EQ(0, rename(log.c_str(), a.c_str()));
  ASSERT_EQ(0, symlink(a.c_str(), log.c_str()));
}
void link_flipped_to_b(const std::string &log, const std::string &) {
  dvz_test::write_file(log + ".b", "");
  point_link(log, log + ".b");
}
void link_flipped_back(const std::string &log, const std::string &a) { point_link(log, a); }

void a_at_the_name(const std::string &, const std::string &) {}
void a_renamed_away(const std::string &log, const std::string &a) { rotate_log(log, a); }
void a_renamed_back(const std::string &log, const std::string &a) {
  ASSERT_EQ(0, rename(a.c_str(), log.c_str()));
}

void PrintTo(const away_and_back &c, std::ostream *os) { *os << c.name; }

class DbmsLogFileBackAtTheName : public DbmsLogPastTheIdleTime,
                                 public ::testing::WithParamInterface<away_and_back> {};

/* A takes the rule once for a fault line the database writes there, then
** leaves the name for 310 s and comes back: it is read on from where it
** stood (2310 says so), its fault line is not read again, and a new fault
** line written to A takes the rule once more: two takeovers in all. */
TEST_P(DbmsLogFileBackAtTheName, IsReadOnFromWhereItStoodAfter310sAway) {
  const away_and_back &c = GetParam();
  const std::string log = dir_.file("dbms.log");
  const std::string a = log + ".a";
  c.set_up(log, a);
  start_quietly(long_run_seconds);
  const int database = open_as_the_database(); /* A, through the name */
  ASSERT_GE(database, 0);
  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: in A before it went away\n"));
  expect_takeovers_then_on_line(1);

  c.go_away(log, a);
  ASSERT_TRUE(wait_log("2310", "")) << tail_->appended();
  const auto seen = std::chrono::steady_clock::now();
  /* A's time away from the name is the scenario, not a wait for an
  ** effect. */
  std::this_thread::sleep_until(seen + away_for);
  c.come_back(log, a);
  ASSERT_TRUE(wait_log("2310", "", 2)) << tail_->appended();
  const std::vector<std::string> notes = log_lines("2310");
  EXPECT_TRUE(notes[1].ends_with("DBMS log file '" + log +
                                 "' was replaced by a file read before - read on from where it "
                                 "stood"))
      << notes[1];
  /* Probes after A came back: its old fault line is not read again. */
  wait_three_probes_on_line();
  EXPECT_EQ(1u, takeovers()) << tail_->appended();

  ASSERT_TRUE(testbed::write_all(database, "Assert Failed: in A after it came back\n"));
  expect_takeovers_then_on_line(2);
  close(database);

  EXPECT_EQ(2u, action_lines(fault_rule)) << tail_->appended();
  EXPECT_EQ(2u, log_lines("2310").size()) << tail_->appended();
  EXPECT_TRUE(log_lines("2320").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

INSTANTIATE_TEST_SUITE_P(
    Away, DbmsLogFileBackAtTheName,
    ::testing::Values(away_and_back {"SymbolicLinkFlippedAwayAndBack", link_to_a, link_flipped_to_b,
                                     link_flipped_back},
                      away_and_back {"RenamedAwayAndBack", a_at_the_name, a_renamed_away,
                                     a_renamed_back}),
    [](const ::testing::TestParamInfo<away_and_back> &info) { return info.param.name; });

}  // namespace
}  // namespace e2e
