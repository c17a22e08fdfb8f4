/*
** A followed log file's identity and the tail of what was read of it
** (log_file_marks.h).
*/
#include "log_file_marks.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

bool identity_of(int fd, const char *path, file_identity *id) {
  struct statx status {};
  if (statx(fd, path, *path ? 0 : AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0)
    return false;
  id->dev = makedev(status.stx_dev_major, status.stx_dev_minor);
  id->ino = status.stx_ino;
  id->born_known = (status.stx_mask & STATX_BTIME) != 0;
  id->born_sec = status.stx_btime.tv_sec;
  id->born_nsec = status.stx_btime.tv_nsec;
  return true;
}

void extend_tail(read_tail &t, off_t at, const char *bytes, size_t count) {
  assert(at <= t.end);
  const size_t skip = static_cast<size_t>(t.end - at);
  if (count <= skip) return;
  count -= skip;
  t.end += static_cast<off_t>(count);
  const size_t room = sizeof t.bytes;
  const size_t added = std::min(count, room);
  const size_t kept = std::min(t.length, room - added);
  memmove(t.bytes, t.bytes + t.length - kept, kept);
  if (bytes)
    memcpy(t.bytes + kept, bytes + skip + (count - added), added);
  else
    memset(t.bytes + kept, 0, added);
  t.length = kept + added;
}

bool holds_bytes(int fd, off_t at, const char *bytes, size_t count) {
  char now[4096];
  while (count > 0) {
    const size_t n = std::min(count, sizeof now);
    if (pread(fd, now, n, at) != static_cast<ssize_t>(n) || memcmp(now, bytes, n) != 0)
      return false;
    at += static_cast<off_t>(n);
    bytes += n;
    count -= n;
  }
  return true;
}

bool tail_holds(int fd, const read_tail &t) {
  return holds_bytes(fd, t.end - static_cast<off_t>(t.length), t.bytes, t.length);
}

read_tail tail_before(int fd, off_t at) {
  char bytes[sizeof read_tail::bytes];
  const size_t n = static_cast<size_t>(std::min<off_t>(at, sizeof bytes));
  read_tail t;
  t.end = at - static_cast<off_t>(n);
  if (n > 0 && pread(fd, bytes, n, t.end) != static_cast<ssize_t>(n)) return read_tail {};
  extend_tail(t, t.end, bytes, n);
  return t;
}
