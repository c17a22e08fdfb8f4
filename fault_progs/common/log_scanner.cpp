/*
** The DBMS message log reader. monitor_db opens the log once, at its end,
** when the loop starts in local mode; run_probe scans it after every probe
** and hands the new text to the evaluation, and monitor_db releases the
** text once the evaluation is done.
**
** The log is followed by its name. At every scan the open file is compared
** with the file the name now gives (device and inode) and with the offset
** read so far. A log truncated (its size below that offset, or the bytes
** last read no longer there) is logged (2310) and read again from its
** start. A log renamed, deleted or replaced by another file is logged
** (2310) and set aside: the writer keeps its descriptor until it is told
** to reopen its log (and for good when nobody tells it), so the set-aside
** file is read on, before the file of the name, which is read from its
** start. A set-aside file is let go once a file of the name exists and it
** has not grown for rotated_log_idle_seconds (by the clock seam); at most
** max_rotated_logs are kept, the oldest let go first. A log that cannot be
** opened is logged once (4320) and looked for at every scan; once it can
** be opened, 2310 says so and it is read from its start. A file of the
** name that is one set aside before (renamed back) is taken back where
** its reading stood, so no text is read twice.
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

#include "monitor_seams.h"
#include "probe_interface.h"

namespace {

/* What happened to the followed log, as message 2310 says it. */
enum class log_change { none, renamed, deleted, replaced, truncated, opened };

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
    {log_change::opened, "opened", "reading it from its start"},
};

/* One file read: the file of the name, or one set aside. */
struct followed_file {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t offset = 0; /* bytes read (or passed as holes) */
  /* The last bytes read before offset: a file truncated and written past
  ** that offset again no longer holds them there. */
  char tail[64] = {};
  size_t tail_length = 0;
  time_t active = 0; /* set aside: when it last grew, or a file of the name appeared */
};

std::string log_file_name;
bool following = false; /* init_scan_log_file was called: the name is looked for */
followed_file named; /* the file of the name; fd -1 when none is open */
/* The files set aside, oldest first; one more than kept while a scan
** reads the rest of the oldest. */
followed_file set_aside[max_rotated_logs + 1];
size_t set_aside_count = 0;
bool open_failure_logged = false; /* 4320 said the name cannot be opened */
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

/* Keeps the bytes before f.offset, for the truncation check. */
void remember_tail(followed_file &f) {
  const size_t n = static_cast<size_t>(std::min<off_t>(f.offset, sizeof f.tail));
  ssize_t got = n > 0 ? pread(f.fd, f.tail, n, f.offset - static_cast<off_t>(n)) : 0;
  f.tail_length = got > 0 ? static_cast<size_t>(got) : 0;
}

/* True when f is shorter than what was read of it, or the bytes before
** f.offset are no longer those read there. */
bool truncated(const followed_file &f, const struct stat &status) {
  if (status.st_size < f.offset) return true;
  if (f.tail_length == 0) return false;
  char now[sizeof f.tail];
  const off_t at = f.offset - static_cast<off_t>(f.tail_length);
  return pread(f.fd, now, f.tail_length, at) != static_cast<ssize_t>(f.tail_length) ||
         memcmp(now, f.tail, f.tail_length) != 0;
}

/* Makes f read again from its start. */
void restart(followed_file &f) {
  f.offset = 0;
  f.tail_length = 0;
}

void close_file(followed_file &f) {
  if (f.fd >= 0) close(f.fd);
  f = followed_file {};
}

void report_change(log_change change) {
  for (const change_text &t : change_texts) {
    if (t.change != change) continue;
    hasyslog(LOG_NOTICE, "2310", "DBMS log file '%s' was %s - %s", log_file_name.c_str(), t.what,
             t.next);
  }
}

/* Lets the set-aside file at `index` go. */
void let_go(size_t index) {
  close_file(set_aside[index]);
  std::move(set_aside + index + 1, set_aside + set_aside_count, set_aside + index);
  set_aside[--set_aside_count] = followed_file {};
}

/* Opens the log by its name into `named`, positioned at its end or at its
** start. A file set aside before is taken back where its reading stood.
** False when it cannot be opened (4320 once until it can) or positioned
** (4330); when it opens after a logged failure, 2310 says so. */
bool open_by_name(bool at_end) {
  /* Close-on-exec: the framework commands have no use for it. */
  int fd = open(log_file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    if (!open_failure_logged)
      hasyslog(LOG_ERR, "4320", "Could not open DBMS log file '%s': %m", log_file_name.c_str());
    open_failure_logged = true;
    if (fd >= 0) close(fd);
    return false;
  }
  for (size_t i = 0; i < set_aside_count; ++i) {
    if (set_aside[i].dev != status.st_dev || set_aside[i].ino != status.st_ino) continue;
    close(fd);
    named = set_aside[i];
    set_aside[i] = followed_file {}; /* its descriptor is the named one's now */
    let_go(i);
    if (open_failure_logged) report_change(log_change::opened);
    open_failure_logged = false;
    return true;
  }
  off_t position = at_end ? lseek(fd, 0, SEEK_END) : 0;
  if (position < 0) {
    hasyslog(LOG_ERR, "4330", "Error seeking to end of DBMS log file '%s': %m",
             log_file_name.c_str());
    open_failure_logged = true;
    close(fd);
    return false;
  }
  if (open_failure_logged) report_change(log_change::opened);
  open_failure_logged = false;
  named = followed_file {fd, status.st_dev, status.st_ino, position, {}, 0, 0};
  remember_tail(named);
  return true;
}

/* What became of the file of the name since the last scan. */
log_change look_for_change() {
  struct stat open_file {};
  if (fstat(named.fd, &open_file) != 0) return log_change::none;
  struct stat now_named {};
  if (stat(log_file_name.c_str(), &now_named) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return log_change::none;
    return open_file.st_nlink == 0 ? log_change::deleted : log_change::renamed;
  }
  if (now_named.st_dev != named.dev || now_named.st_ino != named.ino)
    return open_file.st_nlink == 0 ? log_change::replaced : log_change::renamed;
  return truncated(named, open_file) ? log_change::truncated : log_change::none;
}

/* Reads f's text from f.offset into buffer[length..room): holes are passed
** over, reads stop at the end of the file or when the room is full.
** Returns the new length. */
size_t read_text(followed_file &f, size_t length, size_t room) {
  while (length < room) {
    off_t data = lseek(f.fd, f.offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break; /* only a hole up to the end: no text yet */
      data = f.offset; /* no hole support: all of it is data */
    }
    /* Up to the next hole: a read would hand its zeros out as text. */
    off_t hole = lseek(f.fd, data, SEEK_HOLE);
    size_t count = room - length;
    if (hole > data) count = static_cast<size_t>(std::min<off_t>(hole - data, count));
    if (lseek(f.fd, data, SEEK_SET) < 0) break;
    f.offset = data;
    ssize_t n = read_some(f.fd, log_file_buffer + length, count);
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    f.offset += n;
  }
  return length;
}

/* The bytes of text waiting in f, at most `cap`. A set-aside file that
** shrank is read again from its start, as the file of the name is. */
size_t waiting(followed_file &f, size_t cap) {
  struct stat status {};
  if (fstat(f.fd, &status) != 0) return cap;
  if (&f != &named && truncated(f, status)) restart(f);
  if (status.st_size <= f.offset) return 0;
  return static_cast<size_t>(std::min<off_t>(status.st_size - f.offset, static_cast<off_t>(cap)));
}

/* The files to read, in their order: the set-aside ones, oldest first,
** then the file of the name. Returns their number. */
size_t files_to_read(followed_file **files) {
  size_t n = 0;
  for (size_t i = 0; i < set_aside_count; ++i)
    files[n++] = &set_aside[i];
  if (named.fd >= 0) files[n++] = &named;
  return n;
}

/* Follows the name: a truncated file is read again, a renamed, deleted or
** replaced one set aside, and a file of the name opened when none is. */
void follow_the_name(time_t now) {
  if (named.fd >= 0) {
    log_change change = look_for_change();
    if (change == log_change::truncated) {
      report_change(change);
      restart(named);
    } else if (change != log_change::none) {
      report_change(change);
      if (set_aside_count > max_rotated_logs) let_go(0);
      named.active = now;
      set_aside[set_aside_count++] = named;
      named = followed_file {};
    }
  }
  if (named.fd < 0 && open_by_name(false)) {
    /* The idle time of the set-aside files counts from here. */
    for (size_t i = 0; i < set_aside_count; ++i)
      set_aside[i].active = now;
  }
}

/* Lets go the set-aside files idle long enough beside a file of the name,
** and the oldest beyond the most kept. */
void let_go_idle(time_t now) {
  for (size_t i = 0; i < set_aside_count;) {
    followed_file &f = set_aside[i];
    if (f.active > now) f.active = now; /* the wall clock stepped back */
    if (named.fd >= 0 && now - f.active >= rotated_log_idle_seconds)
      let_go(i);
    else
      ++i;
  }
  while (set_aside_count > max_rotated_logs)
    let_go(0);
}

}  // namespace

extern "C" {

int init_scan_log_file(const char *path) {
  log_file_name = path ? path : "";
  return open_log_file();
}

int open_log_file(void) {
  close_file(named);
  while (set_aside_count > 0)
    let_go(set_aside_count - 1);
  following = true;
  open_failure_logged = false;
  return open_by_name(true) ? 1 : 0;
}

const char *scan_log_file(void) {
  release_log_text();
  if (!following) return nullptr;
  const time_t now = clock_seam->now();
  follow_the_name(now);

  followed_file *files[max_rotated_logs + 2];
  const size_t file_count = files_to_read(files);
  if (file_count == 0) return nullptr;
  size_t wanted = 0;
  for (size_t i = 0; i < file_count; ++i)
    wanted += waiting(*files[i], max_log_burst - wanted);
  if (wanted == 0) {
    let_go_idle(now);
    return no_new_text;
  }
  /* Room for a newline between two files' texts, and the terminator. */
  log_file_buffer_size = wanted + file_count;
  log_file_buffer = static_cast<char *>(malloc(log_file_buffer_size));
  if (!log_file_buffer) {
    log_file_buffer_size = 0;
    hasyslog(LOG_ERR, "4300", "Could not allocate buffer for DBMS log messages: %m");
    let_go_idle(now);
    return nullptr;
  }

  size_t length = 0;
  size_t text = 0; /* bytes of text, the newlines between files not counted */
  for (size_t i = 0; i < file_count && text < max_log_burst; ++i) {
    followed_file &f = *files[i];
    const bool apart = length > 0 && log_file_buffer[length - 1] != '\n';
    const size_t start = length + (apart ? 1 : 0);
    if (start >= log_file_buffer_size - 1) break; /* full: what came meanwhile waits */
    const size_t room = start + std::min(log_file_buffer_size - 1 - start, max_log_burst - text);
    size_t end = read_text(f, start, room);
    if (end > start) {
      if (apart) log_file_buffer[length] = '\n';
      text += end - start;
      f.active = now;
      /* Stopped by the bound with more to come: end at the last newline of
      ** this file's text, and read the rest at the next scan. */
      if (text == max_log_burst) {
        const char *last =
            static_cast<const char *>(memrchr(log_file_buffer + start, '\n', end - start));
        if (last != nullptr && last + 1 < log_file_buffer + end) {
          const size_t keep = static_cast<size_t>(last + 1 - log_file_buffer);
          f.offset -= static_cast<off_t>(end - keep);
          end = keep;
        }
      }
      length = end;
    }
    remember_tail(f);
  }
  let_go_idle(now);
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

size_t rotated_logs_followed() { return set_aside_count; }
