/*
** The actions of a matched rule through the clock, command and dorvexd
** doubles: restart and its escalation, takeover, stop (local and remote,
** HA_REMOTEHOST and its refused words), config and fmstart on the clock,
** the status reports, the rule message in syslog and the log file, and
** the verbose dump of an outcome. The restart command comes from the
** scripted probe's ha_db_restart, run through the same command seam.
*/
#include "evaluate_support.h"

namespace evaltest {
namespace {

using montest::ScopedEnv;

// The restart command line that the scripted probe's ha_db_restart is expected to build; its last
// word matches the ONCONFIG that RestartTest sets, so a different ONCONFIG changes this expected
// line.
const std::string kelpo = "dovariza_kelpo 4242 onconfig.dvz1";
// The local takeover command differs from the remote one below only in its flag; request_takeover
// with a remote host ("rhost" further down) yields the -t form. The backquoted part is compared as
// plain text, since the command double records lines rather than running them.
const std::string takeover_local = "kesmadm -g -s dovariza -l `dovariza_plaxnode dvz1` ";
const std::string takeover_remote = "kesmadm -t -s dovariza -l `dovariza_plaxnode dvz1` ";
// The report most actions send through the dorvexd double; its last number is the record's DBMS
// error, so a record with error 908 gives "FAULTED 908", as NewStateOnReportsOnlineThenFaulted
// shows.
const std::string faulted = "update_dbms_status dvz1 FAULTED 0";

/* ---- restart ------------------------------------------------------------ */

class RestartTest : public EvaluateTest {
 protected:
  // Holds ONCONFIG for each restart test's whole lifetime; RefusedOnconfigRunsNothing replaces it
  // with a ScopedEnv of its own.
  ScopedEnv onconfig_ {"ONCONFIG", "onconfig.dvz1"};
};

/* With a delay of 300 s: a restart, one 100 s later escalates and
** forgets the first, one 200 s later restarts. The monotonic clock counts
** from boot, so the monitor may start with it near 0 (or at 0, in its
** first second): the first restart still restarts, and one made then is
** still remembered. */
TEST_F(RestartTest, RepeatedRestartWithinDelayEscalatesToTakeover) {
  // One take in the sequence, with the message, command and memory of the last restart expected
  // after it.
  struct step {
    time_t after; /* seconds after the first restart */
    std::string id; /* the restart's own message */
    std::string command;
    bool remembered; /* a time of the last restart is kept afterwards */
  };
  action_entry *r = rule("on\t*\t*\t*\t*\t*\t*\trestart");
  // Each round starts with no remembered restart. At +0 the take restarts (2080) and is
  // remembered; at +100, within 300 s, it escalates to a takeover (2060) and forgets; at +200
  // nothing is remembered, so it restarts again.
  for (time_t start : {T, time_t {5}, time_t {0}}) {
    last_restart_ = 0;
    for (const step &s : {step {0, "2080", kelpo, true}, step {100, "2060", takeover_local, false},
                          step {200, "2080", kelpo, true}}) {
      SCOPED_TRACE("monotonic clock at " + std::to_string(start + s.after));
      clear();
      // Reset so that the check of 1 below proves this very take set it.
      force_delay = 0;
      clock_now() = start + s.after;
      EXPECT_EQ(1, take(r));
      EXPECT_EQ((std::vector<std::string> {s.id}), ids());
      EXPECT_EQ((std::vector<std::string> {s.command}), commands().lines);
      EXPECT_EQ((std::vector<std::string> {faulted}), rpc_calls());
      EXPECT_EQ(1, force_delay);
      EXPECT_EQ(s.remembered, last_restart_ != 0);
      // At a clock of 0 the stored time cannot equal the clock while still reading as remembered
      // (0 means none), so only its being non-zero is checked there.
      if (s.remembered && clock_now() != 0) {
        EXPECT_EQ(clock_now(), last_restart_);
      }
    }
  }
}

// The fixture's clock starts at T, so the second take, 1 s after the first restart, escalates;
// both messages go out at LOG_ERR.
TEST_F(RestartTest, MessagesAndLevels) {
  action_entry *r = rule("on\t*\t*\t*\t*\t*\t*\trestart");
  take(r);
  clock_now() = T + 1;
  take(r);
  EXPECT_EQ((std::vector<logged> {
                {"2080", LOG_ERR, "db_evaluate: restarting DBMS service"},
                {"2060", LOG_ERR,
                 "db_evaluate: initiating DBMS service takeover (escalated repeated restart)"}}),
            messages());
}

// A remote database gets a 2070 notice and no command, yet FAULTED is still reported and T is kept
// as the last restart, so a take 100 s later escalates with the -t form.
TEST_F(RestartTest, RemoteModeOnlyLogsAndEscalatesWithMinusT) {
  dbms_host = "rhost";
  action_entry *r = rule("on\t*\t*\t*\t*\t*\t*\trestart");
  take(r);
  EXPECT_EQ((std::vector<logged> {
                {"2070", LOG_NOTICE, "db_evaluate: restart requested, but database is remote"}}),
            messages());
  EXPECT_TRUE(commands().lines.empty());
  EXPECT_EQ((std::vector<std::string> {faulted}), rpc_calls());
  EXPECT_EQ(T, last_restart_);

  clear();
  clock_now() = T + 100;
  take(r);
  EXPECT_EQ((std::vector<std::string> {takeover_remote}), commands().lines);
}

// With no delay, no restart is ever remembered long enough to escalate: three takes run three
// restart commands.
TEST_F(RestartTest, DelayZeroAlwaysRestarts) {
  restart_delay_ = 0;
  action_entry *r = rule("on\t*\t*\t*\t*\t*\t*\trestart");
  for (int i = 0; i < 3; ++i)
    take(r);
  EXPECT_EQ((std::vector<std::string> {kelpo, kelpo, kelpo}), commands().lines);
}

// The record is {state, DBMS error 908, ...}; the rule's "on" new state is applied first, so
// ONLINE is reported before FAULTED, and both calls carry 908.
TEST_F(RestartTest, NewStateOnReportsOnlineThenFaulted) {
  record_ = {1, 908, 0, 3};
  action_entry *r = rule("co\t908\t*\t*\t*\t*\ton\trestart\tlost connection");
  EXPECT_EQ(1, take(r));
  EXPECT_EQ(db_state_online, record_.state);
  EXPECT_EQ((std::vector<std::string> {"update_dbms_status dvz1 ONLINE 908",
                                       "update_dbms_status dvz1 FAULTED 908"}),
            rpc_calls());
}

// "a;b" fails the shell word check, so no restart command runs; the 2080 message is still logged,
// followed by 4510.
TEST_F(RestartTest, RefusedOnconfigRunsNothing) {
  ScopedEnv bad("ONCONFIG", "a;b");
  take(rule("on\t*\t*\t*\t*\t*\t*\trestart"));
  EXPECT_TRUE(commands().lines.empty());
  EXPECT_EQ((std::vector<std::string> {"2080", "4510"}), ids());
}

/* ---- takeover ----------------------------------------------------------- */

TEST_F(EvaluateTest, TakeoverRunsCommandAndReportsFaulted) {
  // take returns 1 for a takeover, as it does for restart, config, fmstart and none; the stop
  // tests below expect 0.
  EXPECT_EQ(1, take(rule("*\t*\t*\t*\t*\t*\t*\ttakeover")));
  EXPECT_EQ(
      (std::vector<logged> {{"2090", LOG_ERR, "db_evaluate: initiating DBMS service takeover"}}),
      messages());
  EXPECT_EQ((std::vector<std::string> {takeover_local}), commands().lines);
  EXPECT_EQ((std::vector<std::string> {faulted}), rpc_calls());
  EXPECT_EQ(1, force_delay);
}

// Every raw status other than 0 counts as failure, whatever the wait status would decode to, and
// each logs 4170 with a return of 0.
TEST_F(EvaluateTest, TakeoverFailsOnAnyNonZeroRawStatus) {
  /* 9: killed by a signal, exit status 0; 256: exit status 1. */
  for (int raw : {9, 256, -1}) {
    clear();
    // raw_status is keyed by the command's first word, so this entry applies to any kesmadm line.
    commands().raw_status["kesmadm"] = raw;
    EXPECT_EQ(0, request_takeover("dvz1", nullptr, "dovariza")) << raw;
    EXPECT_EQ((std::vector<logged> {{"4170", LOG_ERR, "takeover request failed!"}}), messages());
  }
  commands().raw_status.clear();
  // After the map is cleared the command succeeds, and a remote host yields the -t form.
  EXPECT_EQ(1, request_takeover("dvz1", "rhost", "dovariza"));
  EXPECT_EQ(takeover_remote, commands().lines.back());
}

/* ---- stop --------------------------------------------------------------- */

class StopTest : public EvaluateTest {
 protected:
  // The rule matches by its fourth field alone, STOP-TEST, which the sample file also uses for its
  // stop rule; its message becomes the 2050 line.
  action_entry *stop_rule() { return rule("*\t*\t*\tSTOP-TEST\t*\t*\t*\tstop\tstop requested"); }
};

// The double space yields no empty host word. The order is the local jorvswap stop, then one
// dorvexq per host in list order, then the shutdown_db call and the FAULTED report; stop returns
// 0.
TEST_F(StopTest, LocalModeStopsEachRemoteHostThenShutsDown) {
  ScopedEnv hosts("HA_REMOTEHOST", "n1  n2");
  EXPECT_EQ(0, take(stop_rule()));
  EXPECT_EQ(
      (std::vector<std::string> {"dovariza_jorvswap dvz1 stop", "dorvexq n1 dvz1 stop dovariza",
                                 "dorvexq n2 dvz1 stop dovariza"}),
      commands().lines);
  EXPECT_EQ((std::vector<std::string> {"shutdown_db dvz1 dovariza", faulted}), rpc_calls());
  EXPECT_EQ((std::vector<logged> {
                {"2050", LOG_ERR, "db_evaluate: --- stop requested ---"},
                {"0011", LOG_DEBUG,
                 "MT: Shutting down fault monitor on n1 : dorvexq n1 dvz1 stop dovariza"},
                {"0013", LOG_NOTICE, "Executed: dorvexq n1 dvz1 stop dovariza"},
                {"0011", LOG_DEBUG,
                 "MT: Shutting down fault monitor on n2 : dorvexq n2 dvz1 stop dovariza"},
                {"0013", LOG_NOTICE, "Executed: dorvexq n2 dvz1 stop dovariza"},
                {"2120", LOG_ERR, "db_evaluate: shutdown database dvz1"}}),
            messages());
}

// Under this logging setting, the per-host 0011 and 0013 lines are dropped while all three
// commands still run.
TEST_F(StopTest, DebugMessagesOnlyInDebugMode) {
  ScopedEnv hosts("HA_REMOTEHOST", "n1 n2");
  logging(0, 1);
  take(stop_rule());
  EXPECT_EQ((std::vector<std::string> {"2050", "2120"}), ids());
  EXPECT_EQ(3u, commands().lines.size());
}

// With HA_REMOTEHOST unset, 2110 is logged in place of the per-host stops, and the local stop and
// shutdown still happen.
TEST_F(StopTest, WithoutRemoteHostsLogs2110AndStillShutsDown) {
  ScopedEnv hosts("HA_REMOTEHOST", std::nullopt);
  EXPECT_EQ(0, take(stop_rule()));
  EXPECT_EQ((std::vector<std::string> {"2050", "2110", "2120"}), ids());
  EXPECT_EQ("db_evaluate: cannot stop the remote fault monitor", messages()[1].text);
  EXPECT_EQ((std::vector<std::string> {"dovariza_jorvswap dvz1 stop"}), commands().lines);
  EXPECT_EQ((std::vector<std::string> {"shutdown_db dvz1 dovariza", faulted}), rpc_calls());
}

TEST_F(StopTest, FailedCommandsAreLoggedAndTheRestStillRuns) {
  ScopedEnv hosts("HA_REMOTEHOST", "n1 n2");
  // 4 << 8 is the raw status 1024, which is reported as "exit code (4)"; the dorvexq failures of 1
  // << 8 are reported with no code. No failure stops the remaining commands or the two calls.
  commands().raw_status["dovariza_jorvswap"] = 4 << 8;
  commands().raw_status["dorvexq"] = 1 << 8;
  EXPECT_EQ(0, take(stop_rule()));
  std::vector<std::string> failures;
  for (const logged &m : messages())
    if (m.id == "4110") failures.push_back(m.text);
  EXPECT_EQ((std::vector<std::string> {"dovariza_jorvswap dvz1 stop failed with exit code (4)",
                                       "dorvexq n1 dvz1 stop dovariza failed",
                                       "dorvexq n2 dvz1 stop dovariza failed"}),
            failures);
  EXPECT_EQ(3u, commands().lines.size());
  EXPECT_EQ((std::vector<std::string> {"shutdown_db dvz1 dovariza", faulted}), rpc_calls());
}

// With a remote database, the listed host n1 is never contacted: one dorvexq asks rhost to
// "shutdown", no shutdown_db call is made, and its failure (2 << 8) is logged as 4110.
TEST_F(StopTest, RemoteModeAsksTheDatabaseNodeInstead) {
  ScopedEnv hosts("HA_REMOTEHOST", "n1");
  dbms_host = "rhost";
  commands().raw_status["dorvexq"] = 2 << 8;
  EXPECT_EQ(0, take(stop_rule()));
  EXPECT_EQ((std::vector<std::string> {"dovariza_jorvswap dvz1 stop",
                                       "dorvexq rhost dvz1 shutdown dovariza"}),
            commands().lines);
  EXPECT_EQ((std::vector<std::string> {faulted}), rpc_calls());
  EXPECT_EQ((std::vector<logged> {
                {"2050", LOG_ERR, "db_evaluate: --- stop requested ---"},
                {"2100", LOG_ERR, "db_evaluate: shutdown db requested, but database is remote"},
                {"4110", LOG_ERR, "dorvexq rhost dvz1 shutdown dovariza failed"}}),
            messages());
}

// The host list splits on spaces and the tab into n1, n;2, `id`, $(id), n3 and n'4. Only n1 and n3
// pass the word check and run; each refused word is logged as a failed dorvexq line without ever
// being run.
TEST_F(StopTest, HostWordTheShellWouldReadAsMoreIsRefused) {
  ScopedEnv hosts("HA_REMOTEHOST", "n1 n;2 `id` $(id) n3\tn'4");
  logging(0, 0);
  EXPECT_EQ(0, take(stop_rule()));
  EXPECT_EQ(
      (std::vector<std::string> {"dovariza_jorvswap dvz1 stop", "dorvexq n1 dvz1 stop dovariza",
                                 "dorvexq n3 dvz1 stop dovariza"}),
      commands().lines);
  std::vector<std::string> failures;
  for (const logged &m : messages())
    if (m.id == "4110") failures.push_back(m.text);
  EXPECT_EQ(
      (std::vector<std::string> {
          "dorvexq n;2 dvz1 stop dovariza failed", "dorvexq `id` dvz1 stop dovariza failed",
          "dorvexq $(id) dvz1 stop dovariza failed", "dorvexq n'4 dvz1 stop dovariza failed"}),
      failures);
}

// The empty string counts as safe. Spaces, tabs, newlines, quotes, slashes, backslashes, globs,
// tildes, shell operators and high-bit bytes are all refused.
TEST(ShellSafeWord, AcceptsOnlyPlainNameCharacters) {
  for (const char *ok : {"dvz1", "node-2.example.com", "a_b@c:d+e", "", "Z9"})
    EXPECT_TRUE(shell_safe_word(ok)) << ok;
  for (const char *bad : {"dvz1;touch f", "a`b", "$(x)", "a b", "a\tb", "a/b", "a'b", "a\"b", "a|b",
                          "a&b", "a>b", "a\\b", "a*", "a?", "~a", "a\nb", "\xc3\xa9"})
    EXPECT_FALSE(shell_safe_word(bad)) << bad;
}

/* ---- config and fmstart on the clock ------------------------------------ */

TEST_F(EvaluateTest, ConfigOnlyAfterTheGraceFromTheLoopStart) {
  action_entry *r = rule("*\t*\t*\t*\t*\t*\t*\tconfig");
  // The loop started 600 s before T, so a take at T is exactly at the end of the grace and only
  // logs 2130. From T + 1 on it runs the command, so the grace must be exceeded, not just reached.
  process_start = T - 600;
  EXPECT_EQ(1, take(r));
  EXPECT_EQ((std::vector<logged> {
                {"2130", LOG_NOTICE, "db_evaluate: fault monitor died, but not restarting"}}),
            messages());
  EXPECT_TRUE(commands().lines.empty());
  for (time_t at : {T + 1, T + 2, T + 100}) {
    clear();
    clock_now() = at;
    EXPECT_EQ(1, take(r));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ((std::vector<std::string> {"kesmadm -r -s dovariza"}), commands().lines);
  }
  // Config sets no forced delay and sends no status report, unlike restart and takeover.
  EXPECT_EQ(0, force_delay);
  EXPECT_TRUE(rpc_calls().empty());
}

// The first take only logs 2130 and stores T as the start of the 120 s. At T + 121, 121 s later,
// it starts the remote monitor, sets force_delay and moves fmstart_time to T + 121. At T + 181,
// only 60 s after that, it logs 2130 again.
TEST_F(EvaluateTest, FmstartRunsAfter120SecondsAndThenAtMostEvery120) {
  dbms_host = "rhost";
  action_entry *r = rule("*\t*\tha_dbms_remote\t*\t*\t*\t*\tfmstart");
  EXPECT_EQ(1, take(r));
  EXPECT_EQ((std::vector<std::string> {"2130"}), ids());
  EXPECT_EQ(T, fmstart_time);
  EXPECT_EQ(0, force_delay);

  clear();
  clock_now() = T + 121;
  EXPECT_EQ(1, take(r));
  EXPECT_EQ((std::vector<logged> {
                {"2132", LOG_NOTICE, "Attempting to start fault monitor on rhost node"}}),
            messages());
  EXPECT_EQ((std::vector<std::string> {"dorvexq rhost dvz1 start dovariza"}), commands().lines);
  EXPECT_EQ(1, force_delay);
  EXPECT_EQ(T + 121, fmstart_time);

  clear();
  force_delay = 0;
  clock_now() = T + 181;
  take(r);
  EXPECT_EQ((std::vector<std::string> {"2130"}), ids());
  EXPECT_TRUE(commands().lines.empty());
  EXPECT_EQ(0, force_delay);
}

// Without a remote database, fmstart never runs a command or stores a time, however late the take.
TEST_F(EvaluateTest, FmstartInLocalModeOnlyLogs) {
  action_entry *r = rule("*\t*\t*\t*\t*\t*\t*\tfmstart");
  for (time_t at : {T, T + 200, T + 1000}) {
    clear();
    clock_now() = at;
    EXPECT_EQ(1, take(r));
    EXPECT_EQ((std::vector<std::string> {"2130"}), ids());
    EXPECT_TRUE(commands().lines.empty());
    EXPECT_EQ(0, fmstart_time);
    EXPECT_EQ(0, force_delay);
  }
}

/* The wall clock stepped an hour, forward or back, before each take of a
** restart, config or fmstart rule: every answer is the one the monotonic
** clock gives (a restart delay of 300 s, the config grace of 600 s from the
** loop's start at T, the fmstart spacing of 120 s), and the wall clock is
** read only to date the lines written to the log file. */
TEST_F(EvaluateTest, WallClockStepsChangeNoActionAndOnlyDateTheFile) {
  struct take_case {
    time_t after; /* seconds after the loop's start, on the monotonic clock */
    time_t wall_step; /* the wall clock's offset from it at the take */
    char rule; /* r restart, c config, f fmstart */
    std::string id; /* the action's message, "" for none */
    std::string command; /* "" for none */
  };
  // The spacing tests are strict. Config at 600 is still in the grace but 601 is not; fmstart at
  // 730 is exactly 120 s after 610 and waits, while 731 starts. A restart at 701 is 301 s after
  // the one remembered at 400, so it restarts instead of escalating. Each row steps the wall clock
  // an hour the other way from the row before.
  const take_case takes[] = {
      {10, 0, 'r', "2070", ""},
      {20, 3600, 'r', "2060", takeover_remote}, /* 10 s after the restart */
      {30, -3600, 'r', "2070", ""}, /* the escalation forgot it */
      {329, 3600, 'r', "2060", takeover_remote}, /* 299 s after it */
      {400, -3600, 'r', "2070", ""},
      {701, -3600, 'r', "2070", ""}, /* 301 s after it */
      {600, 3600, 'c', "2130", ""},
      {601, -3600, 'c', "", "kesmadm -r -s dovariza"},
      {610, 3600, 'f', "2130", ""}, /* starts the 120 s */
      {730, -3600, 'f', "2130", ""},
      {731, 3600, 'f', "2132", "dorvexq rhost dvz1 start dovariza"},
      {800, -3600, 'f', "2130", ""},
  };
  dbms_host = "rhost";
  // One rule per action, picked below by the case's letter; take is handed the rule directly.
  action_entry *rules[] = {rule("*\t*\t*\tR\t*\t*\t*\trestart"),
                           rule("*\t*\t*\tC\t*\t*\t*\tconfig"),
                           rule("*\t*\t*\tF\t*\t*\t*\tfmstart")};
  for (const take_case &t : takes) {
    SCOPED_TRACE(std::string(1, t.rule) + " at +" + std::to_string(t.after) + " s, wall " +
                 std::to_string(t.wall_step));
    clear();
    clock_now() = T + t.after;
    wall_clock().step = t.wall_step;
    take(rules[t.rule == 'r' ? 0 : t.rule == 'c' ? 1 : 2]);
    EXPECT_EQ(t.id.empty() ? std::vector<std::string> {} : std::vector<std::string> {t.id}, ids());
    EXPECT_EQ(
        t.command.empty() ? std::vector<std::string> {} : std::vector<std::string> {t.command},
        commands().lines);
  }
  // Each line written to the log file reads the wall clock once, so any read made to decide an
  // action would leave reads above the line count.
  EXPECT_EQ(static_cast<long>(file_lines().size()), wall_clock().reads);
}

/* ---- reports and the rule message --------------------------------------- */

TEST_F(EvaluateTest, NoActionReportsNoChangeOnlyForAnInternalError) {
  struct row {
    db_info record;
    std::vector<std::string> calls;
  };
  action_entry *r = rule("co\t*\t*\t*\t*\t*\t*\tnone");
  // Only the third record field, set to 1, brings a NO_CHANGE report, and that report carries the
  // record's DBMS error (0, then 77). A 0 there sends nothing, while the 1030 line is logged in
  // every row.
  for (const row &w :
       {row {{db_state_connecting, 0, 1, 1}, {"update_dbms_status dvz1 NO_CHANGE 0"}},
        row {{db_state_connecting, 0, 0, 1}, {}},
        row {{db_state_connecting, 77, 1, 1}, {"update_dbms_status dvz1 NO_CHANGE 77"}}}) {
    clear();
    record_ = w.record;
    EXPECT_EQ(1, take(r));
    EXPECT_EQ(w.calls, rpc_calls());
    EXPECT_EQ(
        (std::vector<logged> {{"1030", LOG_INFO, "db_evaluate: --- No action to be taken ---"}}),
        messages());
  }
  // Under this logging setting the 1030 line is no longer written.
  logging(1, 0);
  take(r);
  EXPECT_TRUE(messages().empty());
}

TEST_F(EvaluateTest, RuleMessageLevelFollowsTheAction) {
  process_start = T; /* config within the grace: no command */
  take(rule("*\t*\t*\t*\t*\t*\ton\tconfig\tcheck the config"));
  take(rule("*\t*\t*\t*\t*\t*\t*\tnone\tRDBMS appears to be ok"));
  // A config rule's message goes out at LOG_ERR and a none rule's at LOG_NOTICE; only the 2050
  // lines are kept for the comparison.
  std::vector<logged> rule_messages;
  for (const logged &m : messages())
    if (m.id == "2050") rule_messages.push_back(m);
  EXPECT_EQ(
      (std::vector<logged> {{"2050", LOG_ERR, "db_evaluate: --- check the config ---"},
                            {"2050", LOG_NOTICE, "db_evaluate: --- RDBMS appears to be ok ---"}}),
      rule_messages);
  EXPECT_EQ((std::vector<std::string> {"update_dbms_status dvz1 ONLINE 0",
                                       "update_dbms_status dvz1 ONLINE 0"}),
            rpc_calls());
}

TEST_F(EvaluateTest, RuleMessageReachesTheFileOnceAsAnActionLine) {
  ScopedEnv hosts("HA_REMOTEHOST", std::nullopt);
  take(rule("*\t*\t*\t*\t*\t*\t*\ttakeover\tassertion failure in DBMS log"));
  // A rule without a message writes no 2050 line, so exactly one is expected.
  take(rule("*\t*\t*\t*\t*\t*\t*\tnone")); /* no message: no line */
  std::vector<std::string> lines;
  for (const std::string &line : file_lines())
    if (line.find(".2050]") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(
      std::string::npos,
      lines[0].find(" ID[ZEMKcluster.ha.fmon_test.2050]: :dvz1: assertion failure in DBMS log"))
      << lines[0];
  // "assertion failure in DBMS log" is 29 characters, so the file line ends right after the
  // message, with none of the "--- ---" wrapping used in syslog.
  EXPECT_EQ(lines[0].size(), lines[0].find("assertion failure in DBMS log") + 29);
}

/* ---- the verbose dump ---------------------------------------------------- */

TEST_F(EvaluateTest, DisplayStateLabelsAreExact) {
  // The third record field (1) is shown as the Internal Error, and display_state's last argument
  // (1) as the Time-Out. The log text gives one 1070 line per line, and its trailing newline adds
  // no empty one.
  db_info record = {db_state_online, 908, 1, 5};
  display_state(&record, "ha_dbms_local", "first\nsecond\n", 1);
  EXPECT_EQ((std::vector<logged> {
                {"1040", LOG_INFO, "db_evaluate: Data are: Old State      on-line"},
                {"1050", LOG_INFO, "db_evaluate:           DBMS error     908"},
                {"1060", LOG_INFO, "db_evaluate:           Process died   ha_dbms_local"},
                {"1070", LOG_INFO, "db_evaluate:           Log message    first"},
                {"1070", LOG_INFO, "db_evaluate:           Log message    second"},
                {"1090", LOG_INFO, "db_evaluate:           Time-Out       1"},
                {"1100", LOG_INFO, "db_evaluate:           Internal Error 1"}}),
            messages());
}

TEST_F(EvaluateTest, DisplayStateLogText) {
  // The texts here are those between Process died and the last two lines, Time-Out and Internal
  // Error.
  struct row {
    const char *log_text;
    std::vector<std::string> texts; /* of 1060 to 1090, exclusive */
  };
  const std::string label = "db_evaluate:           Log message    ";
  db_info record = {db_state_connecting, 0, 0, 1};
  // A null log text gives one "*" line under 1080; an empty one gives no line at all. The '%'
  // comes through as it stands, and the trailing newline adds nothing.
  for (const row &w : {row {nullptr, {label + "*"}}, row {"", {}},
                       row {"one\ntwo", {label + "one", label + "two"}},
                       row {"100% done\n", {label + "100% done"}}}) {
    clear();
    display_state(&record, nullptr, w.log_text, 0);
    std::vector<logged> all = messages();
    // At least the first three lines and the last two must exist for the slice below; the loop's i
    // + 2 < size leaves out the final two.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ("db_evaluate:           Process died   *", all[2].text);
    std::vector<std::string> texts;
    for (size_t i = 3; i + 2 < all.size(); ++i) {
      texts.push_back(all[i].text);
      EXPECT_EQ(w.log_text ? "1070" : "1080", all[i].id);
    }
    EXPECT_EQ(w.texts, texts) << (w.log_text ? w.log_text : "(none)");
  }
}

TEST_F(EvaluateTest, DisplayStateOnlyInVerboseMode) {
  // Under this logging setting display_state writes nothing at all.
  logging(1, 0);
  db_info record = {db_state_connecting, 0, 0, 1};
  display_state(&record, nullptr, "x\n", 0);
  EXPECT_TRUE(messages().empty());
}

TEST(StateNames, ByteEqual) {
  EXPECT_STREQ("don't care", db_state_str(rule_any_state));
  EXPECT_STREQ("connecting", db_state_str(db_state_connecting));
  EXPECT_STREQ("on-line", db_state_str(db_state_online));
  EXPECT_STREQ("disconnecting", db_state_str(db_state_disconnecting));
  // Values outside the three known states, such as 4 and -1, all read as "unknown".
  EXPECT_STREQ("unknown", db_state_str(4));
  EXPECT_STREQ("unknown", db_state_str(-1));
}

}  // namespace
}  // namespace evaltest

namespace evaltest {
namespace {

/* The commented sample action file reads without a 40xx message, and its
** rules decide the demo's outcomes. */
TEST_F(EvaluateTest, SampleActionFileReadsCleanAndDecides) {
  // read_action_file returns 1 on success; a clean read writes no message, and the sample file
  // holds ten rules.
  ASSERT_EQ(1, read_action_file(list_.get(), DVZ_SAMPLE_ACTIONS));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(10, list_->count);

  struct outcome {
    int state, dbms_error;
    const char *died, *log_text;
    int timeout, internal_error;
    const char *message; /* of the rule taken */
    int action, new_state;
  };
  // One outcome per sample rule. An internal error of 1 selects its rule even while connecting;
  // "Assert Failed:" on the second line of the log text selects the takeover; error 908 while
  // online restarts with the new state connecting; error 25 while connecting also restarts.
  for (const outcome &o : {
           outcome {db_state_connecting, 0, nullptr, "", 0, 1, "internal error in the monitor",
                    ACTION_NONE, rule_any_state},
           outcome {db_state_connecting, 0, nullptr, "", 0, 0, "Connected to database", ACTION_NONE,
                    db_state_online},
           outcome {db_state_online, 0, nullptr, "x\nAssert Failed: y\n", 0, 0,
                    "assertion failure in DBMS log", ACTION_TAKEOVER, rule_any_state},
           outcome {db_state_online, 0, nullptr, "STOP-TEST\n", 0, 0, "stop requested", ACTION_STOP,
                    rule_any_state},
           outcome {db_state_online, 0, "ha_dbms_local", "", 0, 0, "probe process died",
                    ACTION_NONE, db_state_connecting},
           outcome {db_state_online, 0, nullptr, "", 0, 0, "RDBMS appears to be ok", ACTION_NONE,
                    rule_any_state},
           outcome {db_state_online, 908, nullptr, "", 0, 0, "lost connection to server",
                    ACTION_RESTART, db_state_connecting},
           outcome {db_state_online, 0, nullptr, "", 1, 0, "probe timed out", ACTION_RESTART,
                    rule_any_state},
           outcome {db_state_disconnecting, 0, nullptr, "", 0, 0, "disconnected from database",
                    ACTION_NONE, db_state_connecting},
           outcome {db_state_connecting, 25, nullptr, "", 0, 0, "cannot connect - restarting",
                    ACTION_RESTART, rule_any_state},
       }) {
    // The arguments are the state and DBMS error, then the dead process, the log text, the
    // time-out and the internal error, in that order. A null result means no rule matched, and the
    // ASSERT then ends the whole test.
    action_entry *r = find_action(list_.get(), o.state, o.dbms_error, o.died, o.log_text, o.timeout,
                                  o.internal_error);
    ASSERT_NE(nullptr, r) << o.message;
    EXPECT_STREQ(o.message, r->message);
    EXPECT_EQ(o.action, r->action) << o.message;
    EXPECT_EQ(o.new_state, r->new_state) << o.message;
  }
}

}  // namespace
}  // namespace evaltest
