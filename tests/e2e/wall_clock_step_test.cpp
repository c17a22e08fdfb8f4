/*
** The monitor's own wall clock stepped while it runs, never the machine's:
** the testbed's wall-clock step (testbed/wall_clock_step, preloaded) moves
** what a program's time(), gettimeofday() and clock_gettime() of the wall
** clocks return by an offset the test changes, and leaves its monotonic
** clock alone. First the step itself, on a child that reports its clocks.
** Then the monitor with the real probe (dovariza_fmon_test) against the
** SQLI double, with the sample action file and a restart delay of 60 s: a
** wall clock stepped an hour back just after a restart turns the restart
** that a fault asks for 75 s later into no takeover; a wall clock stepped
** an hour forward, then back, while the database writes its renamed first
** log, lets no file go and loses or doubles no line. hadbms.log keeps
** dating its lines by the wall clock.
*/
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>

#include "full_stack_support.h"

extern char **environ;

namespace e2e {
namespace {

/* What a child with the step preloaded gets in its environment. */
std::vector<std::string> step_environment(const std::string &step_file) {
  return {"LD_PRELOAD=" DVZ_WALL_CLOCK_STEP_LIB, "DVZ_WALL_CLOCK_STEP_FILE=" + step_file};
}

/* Steps the wall clock of the programs that read `step_file` to `seconds`
** off the machine's. */
void step_wall_clock(const std::string &step_file, long seconds) {
  ASSERT_TRUE(testbed::replace_file(step_file, std::to_string(seconds) + "\n"));
}

long seconds_of(clockid_t id) {
  timespec ts {};
  clock_gettime(id, &ts);
  return static_cast<long>(ts.tv_sec);
}

/* wall_clock_show with the step preloaded, on two pipes; asked for its
** clocks one line at a time. Reaped by the destructor. */
class ClockReporter {
 public:
  explicit ClockReporter(const std::string &step_file) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      if (!std::string(*e).starts_with("LD_PRELOAD=")) env.emplace_back(*e);
    for (const std::string &e : step_environment(step_file))
      env.push_back(e);
    std::vector<char *> envp;
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = testbed::bin_dir() + "/wall_clock_show";
    char *argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    ask_ = to_child[1];
    answers_ = fdopen(from_child[0], "r");
  }
  ~ClockReporter() {
    if (ask_ >= 0) close(ask_);
    if (answers_) fclose(answers_);
    if (pid_ > 0) testbed::stop_child(pid_, 30);
  }
  ClockReporter(const ClockReporter &) = delete;
  ClockReporter &operator=(const ClockReporter &) = delete;

  bool started() const { return pid_ > 0 && answers_; }

  /* Its clocks now: time, gettimeofday, REALTIME, REALTIME_COARSE, TAI,
  ** MONOTONIC; empty when it does not answer. */
  std::vector<long> clocks() {
    std::vector<long> values;
    char line[256];
    if (!testbed::write_all(ask_, "\n") || !fgets(line, sizeof line, answers_)) return values;
    std::istringstream in(line);
    for (long v; in >> v;)
      values.push_back(v);
    return values;
  }

 private:
  pid_t pid_ = -1;
  int ask_ = -1;
  FILE *answers_ = nullptr;
};

/* The child's wall clocks lie `step` seconds off this process's (read
** before and after it answered), its monotonic clock on this one's, for
** no step, an hour forward and an hour back, changed while it runs. */
TEST(WallClockStep, MovesTheChildsWallClocksAndLeavesItsMonotonicClock) {
  dvz_test::TempDir dir;
  const std::string step_file = dir.file("wall_step");
  ClockReporter child(step_file); /* no file yet: no step */
  ASSERT_TRUE(child.started());
  const clockid_t wall_clocks[] = {CLOCK_REALTIME, CLOCK_REALTIME, CLOCK_REALTIME,
                                   CLOCK_REALTIME_COARSE, CLOCK_TAI};
  const char *names[] = {"time", "gettimeofday", "REALTIME", "REALTIME_COARSE", "TAI"};
  for (long step : {0L, 3600L, -3600L, 0L}) {
    SCOPED_TRACE(step);
    step_wall_clock(step_file, step);
    std::vector<long> before, after;
    for (clockid_t id : wall_clocks)
      before.push_back(seconds_of(id));
    const long monotonic_before = seconds_of(CLOCK_MONOTONIC);
    std::vector<long> seen = child.clocks();
    for (clockid_t id : wall_clocks)
      after.push_back(seconds_of(id));
    const long monotonic_after = seconds_of(CLOCK_MONOTONIC);
    ASSERT_EQ(6u, seen.size());
    for (size_t i = 0; i < 5; ++i) {
      /* A coarse clock may lag the fine one by a tick. */
      EXPECT_GE(seen[i], before[i] + step - 1) << names[i];
      EXPECT_LE(seen[i], after[i] + step + 1) << names[i];
    }
    EXPECT_GE(seen[5], monotonic_before);
    EXPECT_LE(seen[5], monotonic_after);
  }
}

/* How many seconds the date of a hadbms.log line ("%b %d %T ...", the year
** left out) lies from `reference` on this process's wall clock; the year is
** the one that puts it nearest. */
long date_offset(const std::string &line, time_t reference) {
  tm reference_tm {};
  localtime_r(&reference, &reference_tm);
  long nearest = LONG_MAX;
  for (int year_off : {-1, 0, 1}) {
    tm date {};
    if (!strptime(line.c_str(), "%b %d %T", &date)) return LONG_MAX;
    date.tm_year = reference_tm.tm_year + year_off;
    date.tm_isdst = -1;
    const long offset = static_cast<long>(mktime(&date) - reference);
    if (std::labs(offset) < std::labs(nearest)) nearest = offset;
  }
  return nearest;
}

/* The monitor with the real probe, its wall clock in the test's hands. */
class SteppedMonitor : public FullStack {
 protected:
  std::string step_file() const { return dir_.file("wall_step"); }
  void step(long seconds) const { step_wall_clock(step_file(), seconds); }

  /* Starts the monitor with the step preloaded (no step yet) into run_
  ** and waits until it is on-line; its pid in monitor_. */
  void start_stepped() {
    step(0);
    run_ = start_stack(0, 5, step_environment(step_file()));
    monitor_ = daemon_pid();
    ASSERT_GT(monitor_, 0);
    wait_on_line();
  }

  /* Waits until `n` more ONLINE reports came: probes that ran on-line. */
  void wait_online_reports(size_t n) const {
    const size_t from = journal().size();
    ASSERT_TRUE(testbed::wait_until(
        [&] { return journal_count("update_dbms_status dvz1 ONLINE 0", from) >= n; }, wait_seconds))
        << tail_->appended();
  }
};

/* The server reports itself down once, on the statistics' cursor open:
** the sample's "lost connection to server" rule restarts the database. */
const std::string server_down =
    R"("rules": [{"code": 6, "times": 1, "reply": [)"
    R"({"kind": "error", "code": -908, "param": "dvzsrv"}, {"kind": "end"}]}])";

/* -908 gives 2080 and a restart; just after it the wall clock is stepped
** back an hour; the same fault 75 s after the restart by the monotonic
** clock (past the restart delay of 60 s, by the wall clock 59 min before
** it) gives 2080 and a restart again, and no 2060, no takeover. The dated
** lines stay on the wall clock: the first 2080 is dated as the machine's
** clock says, the second an hour before. */
TEST_F(SteppedMonitor, SteppedBackAnHourAfterARestartTheNextFaultRestartsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_stepped());
  const std::string restart = "dovariza_kelpo " + std::to_string(monitor_) + " onconfig.dvz1";

  switch_scenario(probe_scenario(500, server_down));
  ASSERT_TRUE(wait_command(restart)) << tail_->appended();
  const auto restarted = std::chrono::steady_clock::now();
  const time_t first_seen = time(nullptr);
  step(-3600);
  switch_scenario(probe_scenario(500)); /* cleared after the action */
  ASSERT_NO_FATAL_FAILURE(wait_online_reports(3));

  /* The moment of the second fault is the scenario, not a wait for an
  ** effect. */
  std::this_thread::sleep_until(restarted + std::chrono::seconds(75));
  switch_scenario(probe_scenario(500, server_down));
  ASSERT_TRUE(testbed::wait_until(
      [&] { return commands_run("dovariza_kelpo ") + commands_run("kesmadm") >= 2; }, wait_seconds))
      << tail_->appended();
  const time_t second_seen = time(nullptr);
  switch_scenario(probe_scenario(500));
  ASSERT_NO_FATAL_FAILURE(wait_online_reports(3));

  EXPECT_EQ(2u, commands_run(restart)) << tail_->appended();
  EXPECT_EQ(0u, commands_run("kesmadm")) << tail_->appended();
  EXPECT_TRUE(log_lines("2060").empty()) << tail_->appended();
  EXPECT_EQ(2u, action_lines("lost connection to server")) << tail_->appended();
  const std::vector<std::string> restarts =
      log_lines("2080", "db_evaluate: restarting DBMS service");
  ASSERT_EQ(2u, restarts.size()) << tail_->appended();
  EXPECT_NEAR(0, date_offset(restarts[0], first_seen), 30) << restarts[0];
  EXPECT_NEAR(-3600, date_offset(restarts[1], second_seen), 30) << restarts[1];
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

/* A create-mode rotation; the database, never told to reopen its log,
** writes on through its descriptor into its first file, now dbms.log.1.
** The wall clock is stepped an hour forward and two probes pass with the
** database quiet; it writes three lines, the second a fault line whose
** rule takes over; the clock is stepped back and two probes pass; it
** writes two more, and a utility one into the new file. Every line is
** read once (one 1070 line each in the verbose dump), the fault's rule is
** taken once, and no file is let go (no 2320). */
TEST_F(SteppedMonitor, SteppedForwardThenBackWhileTheDatabaseWritesItsRenamedLog) {
  ASSERT_NO_FATAL_FAILURE(start_stepped());
  const std::string log = dir_.file("dbms.log");
  const int database = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(database, 0);
  rotate_log(log, log + ".1");
  ASSERT_TRUE(wait_log("2310", "")) << tail_->appended();
  const auto read_once = [&](const std::string &line) {
    return log_lines("1070", "Log message    " + line).size();
  };
  const auto wait_read = [&](const std::string &line) {
    ASSERT_TRUE(testbed::wait_until([&] { return read_once(line) > 0; }, wait_seconds))
        << line << "\n"
        << tail_->appended();
  };
  std::vector<std::string> lines = {"before the step"};
  ASSERT_TRUE(testbed::write_all(database, lines.back() + "\n"));
  wait_read(lines.back());

  step(3600);
  ASSERT_NO_FATAL_FAILURE(wait_online_reports(2));
  for (const char *line : {"an hour ahead", "Assert Failed: an hour ahead", "still ahead"})
    lines.emplace_back(line);
  ASSERT_TRUE(testbed::write_all(database, lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n"));
  ASSERT_TRUE(testbed::wait_until([&] { return commands_run("kesmadm -g") >= 1; }, wait_seconds))
      << tail_->appended();
  wait_read(lines[3]);

  step(0);
  ASSERT_NO_FATAL_FAILURE(wait_online_reports(2));
  for (const char *line : {"back on time", "the last one"})
    lines.emplace_back(line);
  ASSERT_TRUE(testbed::write_all(database, lines[4] + "\n" + lines[5] + "\n"));
  lines.emplace_back("a utility's line in the new file");
  append_dbms_log(lines.back() + "\n");
  wait_read(lines[5]);
  wait_read(lines[6]);
  /* Two probes more: a line read again would show by now. */
  ASSERT_NO_FATAL_FAILURE(wait_online_reports(2));
  close(database);

  for (const std::string &line : lines)
    EXPECT_EQ(1u, read_once(line)) << line << "\n" << tail_->appended();
  EXPECT_EQ(1u, commands_run("kesmadm -g")) << tail_->appended();
  EXPECT_EQ(1u, action_lines("assertion failure in DBMS log")) << tail_->appended();
  EXPECT_TRUE(log_lines("2320").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor_, *run_);
}

}  // namespace
}  // namespace e2e
