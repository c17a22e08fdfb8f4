/*
** Lines of a DBMS log written by the log follower's tests: each names its
** file and its number, and its text is a function of the two, so that a
** line handed out by a scan can be checked by itself, whole or not, also
** while a writer thread is still adding lines.
*/
#ifndef DVZ_TESTS_NUMBERED_LOG_LINES_H
#define DVZ_TESTS_NUMBERED_LOG_LINES_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace cycletest {

/* The text of line `seq` of file `id`, its newline included: 20 to 299
** bytes, one in 400 some 9 KiB, so that lines fall across page
** boundaries everywhere. */
inline std::string numbered_log_line(int id, long seq) {
  char head[32];
  snprintf(head, sizeof head, "F%03d L%07ld ", id, seq);
  const uint64_t h =
      (static_cast<uint64_t>(id) * 1000003u + static_cast<uint64_t>(seq)) * 0x9E3779B97F4A7C15ull;
  size_t length = 20 + (h >> 40) % 280;
  if ((h >> 20) % 400 == 0) length = 9000 + (h >> 8) % 512;
  return head + std::string(length, static_cast<char>('a' + (h >> 32) % 26)) + "\n";
}

/* Whether `line` (without its newline) is a whole numbered line; its file
** and number in *id and *seq. */
inline bool whole_numbered_line(const std::string &line, int *id, long *seq) {
  *id = -1;
  *seq = -1;
  return sscanf(line.c_str(), "F%3d L%7ld ", id, seq) == 2 && *id >= 0 && *seq >= 0 &&
         line + "\n" == numbered_log_line(*id, *seq);
}

}  // namespace cycletest

#endif
