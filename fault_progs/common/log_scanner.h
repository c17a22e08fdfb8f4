/*
** The DBMS message log reader: the log is opened at its end and then
** followed by its name. A log renamed, deleted or replaced (2310) is read
** on through its descriptor, for the writer may still write there, as well
** as the file of the name from its start: kept while it has a name, let go
** (2320) once it has none and has stayed idle and is read to its end; no
** more than max_rotated_log_descriptors are held. A log cut (2310) is read
** again from its start, whatever it begins with: what it kept comes again,
** and nothing written after the cut is lost, unless the file is written
** again past where its reading stood with the same 64 bytes just before
** that point (a cut is told by the size and those bytes only); a file set
** aside or let go before that comes back to the name is read on from where
** it stood (from its start when it was cut meanwhile). A log that cannot
** be opened (4320, once until it can) is looked for at every scan and,
** once there (2310), read from where it ended at start-up when it is the
** file seen then, else from its start. Each scan returns the text written
** since the previous scan, at most max_log_burst bytes of it ending at a
** line's end, the rest at the next scans; a line still being written comes
** whole at a later scan. Idle time is counted on the clock seam's
** monotonic clock.
*/
#ifndef DVZ_LOG_SCANNER_H
#define DVZ_LOG_SCANNER_H

#include <cstddef>

/* Most bytes of new text one scan hands out; a longer burst is handed out
** over the next scans, each piece ending at its last newline, in whichever
** file that falls (a piece holding none is handed out whole). */
constexpr size_t max_log_burst = 1024 * 1024;

/* Seconds a log that is no longer the file of its name, and has no name
** left at all (compressed or deleted by the rotation), is still read once
** a file of the name exists: it is let go (2320) when it has not grown for
** this long and is read to its end. One that still has a name is kept
** however long it is quiet. */
constexpr int rotated_log_idle_seconds = 300;

/* Most logs read on besides the file of the name, whatever they hold: the
** descriptors the reader keeps open. At this bound a further change lets
** go one read to its end (2320 names it): one that never grew while
** followed, the one set aside last among them, else the one quiet
** longest; when each holds text not read yet, the new file of the name
** waits until one is read to its end, and is then read from its start
** (2320 names it should it leave the name before). */
constexpr size_t max_rotated_log_descriptors = 16;

/* Most files let go with a name that are remembered with where their
** reading stood: one of them back at the name is read on from there. A
** file let go before the last this many is read from its start. */
constexpr size_t remembered_let_go_files = 256;

extern "C" {

/* Remembers path and opens the log at its end; the result of open_log_file. */
int init_scan_log_file(const char *path);

/* Forgets every log followed or let go so far and opens the remembered
** one at its end. 1 on success; else 0 after 4320 or 4330: the scans then
** look for it and, once it can be opened, read it from the size it had
** now when it is the same file (device and inode) no shorter, else from
** its start. */
int open_log_file(void);

/* The text written since the last scan, up to max_log_burst bytes (cut
** at its last newline when the bound stops it), with every NUL byte
** turned into a newline: first what the logs read on since a change got
** (the oldest first), then what the file of the name got, each file's
** text in its order, a newline between two files' texts when the first
** ends without one. A file's unfinished last line waits while the file
** grows and comes whole once finished, or as it is once the file stays
** the same for a scan. "" when there is nothing new; NULL when no log is
** open (never opened, or gone and not back) or no buffer can be had
** (4300). The text lives in the reader's buffer until
** release_log_text or the next scan. */
const char *scan_log_file(void);

/* Frees the buffer of the last scan's text; the text is gone after it. */
void release_log_text(void);
}

/* Size of the reader's buffer (0 when it holds none), for tests. */
size_t scan_log_buffer_size();

/* Number of logs read on besides the file of the name, for tests. */
size_t rotated_logs_followed();

#endif
