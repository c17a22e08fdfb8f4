/*
** Framework commands through the command double: what each kind of
** wait status of the shell means (exit 0, a non-zero exit, the shell's 127, a
** signal death, no shell at all), as run_framework_command decodes it and
** as the actions log it; the Varnholt check's refusal of a listener the
** shell would read as more than a name; and the production runner, with
** real shells whose whole process group is ended at the limit.
*/
#include <csignal>
#include <cstdio>
#include <string>

#include "testbed_support.h"

#include "evaluate_support.h"
#include "framework_command.h"
#include "run_probe.h"

namespace evaltest {
namespace {

using montest::ScopedEnv;

struct status_case {
  const char *name;
  int raw; /* the raw wait status the runner returned */
  int exit_status; /* as decoded */
};
void PrintTo(const status_case &c, std::ostream *out) { *out << c.name; }

class CommandStatusTest : public EvaluateTest, public ::testing::WithParamInterface<status_case> {
 protected:
  /* The 4110 and 4170 texts logged since the last clear. */
  static std::vector<std::string> failures() {
    std::vector<std::string> texts;
    for (const logged &m : messages())
      if (m.id == "4110" || m.id == "4170") texts.push_back(m.text);
    return texts;
  }
};

TEST_P(CommandStatusTest, OnlyExitZeroSucceedsAndFailuresAreLogged) {
  const status_case &c = GetParam();
  const bool success = c.exit_status == 0;
  const std::string code = std::to_string(c.exit_status);
  for (const char *command : {"dovariza_jorvswap", "dorvexq", "kesmadm"})
    commands().raw_status[command] = c.raw;

  command_status direct = run_framework_command("dorvexq rhost dvz1 shutdown dovariza");
  EXPECT_EQ(c.exit_status, direct.exit_status);
  EXPECT_EQ(success, direct.succeeded());

  /* The stop action in remote mode: the toggle logs the status, the
  ** remote stop only that it failed. */
  clear();
  dbms_host = "rhost";
  EXPECT_EQ(0, take(rule("*\t*\t*\t*\t*\t*\t*\tstop")));
  std::vector<std::string> expected;
  if (!success) {
    expected = {"dovariza_jorvswap dvz1 stop failed with exit code (" + code + ")",
                "dorvexq rhost dvz1 shutdown dovariza failed"};
  }
  EXPECT_EQ(expected, failures());

  /* The local stop of the other monitors, and the takeover. */
  clear();
  dbms_host = nullptr;
  ScopedEnv hosts("HA_REMOTEHOST", "n1");
  EXPECT_EQ(0, take(rule("*\t*\t*\t*\t*\t*\t*\tstop")));
  EXPECT_EQ(success ? 1 : 0, request_takeover("dvz1", nullptr, "dovariza"));
  expected.clear();
  if (!success) {
    expected = {"dovariza_jorvswap dvz1 stop failed with exit code (" + code + ")",
                "dorvexq n1 dvz1 stop dovariza failed", "takeover request failed!"};
  }
  EXPECT_EQ(expected, failures());
}

INSTANTIATE_TEST_SUITE_P(Statuses, CommandStatusTest,
                         ::testing::Values(status_case {"ExitZero", 0, 0},
                                           status_case {"ExitThree", 3 << 8, 3},
                                           status_case {"ShellFoundNoCommand", 127 << 8, 127},
                                           status_case {"KilledBySignal", SIGKILL, -1},
                                           status_case {"KilledWithCoreDump", SIGSEGV | 0x80, -1},
                                           status_case {"NoShellCouldRun", -1, -1}),
                         [](const ::testing::TestParamInfo<status_case> &info) {
                           return info.param.name;
                         });

/* ---- the Varnholt process check ---------------------------------------- */

class ListenerTest : public EvaluateTest {
 protected:
  void SetUp() override {
    EvaluateTest::SetUp();
    varnholt_ = scripted_probe_ops;
    varnholt_.dbms_service = "varnholt";
    monitor_set_probe(&varnholt_);
  }
  probe_ops varnholt_ {};
};

TEST_F(ListenerTest, ListenerWithShellCharactersIsNotRun) {
  struct row {
    std::optional<std::string> listener;
    bool runs;
  };
  for (const row &r :
       {row {"l1", true}, row {"lsnr_2.a@b:c+d-e", true}, row {"", true}, row {std::nullopt, true},
        row {"l1;touch x", false}, row {"$(id)", false}, row {"`id`", false}, row {"a b", false},
        row {"l'1", false}, row {"l1|x", false}, row {"a/b", false}}) {
    SCOPED_TRACE(r.listener.value_or("(unset)"));
    clear();
    ScopedEnv listener("VARNHOLT_LISTENER", r.listener);
    std::string line = "varnholt_vimtask dvz1 " + r.listener.value_or("");
    EXPECT_EQ(r.runs ? 1 : 0, ha_db_monitor_processes("dvz1"));
    if (r.runs) {
      EXPECT_EQ((std::vector<std::string> {line}), commands().lines);
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_TRUE(commands().lines.empty());
      EXPECT_EQ((std::vector<logged> {{"4110", LOG_ERR, line + " failed"}}), messages());
    }
  }
}

TEST_F(ListenerTest, KilledCheckIsAFailedCheck) {
  ScopedEnv listener("VARNHOLT_LISTENER", "l1");
  commands().raw_status["varnholt_vimtask"] = SIGKILL;
  EXPECT_EQ(0, ha_db_monitor_processes("dvz1"));
  ASSERT_EQ(1u, messages().size());
  EXPECT_EQ("4192", messages()[0].id);
  EXPECT_EQ(0u,
            messages()[0].text.rfind("varnholt_vimtask dvz1 l1 failed with status -1 : error ", 0))
      << messages()[0].text;
}

/* ---- the production runner: real shells in process groups of their own - */

TEST(CommandLimits, ProductionDefaults) {
  /* An action command gets the time a database restart or a takeover
  ** needs; its group gets 1 s from SIGTERM to SIGKILL. */
  EXPECT_EQ(300, framework_command_limits.action_seconds);
  EXPECT_EQ(1000, framework_command_limits.grace_ms);
}

class SystemRunnerTest : public EvaluateTest {
 protected:
  void SetUp() override {
    EvaluateTest::SetUp();
    command_seam = &system_runner;
  }
  /* The pid a command wrote to file, or -1. */
  pid_t pid_in(const std::string &file) const {
    std::string text = dvz_test::read_file(dir_.file(file));
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }
};

TEST_F(SystemRunnerTest, CommandPastItsLimitIsEndedWithItsWholeGroup) {
  struct row {
    const char *name;
    std::string line;
    int limit;
    int exit_status;
    bool ended; /* past its limit: 4112, nothing of it left */
  };
  const std::string bg = dir_.file("bg.pid");
  for (const row &r : {
           row {"exits in time", "exit 3", 5, 3, false},
           row {"ends in time", "sleep 0.2", 5, 0, false},
           /* a process the shell left behind in the group is ended too */
           row {"hangs with a child", "sleep 60 & echo $! >" + bg + "; sleep 60", 1, -1, true},
           /* SIGTERM ignored: SIGKILL after the grace */
           row {"ignores SIGTERM", "trap '' TERM; echo $$ >" + bg + "; while :; do sleep 1; done",
                1, -1, true},
       }) {
    SCOPED_TRACE(r.name);
    clear();
    std::remove(bg.c_str());
    const int64_t start = testbed::monotonic_ms();
    command_status status = run_framework_command(r.line, r.limit);
    const int64_t took = testbed::monotonic_ms() - start;
    EXPECT_EQ(r.exit_status, status.exit_status);
    if (!r.ended) {
      EXPECT_TRUE(messages().empty());
      continue;
    }
    EXPECT_EQ((std::vector<logged> {
                  {"4112", LOG_ERR, r.line + " did not end within 1 seconds - killed"}}),
              messages());
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 1000 + framework_command_limits.grace_ms + 3000);
    pid_t left = pid_in("bg.pid");
    ASSERT_GT(left, 0);
    EXPECT_TRUE(testbed::wait_until_ended(left, 5)) << left;
  }
}

TEST_F(SystemRunnerTest, ActionCommandsGetTheActionLimit) {
  framework_command_limits.action_seconds = 1;
  command_status status = run_framework_command("sleep 60");
  framework_command_limits.action_seconds = 300;
  EXPECT_EQ(-1, status.exit_status);
  EXPECT_EQ(
      (std::vector<logged> {{"4112", LOG_ERR, "sleep 60 did not end within 1 seconds - killed"}}),
      messages());
}

}  // namespace
}  // namespace evaltest
