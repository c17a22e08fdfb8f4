/*
** wall_clock_show: for each line read on its standard input, one line on
** its standard output with what its clocks read then, in whole seconds:
**
**   <time> <gettimeofday> <REALTIME> <REALTIME_COARSE> <TAI> <MONOTONIC>
**
** It ends at the end of its input, with status 0. The wall-clock step's
** test runs it with the step preloaded and compares with its own clocks.
*/
#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace {

long seconds_of(clockid_t id) {
  timespec ts {};
  return clock_gettime(id, &ts) == 0 ? static_cast<long>(ts.tv_sec) : -1;
}

}  // namespace

int main() {
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    timeval tv {};
    gettimeofday(&tv, nullptr);
    printf("%ld %ld %ld %ld %ld %ld\n", static_cast<long>(time(nullptr)),
           static_cast<long>(tv.tv_sec), seconds_of(CLOCK_REALTIME),
           seconds_of(CLOCK_REALTIME_COARSE), seconds_of(CLOCK_TAI), seconds_of(CLOCK_MONOTONIC));
    fflush(stdout);
  }
  return 0;
}
