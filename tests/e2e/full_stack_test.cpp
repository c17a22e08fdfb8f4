/*
** The full stack end to end: the monitor with the real probe and runtime
** (dovariza_fmon_test) against the SQLI double, with the sample action file
** and a restart delay of 60 s. The cycle of connect, on-line, statistics
** with the test transaction, disconnect and reconnect; the probe child's
** descriptors across reconnects; and faults switched on at the double
** while the monitor runs, on-line or at connect time: each costs one 2540
** line and one action, and the monitor is back on-line after it.
*/
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ere.h"
#include "full_stack_support.h"
#include "process_state.h"
#include "syslog_capture.h"

namespace e2e {
namespace {

/* The message ids of the monitor's log lines since the fixture started, in
** order. */
std::vector<std::string> ids_of(const std::vector<std::string> &lines) {
  std::vector<std::string> ids;
  for (const std::string &line : lines)
    if (auto m = testbed::ere_groups(line, "ID\\[t01\\.[a-z_]+\\.([0-9]{4})\\]"))
      ids.push_back((*m)[1]);
  return ids;
}

/* SIGTERM ends the monitor with status 0; every process of its tree ends
** with status 0, except a probe child the monitor gave up on after a
** time-out, which its alarm ends (SIGALRM). */
void expect_end_with_abandoned_child(pid_t monitor, testbed::ReapedRunner &run) {
  ASSERT_EQ(0, kill(monitor, SIGTERM));
  testbed::ReapedResult result = run.wait();
  EXPECT_FALSE(result.timed_out) << result.report;
  const testbed::ReapedExit *m = result.find(monitor);
  EXPECT_TRUE(m && m->exited && m->status == 0) << result.report;
  for (const testbed::ReapedExit &e : result.reaped)
    EXPECT_TRUE(e.exited ? e.status == 0 : e.status == SIGALRM) << e.pid << "\n" << result.report;
}

/* ---- the cycle ---------------------------------------------------------- */

class FullStackCycle : public FullStack {};

/* The cycle on either profile of the double. */
class FullStackProfiles : public FullStack, public ::testing::WithParamInterface<const char *> {
 protected:
  std::string profile() const override { return GetParam(); }
};

TEST_P(FullStackProfiles, ConnectsGoesOnLineProbesDisconnectsAndReconnects) {
  auto run = start_stack(2);
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(wait_journal("update_dbms_status dvz1 ONLINE 0"));
  /* Connect cycle 2: after two on-line probes the child disconnects, and
  ** its next connect is its second (session id 2). */
  ASSERT_TRUE(testbed::wait_until([&] { return connect_lines(2) > 0; }, wait_seconds))
      << tail_->appended();
  ASSERT_TRUE(wait_action_line("disconnected from database"));
  /* The rule messages (2050) in order. */
  std::vector<std::string> rule_messages;
  for (const std::string &line : log_lines("2050"))
    rule_messages.push_back(line.substr(line.find(":dvz1: ") + 7));
  EXPECT_TRUE(in_order(rule_messages, {"Connected to database", "RDBMS appears to be ok",
                                       "disconnected from database"}))
      << tail_->appended();

  const std::vector<std::string> ids = ids_of(lines_of(tail_->appended()));
  /* Connect, statistics (activity at the first: the counters are
  ** positive), statistics with the test transaction, disconnect, connect. */
  EXPECT_TRUE(in_order(ids, {"0510", "0520", "1520", "0540", "1530", "1520", "1530", "0550", "0560",
                             "0570", "0580", "0590", "0600", "0530", "0510"}))
      << tail_->appended();
  EXPECT_TRUE(failures().empty()) << tail_->appended();
  EXPECT_TRUE(wait_connects(2));

  expect_orderly_end_on_sigterm(monitor, *run);
  EXPECT_EQ("set_status dvz1 0 0", journal().back());
}

INSTANTIATE_TEST_SUITE_P(OfTheDouble, FullStackProfiles, ::testing::Values("minimal", "modern"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

/* Under connect cycle 3, 20 probes: the probe child holds the same
** descriptors after every reconnect as after its first connect. */
TEST_F(FullStackCycle, ChildDescriptorsStayTheSameAcrossReconnects) {
  auto run = start_stack(3);
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(wait_journal("update_dbms_status dvz1 ONLINE 0"));
  ASSERT_TRUE(wait_until_sleeping());
  std::vector<pid_t> kids = testbed::descendants_of(monitor);
  ASSERT_EQ(1u, kids.size());
  const pid_t child = kids[0];
  const std::map<int, std::string> first = descriptors_of(child);
  ASSERT_FALSE(first.empty());

  size_t checked = 0;
  for (int session = 2; log_lines("1520").size() < 20; ++session) {
    ASSERT_TRUE(testbed::wait_until([&] { return connect_lines(session) > 0; }, wait_seconds))
        << "connect #" << session << "\n"
        << tail_->appended();
    ASSERT_TRUE(wait_until_sleeping());
    ASSERT_EQ(std::vector<pid_t> {child}, testbed::descendants_of(monitor))
        << "the child was replaced";
    EXPECT_EQ(first, descriptors_of(child)) << "after connect #" << session << "\nfirst:\n"
                                            << describe(first) << "now:\n"
                                            << describe(descriptors_of(child));
    ++checked;
  }
  EXPECT_GE(checked, 4u);
  EXPECT_TRUE(failures().empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor, *run);
}

/* ---- one fault, one action, back on-line --------------------------------- */

/* What one fault must come to: its one 2540 line, the rule message it
** takes once ("" when no rule of its own is taken), whether that rule
** restarts the database, and whether the probe then connects again. */
struct fault_outcome {
  std::string failure; /* "<context>: <number>" */
  std::string action;
  bool restarts;
  bool connects_again;
  bool keeps_connection = false; /* an error reply: the connection serves on */
};

class OneFault : public FullStack {
 protected:
  /* Syslog as well as hadbms.log is searched for a refused connect. */
  void SetUp() override {
    FullStack::SetUp();
    if (IsSkipped()) return;
    syslog_ = std::make_unique<testbed::SyslogCapture>(syslog_socket());
    ASSERT_EQ(testbed::SyslogCapture::Status::capturing, syslog_->status()) << syslog_->reason();
  }

  /* Marks the moment a fault is switched on: the log line and the
  ** double's connects so far; returns the line. */
  size_t mark_fault() {
    connects_at_fault_ = connects();
    syslog_at_fault_ = syslog_->messages().size();
    return lines_of(tail_->appended()).size();
  }

  /* The probe outcomes the monitor evaluated from log line `mark` on (only
  ** those after the 2540 line of `failure` when one is given), as "<old
  ** state> <DBMS error> <time-out>". The log file shows a rule's message
  ** only once until another comes, so the outcomes tell which rule each
  ** probe took: "connecting 0 0" is "Connected to database", "on-line 0 0"
  ** "RDBMS appears to be ok". */
  std::vector<std::string> outcomes_after_failure(size_t mark,
                                                  const std::string &failure = "") const {
    std::vector<std::string> seen;
    bool failed = failure.empty();
    std::string state, error;
    for (const std::string &line : lines_from(mark)) {
      failed |= line.find(".2540]") != std::string::npos &&
                line.find("DBMS Error: " + failure) != std::string::npos;
      if (!failed) continue;
      const auto value = [&](const char *id, const char *label) {
        const size_t at = line.find(std::string(id) + "]");
        const size_t lab = line.find(label);
        if (at == std::string::npos || lab == std::string::npos) return std::string();
        return line.substr(line.find_first_not_of(' ', lab + std::strlen(label)));
      };
      if (std::string v = value(".1040", "Old State"); !v.empty()) state = v;
      if (std::string v = value(".1050", "DBMS error"); !v.empty()) error = v;
      if (std::string v = value(".1090", "Time-Out"); !v.empty())
        seen.push_back(state + " " + error + " " + v);
    }
    return seen;
  }

  /* After the fault switched on at log line `mark` (and cleared after the
  ** monitor's first action), with its 2540 line seen when the double's
  ** journal had `journal_mark` lines: "Connected to database" when the
  ** probe connects again, then "RDBMS appears to be ok" three times, and at
  ** least three ONLINE reports at dorvexd; and on the way one 2540 line, the fault's rule
  ** taken once, the restart command run once where that rule restarts and
  ** never otherwise, no escalation (2060, kesmadm), and no connect refused
  ** for a name still in use (-1802). */
  void expect_back_on_line_after_one_action(size_t mark, size_t journal_mark,
                                            const fault_outcome &f) {
    std::vector<std::string> wanted;
    if (f.connects_again) wanted.push_back("connecting 0 0");
    wanted.insert(wanted.end(), 3, "on-line 0 0");
    EXPECT_TRUE(testbed::wait_until(
        [&] { return in_order(outcomes_after_failure(mark, f.failure), wanted); }, wait_seconds))
        << tail_->appended();
    const std::string online = "update_dbms_status dvz1 ONLINE 0";
    EXPECT_TRUE(
        testbed::wait_until([&] { return journal_count(online, journal_mark) >= 3; }, wait_seconds))
        << tail_->appended();
    EXPECT_EQ(1u, failures().size()) << tail_->appended();
    /* One probe failed, so one rule was taken for the fault (the file
    ** shows a message repeated at once only the first time). */
    std::vector<std::string> failed;
    for (const std::string &o : outcomes_after_failure(mark))
      if (!o.ends_with(" 0 0")) failed.push_back(o);
    EXPECT_EQ(1u, failed.size()) << tail_->appended();
    if (!f.action.empty()) {
      EXPECT_EQ(1u, action_lines(f.action)) << tail_->appended();
    }
    /* Syslog has every rule taken (the file has a recurring message only
    ** once in a row). */
    std::vector<std::string> rules;
    const auto rules_taken = [&] {
      rules.clear();
      const std::vector<testbed::SyslogMessage> messages = syslog_->messages();
      for (size_t i = syslog_at_fault_; i < messages.size(); ++i) {
        const std::string &text = messages[i].text;
        const size_t at = text.find("db_evaluate: --- ");
        if (text.find(".2050]") != std::string::npos && at != std::string::npos)
          rules.push_back(text.substr(at + 17, text.size() - at - 21));
      }
      return rules;
    };
    std::vector<std::string> wanted_rules;
    if (f.connects_again) wanted_rules.push_back("Connected to database");
    wanted_rules.insert(wanted_rules.end(), 3, "RDBMS appears to be ok");
    EXPECT_TRUE(
        testbed::wait_until([&] { return in_order(rules_taken(), wanted_rules); }, wait_seconds))
        << testing::PrintToString(rules);
    if (!f.action.empty()) {
      EXPECT_EQ(1, std::count(rules.begin(), rules.end(), f.action))
          << testing::PrintToString(rules);
    }
    /* Unless the server only answered with an error, the probe is on-line
    ** again on a connection made after the fault. */
    if (!f.keeps_connection) {
      EXPECT_GT(connects(), connects_at_fault_) << tail_->appended();
    }
    EXPECT_EQ(f.restarts ? 1u : 0u, commands_run("dovariza_kelpo ")) << tail_->appended();
    EXPECT_EQ(0u, commands_run("kesmadm")) << tail_->appended();
    EXPECT_TRUE(log_lines("2060").empty()) << tail_->appended();
    EXPECT_EQ(std::string::npos, tail_->appended().find("-1802")) << tail_->appended();
    for (const testbed::SyslogMessage &m : syslog_->messages())
      EXPECT_EQ(std::string::npos, m.text.find("-1802")) << m.text;
  }

  std::unique_ptr<testbed::SyslogCapture> syslog_;
  size_t connects_at_fault_ = 0;
  size_t syslog_at_fault_ = 0;
};

/* A fault on the statistics of an on-line monitor: the scenario's extra
** members (the double's rule, striking once, or for a hang until it is
** cleared) and its outcome; `text`, when given, is how the 2540 line's
** catalog text begins. */
struct statistics_fault {
  const char *name;
  const char *extra;
  fault_outcome outcome;
  const char *text;
};

/* The case's name in test listings. */
void PrintTo(const statistics_fault &f, std::ostream *os) { *os << f.name; }

class StatisticsFault : public OneFault, public ::testing::WithParamInterface<statistics_fault> {};

TEST_P(StatisticsFault, CostsOneActionAndTheMonitorIsBackOnLine) {
  const statistics_fault &f = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_on_line(0, 5));
  const pid_t monitor = monitor_;
  const size_t mark = mark_fault();
  switch_scenario(probe_scenario(500, f.extra));
  const fault_outcome &o = f.outcome;
  if (!o.action.empty()) {
    ASSERT_TRUE(wait_action_line(o.action)) << tail_->appended();
  } else {
    ASSERT_TRUE(wait_failure(o.failure)) << tail_->appended();
  }
  if (o.restarts) {
    EXPECT_TRUE(wait_command("dovariza_kelpo " + std::to_string(monitor) + " onconfig.dvz1"));
  }
  switch_scenario(probe_scenario(500)); /* cleared after the first action */
  ASSERT_TRUE(wait_failure(o.failure)) << tail_->appended();
  expect_back_on_line_after_one_action(mark, journal().size(), o);

  /* The 2540 line carries the catalog text as an operator reads it, and
  ** no empty line follows it. */
  const std::vector<std::string> lines = lines_of(tail_->appended());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(".2540]") == std::string::npos) continue;
    const std::string &line = lines[i];
    if (f.text != nullptr) {
      EXPECT_NE(std::string::npos, line.find(" " + o.failure + " " + f.text)) << line;
    } else {
      const std::string on = line.substr(line.find(o.failure) + o.failure.size());
      EXPECT_GT(on.size(), 2u) << line;
      EXPECT_EQ(std::string::npos, on.find('%')) << line;
    }
    EXPECT_TRUE(i + 1 == lines.size() || !lines[i + 1].empty()) << tail_->appended();
  }
  if (HasFailure()) fprintf(stderr, "%s", tail_->appended().c_str());
  expect_orderly_end_on_sigterm(monitor, *run_);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheDouble, StatisticsFault,
    ::testing::Values(
        /* The server reports itself down and keeps the connection: the
        ** restart's reconnect must not meet the old connection's name. */
        statistics_fault {
            "ServerDownOnTheCursorOpen",
            R"("rules": [{"code": 6, "times": 1, "reply": [)"
            R"({"kind": "error", "code": -908, "param": "dvzsrv"}, {"kind": "end"}]}])",
            {"opening cursor: -908", "lost connection to server", true, true},
            "Attempt to connect to database server (dvzsrv) failed."},
        /* The server reports itself down, then restarts: the connection
        ** is gone before the reconnect. */
        statistics_fault {
            "ServerDownThenGoneOnTheCursorOpen",
            R"("rules": [{"code": 6, "error": -908, "close_after": true, "times": 1}])",
            {"opening cursor: -908", "lost connection to server", true, true},
            nullptr},
        statistics_fault {"SocketClosedMidReply",
                          R"("rules": [{"code": 6, "close_at": 1, "times": 1}])",
                          {"opening cursor: -25582", "", false, false},
                          nullptr},
        statistics_fault {"ServerExitMidFetch",
                          R"("rules": [{"code": 9, "exit_at": 0, "times": 1}])",
                          {"fetching data: -25582", "", false, false},
                          nullptr},
        statistics_fault {"ErrorOnAFetchBatch",
                          R"("rules": [{"code": 9, "error": -244, "times": 1}])",
                          {"fetching data: -244", "", false, false, true},
                          nullptr},
        /* A number without a catalog text: the fallback names it. */
        statistics_fault {"ErrorWithoutACatalogText",
                          R"("rules": [{"code": 9, "error": -29999, "times": 1}])",
                          {"fetching data: -29999", "", false, false, true},
                          "Unknown error message number '-29999'"},
        statistics_fault {
            "UnknownReplyCode",
            R"("rules": [{"code": 6, "times": 1, "reply": [{"kind": "code", "code": 3000}]}])",
            {"opening cursor: -408", "", false, false},
            nullptr}),
    [](const ::testing::TestParamInfo<statistics_fault> &info) { return info.param.name; });

/* The server hangs: the probe times out, the time-out's rule restarts the
** database once, and the probe child that hung in the statistics is killed
** and replaced; the new child connects and goes on-line. Nothing of the
** hung child is waited for: released by the restart, it may still log the
** lost connection before it is killed, but no probe evaluates that. */
TEST_F(OneFault, StallBeyondTheTimeOutReplacesTheHungChild) {
  ASSERT_NO_FATAL_FAILURE(start_on_line(0, 5));
  const pid_t monitor = monitor_;
  mark_fault();
  const size_t journal_mark = journal().size();
  switch_scenario(probe_scenario(500, R"("rules": [{"code": 6, "hang": true}])"));
  ASSERT_TRUE(wait_action_line("probe timed out")) << tail_->appended();
  switch_scenario(probe_scenario(500)); /* cleared after the first action */
  EXPECT_TRUE(wait_command("dovariza_kelpo " + std::to_string(monitor) + " onconfig.dvz1"));
  EXPECT_TRUE(wait_log("2142", "does not answer - killing it")) << tail_->appended();
  const std::string online = "update_dbms_status dvz1 ONLINE 0";
  EXPECT_TRUE(
      testbed::wait_until([&] { return journal_count(online, journal_mark) >= 3; }, wait_seconds))
      << tail_->appended();
  EXPECT_LE(failures().size(), 1u) << tail_->appended();
  EXPECT_EQ(1u, action_lines("probe timed out")) << tail_->appended();
  EXPECT_EQ(0u, action_lines("lost connection to server")) << tail_->appended();
  EXPECT_EQ(1u, commands_run("dovariza_kelpo ")) << tail_->appended();
  EXPECT_EQ(0u, commands_run("kesmadm")) << tail_->appended();
  EXPECT_EQ(1u, log_lines("2142").size()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor, *run_);
}

/* ---- faults at connect time ------------------------------------------------ */

/* Under connect cycle 3 the probe disconnects after three on-line probes
** and connects again; the fault strikes that connect (or disconnect). */
class ConnectionFault : public OneFault {};

/* A refused connect: DBMS error 387 in state connecting, the connecting
** rule's restart, and the next connect goes on-line. */
TEST_F(ConnectionFault, RefusedConnectThenAccepted) {
  ASSERT_NO_FATAL_FAILURE(start_on_line(3, 5));
  const pid_t monitor = monitor_;
  const size_t mark = mark_fault();
  switch_scenario(probe_scenario(500, R"("connect": {"reject": -387, "times": 1})"));
  ASSERT_TRUE(wait_action_line("cannot connect - restarting")) << tail_->appended();
  /* The rules saw DBMS error 387 in state connecting. */
  bool connecting = false, seen = false;
  for (const std::string &line : lines_of(tail_->appended())) {
    if (line.find(".1040]") != std::string::npos)
      connecting = line.ends_with("Old State      connecting");
    seen |= connecting && line.find(".1050]") != std::string::npos &&
            line.ends_with("DBMS error     387");
  }
  EXPECT_TRUE(seen) << tail_->appended();
  EXPECT_TRUE(wait_command("dovariza_kelpo " + std::to_string(monitor) + " onconfig.dvz1"));
  const size_t refused = connects();
  switch_scenario(probe_scenario(500));
  expect_back_on_line_after_one_action(
      mark, journal().size(),
      {"connecting to database: -387", "cannot connect - restarting", true, true});
  EXPECT_GT(connects(), refused);
  expect_orderly_end_on_sigterm(monitor, *run_);
}

/* The server refuses the session environment that follows the connect:
** the connect fails, nothing of it stays, and the next one is accepted. */
TEST_F(ConnectionFault, ErrorReplyToTheSessionEnvironmentThenAccepted) {
  ASSERT_NO_FATAL_FAILURE(start_on_line(3, 5));
  const pid_t monitor = monitor_;
  const size_t mark = mark_fault();
  switch_scenario(probe_scenario(500, R"("rules": [{"code": 81, "error": -951, "times": 1}])"));
  ASSERT_TRUE(wait_action_line("cannot connect - restarting")) << tail_->appended();
  EXPECT_TRUE(wait_command("dovariza_kelpo " + std::to_string(monitor) + " onconfig.dvz1"));
  switch_scenario(probe_scenario(500));
  expect_back_on_line_after_one_action(
      mark, journal().size(),
      {"connecting to database: -951", "cannot connect - restarting", true, true});
  expect_orderly_end_on_sigterm(monitor, *run_);
}

/* The transaction flag set at disconnect: the disconnect fails with 1800
** (and is aborted), and the next connect is clean. */
TEST_F(ConnectionFault, OpenTransactionAtDisconnectThenACleanReconnect) {
  ASSERT_NO_FATAL_FAILURE(start_on_line(3, 5));
  const pid_t monitor = monitor_;
  const size_t mark = mark_fault();
  switch_scenario(
      probe_scenario(500, R"("rules": [{"code": 84, "reply": "00 54 00 01 00 0c", "times": 1}])"));
  ASSERT_TRUE(wait_failure("disconnecting from database: -1800")) << tail_->appended();
  switch_scenario(probe_scenario(500));
  expect_back_on_line_after_one_action(mark, journal().size(),
                                       {"disconnecting from database: -1800", "", false, true});
  EXPECT_TRUE(failures("connecting to database").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor, *run_);
}

/* The double never answers the disconnect's requests: the time-out ends
** the child, a new one replaces it and connects (its session id 1 again). */
TEST_F(ConnectionFault, StalledDisconnectGetsTheChildReplaced) {
  ASSERT_NO_FATAL_FAILURE(start_on_line(2, 5));
  const pid_t monitor = monitor_;
  std::vector<pid_t> before = testbed::descendants_of(monitor);
  ASSERT_EQ(1u, before.size());
  switch_scenario(probe_scenario(500, R"("disconnect_stall": true)"));
  ASSERT_TRUE(testbed::wait_until(
      [&] {
        std::vector<pid_t> now = testbed::descendants_of(monitor);
        return now.size() == 1 && now[0] != before[0];
      },
      wait_seconds))
      << tail_->appended();
  switch_scenario(probe_scenario(500));
  ASSERT_TRUE(testbed::wait_until([&] { return connect_lines(1) >= 2; }, wait_seconds))
      << tail_->appended();
  wait_on_line();
  expect_end_with_abandoned_child(monitor, *run_);
}

}  // namespace
}  // namespace e2e
