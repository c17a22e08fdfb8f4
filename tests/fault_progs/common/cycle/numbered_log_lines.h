/*
** Lines of a DBMS log written by the log follower's tests: each names its
** file and its number at its start and again at its end, and its text is
** a function of the two (and of its length, when a test picks one), so
** that a line handed out by a scan can be checked by itself, whole or a
** piece of one, also while a writer thread is still adding lines.
*/
#ifndef DVZ_TESTS_NUMBERED_LOG_LINES_H
#define DVZ_TESTS_NUMBERED_LOG_LINES_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace cycletest {

/* The name a line of file `id` numbered `seq` carries at its start. */
inline std::string numbered_line_name(int id, long seq) {
  char name[32];
  snprintf(name, sizeof name, "F%03d L%07ld", id, seq);
  return name;
}

/* The text of line `seq` of file `id`, its newline included. Its length
** is `length` bytes when given, else 36 to 315 bytes, one in 400 some 9
** KiB, so that lines fall across page boundaries everywhere. */
inline std::string numbered_log_line(int id, long seq, size_t length = 0) {
  const std::string name = numbered_line_name(id, seq);
  const uint64_t h =
      (static_cast<uint64_t>(id) * 1000003u + static_cast<uint64_t>(seq)) * 0x9E3779B97F4A7C15ull;
  if (length == 0) {
    length = 36 + (h >> 40) % 280;
    if ((h >> 20) % 400 == 0) length = 9000 + (h >> 8) % 512;
  }
  const size_t filler = length - 2 * name.size() - 4; /* two blanks, a slash, the newline */
  /* Letters that do not repeat in a period: the 64 bytes a cut is told by
  ** cannot stand again at the same place in another part of a line. */
  std::string text(filler, 'a');
  uint64_t x = h | 1;
  for (char &c : text) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>('a' + (x >> 59) % 26);
  }
  return name + " " + text + " /" + name + "\n";
}

/* Whether `line` (without its newline) is a whole numbered line of the
** usual length; its file and number in *id and *seq. */
inline bool whole_numbered_line(const std::string &line, int *id, long *seq) {
  *id = -1;
  *seq = -1;
  return sscanf(line.c_str(), "F%3d L%7ld ", id, seq) == 2 && *id >= 0 && *seq >= 0 &&
         line + "\n" == numbered_log_line(*id, *seq);
}

/* The file and number a piece of a numbered line names: at its start (a
** head) or at its end (a tail). False when it names none there. */
inline bool numbered_piece_name(const std::string &piece, bool at_end, int *id, long *seq) {
  *id = -1;
  *seq = -1;
  const size_t name_length = numbered_line_name(0, 0).size();
  if (piece.size() < name_length + (at_end ? 1 : 0)) return false;
  const std::string name = at_end ? piece.substr(piece.size() - name_length) : piece;
  if (at_end && piece[piece.size() - name_length - 1] != '/') return false;
  char check[40];
  if (sscanf(name.c_str(), "F%3d L%7ld", id, seq) != 2 || *id < 0 || *seq < 0) return false;
  snprintf(check, sizeof check, "F%03d L%07ld", *id, *seq);
  return name.compare(0, name_length, check) == 0;
}

}  // namespace cycletest

#endif
