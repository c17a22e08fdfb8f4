/*
** The DBMS message log reader: the log is opened once at its end and then
** followed by its name (renamed, deleted, replaced or truncated: 2310,
** then the new file from its start); each scan returns the text the DBMS
** appended since the previous scan, at most max_log_burst bytes of it, the
** rest at the next scans.
*/
#ifndef DVZ_LOG_SCANNER_H
#define DVZ_LOG_SCANNER_H

#include <cstddef>

/* Most bytes of new text one scan hands out; a longer burst is handed out
** over the next scans, each piece ending at a newline where it has one. */
constexpr size_t max_log_burst = 1024 * 1024;

extern "C" {

/* Remembers path and opens the log at its end; the result of open_log_file. */
int init_scan_log_file(const char *path);

/* (Re)opens the remembered log, positioned at its end, and follows it from
** there. 1 on success; else 0 after 4320 or 4330, with no log open and
** none followed. */
int open_log_file(void);

/* The text appended since the last scan, up to max_log_burst bytes, with
** every NUL byte turned into a newline. A log renamed, deleted, replaced
** or truncated since is logged (2310) and read from its start. "" when
** there is nothing new, or NULL when no log is open (never opened, or gone
** and not yet back) or no buffer can be had (4300). The text lives in the
** reader's buffer until release_log_text or the next scan. */
const char *scan_log_file(void);

/* Frees the buffer of the last scan's text; the text is gone after it. */
void release_log_text(void);
}

/* Size of the reader's buffer (0 when it holds none), for tests. */
size_t scan_log_buffer_size();

#endif
