/*
** What the DBMS log reader (log_scanner.cpp) tells its files by: a file's
** identity, which tells it from another file made on the same inode, and
** the last bytes read of it, which tell it from itself cut and written
** again.
*/
#ifndef DVZ_LOG_FILE_MARKS_H
#define DVZ_LOG_FILE_MARKS_H

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

/* What tells one file from another: device and inode, and its birth
** time where the file system keeps one, since a deleted file's inode is
** given to the next file made (a rotation deletes its oldest file, then
** makes the new log). */
struct file_identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool born_known = false;
  int64_t born_sec = 0;
  uint32_t born_nsec = 0;

  /* The same file, as far as both identities tell. */
  bool same(const file_identity &other) const {
    if (dev != other.dev || ino != other.ino) return false;
    return !born_known || !other.born_known ||
           (born_sec == other.born_sec && born_nsec == other.born_nsec);
  }
};

/* The identity of the file at `path` (AT_EMPTY_PATH with an empty path:
** of fd), from statx; false when it cannot be had. */
bool identity_of(int fd, const char *path, file_identity *id);

/* The last bytes read of a file, as the reads gave them (a hole's as
** zeros), and where they end. A file cut and written past there again no
** longer holds them there, unless the same bytes stand there again: that
** is all a tail tells. */
struct read_tail {
  char bytes[64] = {};
  size_t length = 0;
  off_t end = 0;
};

/* Slides tail t over the `count` bytes at `at`, which is not past its end:
** `bytes`, or a hole's zeros when null. Those past its end join it. */
void extend_tail(read_tail &t, off_t at, const char *bytes, size_t count);

/* True when fd holds the `count` bytes at `at` (in pieces of a few KiB). */
bool holds_bytes(int fd, off_t at, const char *bytes, size_t count);

/* True when fd still holds tail t where it was read (an empty tail always). */
bool tail_holds(int fd, const read_tail &t);

/* The tail of fd's bytes before `at`, read from it now; an empty one ending
** at 0 when fd no longer reaches `at` (it was cut). */
read_tail tail_before(int fd, off_t at);

#endif
