/*
** The real probe on the real runtime, driven in this one process against
** the SQLI double for 1,000 probes: statistics every probe, the test
** transaction whenever the counters stayed flat, a disconnect and a new
** connect every 100, and halfway between, a fault of the server that
** strikes one probe, each kind in turn, switched off again after the
** probe that follows it, answered as the sample action file
** answers it (a connect after the rules that restart into connecting, the
** next statistics otherwise). Once the server is killed under the
** connection (the probe reports the broken connection, then the refused
** connect, never a -404) and started again by the restart; once the DBMS
** log, read after every probe, is rotated. Bounds, not times: the probe is on-line again
** within 3 probes of every fault, the descriptors open after every
** reconnect and every recovery are the same, the resident size after the
** last probe stays within 2 MiB of that after the 100th, and LeakSanitizer
** finds nothing at the end. ASan's quarantine is off (default options
** below) so that freed memory does not pass for growth.
*/
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "double_server.h"
#include "dovariza_probe.h"
#include "log_scanner.h"
#include "monitor_log.h"
#include "probe_scenario.h"
#include "process_state.h"
#include "scoped_env.h"
#include "temp_dir.h"

extern "C" const char *__asan_default_options() { return "quarantine_size_mb=0"; }

namespace e2e {
namespace {

/* The monitor's syslog seam, kept quiet: only the last 2540 (a database
** failure) is kept, for the failure message of a case. */
char last_failure[1024];
void quiet_open(const char *, int, int) {}
int quiet_mask(int) { return 0; }
void quiet_vlog(int, const char *format, va_list args) {
  char text[sizeof last_failure];
  vsnprintf(text, sizeof text, format, args);
  if (std::string_view(text).starts_with("DBMS Error")) memcpy(last_failure, text, sizeof text);
}
void quiet_close() {}
const syslog_sink quiet_sink = {quiet_open, quiet_mask, quiet_vlog, quiet_close};

/* Waits (at most 30 s) until a connect to the double's port is accepted
** (`listening`) or refused. The double's journal is not read for it: the
** whole journal in memory would pass for growth of the probe's. */
bool wait_listening(int port, bool listening) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool accepted = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    if (accepted == listening) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ProbeSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    log_sink = &quiet_sink;
    last_failure[0] = '\0';
  }
  void TearDown() override { log_sink = &daemon_syslog_sink; }

  int connect() { return dovariza_probe_ops.dbms_connect(nullptr, &internal_, &error_); }
  int statistics() { return dovariza_probe_ops.dbms_statistics(&internal_, &error_); }
  int transaction() {
    return dovariza_probe_ops.dbms_test_transaction(nullptr, &internal_, &error_);
  }
  int disconnect() { return dovariza_probe_ops.dbms_disconnect(&internal_, &error_); }

  int internal_ = 0;
  int error_ = 0;
};

/* A fault of the server as the double's rule: it strikes the next probe
** once ("hang" holds the probe until a restart of the server, which the
** test plays by clearing the scenario), the positive DBMS error the probe
** must report, and whether the sample rules answer it with a restart into
** connecting (the probe's next request is a connect). */
struct server_fault {
  const char *name;
  const char *rules;
  int error;
  bool connects_next;
};

constexpr server_fault server_faults[] = {
    {"-908 on the cursor open, the connection kept", R"({"code": 6, "error": -908, "times": 1})",
     908, true},
    {"-908 on the cursor open, then the connection dropped",
     R"({"code": 6, "error": -908, "close_after": true, "times": 1})", 908, true},
    {"the socket closed mid-reply", R"({"code": 6, "close_at": 1, "times": 1})", 25582, false},
    {"the server exiting mid-fetch", R"({"code": 9, "exit_at": 0, "times": 1})", 25582, false},
    {"an error on a fetch batch", R"({"code": 9, "error": -244, "times": 1})", 244, false},
    {"a stall beyond the time-out", R"({"code": 6, "hang": true})", 25582, false},
    {"an unknown reply code",
     R"({"code": 6, "times": 1, "reply": [{"kind": "code", "code": 3000}]})", 408, false},
};
constexpr int fault_kinds = sizeof server_faults / sizeof server_faults[0];

/* The server killed under the connection, then started again by the
** restart the refused connect (908) asks for. */
constexpr server_fault server_killed = {"the server killed", "", 908, true};
constexpr int kill_probe = 355;
constexpr int rotate_probe = 255;

TEST_F(ProbeSoak, ThousandProbesWithFaultsRecoverAndKeepDescriptorsAndMemoryBounded) {
  /* The counters grow at every 10th probe, and stay flat between. */
  auto value_at = [](int probe) { return 1000L + probe / 10; };
  sqli_test::DoubleServer server({"--profile", "minimal"}, probe_scenario(value_at(1)));
  dvz_test::ScopedEnv login("DB_LOGIN", "hatest@" + server.server());
  dvz_test::ScopedEnv onconfig("ONCONFIG", "onconfig.soak");
  dvz_test::ScopedEnv owner("DOVARIZAOWNER", std::to_string(getuid()));
  ASSERT_EQ(1, dovariza_probe_ops.db_main("probe_soak", "dvz1", 0, nullptr));

  /* The DBMS log, followed from its end: every probe appends a line and
  ** reads it back. */
  dvz_test::TempDir log_dir;
  const std::string log_path = log_dir.write("dbms.log", "before the soak\n");
  ASSERT_EQ(1, init_scan_log_file(log_path.c_str()));
  ASSERT_EQ(1, connect()) << error_ << " " << last_failure;
  int connects = 1; /* the probe's own and the implicit ones, as the double sees them */
  /* What the connection holds once made: the same after every reconnect
  ** and every recovery, whatever their numbers. A message catalog read for
  ** a failure's text stays open for the next (each file once, checked at
  ** the end); the reading of /proc takes a descriptor of its own; the DBMS
  ** logs are the log reader's (the rotated one is read on until it has
  ** stayed idle for minutes). */
  auto held = [&log_dir] {
    std::multiset<std::string> targets;
    for (const auto &[fd, target] : descriptors_of(getpid()))
      if (!target.ends_with(".iem") && !target.starts_with("/proc/") &&
          !target.starts_with(log_dir.path() + "/"))
        targets.insert(target);
    return targets;
  };
  const std::multiset<std::string> baseline = held();
  const std::map<int, std::string> first = descriptors_of(getpid());
  auto expect_baseline = [&](int probe, const char *after) {
    ASSERT_EQ(baseline, held()) << after << " at probe " << probe << ":\n"
                                << describe(descriptors_of(getpid()))
                                << "after the first connect:\n"
                                << describe(first);
  };
  long rss_at_100 = 0;
  long previous_value = 0;
  bool compared = true; /* the last statistics compared every row */
  const server_fault *fault = nullptr; /* struck, not yet recovered from */
  int fault_probe = 0, faults = 0;
  bool connect_next = false;
  int cleared_after = 0; /* the probe after which the fault is cleared */
  for (int probe = 1; probe <= 1000; ++probe) {
    /* The log (rotated once: renamed, and a new one created) holds this
    ** probe's line, read whole at this probe. */
    std::string line = "probe " + std::to_string(probe) + "\n";
    if (probe == rotate_probe) {
      ASSERT_EQ(0, rename(log_path.c_str(), (log_path + ".1").c_str()));
      dvz_test::write_file(log_path, "rotated\n");
      line = "rotated\n" + line;
      dvz_test::append_file(log_path, line.substr(8));
    } else {
      dvz_test::append_file(log_path, line);
    }
    const char *log_text = scan_log_file();
    ASSERT_NE(nullptr, log_text) << "probe " << probe;
    ASSERT_EQ(line, log_text) << "probe " << probe;
    release_log_text();

    const long value = value_at(probe);
    if (cleared_after != 0 && probe == cleared_after + 1) {
      server.set_scenario(probe_scenario(value));
      cleared_after = 0;
    } else if (value != value_at(probe - 1)) {
      server.set_scenario(probe_scenario(value));
    }
    if (connect_next) {
      /* The restart's connect, in place of this probe's statistics. */
      connect_next = false;
      ASSERT_EQ(1, connect()) << "probe " << probe << ": " << last_failure;
      ++connects;
      continue;
    }
    if (probe == kill_probe) {
      /* The server dies under the connection: the next request finds it
      ** broken. */
      server.set_scenario(probe_scenario(value, R"("down": true)"));
      ASSERT_TRUE(wait_listening(server.port(), false));
      error_ = 0;
      EXPECT_EQ(0, statistics());
      ASSERT_EQ(25582, error_) << last_failure;
      compared = false;
      continue;
    }
    if (probe == kill_probe + 1) {
      /* The next statistics' own connect is refused, and that is what the
      ** probe reports; the restart it leads to starts the server again. */
      fault = &server_killed;
      fault_probe = probe;
      error_ = 0;
      EXPECT_EQ(0, statistics());
      ASSERT_EQ(server_killed.error, error_) << last_failure;
      error_ = 0;
      server.set_scenario(probe_scenario(value));
      ASSERT_TRUE(wait_listening(server.port(), true));
      connect_next = true;
      continue;
    }
    if (probe % 100 == 50) {
      fault = &server_faults[faults++ % fault_kinds];
      fault_probe = probe;
      server.set_scenario(probe_scenario(value, std::string("\"rules\": [") + fault->rules + "]"));
      std::thread restart;
      if (std::string_view(fault->rules).find("hang") != std::string_view::npos)
        /* The monitor's time-out and restart: the server goes, and with
        ** it the hung connection. */
        restart = std::thread([&server, value] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          server.set_scenario(probe_scenario(value));
        });
      error_ = 0;
      EXPECT_EQ(0, statistics()) << fault->name;
      if (restart.joinable()) restart.join();
      ASSERT_EQ(fault->error, error_) << fault->name << ": " << last_failure;
      error_ = 0;
      compared = false;
      connect_next = fault->connects_next;
      cleared_after = probe + 1; /* the rule stays until the next probe is done */
      /* A lost connection: the next statistics opens the implicit one. */
      if (fault->error == 25582 || fault->error == 408) ++connects;
      continue;
    }
    const int activity = statistics();
    ASSERT_EQ(0, error_) << "probe " << probe << ": " << last_failure
                         << (fault ? std::string(" after ") + fault->name : "");
    if (fault != nullptr) {
      EXPECT_LE(probe - fault_probe, 3) << "on-line again late after " << fault->name;
      ASSERT_NO_FATAL_FAILURE(expect_baseline(probe, fault->name));
      fault = nullptr;
    }
    /* Activity exactly when the counters moved since the last statistics
    ** that compared every row (the first call of the process compares
    ** against zero). */
    if (compared) {
      ASSERT_EQ(value != previous_value ? 1 : 0, activity) << "probe " << probe;
    }
    compared = true;
    previous_value = value;
    if (activity == 0) {
      ASSERT_EQ(1, transaction()) << "probe " << probe << ": " << last_failure;
    }
    if (probe % 100 == 0) {
      ASSERT_EQ(1, disconnect()) << "probe " << probe << ": " << last_failure;
      ASSERT_EQ(1, connect()) << "probe " << probe << ": " << last_failure;
      ++connects;
      ASSERT_NO_FATAL_FAILURE(expect_baseline(probe, "the reconnect"));
    }
    if (probe == 100) rss_at_100 = resident_kib(getpid());
  }
  const long rss_at_end = resident_kib(getpid());
  ASSERT_EQ(1, disconnect()) << last_failure;

  EXPECT_GT(rss_at_100, 0);
  EXPECT_LE(rss_at_end, rss_at_100 + 2048) << "VmRSS after probe 100: " << rss_at_100 << " KiB";
  EXPECT_GE(faults, fault_kinds) << "every kind struck at least once";
  std::map<std::string, int> catalogs;
  for (const auto &[fd, target] : descriptors_of(getpid()))
    if (target.ends_with(".iem")) {
      EXPECT_EQ(1, ++catalogs[target]) << target << " opened again";
    }
  /* Every connect reached the double: none was refused in the runtime. */
  EXPECT_EQ(static_cast<size_t>(connects), server.entries("connect").size());
}

}  // namespace
}  // namespace e2e
