/*
** connection_list.cpp: the runtime's connection records. Their making and
** freeing, the process-wide list of them and the current connection, the
** in-use marks, and the end a protocol error gives a connection: the
** record aborted, out of the list and the context, and dead until the
** next operation frees it (sqli_conn_reap). CONNECT, DISCONNECT and SET
** CONNECTION, which enter and close records, are in connections.cpp.
**
** A connection's record moves new -> open -> closing, or to dead from any
** of them (sqli_runtime_records.h). A step that may have met a protocol
** error reads the record's state, never its memory after a free.
*/
#include <cstring>

#include "os_context.h"
#include "os_env.h"
#include "os_gentcb.h"
#include "os_glsenv.h"
#include "os_glsenvs.h"
#include "os_trace.h"
#include "sqli_asf.h"
#include "sqli_blob.h"
#include "sqli_conn.h"
#include "sqli_diag_internal.h"
#include "sqli_errors.h"
#include "sqli_handshake.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_seams.h"
#include "sqli_wire.h"
sqli_conlist conlist;
int16_t disable_dormant = 1;

namespace {

bool in_named_list(const sqli_conn *conn) {
  for (const sqli_conn *c = conlist.head; c != nullptr; c = c->next)
    if (c == conn) return true;
  return false;
}

/* Connections a protocol error left dead, waiting to be freed; linked
** through `next`, as they are no longer in the named list. */
sqli_conn *dead_conns = nullptr;

/* Ends conn's association by abort and forgets the settings it made in
** the process; the record stays as it is. */
void abort_association(sqli_conn *conn) {
  if (conn->io != nullptr) {
    (void)asf_abort(conn->io->svcctl.ascid, SQLI_END_ABORT_FLAGGED);
    conn->io->svcctl.ascid = nullptr;
  }
  conn->dbflags[1] = 0;
  gen_setansidb(0);
  if (conn->io != nullptr) conn->io->float_format = 0;
  dvzGEN_setFloatType(0);
  conn->dbflags[3] = 0;
  conn->dbflags[5] = 0;
}

}  // namespace

/* ---- The list ---------------------------------------------------------------------- */

/* A heap copy of text (null for null), or null after recording -406. */
bool sqli_conn_copy_text(const char *text, char **out) {
  *out = nullptr;
  if (text == nullptr) return true;
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(sqli_alloc(n));
  if (copy == nullptr) {
    _iqseterr(SQLI_E_NOMEM);
    return false;
  }
  std::memcpy(copy, text, n);
  *out = copy;
  return true;
}

/* Takes conn out of the named list; false when it is not there. */
bool sqli_conn_unlink(sqli_conn *conn) {
  for (sqli_conn **at = &conlist.head; *at != nullptr; at = &(*at)->next) {
    if (*at == conn) {
      *at = conn->next;
      conn->next = nullptr;
      return true;
    }
  }
  return false;
}

/* Removes every reference the runtime keeps to conn and frees it. The
** current pointer is dropped without saving into the dying record. */
void sqli_conn_forget(sqli_conn *conn, sqli_tcb *tcb) {
  sqli_conn_unlink(conn);
  if (conlist.deflt == conn) {
    conlist.deflt = nullptr;
    conlist.default_kind = sqli_default_none;
  }
  if (tcb->curconn == conn) {
    tcb->curconn = nullptr;
    tcb->request_active = 0;
  }
  free_connp(conn);
}

void sqli_conn_set_names(const sqli_conn *conn, sqli_tcb *tcb) {
  if (conn == nullptr)
    _sqsetconnsrvrnm(nullptr, nullptr, tcb);
  else
    _sqsetconnsrvrnm(conn->server_name, conn->name, tcb);
}

/* ---- Records -------------------------------------------------------------------------- */

sqli_conn *alloc_connp(const char *dbenv, const char *name, const dvz_conn_user *user,
                       int32_t concurrent) {
  auto *conn = static_cast<sqli_conn *>(sqli_alloc(sizeof(sqli_conn)));
  if (conn == nullptr) {
    _iqseterr(SQLI_E_NOMEM);
    return nullptr;
  }
  bool ok = sqli_conn_copy_text(dbenv, &conn->dbenv) && sqli_conn_copy_text(name, &conn->name);
  if (ok && user != nullptr && user->kind == DVZ_CONN_USER_PASSWORD) {
    const auto *pair = static_cast<const char *const *>(user->data);
    conn->user_kind = sqli_user_password;
    ok = pair != nullptr && sqli_conn_copy_text(pair[0], &conn->user) &&
         sqli_conn_copy_text(pair[1], &conn->password);
  } else if (ok && user != nullptr && user->kind != 0) {
    conn->user_kind = sqli_user_credential;
    conn->credential = user->data;
  }
  if (ok) {
    conn->io = static_cast<pipe_vbles *>(sqli_alloc(sizeof(pipe_vbles)));
    if (conn->io == nullptr) {
      _iqseterr(SQLI_E_NOMEM);
      ok = false;
    }
  }
  if (!ok) {
    free_connp(conn);
    return nullptr;
  }
  conn->io->conn = conn;
  conn->io->ostcb = CheckOsInit();
  conn->concurrent = concurrent;
  conn->reparse = 1;
  conn->callback_interval = -1;
  conn->xact_event[0] = -1;
  conn->inuse_check = disable_dormant;
  return conn;
}

void free_connp(sqli_conn *conn) {
  if (conn == nullptr) return;
  sqli_file_conn_gone(conn); /* a client file the server opened on it */
  sqli_release(conn->dbenv);
  sqli_release(conn->name);
  sqli_release(conn->user);
  sqli_release(conn->password);
  sqli_release(conn->io);
  sqli_release(conn->server_name);
  sqli_release(conn->host_name);
  sqli_release(conn->delimident);
  sqli_release(conn);
}

int sqli_conn_listed(const sqli_conn *conn) {
  if (conn == nullptr) return 0;
  return conn == conlist.deflt || in_named_list(conn) ? 1 : 0;
}

bool sqli_conn_is_dead(const sqli_conn *conn) {
  return conn == nullptr || conn->state == sqli_conn_dead;
}

bool sqli_conn_lost(const sqli_tcb *tcb) { return sqli_conn_is_dead(tcb->curconn); }

void sqli_conn_fail(sqli_tcb *tcb) {
  sqli_conn *conn = tcb->curconn;
  if (conn == nullptr) return;
  char traced[sqli_conn_trace_max + 1] = "";
  const bool listed = sqli_conn_listed(conn) != 0;
  if (listed && conn->dbenv != nullptr) std::strncat(traced, conn->dbenv, sqli_conn_trace_max);
  abort_association(conn);
  conn->state = sqli_conn_dead;
  sqli_session_statements.retire_cursors(conn);
  tcb->curconn = nullptr;
  tcb->request_active = 0;
  if (listed) {
    sqli_conn_unlink(conn);
    if (conlist.deflt == conn) {
      conlist.deflt = nullptr;
      conlist.default_kind = sqli_default_none;
    }
    conn->next = dead_conns;
    dead_conns = conn;
  } else {
    /* Not a record of the list: not ours to free. */
    if (tcb->sqlca->sqlcode >= 0) _iqseterr(SQLI_E_CONN_TYPE);
  }
  const bool none_left = conlist.deflt == nullptr && conlist.head == nullptr;
  if (none_left) set_forkflag(0);
  sqli_conn_set_names(nullptr, tcb);
  if (none_left) conlist.mode = sqli_mode_none;
  _sqsetCODE(tcb);
  _sqwarnset(sqli_warn_connection, tcb);
  trace_connect(sqdbg_disconnect, nullptr, traced, static_cast<int>(SQLI_DISCONNECT_CURRENT));
}

void sqli_conn_reap(void) {
  while (sqli_conn *conn = dead_conns) {
    dead_conns = conn->next;
    conn->next = nullptr;
    sqli_session_statements.free_cursors(conn);
    free_connp(conn);
  }
}

void sqli_conn_each(void (*visit)(sqli_conn *conn, void *arg), void *arg) {
  for (sqli_conn *c = conlist.head; c != nullptr; c = c->next)
    visit(c, arg);
  if (conlist.deflt != nullptr) visit(conlist.deflt, arg);
  if (sqli_tcb *tcb = getsqlitcb(); tcb != nullptr && tcb->curconn != nullptr)
    visit(tcb->curconn, arg);
  for (sqli_conn *c = dead_conns; c != nullptr; c = c->next)
    visit(c, arg);
}

sqli_conn *srch_connection(const char *name) {
  if (name == nullptr) return nullptr;
  for (sqli_conn *c = conlist.head; c != nullptr; c = c->next)
    if (c->name != nullptr && std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

sqli_conn *getconnection(const char *name) { return srch_connection(name); }

int del_conn_list(sqli_conn *conn) {
  if (!sqli_conn_unlink(conn)) return -1;
  sqli_tcb *tcb = getsqlitcb();
  if (tcb != nullptr)
    sqli_conn_forget(conn, tcb);
  else
    free_connp(conn);
  return 0;
}

/* ---- The current connection ---------------------------------------------------------- */

void set_cur_conn(sqli_conn *conn, sqli_tcb *tcb) {
  sqli_conn *old = tcb->curconn;
  if (conn == old) return;
  /* A reassociation a server asked for and no statement acted on (it
  ** failed, or its connection went) is never acted on by a statement of
  ** another connection. */
  tcb->reassoc_pending = 0;
  if (conn == nullptr) {
    tcb->curconn = nullptr;
    tcb->request_active = 0;
    return;
  }
  if (old != nullptr) old->saved_request = tcb->request_active;
  tcb->curconn = conn;
  tcb->request_active = conn->saved_request;
  conn->io->conn = conn;
  conn->io->request_active = &tcb->request_active;
  conn->io->ostcb = CheckOsInit();
}

int set_conn_globals(sqli_conn *conn, sqli_tcb *tcb) {
  set_cur_conn(conn, tcb);
  (void)initpipevbles(conn->io);
  if (tcb->sqlca->sqlcode != 0) {
    tcb->curconn = nullptr;
    tcb->request_active = 0;
    return tcb->sqlca->sqlcode;
  }
  const sqlca_warn &w = tcb->sqlca->sqlwarn;
  const char flags[6] = {w.sqlwarn1, w.sqlwarn2, w.sqlwarn3, w.sqlwarn4, w.sqlwarn6, w.sqlwarn7};
  for (int i = 0; i < 6; ++i)
    conn->dbflags[i] = flags[i] == 'W' ? 1 : 0;
  gen_setansidb(conn->dbflags[1]);
  return 0;
}

/* ---- In-use marks ---------------------------------------------------------------------- */

int _sqMarkConnection(sqli_conn *conn) {
  if (conn->inuse_check == 1 && conn->inuse != 0) {
    _iqseterr(SQLI_E_CONN_IN_USE);
    return SQLI_E_CONN_IN_USE;
  }
  conn->inuse = 1;
  return 0;
}

int _sqUnmarkConnection(sqli_conn *conn) {
  if (conn->inuse_check == 1) conn->inuse = 0;
  return 0;
}

void sqli_setdormant(int32_t flag) {
  disable_dormant = static_cast<int16_t>(flag);
  if (sqli_tcb *tcb = getsqlitcb(); tcb != nullptr && tcb->curconn != nullptr)
    tcb->curconn->inuse_check = static_cast<int16_t>(flag);
}
