/*
** Monitor start-up through its seams: a fake dorvexd client and a fake
** clock record every call in a journal file, a syslog sink writes every
** message there too. Each case runs monitor_main in a forked child (it
** ends the process) and reads the child's exit status and journal.
** DBMS_SERV_PID stays unset, so a monitor that gets as far as its main
** loop leaves through 2010 and fault_mon_exit at once.
*/
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "monitor.h"
#include "monitor_seams.h"
#include "monitor_signals.h"
#include "scripted_probe.h"
#include "test_helpers.h"

using namespace montest;

namespace {

/* ---- the journal, written by the fakes in the child ------------------- */

std::string journal_path;

// Opens, appends and closes for every line, so the forked child's writes reach the file before
// monitor_main ends the process and nothing buffered is lost. If the journal cannot be opened, the
// line is dropped silently.
void journal(const std::string &line) {
  int fd = open(journal_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

/* ---- fake dorvexd client ---------------------------------------------- */

struct FakeDorvexd {
  // Controls for the next run; SetUp resets every field to its default.
  bool create_fails = false;
  bool get_status_fails = false;
  int32_t get_status_value = 0;
  int signal_in_get_status = 0; /* raised inside the call, like a signal mid-RPC */
} fake;

// Its address is the client fake_create hands out. get_status appends " ?" to its journal line
// when given any other pointer.
CLIENT fake_client_object;
// Every fake call returns a pointer into this storage, and each call overwrites its value.
int32_t fake_result;

CLIENT *fake_create(const char *host) {
  journal(std::string("create ") + host);
  // create_fails makes creation return nullptr, as a failed RPC client creation would.
  return fake.create_fails ? nullptr : &fake_client_object;
}
void fake_destroy(CLIENT *) { journal("destroy"); }
int32_t *fake_get_status(const char *instance, CLIENT *client) {
  journal(std::string("get_status ") + instance + (client == &fake_client_object ? "" : " ?"));
  // The signal is raised after the call is journaled and before it answers, so the monitor's
  // handler runs in the middle of the call.
  if (fake.signal_in_get_status) raise(fake.signal_in_get_status);
  fake_result = fake.get_status_value;
  // get_status_fails answers nullptr, meaning a failed call; otherwise the call returns the
  // configured value.
  return fake.get_status_fails ? nullptr : &fake_result;
}
int32_t *fake_set_status(const char *instance, int32_t pid, int32_t key, CLIENT *) {
  journal("set_status " + std::string(instance) + " " + std::to_string(pid) + " " +
          std::to_string(key));
  // set_status always answers 0.
  fake_result = 0;
  return &fake_result;
}
void *fake_shutdown_db(const char *instance, const char *service, CLIENT *) {
  journal("shutdown_db " + std::string(instance) + " " + service);
  return &fake_result;
}
int32_t *fake_update(const char *instance, const char *status, int32_t error, CLIENT *) {
  journal("update_dbms_status " + std::string(instance) + " " + status + " " +
          std::to_string(error));
  return &fake_result;
}
// The static string keeps the returned pointer valid until the next call, so the monitor can log
// the text after the call returns.
const char *fake_sperror(CLIENT *, const char *header) {
  static std::string text;
  text = std::string(header) + ": RPC: fake";
  return text.c_str();
}
const char *fake_spcreateerror(const char *header) {
  static std::string text;
  // The same text the binary test expects from the real RPC stack, so both tests check the same
  // 4220 line.
  text = std::string(header) + ": RPC: Program not registered";
  return text.c_str();
}
// Initialisation is positional, so this order must follow the fields of dorvexd_client.
const dorvexd_client fake_dorvexd_client = {
    fake_create,      fake_destroy, fake_get_status, fake_set_status,
    fake_shutdown_db, fake_update,  fake_sperror,    fake_spcreateerror,
};

/* ---- fake clock ------------------------------------------------------- */

int signal_in_wait = 0;
// A fixed time. With TZ=UTC in the child, its ctime text is what the 2150 case expects in the 0140
// line.
time_t fake_now() { return 1702060801; }
// The monitor's waits come through here; only the requested seconds are journaled, and no time
// passes.
int fake_wait(int seconds) {
  journal("wait " + std::to_string(seconds));
  // With signal_in_wait set, the signal is raised during the wait. The result is 1 once the
  // monitor's handler has stored it in termination_signal, otherwise 0.
  if (signal_in_wait) {
    raise(signal_in_wait);
    return termination_signal != 0 ? 1 : 0;
  }
  return 0;
}
// Both time sources return the same fixed value.
const monitor_clock fake_clock = {fake_now, fake_now, fake_wait};

/* ---- a sink that journals "log <id> <text>" --------------------------- */

std::string pending_id;
// Takes the four characters before the first ']' of the ident as the message id, so an ident
// ending in ".2000]" gives "2000". With no ']' or fewer than four characters before it, the id is
// "?". Later messages carry the id of the most recent open.
void journal_open(const char *ident, int, int) {
  std::string s = ident;
  size_t close_bracket = s.find(']');
  pending_id = close_bracket != std::string::npos && close_bracket >= 4
                   ? s.substr(close_bracket - 4, 4)
                   : "?";
}
// Always reports an empty previous mask.
int journal_mask(int) { return 0; }
void journal_vlog(int, const char *format, va_list args) {
  // vsnprintf cuts longer messages to 2047 characters.
  char text[2048];
  vsnprintf(text, sizeof text, format, args);
  std::string escaped; /* one journal line per message: newlines as \n */
  // Each newline becomes a backslash followed by n, so a message ending in a newline shows as
  // "...\n" at the end of one journal line.
  for (const char *p = text; *p; ++p)
    escaped += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  journal("log " + pending_id + " " + escaped);
}
void journal_close() {}
const syslog_sink journal_sink = {journal_open, journal_mask, journal_vlog, journal_close};

/* ---- running monitor_main in a child ---------------------------------- */

struct ChildRun {
  int status = -1; /* exit status, or 128 + signal */
  std::vector<std::string> lines;
  pid_t pid = -1;

  // Matches whole lines exactly.
  bool has(const std::string &line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  /* The journal lines that start with "log " and their ids in order. */
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.rfind("log ", 0) == 0) out.push_back(l.substr(4, 4));
    return out;
  }
  /* The journal lines that are not log lines. */
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.rfind("log ", 0) != 0) out.push_back(l);
    return out;
  }
};

// Each case forks, and everything below is set in the parent and copied into the child, so changes
// a child makes never reach the next case.
class MonitorStartup : public ::testing::Test {
 protected:
  dvz_test::TempDir dir_;
  // Initialised after dir_, which is declared first, so the temp dir exists when the path is
  // formed.
  std::string actions_ = dir_.file("actions");
  // A nullopt value unsets the variable in the child. TZ=UTC fixes the ctime text of the fake
  // time, and with DBMS_SERV_PID unset the main loop ends at once.
  std::map<std::string, std::optional<std::string>> env_ = {
      {"DB_LOGIN", "db"},
      {"DOVARIZASERVER", "srv"},
      {"ONCONFIG", "onconfig"},
      {"DBMS_SERV_KEY", "4711"},
      {"DBMS_SERV_PID", std::nullopt},
      {"HA_DBMS_LOG_DISABLE", "1"},
      {"HA_FM_DBMSPROBE_DELAY", std::nullopt},
      {"HA_DBMS_DEBUG", std::nullopt},
      {"HA_DBMS_VERBOSE", std::nullopt},
      {"HA_SLOGTAG", std::nullopt},
      {"TZ", "UTC"},
  };

  // journal_path and fake are globals the fakes read in the child, so they are reset here before
  // each test. Every case uses the scripted probe.
  void SetUp() override {
    dvz_test::write_file(actions_, "*\t*\t*\t*\t*\t*\t*\tnone\n");
    journal_path = dir_.file("journal");
    fake = FakeDorvexd {};
    signal_in_wait = 0;
    monitor_set_probe(&scripted_probe_ops);
  }

  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {
        "/opt/bin/fmt", "-m", "lh1", "dvz1", "1", "0", "2", "0", actions_, dir_.file("dbms.log")};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  ChildRun run(std::vector<std::string> argv, const std::function<void()> &in_child = {}) {
    // Removing the journal means the child starts a fresh file, so read_file returns only this
    // run's lines.
    unlink(journal_path.c_str());
    // Flushes stdio before forking so output buffered in the parent is not written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // The environment is changed only in the child, so the test process's own environment stays
      // as it was.
      for (const auto &[name, value] : env_) {
        if (value)
          setenv(name.c_str(), value->c_str(), 1);
        else
          unsetenv(name.c_str());
      }
      // Rereads TZ after it was set, so ctime in the child uses UTC.
      tzset();
      // The seams are swapped in the child alone: the log sink, the RPC client and the clock all
      // write to the journal.
      log_sink = &journal_sink;
      dorvexd_seam = &fake_dorvexd_client;
      clock_seam = &fake_clock;
      // The hook runs after the seams are in place and before monitor_main, so a case can call
      // monitor internals directly; the hook may end the process itself.
      if (in_child) in_child();
      std::vector<char *> c_argv;
      // data() gives the mutable char* that argv needs; the strings live in the child's copy of
      // argv until the child exits.
      for (std::string &s : argv)
        c_argv.push_back(s.data());
      c_argv.push_back(nullptr);
      int rc = monitor_main(static_cast<int>(argv.size()), c_argv.data());
      // Reached only if monitor_main returns instead of ending the process; the line then shows up
      // in calls().
      journal("returned " + std::to_string(rc));
      exit(rc);
    }
    ChildRun r;
    r.pid = pid;
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is stored as 128 plus the signal number, the same convention DaemonRun
    // uses.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read after waitpid, so every line the child wrote is present.
    r.lines = lines_of(dvz_test::read_file(journal_path));
    return r;
  }

  static std::string dump(const ChildRun &r) {
    std::string s;
    for (const std::string &l : r.lines)
      s += "  " + l + "\n";
    return s;
  }
};

TEST_F(MonitorStartup, ArgumentAndEnvironmentErrorsEndWithTheirStatus) {
  struct Case {
    const char *name;
    std::vector<std::string> argv;
    std::map<std::string, std::optional<std::string>> env;
    int status;
    std::vector<std::string> ids; /* every message, in order */
  };
  std::vector<Case> cases = {
      {"no operands", {"/opt/bin/fmt"}, {}, 1, {"2000", "4180", "4190"}},
      {"eighth operand", args({"extra"}), {}, 1, {"2000", "4180", "4190"}},
      {"cycle 0",
       {"fmt", "-m", "h", "dvz1", "0", "0", "2", "0", "a", "l"},
       {},
       2,
       {"2000", "4200"}},
      {"cycle x",
       {"fmt", "-m", "h", "dvz1", "x", "0", "2", "0", "a", "l"},
       {},
       2,
       {"2000", "4200", "4202"}},
      {"count -1",
       {"fmt", "-m", "h", "dvz1", "1", "-1", "2", "0", "a", "l"},
       {},
       2,
       {"2000", "4200"}},
      {"time-out -1",
       {"fmt", "-m", "h", "dvz1", "1", "0", "-1", "0", "a", "l"},
       {},
       2,
       {"2000", "4210"}},
      {"restart delay -1",
       {"fmt", "-m", "h", "dvz1", "1", "0", "2", "-1", "a", "l"},
       {},
       2,
       {"2000", "4210"}},
      {"DB_LOGIN unset", args(), {{"DB_LOGIN", std::nullopt}}, 2, {"2000", "2510"}},
      {"server and onconfig unset",
       args(),
       {{"DOVARIZASERVER", std::nullopt}, {"ONCONFIG", std::nullopt}},
       2,
       {"2000", "2520"}},
      {"onconfig unset", args(), {{"ONCONFIG", std::nullopt}}, 2, {"2000", "2530"}},
      {"unreadable action file",
       {"fmt", "-m", "h", "dvz1", "1", "0", "2", "0", "/no/such/actions", "l"},
       {},
       2,
       {"2000", "4080"}},
  };
  for (const Case &c : cases) {
    // Each case's overrides are applied to a copy and then restored, so later cases start from the
    // defaults.
    auto saved = env_;
    for (const auto &[k, v] : c.env)
      env_[k] = v;
    ChildRun r = run(c.argv);
    env_ = saved;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << dump(r);
    EXPECT_EQ(r.ids(), c.ids) << c.name << "\n" << dump(r);
    EXPECT_TRUE(r.calls().empty()) << c.name << "\n" << dump(r); /* dorvexd never reached */
  }

  // The 4180 and 4190 texts end in a newline, which journal_vlog writes as "\n"; the usage text
  // also ends in a blank before it.
  ChildRun r = run({"/opt/bin/fmt"});
  EXPECT_TRUE(r.has("log 4180 /opt/bin/fmt: not enough parameters\\n")) << dump(r);
  EXPECT_TRUE(
      r.has("log 4190 /opt/bin/fmt: usage: /opt/bin/fmt {-r/-m} <loghost> "
            "instance_name poll_cycle_time connect_cycle_count time_out restart_delay "
            "action_file dbms_log_file \\n"))
      << dump(r);
  r = run(args({"extra"}));
  EXPECT_TRUE(r.has("log 4180 /opt/bin/fmt: too many parameters\\n")) << dump(r);
  r = run({"fmt", "-m", "h", "dvz1", "1", "0", "-1", "0", "a", "l"});
  // Unlike 4180, the 4210 text has no trailing newline.
  EXPECT_TRUE(r.has("log 4210 Negative values for time out or restart delay not allowed"));
}

/* A cycle value, time-out or restart delay that is no whole decimal
** number is refused with its pair's message, then 4202 names it; what
** atoi read the same (a time-out of 0, "-0", leading zeros) still runs. */
TEST_F(MonitorStartup, OperandsThatAreNoWholeNumberAreRefused) {
  struct Case {
    const char *name;
    std::vector<std::string> numbers; /* cycle, count, time-out, restart delay */
    int status;
    std::vector<std::string> messages; /* after 2000 */
  };
  // The part of the 4202 text after the quoted operand; for example "5x" gives "log 4202
  // poll_cycle_time '5x' is not a whole decimal number".
  const std::string no_number = "' is not a whole decimal number";
  const std::string m4200 = "log 4200 Invalid value for probe_cycle_time or connect_cycle_count!";
  const std::string m4210 = "log 4210 Negative values for time out or restart delay not allowed";
  const Case cases[] = {
      {"cycle 5x", {"5x", "0", "2", "0"}, 2, {m4200, "log 4202 poll_cycle_time '5x" + no_number}},
      {"count empty",
       {"1", "", "2", "0"},
       2,
       {m4200, "log 4202 connect_cycle_count '" + no_number}},
      {"both cycle values",
       {"1.5", "+1", "2", "0"},
       2,
       {m4200, "log 4202 poll_cycle_time '1.5" + no_number,
        "log 4202 connect_cycle_count '+1" + no_number}},
      {"time-out x", {"1", "0", "x", "0"}, 2, {m4210, "log 4202 time_out 'x" + no_number}},
      {"time-out with a blank",
       {"1", "0", " 2", "0"},
       2,
       {m4210, "log 4202 time_out ' 2" + no_number}},
      {"restart delay 60z",
       {"1", "0", "2", "60z"},
       2,
       {m4210, "log 4202 restart_delay '60z" + no_number}},
      {"restart delay a lone minus",
       {"1", "0", "2", "-"},
       2,
       {m4210, "log 4202 restart_delay '-" + no_number}},
      {"time-out beyond an int",
       {"1", "0", "2147483648", "0"},
       2,
       {m4210, "log 4202 time_out '2147483648' is out of range"}},
      /* A malformed cycle value is refused before the time-out is read. */
      {"cycle and time-out",
       {"x", "0", "y", "0"},
       2,
       {m4200, "log 4202 poll_cycle_time 'x" + no_number}},
      {"time-out 0, minus zero, leading zeros", {"007", "-0", "0", "0300"}, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"fmt", "-m", "h", "dvz1"};
    argv.insert(argv.end(), c.numbers.begin(), c.numbers.end());
    // The operand layout matches args(): the four numbers, then the action file and the log file.
    argv.insert(argv.end(), {actions_, dir_.file("dbms.log")});
    ChildRun r = run(argv);
    EXPECT_EQ(r.status, c.status) << dump(r);
    // A case that passes parsing reaches the fake's get_status; the rest of that run is not
    // checked here.
    if (c.status == 0) {
      EXPECT_TRUE(r.has("get_status dvz1")) << dump(r);
      continue;
    }
    std::vector<std::string> messages;
    for (const std::string &l : r.lines)
      if (l.starts_with("log ") && !l.starts_with("log 2000")) messages.push_back(l);
    EXPECT_EQ(messages, c.messages) << dump(r);
    // Every refused case stops before touching the RPC client.
    EXPECT_TRUE(r.calls().empty()) << dump(r);
  }
}

TEST_F(MonitorStartup, OptionParsingSelectsTheErrorText) {
  struct Case {
    std::vector<std::string> argv;
    const char *text;
  } cases[] = {
      {{"f", "-m", "lh1", "dvz1", "1", "0", "2"}, "not enough parameters"},
      {{"f", "dvz1", "1", "0", "2", "0", "a", "l"}, "Invalid parameters"},
      {{"f", "-r", "h", "-m", "dvz1", "1", "0", "2", "0", "a"}, "invalid option"},
      {{"f", "-x", "h", "dvz1", "1", "0", "2", "0", "a", "l"}, "Invalid parameters"},
      /* An empty name would vanish from the command lines, shifting the
      ** commands' arguments ("dorvexq n1  stop dovariza"). */
      {{"f", "-m", "lh1", "", "1", "0", "2", "0", "a", "l"}, "Invalid parameters"},
      {{"f", "-r", "", "dvz1", "1", "0", "2", "0", "a", "l"}, "Invalid parameters"},
  };
  for (const Case &c : cases) {
    ChildRun r = run(c.argv);
    // Every option error exits 1, and its 4180 line names argv[0] "f".
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has(std::string("log 4180 f: ") + c.text + "\\n")) << c.text << "\n" << dump(r);
  }
}

TEST_F(MonitorStartup, RegistersRunsAndDeregistersOnTheWayOut) {
  ChildRun r = run(args());
  EXPECT_EQ(r.status, 0) << dump(r);
  std::string pid = std::to_string(r.pid);
  // The fake client is created and the instance queried. The monitor then registers with its own
  // pid and the key, deregisters with 0 0 and destroys the client.
  EXPECT_EQ(r.calls(), (std::vector<std::string> {"create localhost", "get_status dvz1",
                                                  "set_status dvz1 " + pid + " 4711",
                                                  "set_status dvz1 0 0", "destroy"}))
      << dump(r);
  /* The loop found no DBMS_SERV_PID: its exit path ends the monitor. */
  EXPECT_TRUE(r.has("log 2160 main process received signal 15 - terminating")) << dump(r);
  EXPECT_TRUE(r.has("log 2170 shutting down"));
}

TEST_F(MonitorStartup, RpcClientCreationFailureIs4220AndStatus1) {
  // Client creation fails, so that is the only call, and the 4220 line carries
  // fake_spcreateerror's text.
  fake.create_fails = true;
  ChildRun r = run(args());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.has("log 4220 could not connect to dorvexd on localhost: RPC: Program not registered"))
      << dump(r);
  EXPECT_EQ(r.calls(), std::vector<std::string> {"create localhost"});
}

TEST_F(MonitorStartup, AnotherRegisteredMonitorEndsWith2150) {
  fake.get_status_value = 1702060801;
  env_["HA_DBMS_DEBUG"] = "1";
  ChildRun r = run(args());
  EXPECT_EQ(r.status, 1) << dump(r);
  EXPECT_TRUE(r.has("log 0140 fault_mon_run_check got Fri Dec  8 18:40:01 2023\\n")) << dump(r);
  EXPECT_TRUE(r.has("log 2150 Another fault monitor is already running for the same instance"));
  // No set_status is sent, so the running monitor's registration is left alone.
  EXPECT_EQ(r.calls(), (std::vector<std::string> {"create localhost", "get_status dvz1"}));

  fake.get_status_value = -1; /* any non-zero answer counts */
  r = run(args());
  EXPECT_EQ(r.status, 1) << dump(r);
}

TEST_F(MonitorStartup, FailedGetStatusStillRegisters) {
  // get_status answers nullptr, yet the monitor registers and ends with 0.
  fake.get_status_fails = true;
  ChildRun r = run(args());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.has("set_status dvz1 " + std::to_string(r.pid) + " 4711")) << dump(r);
}

TEST_F(MonitorStartup, MissingServKeyExitsWithoutDeregisteringAnotherMonitor) {
  // With the key unset, the client is created and destroyed but no get_status or set_status is
  // sent, so another monitor's registration survives.
  env_["DBMS_SERV_KEY"] = std::nullopt;
  ChildRun r = run(args());
  EXPECT_EQ(r.status, 0);
  // The monitor goes straight from 4242 into the signal-15 exit path.
  EXPECT_EQ(r.ids(), (std::vector<std::string> {"2000", "4242", "2160", "2170"})) << dump(r);
  EXPECT_TRUE(r.has("log 4242  can't get DBMS_SERV_KEY environment variable"));
  EXPECT_EQ(r.calls(), (std::vector<std::string> {"create localhost", "destroy"})) << dump(r);
}

TEST_F(MonitorStartup, ServKeyIsClampedToInt32) {
  // As the table shows, values beyond int32 saturate at its limits, leading blanks and a plus sign
  // are accepted, trailing non-digits are ignored, and text without digits gives 0.
  struct Case {
    const char *key;
    const char *sent;
  } cases[] = {{"4000000000", "2147483647"},
               {"-4000000000", "-2147483648"},
               {"4711abc", "4711"},
               {" +5", "5"},
               {"abc", "0"},
               {"99999999999999999999999", "2147483647"}};
  for (const Case &c : cases) {
    env_["DBMS_SERV_KEY"] = c.key;
    // Each run is a fresh child with its own pid, so the check uses r.pid.
    ChildRun r = run(args());
    EXPECT_TRUE(r.has("set_status dvz1 " + std::to_string(r.pid) + " " + c.sent)) << c.key << "\n"
                                                                                  << dump(r);
  }
}

TEST_F(MonitorStartup, InitialDelayGoesThroughTheClock) {
  // As the table shows, an unset, zero or non-numeric delay gives no wait, "-3" waits 15, and
  // "10s" is read as 10.
  struct Case {
    std::optional<std::string> delay;
    std::optional<std::string> wait;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"0", std::nullopt},  {"-3", "wait 15"}, {"30", "wait 30"},
      {"10s", "wait 10"},           {"abc", std::nullopt}};
  for (const Case &c : cases) {
    env_["HA_FM_DBMSPROBE_DELAY"] = c.delay;
    ChildRun r = run(args());
    std::vector<std::string> waits;
    for (const std::string &l : r.calls())
      if (l.rfind("wait ", 0) == 0) waits.push_back(l);
    /* The only wait before the loop's exit is the initial delay. */
    if (c.wait) {
      ASSERT_FALSE(waits.empty()) << c.delay.value_or("(unset)") << "\n" << dump(r);
      EXPECT_EQ(waits[0], *c.wait);
      /* It comes after the registration. */
      auto at = [&](const std::string &line) {
        // Gives the index of the first matching line, or lines.size() when it is absent, so a
        // missing set_status line fails the comparison.
        return std::find(r.lines.begin(), r.lines.end(), line) - r.lines.begin();
      };
      EXPECT_LT(at("set_status dvz1 " + std::to_string(r.pid) + " 4711"), at(*c.wait));
    } else {
      EXPECT_TRUE(waits.empty()) << c.delay.value_or("(unset)") << "\n" << dump(r);
    }
  }
}

TEST_F(MonitorStartup, TerminationSignalDuringTheDelayDeregistersAndExits0) {
  env_["HA_FM_DBMSPROBE_DELAY"] = "30";
  for (int sig : {SIGTERM, SIGQUIT}) {
    // The signal is raised inside the fake's wait, i.e. during the 30-second initial delay after
    // registration.
    signal_in_wait = sig;
    ChildRun r = run(args());
    EXPECT_EQ(r.status, 0) << dump(r);
    std::string pid = std::to_string(r.pid);
    // Deregistration with 0 0 still follows the signal, and the client is destroyed after it.
    EXPECT_EQ(r.calls(), (std::vector<std::string> {"create localhost", "get_status dvz1",
                                                    "set_status dvz1 " + pid + " 4711", "wait 30",
                                                    "set_status dvz1 0 0", "destroy"}))
        << dump(r);
    EXPECT_TRUE(
        r.has("log 2160 main process received signal " + std::to_string(sig) + " - terminating"))
        << dump(r);
    EXPECT_EQ(r.ids().back(), "2170");
  }
}

TEST_F(MonitorStartup, SignalBeforeRegistrationLeavesTheInstanceAlone) {
  // The signal arrives inside get_status, before registration, so on the way out the monitor only
  // destroys its client.
  fake.signal_in_get_status = SIGTERM;
  ChildRun r = run(args());
  EXPECT_EQ(r.status, 0) << dump(r);
  EXPECT_EQ(r.calls(),
            (std::vector<std::string> {"create localhost", "get_status dvz1", "destroy"}))
      << dump(r);
  EXPECT_TRUE(r.has("log 2160 main process received signal 15 - terminating"));
}

TEST_F(MonitorStartup, ProbeChildExitNeverDeregisters) {
  // The hook sets rpc_client directly, so no create call is journaled. fault_mon_exit ends the
  // process from inside the hook, so monitor_main never runs.
  ChildRun r = run(args(), [] {
    /* Registered as the monitor, then acting as the child. */
    install_termination_handlers();
    rpc_client = &fake_client_object;
    dbms_serv_key = 4711;
    fault_mon_run_check("dvz1", getpid());
    // With db_proc_pid at 0, the exit path logs "DB process" instead of "main process" and sends
    // no deregistration, as the expected calls show.
    db_proc_pid = 0;
    fault_mon_exit(SIGQUIT);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.calls(),
            (std::vector<std::string> {"get_status dvz1",
                                       "set_status dvz1 " + std::to_string(r.pid) + " 4711"}))
      << dump(r);
  EXPECT_TRUE(r.has("log 2160 DB process received signal 3 - terminating")) << dump(r);
  EXPECT_EQ(r.ids().back(), "2170");
}

/* The probe child's handler only records the signal; the exit path runs
** at the child's next check. */
TEST_F(MonitorStartup, ChildHandlerRecordsTheSignalForTheNextCheck) {
  // monitor_main is never reached, because check_termination ends the process from inside the
  // hook.
  ChildRun r = run(args(), [] {
    db_proc_pid = 0;
    leak_check_after_exit_alarm();
    install_child_handlers();
    raise(SIGTERM);
    // Journaled before check_termination runs, showing the signal was stored while the process
    // kept running.
    journal("recorded " + std::to_string(termination_signal));
    check_termination();
    // Written only if check_termination returned.
    journal("not reached");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.has("recorded 15")) << dump(r);
  EXPECT_FALSE(r.has("not reached"));
  EXPECT_TRUE(r.has("log 2160 DB process received signal 15 - terminating")) << dump(r);
}

/* ---- helpers nobody calls yet ----------------------------------------- */

class StartupHelpers : public ::testing::Test {
 protected:
  // LoggingScope provides the recorded() messages these helper tests inspect.
  LoggingScope scope_;
  dvz_test::TempDir dir_;
};

TEST_F(StartupHelpers, RemoteHostnameIsTheFirstWordOfHaRemotehost) {
  // The first blank-separated word is copied, cut to 99 characters plus the terminator in the
  // 100-byte buffer. A blank or unset HA_REMOTEHOST yields "" and one log message.
  struct Case {
    std::optional<std::string> value;
    std::string host;
    bool logged;
  } cases[] = {{"n1  n2", "n1", false},
               {"  n3\tn4", "n3", false},
               {std::string(150, 'h'), std::string(99, 'h'), false},
               {"   ", "", true},
               {std::nullopt, "", true}};
  for (const Case &c : cases) {
    ScopedEnv env("HA_REMOTEHOST", c.value);
    // Clears the record so each case counts only its own messages.
    recorded() = sink_record {};
    char buffer[100];
    // The buffer is filled with 'x' first, so a missing terminator would show up in the
    // comparison.
    memset(buffer, 'x', sizeof buffer);
    get_remote_hostname(buffer);
    EXPECT_EQ(std::string(buffer), c.host);
    ASSERT_EQ(recorded().messages.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(recorded().messages[0].text, "cannot get the remote hostname from plaxenv file.");
    }
  }
}

TEST_F(StartupHelpers, ClusterNameIsTheFirstWordOfTheFile) {
  const std::string path = dir_.file("default_clustername");
  // Leading blanks are skipped, and only the first word of the first line is returned.
  dvz_test::write_file(path, "  clusterA rest of line\nsecond\n");
  char buffer[100];
  EXPECT_EQ(get_clustername(buffer, path.c_str()), 0);
  EXPECT_STREQ(buffer, "clusterA");
  EXPECT_TRUE(recorded().messages.empty());

  const std::string missing = dir_.file("missing");
  // A missing file returns 1 and logs an error-level message with errno 2 (ENOENT).
  EXPECT_EQ(get_clustername(buffer, missing.c_str()), 1);
  ASSERT_EQ(recorded().messages.size(), 1u);
  EXPECT_EQ(recorded().messages[0].text, "Could not open file " + missing + " : 2");
  EXPECT_EQ(recorded().messages[0].level, LOG_ERR);
}

/* ---- make_daemon ------------------------------------------------------ */

/* Runs make_daemon(console) in a grandchild and reports, from the daemon,
** its fds 0-2, whether it leads its session and whether a descriptor left
** open without close-on-exec survived. Returns the report and the
** launcher's exit status. */
std::pair<std::string, int> daemon_report(const std::string &console, const std::string &out) {
  // Flushes stdio so the forks do not duplicate any of the parent's output.
  fflush(nullptr);
  // Opened without O_CLOEXEC before forking, so the launcher and the daemon start with it; the
  // report says whether make_daemon closed it.
  int leaked = open("/dev/null", O_RDONLY); /* no O_CLOEXEC: inherited */
  pid_t reaper = fork();
  if (reaper == 0) {
    // As subreaper, this process adopts the daemon once the launcher's process ends, so it can
    // wait for it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t launcher = fork();
    if (launcher == 0) {
      // The code after make_daemon runs in the process it returns in, and the report is written
      // from there.
      int fd = make_daemon(console.c_str());
      std::string report;
      for (int i = 0; i <= 2; ++i) {
        char target[256] = {};
        // readlink does not terminate the string, so n gives the length; reading at most 255
        // leaves the array's last byte zero.
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(i)).c_str(), target, 255);
        report += std::to_string(i) + "=" + (n > 0 ? std::string(target, n) : "-") + "\n";
      }
      report += "returned=" + std::to_string(fd) + "\n";
      report += std::string("leader=") + (getsid(0) == getpid() ? "1" : "0") + "\n";
      // fcntl fails on a closed descriptor, which is what marks the leaked one as closed.
      report += std::string("leaked=") + (fcntl(leaked, F_GETFD) == -1 ? "closed" : "open") + "\n";
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ssize_t ignored = write(o, report.data(), report.size());
      (void)ignored;
      close(o);
      // _exit skips the atexit handlers and stdio flushing inherited from the test process.
      _exit(0);
    }
    int status = 0;
    waitpid(launcher, &status, 0);
    // 100 marks a launcher that did not exit normally.
    int launcher_status = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    // Waits for every remaining child, the reparented daemon included, so its report file is
    // complete when the reaper exits.
    while (wait(nullptr) > 0) {} /* the daemon, reparented here */
    _exit(launcher_status);
  }
  // The parent closes its own copy; the children keep theirs.
  close(leaked);
  int status = 0;
  waitpid(reaper, &status, 0);
  // The report is read only after the reaper exited, which happens after the daemon's end.
  return {dvz_test::read_file(out), WIFEXITED(status) ? WEXITSTATUS(status) : 100};
}

TEST(MakeDaemon, PutsTheConsoleOnStandardDescriptorsInANewSession) {
  dvz_test::TempDir dir;
  const std::string console = dir.file("console");
  // An empty regular file stands in as the console, so the daemon's descriptors point at a path
  // the test knows.
  dvz_test::write_file(console, "");
  auto [report, launcher] = daemon_report(console, dir.file("report"));
  EXPECT_EQ(launcher, 0);
  EXPECT_EQ(report, "0=" + console + "\n1=" + console + "\n2=" + console +
                        "\nreturned=0\nleader=1\nleaked=closed\n");
}

TEST(MakeDaemon, FallsBackToDevNullWithoutAConsole) {
  dvz_test::TempDir dir;
  // The console path lies in a directory that does not exist, so opening it fails and /dev/null
  // takes its place.
  auto [report, launcher] = daemon_report(dir.file("no/console"), dir.file("report"));
  EXPECT_EQ(launcher, 0);
  EXPECT_EQ(report, "0=/dev/null\n1=/dev/null\n2=/dev/null\nreturned=0\nleader=1\nleaked=closed\n");
}

}  // namespace
