/*
** What the DBMS log reader's suites on real files share
** (log_scanner_test.cpp, log_scanner_rotation_test.cpp): texts of
** numbered lines, scans run until nothing is new, the database's own
** descriptor of its log, and a rotation in logrotate's create mode.
*/
#ifndef DVZ_TESTS_LOG_SCANNER_SUPPORT_H
#define DVZ_TESTS_LOG_SCANNER_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cycle_support.h"

namespace cycletest {

/* `length` bytes of numbered lines: every offset holds distinct text. */
inline std::string numbered_lines(size_t length) {
  std::string text;
  char line[32];
  for (size_t i = 0; text.size() < length; ++i) {
    snprintf(line, sizeof line, "line %010zu\n", i);
    text += line;
  }
  text.resize(length);
  return text;
}

/* `bytes` or more of lines, none of which numbered_lines gives: what a log
** holds when it was begun again with new text. */
inline std::string new_lines(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "new line " + std::to_string(i) + " after the cut\n";
  return text;
}

/* Offset of the first difference between want and got ("" when none). */
inline std::string first_difference(const std::string &want, const char *got) {
  size_t n = strlen(got);
  for (size_t i = 0; i < want.size() && i < n; ++i)
    if (want[i] != got[i]) return "differs at " + std::to_string(i);
  if (want.size() != n)
    return "length " + std::to_string(n) + ", want " + std::to_string(want.size());
  return "";
}

/* Every piece a run of scans hands out, joined, until a scan finds
** nothing; the pieces' count in *scans. */
inline std::string scan_until_empty(int *scans) {
  std::string all;
  *scans = 0;
  for (const char *text = scan_log_file(); text != nullptr && *text != '\0';
       text = scan_log_file()) {
    ++*scans;
    EXPECT_LE(strlen(text), max_log_burst);
    /* A piece, a newline between two files' texts, the terminator. */
    EXPECT_LE(scan_log_buffer_size(), max_log_burst + max_rotated_log_descriptors + 1);
    const std::string piece(text);
    /* A piece cut by the bound ends at a newline. */
    if (piece.size() > max_log_burst - 100) {
      EXPECT_EQ('\n', piece.back()) << "piece " << *scans;
    }
    all += piece;
  }
  return all;
}

/* The lines of `text`, sorted: every line of these texts is unique, so
** two equal results mean every line came once, whatever the files' order. */
inline std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> lines = montest::lines_of(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

/* The database's descriptor of its log: opened on the file of the name,
** it stays on that file through renames until the database reopens. */
class database_log {
 public:
  explicit database_log(std::string path) : path_(std::move(path)) { reopen(); }
  ~database_log() {
    if (fd_ >= 0) close(fd_);
  }
  database_log(const database_log &) = delete;
  database_log &operator=(const database_log &) = delete;

  void reopen() {
    if (fd_ >= 0) close(fd_);
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  bool write(std::string_view text) const { return fd_ >= 0 && testbed::write_all(fd_, text); }

 private:
  std::string path_;
  int fd_ = -1;
};

/* A rotation as logrotate's create mode makes it: the log renamed to
** `<path>.<n>`, an empty log created at the name. */
inline void rotate_log(const std::string &path, int n) {
  ASSERT_EQ(0, rename(path.c_str(), (path + "." + std::to_string(n)).c_str()));
  dvz_test::write_file(path, "");
}

}  // namespace cycletest

#endif
