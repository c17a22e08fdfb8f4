/*
** Connect failures as the operator reads them, end to end on the
** production probe.
**
** The database server killed under an on-line monitor: the
** production probe (dovariza_fmon_test) with the sample action file and a
** restart delay of 60 s, against the SQLI double switched "down" (its
** listener closed, its connections shut). The probe must report the
** connection failure itself, never the -404 of a cursor that could not be
** located; the sample's rules restart the server once, and the fake
** restart command brings the double back, as the real one brings the
** server back; then the monitor is on-line again, with no takeover.
**
** The client library's installation missing (DOVARIZADIR unset, or naming
** a directory with no locale tree): the 2540 line names the variable and
** the path after the catalog text.
*/
#include <sys/stat.h>

#include "full_stack_support.h"

namespace e2e {
namespace {

class ServerKilled : public FullStack {};

TEST_F(ServerKilled, OneRestartNamesTheConnectionFailureThenOnLineAgain) {
  ASSERT_NO_FATAL_FAILURE(start_on_line(0, 5));
  const pid_t monitor = monitor_;
  /* The restart command starts the server again: the scenario without
  ** "down", put in place atomically; like a real restart it returns once
  ** the server listens again (the double journals "up"), within 20 s. */
  const std::string up = dir_.write("scenario.up", probe_scenario(500));
  const std::string journal_file = server_->process().journal_path();
  dir_.write("fake/dovariza_kelpo.then",
             "cp '" + up + "' '" + server_->scenario_path() + ".tmp' && mv '" +
                 server_->scenario_path() + ".tmp' '" + server_->scenario_path() +
                 "'\n"
                 "i=0\n"
                 "while [ $i -lt 200 ] && ! grep -q ' what=up ' '" +
                 journal_file + "'; do sleep 0.1; i=$((i + 1)); done\n");
  const size_t journal_at_kill = journal().size();
  switch_scenario(probe_scenario(500, R"("down": true)"));

  ASSERT_TRUE(wait_command("dovariza_kelpo " + std::to_string(monitor) + " onconfig.dvz1"))
      << tail_->appended();
  /* On-line again: three ONLINE reports after the restart's FAULTED. */
  const std::string online = "update_dbms_status dvz1 ONLINE 0";
  ASSERT_TRUE(testbed::wait_until(
      [&] {
        const std::vector<std::string> lines = journal();
        size_t faulted = lines.size();
        for (size_t i = journal_at_kill; i < lines.size(); ++i)
          if (lines[i].starts_with("update_dbms_status dvz1 FAULTED")) faulted = i;
        return faulted < lines.size() && journal_count(online, faulted) >= 3;
      },
      wait_seconds))
      << tail_->appended();

  EXPECT_EQ(1u, commands_run("dovariza_kelpo ")) << tail_->appended();
  EXPECT_EQ(0u, commands_run("kesmadm")) << tail_->appended();
  EXPECT_TRUE(log_lines("2060").empty()) << tail_->appended();
  EXPECT_EQ(1u, action_lines("lost connection to server")) << tail_->appended();
  /* No failure is hidden behind a cursor that could not be located, and
  ** the one that took the restart names the refused connection. */
  EXPECT_TRUE(failures("declaring cursor: -404").empty()) << tail_->appended();
  EXPECT_EQ(std::string::npos, tail_->appended().find(" -404 ")) << tail_->appended();
  EXPECT_FALSE(failures("declaring cursor: -908").empty()) << tail_->appended();
  expect_orderly_end_on_sigterm(monitor, *run_);
}

/* The environment of the monitor (an entry "VAR" alone removes VAR) and
** what the 2540 line of the refused connect ends with. */
struct missing_installation {
  const char *name;
  std::string dovarizadir; /* "DOVARIZADIR" unsets it */
  std::string detail;
};

void PrintTo(const missing_installation &m, std::ostream *os) { *os << m.name; }

class MissingInstallation : public FullStack,
                            public ::testing::WithParamInterface<missing_installation> {};

TEST_P(MissingInstallation, ConnectFailureNamesTheVariableAndThePath) {
  const missing_installation &m = GetParam();
  struct stat status {};
  if (m.dovarizadir == "DOVARIZADIR" && stat("/usr/dovariza", &status) == 0)
    GTEST_SKIP() << "/usr/dovariza exists on this machine";
  std::string setting = m.dovarizadir;
  std::string detail = m.detail;
  if (setting != "DOVARIZADIR") {
    dir_.write("empty/.keep", "");
    setting = "DOVARIZADIR=" + dir_.file("empty");
    detail = "DOVARIZADIR is " + dir_.file("empty") + "; no locale tree in " + dir_.file("empty") +
             "/gls";
  }
  run_ = start_stack(0, 5, {setting});
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(wait_failure("connecting to database: -23101")) << tail_->appended();
  const std::vector<std::string> lines = failures("connecting to database: -23101");
  EXPECT_TRUE(lines[0].ends_with(
      "DBMS Error: connecting to database: -23101 Unable to load locale categories. (" + detail +
      ")"))
      << lines[0];
  ASSERT_EQ(0, kill(monitor, SIGTERM));
  testbed::ReapedResult result = run_->wait();
  EXPECT_TRUE(exited_with(result, monitor, 0)) << result.report;
}

INSTANTIATE_TEST_SUITE_P(
    OfTheClientLibrary, MissingInstallation,
    ::testing::Values(
        missing_installation {"Unset", "DOVARIZADIR",
                              "DOVARIZADIR is not set; no locale tree in /usr/dovariza/gls"},
        missing_installation {"NamingAnEmptyDirectory", "", ""}),
    [](const ::testing::TestParamInfo<missing_installation> &info) { return info.param.name; });

}  // namespace
}  // namespace e2e
