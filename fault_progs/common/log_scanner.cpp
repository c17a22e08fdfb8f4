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
** start. A file of the name that is one set aside before (renamed back, or
** a symbolic link to it) is read on where its reading stood, so no text is
** read twice, and 2310 says so.
**
** A set-aside file is let go once a file of the name exists, it has not
** grown for rotated_log_idle_seconds (by the clock seam) and it is read to
** its end: a writer never told to reopen may stay quiet for a while and
** then write again, so a pause of a few probes lets nothing go. Its idle
** clock restarts when it grows and when a file of the name appears; when
** it last grew is kept apart, for the bound. The only other let-go is at
** max_rotated_log_descriptors: a change found at that bound is taken up at
** the end of the scan, once the reading is done, by letting go the file
** read to its end that has been quiet longest, which 2320 names. While
** each still holds text not read, the change waits for a later scan and
** the file of the name, read from its start then, loses nothing; should
** that file leave the name before it could be opened, 2320 names it as
** not read.
**
** A log that cannot be opened is logged once (4320) and looked for at
** every scan; once it can be opened, 2310 says so and it is read from its
** start, or from where it ended at start-up when it is the file the name
** gave then (same device and inode, no shorter): a log opened at start-up
** starts there too, and the text written before the monitor started is
** not its to act on.
**
** Nothing is skipped or split and memory stays bounded: a scan hands out
** at most max_log_burst bytes. Each file is read only up to the size its
** fstat gave when the buffer was sized, so a file that grows meanwhile
** takes no room meant for the next. A file's text that ends inside a line
** while the file is growing goes back to that line's start: its writer
** may be in the middle of it (a write that spans pages is seen in parts),
** and the line comes whole at the next scan. A file that did not grow
** since the scan before hands out its unfinished last line as it is. When
** a scan stops for the bound it ends at the last newline it read, in
** whichever file's text that falls, and every file read past it goes back
** to it for the next scan; only a piece with no newline at all (a line
** longer than the bound) is handed out whole, so that reading goes on.
** Holes of a sparse file hold no text and are passed over. A NUL byte in
** the text becomes a newline: the rules' patterns see the text as one C
** string, which a NUL would end, and no pattern of the action file can
** hold either byte.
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
enum class log_change {
  none,
  renamed,
  deleted,
  replaced,
  truncated,
  opened,
  opened_as_at_start_up, /* the file seen at start-up, no shorter */
  replaced_by_followed, /* the name gives a file set aside before */
  opened_followed, /* the name, back, gives a file set aside before */
};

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
    {log_change::opened_as_at_start_up, "opened", "reading it from where it ended at start-up"},
    {log_change::replaced_by_followed, "replaced by a file read before",
     "read on from where it stood"},
    {log_change::opened_followed, "opened",
     "it is a file read before, read on from where it stood"},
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
  off_t size_seen = 0; /* its size when a scan last looked */
  time_t quiet_since = 0; /* when it last grew, or was first followed */
  unsigned long grown_at_scan = 0; /* the scan that saw it grow last */
  time_t active = 0; /* set aside: when it last grew, or a file of the name appeared */
};

/* Whether a set-aside file may be let go. */
enum class readiness {
  holds_text, /* text not read yet: never */
  growing, /* read to its end, but it grew since the previous scan */
  done,
};

std::string log_file_name;
bool following = false; /* init_scan_log_file was called: the name is looked for */
followed_file named; /* the file of the name; fd -1 when none is open */
followed_file set_aside[max_rotated_log_descriptors]; /* oldest first */
size_t set_aside_count = 0;
bool open_failure_logged = false; /* 4320 said the name cannot be opened */
/* The file the name gave when it could not be opened at start-up. */
struct {
  bool seen = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
} start_up;
unsigned long scan_number = 0; /* scans so far */
bool change_waits = false; /* a change found at the bound waits for the scan's end */
/* The file the name gave while a change waited at the bound with every
** set-aside file holding text not read: not opened yet. */
struct {
  bool seen = false;
  dev_t dev = 0;
  ino_t ino = 0;
} waiting_file;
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

/* The index of the set-aside file with this identity; set_aside_count when
** there is none. */
size_t set_aside_index(dev_t dev, ino_t ino) {
  size_t i = 0;
  while (i < set_aside_count && (set_aside[i].dev != dev || set_aside[i].ino != ino))
    ++i;
  return i;
}

/* Takes the set-aside file at `index` out of the set, descriptor and all. */
followed_file take_back(size_t index) {
  followed_file f = set_aside[index];
  std::move(set_aside + index + 1, set_aside + set_aside_count, set_aside + index);
  set_aside[--set_aside_count] = followed_file {};
  return f;
}

/* Lets the set-aside file at `index` go. */
void let_go(size_t index) {
  followed_file f = take_back(index);
  close_file(f);
}

/* Notes a change of f's size since a scan last looked: it grew (or was
** cut and written again). */
void note_growth(followed_file &f, const struct stat &status, time_t now) {
  if (status.st_size == f.size_seen) return;
  f.size_seen = status.st_size;
  f.quiet_since = now;
  f.grown_at_scan = scan_number;
  f.active = now;
}

/* True when f holds no text past its offset, holes not counted, for a
** file `size` bytes long. */
bool read_to_its_end(const followed_file &f, off_t size) {
  return size <= f.offset || (lseek(f.fd, f.offset, SEEK_DATA) < 0 && errno == ENXIO);
}

/* Whether set-aside f may be let go, after this scan's reading. */
readiness readiness_of(const followed_file &f) {
  struct stat status {};
  if (fstat(f.fd, &status) != 0) return readiness::done; /* nothing can be read of it */
  if (!read_to_its_end(f, status.st_size)) return readiness::holds_text;
  if (status.st_size != f.size_seen || f.grown_at_scan == scan_number) return readiness::growing;
  return readiness::done;
}

/* The set-aside file read to its end that has been quiet longest (the one
** set aside first among equals); set_aside_count when each holds text not
** read. */
size_t quietest_read_to_its_end() {
  size_t choice = set_aside_count;
  for (size_t i = 0; i < set_aside_count; ++i) {
    if (readiness_of(set_aside[i]) == readiness::holds_text) continue;
    if (choice == set_aside_count || set_aside[i].quiet_since < set_aside[choice].quiet_since)
      choice = i;
  }
  return choice;
}

/* Opens the log by its name into `named`: at start-up at its end; later at
** its start, or where it ended at start-up when it is the file the name
** gave then (no shorter). A file set aside before is taken back where its
** reading stood. False when it cannot be opened (4320 once until it can)
** or positioned (4330); when it opens after a logged failure, 2310 says
** so. */
bool open_by_name(bool at_end, time_t now) {
  /* Close-on-exec: the framework commands have no use for it. */
  int fd = open(log_file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    const int failure = errno;
    struct stat seen {};
    if (at_end && stat(log_file_name.c_str(), &seen) == 0)
      start_up = {true, seen.st_dev, seen.st_ino, seen.st_size};
    errno = failure; /* for %m */
    if (!open_failure_logged)
      hasyslog(LOG_ERR, "4320", "Could not open DBMS log file '%s': %m", log_file_name.c_str());
    open_failure_logged = true;
    if (fd >= 0) close(fd);
    return false;
  }
  const size_t back = set_aside_index(status.st_dev, status.st_ino);
  if (back < set_aside_count) {
    close(fd);
    named = take_back(back);
    if (open_failure_logged) report_change(log_change::opened_followed);
    open_failure_logged = false;
    start_up.seen = false;
    return true;
  }
  log_change how = log_change::opened;
  off_t position = 0;
  if (at_end) {
    position = lseek(fd, 0, SEEK_END);
    if (position < 0) {
      hasyslog(LOG_ERR, "4330", "Error seeking to end of DBMS log file '%s': %m",
               log_file_name.c_str());
      open_failure_logged = true;
      start_up = {true, status.st_dev, status.st_ino, status.st_size};
      close(fd);
      return false;
    }
  } else if (start_up.seen && start_up.dev == status.st_dev && start_up.ino == status.st_ino &&
             status.st_size >= start_up.size) {
    position = start_up.size;
    how = log_change::opened_as_at_start_up;
  }
  start_up.seen = false;
  if (open_failure_logged) report_change(how);
  open_failure_logged = false;
  named = followed_file {};
  named.fd = fd;
  named.dev = status.st_dev;
  named.ino = status.st_ino;
  named.offset = named.size_seen = position;
  named.quiet_since = now;
  remember_tail(named);
  return true;
}

/* What became of the file of the name since the last scan; *back is the
** index of the set-aside file the name now gives, set_aside_count when it
** gives none. */
log_change look_for_change(size_t *back) {
  *back = set_aside_count;
  struct stat open_file {};
  if (fstat(named.fd, &open_file) != 0) return log_change::none;
  struct stat now_named {};
  if (stat(log_file_name.c_str(), &now_named) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return log_change::none;
    return open_file.st_nlink == 0 ? log_change::deleted : log_change::renamed;
  }
  if (now_named.st_dev != named.dev || now_named.st_ino != named.ino) {
    *back = set_aside_index(now_named.st_dev, now_named.st_ino);
    return open_file.st_nlink == 0 ? log_change::replaced : log_change::renamed;
  }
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

/* The offset in f just past `count` bytes of text read from `from` on,
** holes passed over as read_text passes them. */
off_t text_offset(const followed_file &f, off_t from, size_t count) {
  off_t at = from;
  while (count > 0) {
    off_t data = lseek(f.fd, at, SEEK_DATA);
    if (data < 0) return at + static_cast<off_t>(count); /* no hole support: all of it is data */
    const off_t hole = lseek(f.fd, data, SEEK_HOLE);
    if (hole <= data || static_cast<size_t>(hole - data) >= count)
      return data + static_cast<off_t>(count);
    count -= static_cast<size_t>(hole - data);
    at = hole;
  }
  return at;
}

/* The bytes of text waiting in f, at most `cap`; notes whether f grew. A
** file truncated is read again from its start: the file of the name was
** checked (and 2310 said so) when the name was followed, but a set-aside
** file may have been truncated too, and so may one that came back to the
** name while set aside. */
size_t waiting(followed_file &f, size_t cap, time_t now) {
  struct stat status {};
  if (fstat(f.fd, &status) != 0) return 0;
  note_growth(f, status, now);
  if (truncated(f, status)) restart(f);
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

/* Reads the files' text into the buffer, each file's after the one
** before, at most caps[i] bytes of file i and max_log_burst in all. A
** file's text that ends inside a line goes back to that line's start
** while the file grows, or when its read stopped short of its end. When
** the bound stops the reading, the text ends at its last newline, in
** whichever file's text that is, and the files read past it go back to it
** (a text with no newline is handed out whole). Returns the text's
** length. */
size_t read_files(followed_file **files, const size_t *caps, size_t file_count) {
  struct piece {
    followed_file *file;
    off_t from; /* the file's offset before this scan read it */
    size_t start; /* its text in the buffer */
    size_t end;
    /* Ends the piece at `keep` in the buffer (its start at the least): the
    ** file is read on from there next time. */
    void cut_at(size_t keep) {
      keep = std::max(keep, start);
      if (keep >= end) return;
      file->offset = text_offset(*file, from, keep - start);
      end = keep;
    }
  };
  /* Just past the last newline in buffer[from..to), or from when none. */
  const auto line_end = [](size_t from, size_t to) {
    const void *last = memrchr(log_file_buffer + from, '\n', to - from);
    return last ? static_cast<size_t>(static_cast<const char *>(last) - log_file_buffer) + 1 : from;
  };
  piece pieces[max_rotated_log_descriptors + 1];
  size_t piece_count = 0;
  size_t length = 0;
  size_t text = 0; /* bytes of text, the newlines between files not counted */
  for (size_t i = 0; i < file_count && text < max_log_burst; ++i) {
    followed_file &f = *files[i];
    const bool apart = length > 0 && log_file_buffer[length - 1] != '\n';
    const size_t start = length + (apart ? 1 : 0);
    if (start >= log_file_buffer_size - 1) break;
    const size_t room =
        start + std::min({caps[i], log_file_buffer_size - 1 - start, max_log_burst - text});
    piece p {&f, f.offset, start, read_text(f, start, room)};
    std::replace(log_file_buffer + start, log_file_buffer + p.end, '\0', '\n');
    const bool bound = text + (p.end - start) == max_log_burst;
    if (!bound && p.end > start && log_file_buffer[p.end - 1] != '\n' &&
        (f.grown_at_scan == scan_number || !read_to_its_end(f, f.size_seen)))
      p.cut_at(line_end(start, p.end)); /* its writer may be inside that line */
    if (p.end == start) continue;
    if (apart) log_file_buffer[length] = '\n';
    text += p.end - start;
    pieces[piece_count++] = p;
    length = p.end;
  }
  if (text == max_log_burst) {
    const size_t keep = line_end(0, length);
    if (keep > 0) {
      for (size_t i = 0; i < piece_count; ++i)
        pieces[i].cut_at(keep);
      length = keep;
    }
  }
  for (size_t i = 0; i < file_count; ++i)
    remember_tail(*files[i]);
  return length;
}

/* Frees a place among the set-aside files at the bound: lets go the one
** read to its end that has been quiet longest, which 2320 names (what it
** gets from now on is not read). False when each still holds text not
** read. */
bool make_room(time_t now) {
  const size_t i = quietest_read_to_its_end();
  if (i == set_aside_count) return false;
  const followed_file &f = set_aside[i];
  hasyslog(LOG_NOTICE, "2320",
           "DBMS log file '%s': %zu rotated files held, the most - letting go of inode %llu on "
           "device %llu, quiet for %lld s: what it gets from now on is not read",
           log_file_name.c_str(), set_aside_count, static_cast<unsigned long long>(f.ino),
           static_cast<unsigned long long>(f.dev),
           static_cast<long long>(std::max<time_t>(0, now - f.quiet_since)));
  let_go(i);
  return true;
}

/* Says so when the file that waited at the name for room among the
** set-aside files is no longer there: it was never opened, and what it
** held is not read. */
void check_waiting_file() {
  if (!waiting_file.seen) return;
  struct stat now_named {};
  if (stat(log_file_name.c_str(), &now_named) == 0 && now_named.st_dev == waiting_file.dev &&
      now_named.st_ino == waiting_file.ino)
    return;
  hasyslog(LOG_NOTICE, "2320",
           "DBMS log file '%s': %zu rotated files held, the most - inode %llu on device %llu "
           "waited at the name and left it before it could be opened: what it held is not read",
           log_file_name.c_str(), set_aside_count,
           static_cast<unsigned long long>(waiting_file.ino),
           static_cast<unsigned long long>(waiting_file.dev));
  waiting_file.seen = false;
}

/* Notes the file the name gives as one that waits for room. */
void note_waiting_file() {
  struct stat now_named {};
  if (stat(log_file_name.c_str(), &now_named) == 0)
    waiting_file = {true, now_named.st_dev, now_named.st_ino};
}

/* Follows the name: a truncated file is read again, a renamed, deleted or
** replaced one set aside, and a file of the name opened when none is. At
** the bound of set-aside files a change waits for the scan's end
** (`scan_end` false), when room is made for it if it can be. */
void follow_the_name(time_t now, bool scan_end) {
  check_waiting_file();
  if (named.fd >= 0) {
    size_t back = set_aside_count;
    const log_change change = look_for_change(&back);
    if (change == log_change::truncated) {
      report_change(change);
      restart(named);
    } else if (back < set_aside_count) {
      /* A file read before: the two trade places. */
      report_change(log_change::replaced_by_followed);
      followed_file returning = take_back(back);
      named.active = now;
      set_aside[set_aside_count++] = named;
      named = returning;
      for (size_t i = 0; i < set_aside_count; ++i)
        set_aside[i].active = now;
    } else if (change != log_change::none) {
      if (set_aside_count == max_rotated_log_descriptors) {
        if (!scan_end) {
          change_waits = true;
          return;
        }
        if (!make_room(now)) {
          note_waiting_file(); /* nothing is lost unless it leaves the name first */
          return;
        }
      }
      report_change(change);
      named.active = now;
      set_aside[set_aside_count++] = named;
      named = followed_file {};
    }
  }
  if (named.fd < 0 && open_by_name(false, now)) {
    waiting_file.seen = false; /* it is the file opened, or 2320 named it */
    /* The idle time of the set-aside files counts from here. */
    for (size_t i = 0; i < set_aside_count; ++i)
      set_aside[i].active = now;
  }
}

/* Lets go the set-aside files that are done and idle long enough beside a
** file of the name; then takes up a change that waited for the end of the
** scan. */
void end_scan(time_t now) {
  for (size_t i = 0; i < set_aside_count;) {
    followed_file &f = set_aside[i];
    if (f.active > now) f.active = now; /* the wall clock stepped back */
    if (named.fd >= 0 && now - f.active >= rotated_log_idle_seconds &&
        readiness_of(f) == readiness::done)
      let_go(i);
    else
      ++i;
  }
  if (change_waits) follow_the_name(now, true);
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
  start_up.seen = false;
  change_waits = false;
  waiting_file.seen = false;
  return open_by_name(true, clock_seam->now()) ? 1 : 0;
}

const char *scan_log_file(void) {
  release_log_text();
  if (!following) return nullptr;
  const time_t now = clock_seam->now();
  ++scan_number;
  change_waits = false;
  follow_the_name(now, false);

  followed_file *files[max_rotated_log_descriptors + 1];
  const size_t file_count = files_to_read(files);
  if (file_count == 0) return nullptr;
  size_t caps[max_rotated_log_descriptors + 1];
  size_t wanted = 0;
  for (size_t i = 0; i < file_count; ++i) {
    caps[i] = waiting(*files[i], max_log_burst - wanted, now);
    wanted += caps[i];
  }
  if (wanted == 0) {
    end_scan(now);
    return no_new_text;
  }
  /* Room for a newline between two files' texts, and the terminator. */
  log_file_buffer_size = wanted + file_count;
  log_file_buffer = static_cast<char *>(malloc(log_file_buffer_size));
  if (!log_file_buffer) {
    log_file_buffer_size = 0;
    hasyslog(LOG_ERR, "4300", "Could not allocate buffer for DBMS log messages: %m");
    end_scan(now);
    return nullptr;
  }
  const size_t length = read_files(files, caps, file_count);
  end_scan(now);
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
