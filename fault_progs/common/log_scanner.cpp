/*
** The DBMS message log reader. monitor_db opens the log once, at its end,
** when the loop starts in local mode; run_probe scans it after every probe
** and hands the new text to the evaluation, and monitor_db releases the
** text once the evaluation is done.
**
** The log is followed by its name. At every scan the open file is compared
** with the file the name now gives (device and inode) and with the text
** read so far. A log renamed, deleted or replaced by another file is
** logged (2310) and set aside: the writer keeps its descriptor until it is
** told to reopen its log (and for good when nobody tells it), so the
** set-aside file is read on, before the file of the name, which is read
** from its start. A file of the name that is one set aside before, or one
** let go before (renamed back, or a symbolic link to it), is read on where
** its reading stood, so no text is read twice, and 2310 says so; one cut
** meanwhile is read from its start, as below.
**
** A log cut (its size below what was read, or the last 64 bytes read no
** longer where they were read, as copytruncate leaves it) is read again
** from its start, whatever it begins with: text written after the cut
** before the scan that finds it may stand anywhere in it, even after a
** start that looks like the old one (a log begun again with the same first
** lines), and nothing short of reading all of it again would tell it from
** text kept. What the cut kept of the text read comes a second time. A cut
** counts as growth (an unfinished last line is held back, the idle clock
** restarts), and so does the next look at the file's size, whatever it is
** then: a file written again after a cut to the size it had is still new
** text. A cut of the file of the name is logged (2310) where it is found,
** once: when the name is followed, when its size is taken, after a read, or
** when a file read before comes back to the name.
**
** The 64 bytes are those the reads gave (those the file holds before where
** its reading starts, when it is opened), not read again after a read: a
** cut that comes after a read no longer holds them, and the next scan
** finds it. Each read is followed by a look at the bytes last read before
** it and at the bytes it got: a cut that came before the read (after the
** scan's checks) or while it ran is found there, and what the read got,
** which may be text written after the cut, read from the middle of a line,
** or old text followed by new, is dropped; the file is read from its start
** at the next scan. Between two scans nothing else is compared: a file cut
** and written again past where its reading stood, with the same 64 bytes
** just before that point (a log of repeating lines with no time in them),
** cannot be told from one that grew, whatever the text before them. It is
** read on from there, and what was written after the cut before that point
** is not read, nor is the cut logged.
**
** A set-aside file is kept however long it is quiet while it has a name:
** a writer never told to reopen may write there at any time. One that has
** no name left (compressed or deleted by the rotation) is let go once a
** file of the name exists, it has not grown for rotated_log_idle_seconds
** and it is read to its end; 2320 names it. Its idle clock restarts when
** it grows and when a file of the name appears. All idle time is counted
** on the monotonic clock of the seam: a step of the wall clock changes
** nothing here. The only other let-go is at max_rotated_log_descriptors: a
** change found at that bound is taken up at the end of the scan, once the
** reading is done, by letting go a file read to its end, which 2320
** names: one that never grew while followed first (a rotation in create
** mode leaves empty files nobody writes, while a writer never told to
** reopen writes to its first file, the oldest kept), the one set aside
** last among them, then the one quiet longest. A file let go with a name
** is remembered (remembered_let_go_files of them) with where its reading
** stood, so that it is read on from there should it come back to the
** name; its birth time, where the file system keeps one, tells it from a
** new file made on its inode once it is deleted. While each set-aside
** file still holds text not read, the change waits for a later scan and
** the file of the name, read from its start then, loses nothing; should
** that file leave the name before it could be opened, 2320 names it as not
** read.
**
** A log that cannot be opened, or is no regular file, is logged once
** (4320) and looked for at every scan; once it can be opened, 2310 says so
** and it is read from its start, or from where it ended at start-up when
** it is the file the name gave then (same device and inode, no shorter):
** a log opened at start-up starts there too, and the text written before
** the monitor started is not its to act on (unless a cut keeps it).
**
** Nothing is skipped or split and memory stays bounded: a scan hands out
** at most max_log_burst bytes. Each file is read only up to the size its
** fstat gave when the buffer was sized, so a file that grows meanwhile
** takes no room meant for the next. A file's text that ends inside a line
** while the file is growing is held back: its writer may be in the middle
** of it (a write that spans pages is seen in parts), and the line comes
** whole at the next scan. The held text is a copy of the reader's own, so
** that a cut of its file cannot take it: it is then handed out as it
** stood, before what the file holds from its start. A file that did not
** grow since the scan before hands out its unfinished last line as it is.
** When a scan stops for the bound it ends at the last newline it read, in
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
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "log_file_marks.h"
#include "monitor_seams.h"
#include "probe_interface.h"

namespace {

/* What happened to the followed log, as message 2310 says it. */
enum class log_change {
  none,
  renamed,
  deleted,
  replaced,
  truncated, /* found empty */
  truncated_holding_text, /* what it holds may be text read before */
  opened,
  opened_as_at_start_up, /* the file seen at start-up, no shorter */
  replaced_by_followed, /* the name gives a file set aside or let go before */
  opened_followed, /* the name, back, gives a file set aside or let go before */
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
    {log_change::truncated_holding_text, "truncated",
     "reading it again from its start: any text it kept comes a second time"},
    {log_change::opened, "opened", "reading it from its start"},
    {log_change::opened_as_at_start_up, "opened", "reading it from where it ended at start-up"},
    {log_change::replaced_by_followed, "replaced by a file read before",
     "read on from where it stood"},
    {log_change::opened_followed, "opened",
     "it is a file read before, read on from where it stood"},
};

/* One file read: the file of the name, or one set aside; with fd -1, one
** let go and remembered. */
struct followed_file {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  file_identity identity; /* with its birth time, for a file let go */
  off_t offset = 0; /* bytes read (or passed as holes) */
  read_tail tail;
  off_t size_seen = 0; /* its size when a scan last looked; -1 after a cut: none known */
  bool has_grown = false; /* it grew while followed */
  time_t quiet_since = 0; /* when it last grew, or was first followed */
  unsigned long grown_at_scan = 0; /* the scan that saw it grow last */
  time_t active = 0; /* set aside: when it last grew, or a file of the name appeared */
  /* The unfinished last line read and not handed out yet (the bytes just
  ** before offset), in memory of its own with room for one byte more;
  ** owned by this record. */
  char *held = nullptr;
  size_t held_length = 0;
  /* Its file was cut since: the held text is handed out as it stood, a
  ** newline (counted in held_length) after it. */
  bool held_cut = false;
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
/* Files let go that still had a name, with where their reading stood; a
** ring, the oldest overwritten. A slot with dev and ino 0 is free. */
followed_file let_go_files[remembered_let_go_files];
size_t let_go_next = 0;
bool open_failure_logged = false; /* 4320 said the name cannot be opened */
/* The file the name gave when it could not be opened at start-up. */
struct {
  bool seen = false;
  file_identity identity;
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

/* True when f was cut since it was read: shorter than what was read of
** it, or the bytes last read no longer where they were read. */
bool was_cut(const followed_file &f, const struct stat &status) {
  return status.st_size < f.offset || !tail_holds(f.fd, f.tail);
}

void report_change(log_change change) {
  for (const change_text &t : change_texts) {
    if (t.change != change) continue;
    hasyslog(LOG_NOTICE, "2310", "DBMS log file '%s' was %s - %s", log_file_name.c_str(), t.what,
             t.next);
  }
}

/* Makes f read again from its start after a cut, as a file that grew: a
** held line is handed out first as it stood. A cut of the file of the name
** is logged (2310) here, wherever it is found: once, for the cut is then
** taken. */
void take_cut(followed_file &f, time_t now) {
  if (&f == &named) {
    struct stat status {};
    report_change(fstat(f.fd, &status) == 0 && status.st_size == 0
                      ? log_change::truncated
                      : log_change::truncated_holding_text);
  }
  if (f.held_length > 0 && !f.held_cut) {
    f.held[f.held_length++] = '\n'; /* its memory has room for it */
    f.held_cut = true;
  }
  f.offset = 0;
  f.tail = read_tail {};
  /* What the file held at that size is gone: the next look notes growth
  ** whatever the size then, so a line begun after the cut is held back even
  ** when the file is written again to the size seen before it. */
  f.size_seen = -1;
  f.has_grown = true;
  f.quiet_since = f.active = now;
  f.grown_at_scan = scan_number;
}

/* Takes f's cut, if it was cut; true when it was. */
bool cut_taken(followed_file &f, time_t now) {
  struct stat status {};
  if (fstat(f.fd, &status) != 0 || !was_cut(f, status)) return false;
  take_cut(f, now);
  return true;
}

void drop_held(followed_file &f) {
  free(f.held);
  f.held = nullptr;
  f.held_length = 0;
  f.held_cut = false;
}

void close_file(followed_file &f) {
  if (f.fd >= 0) close(f.fd);
  drop_held(f);
  f = followed_file {};
}

/* The index of the set-aside file with this identity; set_aside_count when
** there is none. */
size_t set_aside_index(dev_t dev, ino_t ino) {
  size_t i = 0;
  while (i < set_aside_count && (set_aside[i].dev != dev || set_aside[i].ino != ino))
    ++i;
  return i;
}

/* The remembered let-go file with this identity, or none. One on the
** same inode born at another time is another file: it is forgotten. */
followed_file *remembered(const file_identity &identity) {
  for (followed_file &f : let_go_files) {
    if (f.dev != identity.dev || f.ino != identity.ino || (f.dev == 0 && f.ino == 0)) continue;
    if (f.identity.same(identity)) return &f;
    f = followed_file {};
  }
  return nullptr;
}

/* Remembers f, let go with a name, with where its reading stood. */
void remember_let_go(const followed_file &f) {
  assert(f.held_length == 0);
  followed_file &slot = let_go_files[let_go_next];
  let_go_next = (let_go_next + 1) % remembered_let_go_files;
  slot = f;
  slot.fd = -1;
  slot.held = nullptr;
}

/* Takes the set-aside file at `index` out of the set, descriptor and all. */
followed_file take_back(size_t index) {
  followed_file f = set_aside[index];
  std::move(set_aside + index + 1, set_aside + set_aside_count, set_aside + index);
  set_aside[--set_aside_count] = followed_file {};
  return f;
}

/* Lets the set-aside file at `index` go, remembering it when it still has
** a name. */
void let_go(size_t index) {
  followed_file f = take_back(index);
  struct stat status {};
  if (fstat(f.fd, &status) == 0 && status.st_nlink > 0) remember_let_go(f);
  close_file(f);
}

/* Notes a change of f's size since a scan last looked: it grew (or was
** cut and written again). After a cut no size is known: any size is a
** change. */
void note_growth(followed_file &f, const struct stat &status, time_t now) {
  if (status.st_size == f.size_seen) return;
  f.size_seen = status.st_size;
  f.has_grown = true;
  f.quiet_since = now;
  f.grown_at_scan = scan_number;
  f.active = now;
}

/* True when f holds no text past its offset, holes not counted, for a
** file `size` bytes long, and no held text. */
bool read_to_its_end(const followed_file &f, off_t size) {
  if (f.held_length > 0) return false;
  return size <= f.offset || (lseek(f.fd, f.offset, SEEK_DATA) < 0 && errno == ENXIO);
}

/* Whether set-aside f may be let go, after this scan's reading. */
readiness readiness_of(const followed_file &f) {
  struct stat status {};
  if (fstat(f.fd, &status) != 0) return f.held_length > 0 ? readiness::holds_text : readiness::done;
  /* Cut after this scan took its size (and written again, maybe to that
  ** very size): what it holds now is text not read. */
  if (!read_to_its_end(f, status.st_size) || was_cut(f, status)) return readiness::holds_text;
  if (status.st_size != f.size_seen || f.grown_at_scan == scan_number) return readiness::growing;
  return readiness::done;
}

/* True when f no longer has a name anywhere. */
bool without_name(const followed_file &f) {
  struct stat status {};
  return fstat(f.fd, &status) == 0 && status.st_nlink == 0;
}

/* The set-aside file to let go at the bound, of those read to its end: one
** that never grew while followed, the one set aside last among them, else
** the one quiet longest (the one set aside first among equals);
** set_aside_count when each holds text not read. */
size_t file_to_let_go() {
  size_t choice = set_aside_count;
  for (size_t i = 0; i < set_aside_count; ++i) {
    if (readiness_of(set_aside[i]) == readiness::holds_text) continue;
    const followed_file &f = set_aside[i];
    if (choice == set_aside_count) {
      choice = i;
      continue;
    }
    const followed_file &so_far = set_aside[choice];
    if (f.has_grown != so_far.has_grown ? !f.has_grown
                                        : !f.has_grown || f.quiet_since < so_far.quiet_since)
      choice = i;
  }
  return choice;
}

/* Says how the file of the name, one read before, is read: from its start
** when it was cut meanwhile (take_cut says so), else on from where its
** reading stood (`how`). */
void say_read_before(log_change how, time_t now) {
  if (!cut_taken(named, now)) report_change(how);
}

/* Opens the log by its name into `named`: at start-up at its end; later at
** its start, or where it ended at start-up when it is the file the name
** gave then (no shorter). A file set aside or let go before is taken back
** where its reading stood. False when it cannot be opened, or is no
** regular file (a directory, a FIFO, a device: nothing there has a size
** to read up to), 4320 once until it can be; or when it cannot be
** positioned (4330). 2310 says how the file of the name `left` it (none
** at start-up), as what is opened is read, and when it opens after a
** logged failure. */
bool open_by_name(bool at_end, time_t now, log_change left) {
  /* Close-on-exec: the framework commands have no use for it. */
  int fd = open(log_file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  file_identity identity;
  if (fd >= 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
    close(fd);
    fd = -1;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  if (fd < 0 || fstat(fd, &status) != 0) {
    const int failure = errno;
    if (left != log_change::none) report_change(left);
    struct stat seen {};
    if (at_end && stat(log_file_name.c_str(), &seen) == 0 && S_ISREG(seen.st_mode) &&
        identity_of(AT_FDCWD, log_file_name.c_str(), &identity))
      start_up = {true, identity, seen.st_size};
    errno = failure; /* for %m */
    if (!open_failure_logged)
      hasyslog(LOG_ERR, "4320", "Could not open DBMS log file '%s': %m", log_file_name.c_str());
    open_failure_logged = true;
    if (fd >= 0) close(fd);
    return false;
  }
  if (!identity_of(fd, "", &identity)) {
    identity.dev = status.st_dev;
    identity.ino = status.st_ino;
  }
  const size_t back = set_aside_index(status.st_dev, status.st_ino);
  followed_file *before = remembered(identity);
  if (back < set_aside_count || before) {
    if (back < set_aside_count) {
      close(fd);
      named = take_back(back);
    } else {
      named = *before;
      *before = followed_file {};
      named.fd = fd;
      named.quiet_since = named.active = now;
    }
    if (open_failure_logged || left != log_change::none)
      say_read_before(
          open_failure_logged ? log_change::opened_followed : log_change::replaced_by_followed,
          now);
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
      start_up = {true, identity, status.st_size};
      close(fd);
      return false;
    }
  } else if (start_up.seen && start_up.identity.same(identity) && status.st_size >= start_up.size) {
    position = start_up.size;
    how = log_change::opened_as_at_start_up;
  }
  start_up.seen = false;
  if (open_failure_logged || left != log_change::none)
    report_change(open_failure_logged ? how : left);
  open_failure_logged = false;
  named = followed_file {};
  named.fd = fd;
  named.dev = status.st_dev;
  named.ino = status.st_ino;
  named.identity = identity;
  named.offset = named.size_seen = position;
  named.quiet_since = now;
  named.tail = tail_before(fd, position);
  if (named.tail.end != position) named.offset = named.size_seen = 0; /* cut: from its start */
  return true;
}

/* What became of the file of the name since the last scan (truncated for
** any cut). *back is the index of the set-aside file the name now gives,
** set_aside_count when it gives none. */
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
  return was_cut(named, open_file) ? log_change::truncated : log_change::none;
}

/* Reads f's text from f.offset into buffer[length..room): holes are passed
** over, reads stop at the size the scan's fstat gave (f.size_seen: what a
** writer adds after it, past a hole too, is the next scan's) or when the
** room is full. The tail follows the bytes read. Each read is followed by
** a look at the bytes last read before it and at those it read: when
** either are no longer there, the file was cut before or while that read
** was made, and what it read may be text written after the cut, read from
** the middle of it, or old text before new: *cut is set and the reading
** stops. Returns the new length. */
size_t read_text(followed_file &f, size_t length, size_t room, bool *cut) {
  *cut = false;
  while (length < room) {
    off_t data = lseek(f.fd, f.offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break; /* only a hole up to the end: no text yet */
      data = f.offset; /* no hole support: all of it is data */
    }
    if (data >= f.size_seen) break;
    /* Up to the next hole: a read would hand its zeros out as text. */
    off_t hole = lseek(f.fd, data, SEEK_HOLE);
    size_t count = static_cast<size_t>(std::min<off_t>(f.size_seen - data, room - length));
    if (hole > data) count = static_cast<size_t>(std::min<off_t>(hole - data, count));
    if (lseek(f.fd, data, SEEK_SET) < 0) break;
    extend_tail(f.tail, f.offset, nullptr, static_cast<size_t>(data - f.offset));
    f.offset = data;
    ssize_t n = read_some(f.fd, log_file_buffer + length, count);
    if (n <= 0) break;
    if (!tail_holds(f.fd, f.tail) ||
        !holds_bytes(f.fd, data, log_file_buffer + length, static_cast<size_t>(n))) {
      *cut = true;
      break;
    }
    extend_tail(f.tail, data, log_file_buffer + length, static_cast<size_t>(n));
    length += static_cast<size_t>(n);
    f.offset += n;
  }
  /* Nothing read of it since its cut or opening, and now shorter than the
  ** size this scan took: cut meanwhile, which no bytes read would tell at
  ** the next scan. */
  struct stat status {};
  if (!*cut && f.tail.length == 0 && f.offset < f.size_seen && fstat(f.fd, &status) == 0 &&
      status.st_size < f.size_seen)
    *cut = true;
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

/* The bytes of text waiting in f, its held text first, at most `cap`;
** notes whether f grew. A file cut is read again from its start: the file
** of the name was checked (and 2310 said so) when the name was followed,
** but a set-aside file may have been cut too, and so may one that came
** back to the name while set aside or let go. */
size_t waiting(followed_file &f, size_t cap, time_t now) {
  struct stat status {};
  if (fstat(f.fd, &status) != 0) return std::min(f.held_length, cap);
  /* The cut first: the size noted then is the one this scan reads up to. */
  if (was_cut(f, status)) take_cut(f, now);
  note_growth(f, status, now);
  const off_t in_file = std::max<off_t>(0, status.st_size - f.offset);
  return static_cast<size_t>(
      std::min<off_t>(static_cast<off_t>(f.held_length) + in_file, static_cast<off_t>(cap)));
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

/* One file's text in a scan's buffer: the text it held first, then what
** was read of it. */
struct piece {
  followed_file *file;
  off_t from; /* the file's offset before this scan read it */
  size_t start; /* its text in the buffer */
  size_t end;
  /* The text the file held before the scan (the buffer's first bytes of
  ** the piece), until the piece's end is settled. */
  char *held;
  size_t held_length;
  bool held_cut;

  /* Ends the piece at `keep` in the buffer (its start at the least): the
  ** file is read on from there next time, what it held before kept held
  ** when none of it is handed out. What the file held from this scan's
  ** reading is dropped: it comes again from the file. */
  void cut_at(size_t keep) {
    keep = std::max(keep, start);
    if (keep >= end) return;
    const size_t kept = keep - start;
    /* A held text holds no newline before its end. */
    assert(kept == 0 || kept >= held_length);
    drop_held(*file);
    if (kept == 0 && held_length > 0) {
      file->held = held;
      file->held_length = held_length;
      file->held_cut = held_cut;
      held = nullptr;
    }
    file->offset = text_offset(*file, from, kept > held_length ? kept - held_length : 0);
    end = keep;
  }

  /* Holds back the piece's text from `keep` on, the start of a line its
  ** writer may still be writing: it is handed out at a later scan. Not
  ** when no memory can be had for it: then it goes out as it is. */
  void hold_from(size_t keep) {
    const size_t length = end - keep;
    char *copy = static_cast<char *>(malloc(length + 1)); /* a newline more, after a cut */
    if (!copy) return;
    memcpy(copy, log_file_buffer + keep, length);
    drop_held(*file);
    file->held = copy;
    file->held_length = length;
    end = keep;
  }
};

/* Reads the files' text into the buffer, each file's after the one
** before, at most caps[i] bytes of file i and max_log_burst in all, a
** file's held text first. A file's text that ends inside a line is held
** back while the file grows, or when its read stopped short of its end.
** When the bound stops the reading, the text ends at its last newline, in
** whichever file's text that is, and the files read past it go back to it
** (a text with no newline is handed out whole). Returns the text's
** length. */
size_t read_files(followed_file **files, const size_t *caps, size_t file_count, time_t now) {
  /* Just past the last newline in buffer[from..to), or from when none. */
  const auto line_end = [](size_t from, size_t to) {
    const void *last = memrchr(log_file_buffer + from, '\n', to - from);
    return last ? static_cast<size_t>(static_cast<const char *>(last) - log_file_buffer) + 1 : from;
  };
  piece pieces[max_rotated_log_descriptors + 1];
  size_t piece_count = 0;
  bool reached[max_rotated_log_descriptors + 1] = {};
  size_t length = 0;
  size_t text = 0; /* bytes of text, the newlines between files not counted */
  for (size_t i = 0; i < file_count && text < max_log_burst; ++i) {
    followed_file &f = *files[i];
    const bool apart = length > 0 && log_file_buffer[length - 1] != '\n';
    const size_t start = length + (apart ? 1 : 0);
    if (start >= log_file_buffer_size - 1) break;
    const size_t room = std::min({caps[i], log_file_buffer_size - 1 - start, max_log_burst - text});
    /* A held line goes out whole, or waits for a scan with room for it. */
    if (f.held_length > room) break;
    if (f.held_length > 0) memcpy(log_file_buffer + start, f.held, f.held_length);
    piece p {&f, f.offset, start, start + f.held_length, f.held, f.held_length, f.held_cut};
    f.held = nullptr;
    f.held_length = 0;
    f.held_cut = false;
    const size_t read_from = p.end;
    reached[i] = read_from < start + room;
    bool cut = false;
    p.end = read_text(f, read_from, start + room, &cut);
    if (cut) {
      /* Nothing read of it goes out: its held text waits again, and the
      ** file is read from its start at the next scan. */
      f.held = p.held;
      f.held_length = p.held_length;
      f.held_cut = p.held_cut;
      take_cut(f, now);
      continue;
    }
    std::replace(log_file_buffer + read_from, log_file_buffer + p.end, '\0', '\n');
    const bool bound = text + (p.end - start) == max_log_burst;
    if (!bound && p.end > start && log_file_buffer[p.end - 1] != '\n' &&
        (f.grown_at_scan == scan_number || !read_to_its_end(f, f.size_seen)))
      p.hold_from(line_end(start, p.end)); /* its writer may be inside that line */
    if (p.end == start) {
      free(p.held); /* all of it held again */
      continue;
    }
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
  for (size_t i = 0; i < piece_count; ++i)
    free(pieces[i].held);
  /* A file with text this scan did not reach, none of it read since it
  ** was cut or opened: no bytes read tell a cut and new text of the size
  ** taken from it, so that size is not kept. */
  for (size_t i = 0; i < file_count; ++i)
    if (!reached[i] && files[i]->tail.length == 0 && files[i]->size_seen > files[i]->offset)
      files[i]->size_seen = -1;
  return length;
}

/* Frees a place among the set-aside files at the bound: lets go the one
** file_to_let_go chooses, which 2320 names (what it gets from now on is
** not read, unless it comes back to the name). False when each still
** holds text not read. */
bool make_room(time_t now) {
  const size_t i = file_to_let_go();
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

/* Follows the name: a cut file is read again, a renamed, deleted or replaced
** one set aside, and a file of the name opened when none is. At the bound
** of set-aside files a change waits for the scan's end (`scan_end`
** false), when room is made for it if it can be. */
void follow_the_name(time_t now, bool scan_end) {
  check_waiting_file();
  log_change left = log_change::none; /* how the file of the name left it */
  if (named.fd >= 0) {
    size_t back = set_aside_count;
    const log_change change = look_for_change(&back);
    if (change == log_change::truncated) {
      take_cut(named, now);
    } else if (back < set_aside_count) {
      /* A file read before: the two trade places. */
      followed_file returning = take_back(back);
      named.active = now;
      set_aside[set_aside_count++] = named;
      named = returning;
      for (size_t i = 0; i < set_aside_count; ++i)
        set_aside[i].active = now;
      say_read_before(log_change::replaced_by_followed, now);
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
      named.active = now;
      set_aside[set_aside_count++] = named;
      named = followed_file {};
      left = change;
    }
  }
  if (named.fd < 0 && open_by_name(false, now, left)) {
    waiting_file.seen = false; /* it is the file opened, or 2320 named it */
    /* The idle time of the set-aside files counts from here. */
    for (size_t i = 0; i < set_aside_count; ++i)
      set_aside[i].active = now;
  }
}

/* Lets go the set-aside files that have no name left, are done and have
** been idle long enough beside a file of the name, each named by 2320;
** then takes up a change that waited for the end of the scan. */
void end_scan(time_t now) {
  for (size_t i = 0; i < set_aside_count;) {
    const followed_file &f = set_aside[i];
    if (named.fd >= 0 && now - f.active >= rotated_log_idle_seconds && without_name(f) &&
        readiness_of(f) == readiness::done) {
      hasyslog(LOG_NOTICE, "2320",
               "DBMS log file '%s': a rotated file with no name left, quiet for %lld s - letting "
               "go of inode %llu on device %llu: what it gets from now on is not read",
               log_file_name.c_str(), static_cast<long long>(now - f.active),
               static_cast<unsigned long long>(f.ino), static_cast<unsigned long long>(f.dev));
      let_go(i);
    } else {
      ++i;
    }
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
  while (set_aside_count > 0) {
    followed_file f = take_back(set_aside_count - 1);
    close_file(f);
  }
  for (followed_file &f : let_go_files)
    f = followed_file {};
  let_go_next = 0;
  following = true;
  open_failure_logged = false;
  start_up.seen = false;
  change_waits = false;
  waiting_file.seen = false;
  return open_by_name(true, clock_seam->monotonic(), log_change::none) ? 1 : 0;
}

const char *scan_log_file(void) {
  release_log_text();
  if (!following) return nullptr;
  const time_t now = clock_seam->monotonic();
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
  const size_t length = read_files(files, caps, file_count, now);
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
