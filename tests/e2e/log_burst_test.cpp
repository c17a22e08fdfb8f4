/*
** A huge burst of DBMS log text between two probes, end to end: 200 MB
** appended while the monitor sleeps, a fault line at its head. The monitor
** reads such a burst a bounded piece per probe: a log rule sees the fault
** line at the next probe, and over the eight probes after it, each reading
** its 1 MiB piece, the monitor's resident size and its peak stay within a
** few MiB of what they were before the burst.
*/
#include <fcntl.h>

#include <chrono>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr size_t burst_bytes = size_t {200} << 20;
constexpr long rss_slack_kib = 4 * 1024;

/* A size of /proc/<pid>/status in KiB ("VmRSS:" the resident size,
** "VmHWM:" its peak so far), or -1. */
long status_kib(pid_t pid, const std::string &field) {
  std::string status = dvz_test::read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(field);
  if (at == std::string::npos) return -1;
  return strtol(status.c_str() + at + field.size(), nullptr, 10);
}

/* Appends `first`, then `bytes` of filler lines to path in big writes. */
bool append_burst(const std::string &path, const std::string &first, size_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  std::string line = "filler line of a very chatty database server, nothing to see here\n";
  std::string chunk;
  while (chunk.size() + line.size() <= (size_t {1} << 20))
    chunk += line;
  bool ok = testbed::write_all(fd, first);
  for (size_t written = 0; ok && written < bytes; written += chunk.size())
    ok = testbed::write_all(fd, chunk);
  close(fd);
  return ok;
}

class LogBurst : public Scenario {};

TEST_F(LogBurst, RuleSeesTheHeadOfA200MBBurstAndMemoryStaysBounded) {
  /* A 3 s cycle leaves time to write the burst between two probes; no
  ** verbose dump, which would log every line of the text. The monitor runs
  ** with the address sanitizer's quarantine off: freed blocks then go back
  ** to the allocator at once, as they do without the sanitizer, and the
  ** resident size shows what the monitor holds, not the 1 MiB piece of
  ** every probe of the span waiting in the quarantine (more of them on a
  ** loaded machine). */
  const char *asan = getenv("ASAN_OPTIONS");
  auto run =
      start({"HA_DBMS_VERBOSE=0", std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                      ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"},
            {"-m", "lh1", "dvz1", "3", "0", "2", "0", dir_.file("actions"), dir_.file("dbms.log")});
  const pid_t monitor = daemon_pid();
  ASSERT_GT(monitor, 0);
  wait_on_line();
  ASSERT_TRUE(wait_until_sleeping());
  const long before = status_kib(monitor, "VmRSS:");
  const long peak_before = status_kib(monitor, "VmHWM:");
  ASSERT_GT(before, 0);
  ASSERT_GT(peak_before, 0);

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(append_burst(dir_.file("dbms.log"), "Assert Failed at the head\n", burst_bytes));
  double write_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  ASSERT_TRUE(
      testbed::wait_until([&] { return action_lines("assertion failure in DBMS log") > 0; }, 60));
  ASSERT_TRUE(wait_command("kesmadm -g -s dovariza -l node2"));
  /* Eight probes more, each reading its piece of the burst: a monitor that
  ** kept any of the pieces has grown by megabytes, and one that read the
  ** burst at once has peaked by 200 MB. */
  const std::string renewal = "set_status dvz1 " + std::to_string(monitor) + " 4711";
  const size_t from = journal().size();
  ASSERT_TRUE(testbed::wait_until([&] { return journal_count(renewal, from) >= 8; }, 120));
  ASSERT_TRUE(wait_until_sleeping(60));
  /* Nothing kept, and no probe read more than its piece at a time. */
  const long after = status_kib(monitor, "VmRSS:");
  const long peak_after = status_kib(monitor, "VmHWM:");
  EXPECT_LT(after, before + rss_slack_kib) << "before " << before << " KiB, after " << after
                                           << " KiB (burst written in " << write_seconds << " s)";
  EXPECT_LT(peak_after, peak_before + rss_slack_kib)
      << "peak before " << peak_before << " KiB, after " << peak_after << " KiB";

  expect_orderly_end_on_sigterm(monitor, *run);
}

}  // namespace
}  // namespace e2e
