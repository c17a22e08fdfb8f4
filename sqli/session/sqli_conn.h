/*
** sqli_conn.h: the runtime's connections. The process-wide list of
** connection records (`conlist`), the current connection, the operations
** that make, enter, switch, mark and close connections, and the implicit
** default connection a statement opens when no CONNECT was made.
** CONNECT, DISCONNECT and SET CONNECTION themselves are public
** (sqli_connect.h).
*/
#ifndef DVZ_SQLI_CONN_H
#define DVZ_SQLI_CONN_H

#include <stddef.h>
#include <stdint.h>

#include "sqli_connect.h"
#include "sqli_context.h"

/* The process's connections: the named list (newest first), the default
** connection, the default's kind and the connection mode. */
struct sqli_conlist {
  sqli_conn *head; /* connections made with CONNECT TO */
  sqli_conn *deflt; /* CONNECT TO DEFAULT, or the implicit one */
  int32_t default_kind; /* sqli_default_* */
  int32_t mode; /* sqli_mode_* */
};
extern sqli_conlist conlist;

enum { sqli_default_none = 0, sqli_default_implicit = 1, sqli_default_explicit = 2 };
enum { sqli_mode_none = 0, sqli_mode_implicit = 1, sqli_mode_explicit = 2 };

/* Name of a tape-utility connection made without a database environment. */
inline constexpr const char *sqli_tape_conn_name = "__NULL_TBTAPE__";

/* Copied into each new record's in-use check; 1 initially. */
extern int16_t disable_dormant;

/* The warning bit that every DISCONNECT, SET CONNECTION and protocol-error
** end of a connection raises. */
inline constexpr int sqli_warn_connection = 16;
/* At most this many bytes of a closed connection's target are traced. */
inline constexpr size_t sqli_conn_trace_max = 1024;

/* A heap copy of text in *out (null for null): true, or false with *out
** null after recording -406. */
bool sqli_conn_copy_text(const char *text, char **out);
/* Takes conn out of the named list; false when it is not there. */
bool sqli_conn_unlink(sqli_conn *conn);
/* Removes every reference the runtime keeps to conn and frees it. */
void sqli_conn_forget(sqli_conn *conn, sqli_tcb *tcb);
/* Sets the connection and server names GET DIAGNOSTICS reports to conn's
** (null: none). */
void sqli_conn_set_names(const sqli_conn *conn, sqli_tcb *tcb);

/* Makes sure a current connection exists, opening the implicit default
** connection when the process has none of its own. Returns sqlcode. */
int _sqs_(int ignored, sqli_tcb *tcb);

/* A new zeroed record holding copies of dbenv, name and the user texts,
** with its I/O record; null after recording -406. */
sqli_conn *alloc_connp(const char *dbenv, const char *name, const dvz_conn_user *user,
                       int32_t concurrent);
/* Frees the record and everything it owns; null is allowed. */
void free_connp(sqli_conn *conn);
/* Switches the current connection to conn (null: none), moving the
** request-in-progress flag between the context and the records; a
** pending reassociation, the previous connection's, is dropped. */
void set_cur_conn(sqli_conn *conn, sqli_tcb *tcb);
/* Makes conn current with a fresh I/O record and stores its database
** flags from sqlca. Returns 0, or SQLCODE (and no current connection). */
int set_conn_globals(sqli_conn *conn, sqli_tcb *tcb);
/* The named connection called name, or null. */
sqli_conn *srch_connection(const char *name);
sqli_conn *getconnection(const char *name);
/* Takes conn out of the named list and frees it: 0, or -1 when absent. */
int del_conn_list(sqli_conn *conn);
/* Non-zero when a transaction is open on conn; error is recorded then.
** conn may be freed by a protocol error meanwhile (result -1). */
int tx_active(sqli_conn *conn, int error, sqli_tcb *tcb);
/* Ends conn's association with mode (sqli_end_*): 0 or -1. conn stays
** allocated; the caller frees it. */
int disconnect(sqli_conn *conn, int mode, sqli_tcb *tcb);
/* tx_active (orderly mode) and then disconnect: 0 closed; -1 kept by an
** open transaction; -2 closing failed or a protocol error closed it (conn
** may be freed then). */
int disconnect_single(sqli_conn *conn, int mode, sqli_tcb *tcb);
/* Whether conn may be closed by DISCONNECT ALL: 0 or -1. */
int check_disconnect_state(sqli_conn *conn, int is_default, sqli_tcb *tcb);
/* DISCONNECT ALL: 0 or -1. */
int disconnect_all(int mode, sqli_tcb *tcb);
/* In-use marks: 0, or -1802 recorded and returned when already marked. */
int _sqMarkConnection(sqli_conn *conn);
int _sqUnmarkConnection(sqli_conn *conn);
/* Sends the session environment to a new connection: 0 or SQLCODE. */
int send_secondary_env_list(sqli_conn *conn, sqli_tcb *tcb);
/* Aborts the current connection keeping the status in sqlca. */
void _sqchkdiscon(void);
/* 1 while conn is a listed connection (named or default). */
int sqli_conn_listed(const sqli_conn *conn);
/* The protocol-error end of the current connection: its association
** aborted, the record taken out of the list and the context and marked
** dead, the status kept. Its records stay allocated until sqli_conn_reap. */
void sqli_conn_fail(sqli_tcb *tcb);
/* True when conn is null or dead: nothing more is sent or read on it. */
bool sqli_conn_is_dead(const sqli_conn *conn);
/* True when a reply read of this call has ended the current connection
** (or there was none to read from): its records are still readable, but
** nothing more of the call may use them, nor remove or free them. */
bool sqli_conn_lost(const sqli_tcb *tcb);
/* Calls visit with arg for every connection record of the process: the
** named ones, the default, the current one and the dead ones not yet
** freed (a record may be visited twice). */
void sqli_conn_each(void (*visit)(sqli_conn *conn, void *arg), void *arg);
/* Frees the records of every dead connection. Runs when an operation
** starts (the status clear), when no caller holds one of them. */
void sqli_conn_reap(void);

/* The current connection, or null; its name, or null. */
sqli_conn *dvz_getcur_conn(void);
char *dvz_getcur_conn_name(void);
/* The current connection's server name, host name and server type:
** 0, or -1 without a current connection. */
int _sqcurconninfo(char **server, char **host, char *type);
/* 1 when the current connection is the implicitly opened default. */
int _imp_def_conn(sqli_tcb *tcb);
/* The current connection's FLOAT-as-DECIMAL flag; 0 without one. */
int _iqftodflag(sqli_tcb *tcb);

/* One thread per process: these hooks do nothing and return 0. */
int _sqLockList(void);
int _sqUnlockList(void);
int _sqLockGlobal(void);
int _sqUnlockGlobal(void);
int _sqThreadCleanup(void);

/* The statements as the connections reach them: frees every record of a
** connection's cursor list, drops what a reply described on a record of
** the caller's own, and puts the records of a connection that died out of
** reach of the callers' handles (they stay allocated until free_cursors).
** The statement layer fills it (cursor_records.cpp). */
struct sqli_session_statement_calls {
  void (*free_cursors)(sqli_conn *conn);
  void (*drop_description)(sqli_cursor *record);
  void (*retire_cursors)(sqli_conn *conn);
};
extern const sqli_session_statement_calls sqli_session_statements;

#endif
