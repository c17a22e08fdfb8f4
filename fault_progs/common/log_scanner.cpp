/*
** The DBMS message log reader. monitor_db opens the log once, at its end,
** when the loop starts in local mode; run_probe scans it after every probe
** and hands the new text to the evaluation, and monitor_db releases the
** text once the evaluation is done.
**
** The log is followed by its name. At every scan the open file is compared
** with the file the name now gives (device and inode) and with the offset
** read so far: a log renamed, deleted or replaced by another file, or
** truncated (its size below that offset, or the bytes last read no longer
** there), is logged once (2310) and then read anew from its start (after
** what was still unread in the old file). A log that is gone is looked
** for again, quietly, at every scan.
**
** Nothing is skipped and memory stays bounded: a scan hands out at most
** max_log_burst bytes, ending at the last newline it read when it stopped
** for the bound, and the next scan goes on from there. Holes of a sparse
** file hold no text and are passed over. A NUL byte in the text becomes a
** newline: the rules' patterns see the text as one C string, which a NUL
** would end, and no pattern of the action file can hold either byte.
*/
#include "log_scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "probe_interface.h"

namespace {

/* What happened to the followed log, as message 2310 says it. */
enum class log_change { none, renamed, deleted, replaced, truncated };

struct change_text {
  log_change change;
  const char *what;
  const char *next;
};

constexpr change_text change_texts[] = {
    {log_change::renamed, "renamed", "reading the file of that name from its start"},
    {log_change::deleted, "deleted", "reading the file of that name from its start"},
    {log_change::replaced, "replaced by another file", "reading the new file from its start"},
    {log_change::truncated, "truncated", "reading it again from its start"},
};

std::string log_file_name;
int log_fd = -1;
dev_t log_dev = 0;
ino_t log_ino = 0;
off_t log_offset = 0; /* bytes of the open file read (or passed as holes) */
bool following = false; /* the log was open once: a vanished one is looked for */
bool leaving = false; /* a change was logged: the old file is read to its end, then left */
bool open_failure_logged = false;
/* The last bytes read before log_offset: a file truncated and written
** past that offset again no longer holds them there. */
char seen_tail[64];
size_t seen_tail_length = 0;
char *log_file_buffer = nullptr;
size_t log_file_buffer_size = 0;

/* The text of a scan that found nothing new. */
char no_new_text[] = "";

/* read() that retries when a signal interrupts it. */
ssize_t read_some(int fd, char *into, size_t count) {
  ssize_t n;
  do {
    n = read(fd, into, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

/* Keeps the bytes before log_offset, for the truncation check. */
void remember_tail() {
  const size_t n = static_cast<size_t>(std::min<off_t>(log_offset, sizeof seen_tail));
  ssize_t got = n > 0 ? pread(log_fd, seen_tail, n, log_offset - static_cast<off_t>(n)) : 0;
  seen_tail_length = got > 0 ? static_cast<size_t>(got) : 0;
}

/* True when the bytes before log_offset are no longer those read there. */
bool tail_changed() {
  if (seen_tail_length == 0) return false;
  char now[sizeof seen_tail];
  const off_t at = log_offset - static_cast<off_t>(seen_tail_length);
  return pread(log_fd, now, seen_tail_length, at) != static_cast<ssize_t>(seen_tail_length) ||
         memcmp(now, seen_tail, seen_tail_length) != 0;
}

void close_log() {
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
  leaving = false;
}

/* Opens the log by its name, positioned at its start or at its end, and
** remembers its identity. False when it cannot be opened (logs 4320 when
** `report`) or positioned (4330). */
bool open_by_name(bool at_end, bool report) {
  close_log();
  /* Close-on-exec: the framework commands have no use for it. */
  int fd = open(log_file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (report)
      hasyslog(LOG_ERR, "4320", "Could not open DBMS log file '%s': %m", log_file_name.c_str());
    return false;
  }
  struct stat status {};
  off_t position = at_end ? lseek(fd, 0, SEEK_END) : 0;
  if (position < 0 || fstat(fd, &status) != 0) {
    hasyslog(LOG_ERR, "4330", "Error seeking to end of DBMS log file '%s': %m",
             log_file_name.c_str());
    close(fd);
    return false;
  }
  log_fd = fd;
  log_dev = status.st_dev;
  log_ino = status.st_ino;
  log_offset = position;
  remember_tail();
  return true;
}

/* What became of the open log since the last scan. */
log_change look_for_change() {
  struct stat open_file {};
  if (fstat(log_fd, &open_file) != 0) return log_change::none;
  struct stat named {};
  if (stat(log_file_name.c_str(), &named) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return log_change::none;
    return open_file.st_nlink == 0 ? log_change::deleted : log_change::renamed;
  }
  if (named.st_dev != log_dev || named.st_ino != log_ino)
    return open_file.st_nlink == 0 ? log_change::replaced : log_change::renamed;
  return open_file.st_size < log_offset || tail_changed() ? log_change::truncated
                                                          : log_change::none;
}

void report_change(log_change change) {
  for (const change_text &t : change_texts) {
    if (t.change != change) continue;
    hasyslog(LOG_NOTICE, "2310", "DBMS log file '%s' was %s - %s", log_file_name.c_str(), t.what,
             t.next);
  }
}

/* Reads the open file's text from log_offset into buffer[length..room):
** holes are passed over, reads stop at the end of the file or when the
** room is full. Returns the new length. */
size_t read_text(size_t length, size_t room) {
  while (length < room) {
    off_t data = lseek(log_fd, log_offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break; /* only a hole up to the end: no text yet */
      data = log_offset; /* no hole support: all of it is data */
    }
    /* Up to the next hole: a read would hand its zeros out as text. */
    off_t hole = lseek(log_fd, data, SEEK_HOLE);
    size_t count = room - length;
    if (hole > data) count = static_cast<size_t>(std::min<off_t>(hole - data, count));
    if (lseek(log_fd, data, SEEK_SET) < 0) break;
    log_offset = data;
    ssize_t n = read_some(log_fd, log_file_buffer + length, count);
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    log_offset += n;
  }
  return length;
}

/* The bytes of text waiting in the open file, at most `cap`. */
size_t waiting(size_t cap) {
  struct stat status {};
  if (fstat(log_fd, &status) != 0) return cap;
  if (status.st_size <= log_offset) return 0;
  return static_cast<size_t>(std::min<off_t>(status.st_size - log_offset, static_cast<off_t>(cap)));
}

}  // namespace

extern "C" {

int init_scan_log_file(const char *path) {
  log_file_name = path ? path : "";
  return open_log_file();
}

int open_log_file(void) {
  following = open_by_name(true, true);
  open_failure_logged = false;
  return following ? 1 : 0;
}

const char *scan_log_file(void) {
  release_log_text();
  if (!following) return nullptr;
  if (log_fd < 0) {
    /* Gone at an earlier scan: a file of that name is a new log. A file
    ** there that cannot be opened is reported once until one can. */
    struct stat named {};
    if (stat(log_file_name.c_str(), &named) != 0) return nullptr;
    if (!open_by_name(false, !open_failure_logged)) {
      open_failure_logged = true;
      return nullptr;
    }
    open_failure_logged = false;
  } else if (!leaving) {
    log_change change = look_for_change();
    if (change == log_change::truncated) {
      report_change(change);
      log_offset = 0;
      seen_tail_length = 0;
    } else if (change != log_change::none) {
      report_change(change);
      leaving = true;
    }
  }

  /* The old file's rest, then (once it is read) the file of the name. */
  size_t wanted = waiting(max_log_burst);
  bool leave_now = false;
  if (leaving && wanted < max_log_burst) {
    leave_now = true;
    wanted = max_log_burst;
  }
  if (wanted == 0) return no_new_text;
  log_file_buffer = static_cast<char *>(malloc(wanted + 1));
  if (!log_file_buffer) {
    hasyslog(LOG_ERR, "4300", "Could not allocate buffer for DBMS log messages: %m");
    return nullptr;
  }
  log_file_buffer_size = wanted + 1;

  size_t length = read_text(0, wanted);
  size_t last_start = 0; /* where the text of the file read last begins */
  if (leave_now && length < wanted) {
    if (open_by_name(false, false)) {
      last_start = length;
      length = read_text(length, wanted);
    } else {
      close_log();
    }
  }
  /* Stopped by the bound with more to come: end at the last newline of
  ** the file read last, and read the rest at the next scan. */
  if (length == max_log_burst && log_fd >= 0) {
    const char *end =
        static_cast<const char *>(memrchr(log_file_buffer + last_start, '\n', length - last_start));
    if (end != nullptr && end + 1 < log_file_buffer + length) {
      const size_t keep = static_cast<size_t>(end + 1 - log_file_buffer);
      log_offset -= static_cast<off_t>(length - keep);
      length = keep;
    }
  }
  if (log_fd >= 0) remember_tail();
  std::replace(log_file_buffer, log_file_buffer + length, '\0', '\n');
  log_file_buffer[length] = '\0';
  return log_file_buffer;
}

void release_log_text(void) {
  free(log_file_buffer);
  log_file_buffer = nullptr;
  log_file_buffer_size = 0;
}

}  // extern "C"

size_t scan_log_buffer_size() { return log_file_buffer_size; }
