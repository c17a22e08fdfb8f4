/*
** Network messages: the texts of the error numbers at and around the
** table's edges, and the printed lines captured from standard output
** through a pipe put in its place with dup2, on the real clock and on a
** fixed one.
*/
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "asf_net.h"
#include "ere.h"
#include "os_seams.h"

namespace {

/* What fn writes on standard output. */
std::string captured(const std::function<void()> &fn) {
  // Flushing first keeps anything already buffered for standard output out of the pipe.
  std::fflush(stdout);
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  int saved = dup(1);
  dup2(p[1], 1);
  // The write end now stays open only as descriptor 1, so once 1 is restored no writer is left and
  // the read loop below ends at end of file.
  close(p[1]);
  fn();
  // This second flush pushes what fn printed into the pipe before descriptor 1 goes back to its
  // saved copy.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0)
    out.append(buf, size_t(n));
  close(p[0]);
  return out;
}

TEST(NetMsgTextp, NumbersAndTheirTexts) {
  struct Case {
    int number;
    const char *text;
  };
  // Each entry pairs a number with its expected text: -1000 and -979 give an empty string, while
  // -1001, -959, -3 and 0 give the fallback text.
  const Case cases[] = {
      {-1000, ""},
      {-999, "open"},
      {-984, "server not available"},
      {-981, "retry"},
      {-980, "invalid net error number"},
      {-979, ""},
      {-978, "block"},
      {-971, "server rejected connection request"},
      {-962, "mt_sm_fail"},
      {-960, "mt_badversion"},
      {-959, "invalid net error number"},
      {-1001, "invalid net error number"},
      {-1, "ending"},
      {-2, "dead host"},
      {0, "invalid net error number"},
      {-3, "invalid net error number"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(net_msg_textp(c.number), c.text);
  }
}

TEST(NetAbort, PrintsOneStampedLineAndReturns) {
  // net_abort must return here, or captured would never give back what was written.
  std::string out = captured([] { net_abort("shm_fe", 10, m_net_sm_bad_status); });
  // On the real clock, only the HH:MM:SS shape is checked, along with the blank before the
  // newline.
  EXPECT_TRUE(testbed::ere_search(
      out, "^[0-9]{2}:[0-9]{2}:[0-9]{2} shm_fe, line 10, shm wrong buffer status \n$"))
      << out;
}

// 3 * 3600 + 4 * 60 + 5 = 11045 seconds after the epoch, which prints as 03:04:05 in UTC.
time_t fixed_now() { return 3 * 3600 + 4 * 60 + 5; }

TEST(NetMsg, LinesOnAFixedClock) {
  const char *tz = std::getenv("TZ");
  std::string saved_tz = tz != nullptr ? tz : "";
  // With TZ set to UTC0 and tzset called, the fixed time prints the same on any host.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The copy keeps the seam's other entries and replaces only now; the previous pointer is put
  // back at the end.
  os_clock_seam seam = *os_clock;
  const os_clock_seam *previous = os_clock;
  seam.now = fixed_now;
  os_clock = &seam;

  struct Case {
    std::function<void()> print;
    const char *want;
  };
  const Case cases[] = {
      {[] { net_msg("hello"); }, "03:04:05 hello \n"},
      {[] { net_msg_console("to the console"); }, "03:04:05 to the console \n"},
      {[] { net_msg5(-969); }, "03:04:05 poll timeout \n"},
      {[] { net_msg5(-980); }, "03:04:05 invalid net error number \n"},
      {[] { net_msg("100% %s %d"); }, "03:04:05 100% %s %d \n"},
      {[] { net_abort("shm_be", -7, "could not create shm file '%s'"); },
       "03:04:05 shm_be, line -7, could not create shm file '%s' \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(captured(c.print), c.want);
  }

  // The cases use EXPECT only, so this restore is always reached.
  os_clock = previous;
  if (tz != nullptr)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
