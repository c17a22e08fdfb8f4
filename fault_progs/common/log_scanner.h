/*
** The DBMS message log reader: the log is opened at its end and then
** followed by its name. A log renamed, deleted or replaced (2310) is read
** on through its descriptor, for the writer may still write there, as well
** as the file of the name from its start, until it has stayed idle; a log
** truncated (2310) is read again from its start; a log that cannot be
** opened (4320, once until it can) is looked for at every scan and read
** from its start once there (2310). Each scan returns the text written
** since the previous scan, at most max_log_burst bytes of it, the rest at
** the next scans.
*/
#ifndef DVZ_LOG_SCANNER_H
#define DVZ_LOG_SCANNER_H

#include <cstddef>

/* Most bytes of new text one scan hands out; a longer burst is handed out
** over the next scans, each piece ending at a newline where it has one. */
constexpr size_t max_log_burst = 1024 * 1024;

/* Seconds a log that is no longer the file of its name is still read
** once a file of the name exists: it is let go when it has not grown for
** this long (the writer has reopened its log by then). */
constexpr int rotated_log_idle_seconds = 300;

/* Most logs read on besides the file of the name; a further change lets
** the oldest go (after reading what it holds). */
constexpr size_t max_rotated_logs = 4;

extern "C" {

/* Remembers path and opens the log at its end; the result of open_log_file. */
int init_scan_log_file(const char *path);

/* Forgets every log followed so far and opens the remembered one at its
** end. 1 on success; else 0 after 4320 or 4330: the scans then look for it
** and read it from its start once it can be opened. */
int open_log_file(void);

/* The text written since the last scan, up to max_log_burst bytes, with
** every NUL byte turned into a newline: first what the logs read on since
** a change got (the oldest first), then what the file of the name got,
** each file's text in its order, a newline between two files' texts when
** the first ends without one. "" when there is nothing new; NULL when no
** log is open (never opened, or gone and not back) or no buffer can be
** had (4300). The text lives in the reader's buffer until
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
