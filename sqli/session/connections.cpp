/*
** connections.cpp: the connection statements. CONNECT, DISCONNECT and
** SET CONNECTION, the transaction query that guards closing and
** switching, the implicit default connection and the session environment
** a new connection is sent. The records, the list and the current
** connection they work on are in connection_list.cpp.
**
** A protocol error or a server exit
** aborts the current association, takes the record out of the list and
** out of the context, and marks it dead: every record of it stays
** allocated for the call that met the error, and the next operation frees
** them once (sqli_conn_reap). A step that may have met one reads the
** record's state, never its memory after a free.
**
** A CONNECT that fails leaves nothing behind, whatever step failed: no
** record listed, no association, the current connection as it was. A
** current connection whose association turns out dead when CONNECT asks
** about its transaction is dropped, and the CONNECT goes on.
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

namespace {

/* Message codes of the transaction query and the exit exchange. */
constexpr int msg_txstate = SQR_TXINQ;
constexpr int msg_exit = SQR_EXIT;
constexpr int reply_error = SQR_ERR;

/* The bits of the six database flags in their order, which SET
** CONNECTION raises with the connection's warning. */
constexpr int warn_dbflags[6] = {1, 2, 4, 8, 32, 64};

int sqlcode_of(const sqli_tcb *tcb) { return tcb->sqlca->sqlcode; }

/* Makes prev current again after conn was used for the moment, unless a
** protocol error has closed it meanwhile. */
void restore_current(sqli_conn *prev, sqli_tcb *tcb) {
  if (prev == tcb->curconn) return;
  set_cur_conn(sqli_conn_listed(prev) != 0 ? prev : nullptr, tcb);
}

bool env_is_one(const char *name) {
  const char *v = ggetenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

/* Aborts the association of a record that is being given up after a
** later step of CONNECT failed, keeping the error that explains why. */
void drop_association(sqli_conn *conn, sqli_tcb *tcb) {
  if (conn->io == nullptr || conn->io->svcctl.ascid == nullptr) return;
  const sqlca_s saved = *tcb->sqlca;
  (void)asf_abort(conn->io->svcctl.ascid, SQLI_END_ABORT);
  *tcb->sqlca = saved;
  *tcb->sqlcode = saved.sqlcode;
}

}  // namespace

/* ---- Transaction query ------------------------------------------------------------------ */

namespace {

/* The transaction query of tx_active. *gone (when given) is set when the
** query failed because conn's association is gone: the send or the
** receive failed, or the server exited. A server's error reply, or a reply
** a live server should not have sent, is not that. */
int query_tx(sqli_conn *conn, int error, sqli_tcb *tcb, bool *gone) {
  if ((conn->capabilities & sqli_cap_current) == 0) {
    if (conn->dbopen == 0) return 0;
    _iqseterr(error);
    return -1;
  }
  sqli_conn *prev = tcb->curconn;
  set_cur_conn(conn, tcb);
  _iputint(msg_txstate, conn->io);
  _sqflip(tcb);
  int result = 0;
  int code = sqli_reply_code(tcb);
  if (code == reply_error) {
    /* The error reply is read to its end code below. */
  } else if (code == msg_txstate) {
    const int flag = _igetint(conn->io);
    if (flag != 0) {
      _iqseterr(error);
      result = flag;
    }
    code = sqli_reply_code(tcb);
  } else {
    if (gone != nullptr)
      *gone = code == msg_exit || conn->io->send_broken != 0 || conn->io->recv_failed != 0;
    _sqproterr(tcb, code); /* conn is dead now */
    restore_current(prev, tcb);
    return -1;
  }
  if (_chkeot(code, tcb) != 0) {
    restore_current(prev, tcb);
    return -1;
  }
  restore_current(prev, tcb);
  return result;
}

}  // namespace

int tx_active(sqli_conn *conn, int error, sqli_tcb *tcb) {
  return query_tx(conn, error, tcb, nullptr);
}

/* ---- Closing ----------------------------------------------------------------------------- */

int disconnect(sqli_conn *conn, int mode, sqli_tcb *tcb) {
  if (conn->state == sqli_conn_dead) return -1;
  conn->state = sqli_conn_closing;
  sqli_conn *prev = tcb->curconn;
  set_cur_conn(conn, tcb);
  if (mode == SQLI_END_ORDERLY && (conn->capabilities & sqli_cap_current) != 0) {
    _iputint(msg_exit, conn->io);
    _iflushbuff(conn->io);
    (void)sqli_reply_code(tcb); /* the answer's value does not matter */
  }
  tcb->request_active = 0;
  void *assoc = conn->io->svcctl.ascid;
  int rc = 0;
  if (mode == SQLI_END_ORDERLY) {
    rc = asf_disconnect(assoc, tcb);
    if (rc == 0) _sqclrca(tcb);
  } else {
    rc = asf_abort(assoc, mode);
  }
  conn->io->svcctl.ascid = nullptr; /* released or aborted either way */
  conn->dbflags[1] = 0;
  gen_setansidb(0);
  conn->io->float_format = 0;
  dvzGEN_setFloatType(0);
  conn->dbflags[3] = 0;
  conn->dbflags[5] = 0;
  sqli_session_statements.free_cursors(conn);
  if (prev != conn) restore_current(prev, tcb);
  return rc == 0 ? 0 : -1;
}

/* Returns 0 when conn was closed, -1 when an open transaction keeps it
** (error recorded, conn untouched), -2 when closing failed or a protocol
** error left it dead (error recorded). */
int disconnect_single(sqli_conn *conn, int mode, sqli_tcb *tcb) {
  if (mode == SQLI_END_ORDERLY && tx_active(conn, SQLI_E_OPEN_TX, tcb) != 0) {
    if (sqli_conn_is_dead(conn)) return -2;
    if (sqlcode_of(tcb) != SQLI_E_OPEN_TX) return -2;
    if (conn != tcb->curconn) _sqUnmarkConnection(conn);
    return -1;
  }
  return disconnect(conn, mode, tcb) == 0 ? 0 : -2;
}

int check_disconnect_state(sqli_conn *conn, int is_default, sqli_tcb *tcb) {
  const bool current = conn == tcb->curconn;
  if (!current && _sqMarkConnection(conn) != 0) return -1;
  sqli_conn_set_names(is_default != 0 ? nullptr : conn, tcb);
  int rc = 0;
  if (current || conn->concurrent != 0) rc = tx_active(conn, SQLI_E_OPEN_TX, tcb) != 0 ? -1 : 0;
  if (!current && !sqli_conn_is_dead(conn)) _sqUnmarkConnection(conn);
  return rc;
}

int disconnect_all(int mode, sqli_tcb *tcb) {
  if (conlist.head == nullptr && tcb->curconn == nullptr && conlist.deflt == nullptr) {
    if (mode != SQLI_END_ORDERLY) return 0;
    _iqseterr(SQLI_E_NONE_TO_CLOSE);
    return -1;
  }
  if (mode == SQLI_END_ORDERLY) {
    if (conlist.deflt != nullptr && check_disconnect_state(conlist.deflt, 1, tcb) != 0) return -1;
    for (sqli_conn *c = conlist.head, *next = nullptr; c != nullptr; c = next) {
      next = c->next;
      if (check_disconnect_state(c, 0, tcb) != 0) return -1;
    }
  }
  int result = 0;
  for (sqli_conn *c = conlist.head, *next = nullptr; c != nullptr; c = next) {
    next = c->next;
    sqli_conn_set_names(c, tcb);
    if (disconnect(c, mode, tcb) != 0) {
      _iqseterr(SQLI_E_CLOSE_FAILED);
      result = -1;
    }
    if (!sqli_conn_is_dead(c)) sqli_conn_forget(c, tcb);
  }
  if (sqli_conn *d = conlist.deflt; d != nullptr) {
    sqli_conn_set_names(nullptr, tcb);
    if (disconnect(d, mode, tcb) != 0) {
      _iqseterr(SQLI_E_CLOSE_FAILED);
      result = -1;
    }
    if (!sqli_conn_is_dead(d)) sqli_conn_forget(d, tcb);
  }
  conlist.head = nullptr;
  conlist.deflt = nullptr;
  conlist.default_kind = sqli_default_none;
  set_cur_conn(nullptr, tcb);
  conlist.mode = sqli_mode_none;
  return result;
}

void _sqchkdiscon(void) {
  if (sqli_tcb *tcb = getsqlitcb(); tcb != nullptr) sqli_conn_fail(tcb);
}

/* ---- Session environment ----------------------------------------------------------------- */

int send_secondary_env_list(sqli_conn *conn, sqli_tcb *tcb) {
  if (sqlcode_of(tcb) != 0 || (conn->capabilities & sqli_cap_current) == 0) return sqlcode_of(tcb);
  evlist_t list {};
  if (_oscsevlist(&list) != 0) return _iqseterr(SQLI_E_NOMEM);
  (void)_sqs_env(&list, tcb);
  _osfreevlist(&list);
  return sqlcode_of(tcb);
}

/* ---- The implicit connection ------------------------------------------------------------- */

int _sqs_(int, sqli_tcb *tcb) {
  if (sqlcode_of(tcb) < 0) return sqlcode_of(tcb);
  (void)rldctype();
  if (conlist.mode == sqli_mode_none ||
      (conlist.mode == sqli_mode_implicit && get_forkflag() == 0)) {
    sqli_connect_open(1, SQLI_CONNECT_IMPLICIT, nullptr, nullptr, nullptr, 0);
    return sqlcode_of(tcb);
  }
  if (tcb->curconn != nullptr) return sqlcode_of(tcb);
  return _iqseterr(conlist.mode == sqli_mode_explicit ? SQLI_E_IMPLICIT_REFUSED
                                                      : SQLI_E_NO_CONNECTION);
}

/* ---- The implicit default ---------------------------------------------------------------- */

int _imp_def_conn(sqli_tcb *tcb) {
  return tcb->curconn != nullptr && tcb->curconn == conlist.deflt &&
                 conlist.default_kind == sqli_default_implicit
             ? 1
             : 0;
}

/* ---- CONNECT ------------------------------------------------------------------------------------ */

namespace {

/* What CONNECT changed in the list, to be undone when it fails. */
struct entry_undo {
  int32_t kind;
  int32_t mode;
  sqli_conn *deflt;
};

/* Enters conn by connect type; returns what to restore on failure. */
entry_undo enter_conn(sqli_conn *conn, int32_t type, sqli_tcb *tcb) {
  const entry_undo undo {conlist.default_kind, conlist.mode, conlist.deflt};
  switch (type) {
    case SQLI_CONNECT_TO:
      conlist.mode = sqli_mode_explicit;
      conn->next = conlist.head;
      conlist.head = conn;
      break;
    case SQLI_CONNECT_DEFAULT:
      conlist.deflt = conn;
      conlist.default_kind = sqli_default_explicit;
      conlist.mode = sqli_mode_explicit;
      break;
    case SQLI_CONNECT_IMPLICIT:
      conlist.deflt = conn;
      conlist.default_kind = sqli_default_implicit;
      conlist.mode = sqli_mode_implicit;
      break;
    default: /* tape utility */
      conlist.mode = sqli_mode_explicit;
      conlist.default_kind = sqli_default_explicit;
      conlist.deflt = tcb->curconn;
      conn->next = conlist.head;
      conlist.head = conn;
      break;
  }
  return undo;
}

/* Takes a record whose association could not be made out of the list,
** restores the list as it was, and frees it. The error stays. */
void unenter_conn(sqli_conn *conn, const entry_undo &undo, sqli_conn *prev, sqli_tcb *tcb) {
  sqli_conn_unlink(conn);
  conlist.deflt = undo.deflt;
  conlist.default_kind = undo.kind;
  conlist.mode = undo.mode;
  if (tcb->curconn == conn) {
    tcb->curconn = nullptr;
    tcb->request_active = 0;
  }
  free_connp(conn);
  if (prev != nullptr && sqli_conn_listed(prev) != 0) set_cur_conn(prev, tcb);
}

/* Gives up a CONNECT that failed after its association was made (the
** handshake, the session environment): the association aborted and the
** record out of the list and freed (a protocol error has aborted it and
** left it dead already, freed by the next operation), and the list, the fork flag and the current connection with
** its mark and settings as they were before. The error stays. */
void abandon_connect(sqli_conn *conn, const entry_undo &undo, sqli_conn *prev, int forkflag,
                     sqli_tcb *tcb) {
  if (!sqli_conn_is_dead(conn)) {
    drop_association(conn, tcb);
    sqli_session_statements.free_cursors(conn);
    unenter_conn(conn, undo, prev, tcb);
  } else {
    conlist.deflt = undo.deflt;
    conlist.default_kind = undo.kind;
    conlist.mode = undo.mode;
    if (prev != nullptr && sqli_conn_listed(prev) != 0) set_cur_conn(prev, tcb);
  }
  set_forkflag(forkflag);
  sqli_conn *cur = tcb->curconn;
  if (cur != nullptr && cur->inuse == 0) (void)_sqMarkConnection(cur);
  if (cur != nullptr && cur->glsenv != nullptr) SetGlsEnv(cur->glsenv);
  gen_setansidb(cur != nullptr ? cur->dbflags[1] : 0);
  dvzGEN_setFloatType(cur != nullptr ? cur->io->float_format : 0);
}

/* Checks the type against the list: 0, or the error recorded. */
int check_connect_type(int32_t type, const char *cname) {
  switch (type) {
    case SQLI_CONNECT_TO:
    case SQLI_CONNECT_TAPE:
      return srch_connection(cname) != nullptr ? _iqseterr(SQLI_E_CONN_IN_USE) : 0;
    case SQLI_CONNECT_DEFAULT:
      return conlist.deflt != nullptr ? _iqseterr(SQLI_E_CONN_IN_USE) : 0;
    case SQLI_CONNECT_IMPLICIT:
      if (conlist.mode == sqli_mode_explicit) return _iqseterr(SQLI_E_IMPLICIT_REFUSED);
      return conlist.deflt != nullptr ? _iqseterr(SQLI_E_CONN_IN_USE) : 0;
    default:
      return _iqseterr(SQLI_E_CONN_TYPE);
  }
}

}  // namespace

extern "C" void sqli_connect_open(int32_t, int32_t type, const char *dbenv, const char *name,
                                  void *user, int32_t concurrent) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return;
  gls_env *env = nullptr;
  if (const int rc = dvz_connect_glsenv(&env); rc != 0) {
    _iqseterr(rc);
    return;
  }
  if (_sqclrca(tcb) != 0 || asf_init(tcb) != 0) return;
  tcb->connect_stmt = 1;

  if (type == SQLI_CONNECT_TO && (dbenv == nullptr || *dbenv == '\0')) {
    _iqseterr(SQLI_E_BAD_DBENV);
    return;
  }
  if (name != nullptr && *name == '\0') {
    _iqseterr(SQLI_E_CONN_NONAME);
    return;
  }
  const char *cname = name != nullptr ? name : dbenv;
  if (type == SQLI_CONNECT_TAPE && name == nullptr && (dbenv == nullptr || *dbenv == '\0'))
    cname = sqli_tape_conn_name;

  if (sqli_conn *cur = tcb->curconn; cur != nullptr && cur->concurrent == 0) {
    bool gone = false;
    const int active = query_tx(cur, SQLI_E_CURRENT_TX, tcb, &gone);
    if (gone) {
      /* The query met a dead association and has dropped that
      ** connection: it cannot hold a transaction, and this CONNECT is
      ** tried all the same, its own outcome the one reported. */
      if (_sqclrca(tcb) != 0) return;
    } else if (active != 0 || sqlcode_of(tcb) < 0) {
      return; /* an open transaction, or the server's error reply */
    }
  }
  sqli_conn *prev = tcb->curconn; /* the query may have closed it */
  if (check_connect_type(type, cname) != 0) return;
  const int forkflag = get_forkflag();

  sqli_conn *conn = alloc_connp(dbenv, cname, static_cast<const dvz_conn_user *>(user), concurrent);
  if (conn == nullptr) return;
  conn->glsenv = env;
  if (_sqMarkConnection(conn) != 0) {
    free_connp(conn);
    return;
  }
  const entry_undo undo = enter_conn(conn, type, tcb);

  int rc = asf_connect(conn, nullptr, type == SQLI_CONNECT_IMPLICIT ? 1 : 0, tcb,
                       type == SQLI_CONNECT_TAPE ? 1 : 0);
  if (rc == 0) {
    rc = asf_getattribute(conn->io->svcctl.ascid, &conn->server_name, &conn->host_name,
                          &conn->server_type);
    if (rc == 0) rc = set_conn_globals(conn, tcb);
    /* The association exists: give it up rather than leave it open. */
    if (rc != 0) drop_association(conn, tcb);
  }
  if (rc != 0) {
    unenter_conn(conn, undo, prev, tcb);
    return;
  }
  conn->state = sqli_conn_open;

  if (prev != nullptr && prev != conn) _sqUnmarkConnection(prev);
  if (_sqverifyver(tcb, &conn->capabilities, conn->server_version) != 0 ||
      sqli_conn_is_dead(conn)) {
    abandon_connect(conn, undo, prev, forkflag, tcb);
    return;
  }

  if ((conn->capabilities & sqli_cap_current) == 0) {
    conn->dbflags[3] = 1;
    tcb->sqlca->sqlwarn.sqlwarn4 = 'W';
  }
  switch (type) {
    case SQLI_CONNECT_TO:
      sqli_conn_set_names(conn, tcb);
      if (dbenv[0] != '@') conn->dbopen = 1;
      break;
    case SQLI_CONNECT_IMPLICIT:
      sqli_conn_set_names(nullptr, tcb);
      conn->dbopen = 1;
      break;
    case SQLI_CONNECT_TAPE:
      sqli_conn_set_names(conn, tcb);
      break;
    default:
      sqli_conn_set_names(nullptr, tcb);
      break;
  }
  conn->optofc = env_is_one("OPTOFC") ? 1 : 0;
  conn->optmsg = env_is_one("OPTMSG") ? 1 : 0;
  if (const char *delim = ggetenv("DELIMIDENT"); delim != nullptr)
    (void)sqli_conn_copy_text(delim, &conn->delimident);
  set_forkflag(1);
  _sqsetCODE(tcb);
  /* Refused (an error reply) or broken (a protocol error, which has left
  ** the record dead), the session environment fails the CONNECT. */
  if (send_secondary_env_list(conn, tcb) < 0 || sqli_conn_is_dead(conn)) {
    abandon_connect(conn, undo, prev, forkflag, tcb);
    return;
  }
  trace_connect(sqdbg_connect, conn->name, conn->dbenv, static_cast<int>(type));
}

/* ---- DISCONNECT ---------------------------------------------------------------------------------- */

namespace {

/* Records a failure of DISCONNECT itself. With keep set, an error
** already recorded (the one that made the runtime close) stays instead. */
void close_error(int code, int32_t keep, sqli_tcb *tcb) {
  if (keep != 0 && sqlcode_of(tcb) < 0) return;
  _iqseterr(code);
}

/* Closes one connection found by DISCONNECT: kept when a transaction is
** open, otherwise freed (also when closing failed, the error kept). */
void close_one(sqli_conn *conn, int32_t mode, sqli_tcb *tcb) {
  if (conn != tcb->curconn && _sqMarkConnection(conn) != 0) return;
  const int rc = disconnect_single(conn, mode, tcb);
  if (rc == -1) return;
  if (!sqli_conn_is_dead(conn)) sqli_conn_forget(conn, tcb);
}

}  // namespace

extern "C" void sqli_connect_close(int32_t type, const char *name, int32_t mode, int32_t keep) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return;
  if (keep == 0 && _sqclrca(tcb) != 0) return;
  char traced[sqli_conn_trace_max + 1] = "";

  switch (type) {
    case SQLI_DISCONNECT_NAMED:
    case SQLI_DISCONNECT_TAPE: {
      if (name != nullptr && *name == '\0') {
        close_error(SQLI_E_CONN_NONAME, keep, tcb);
        return;
      }
      const char *lookup = name;
      if (lookup == nullptr && type == SQLI_DISCONNECT_TAPE) lookup = sqli_tape_conn_name;
      sqli_conn *conn = srch_connection(lookup);
      if (conn == nullptr) {
        close_error(SQLI_E_NO_CONNECTION, keep, tcb);
        return;
      }
      if (conn->dbenv != nullptr) std::strncat(traced, conn->dbenv, sqli_conn_trace_max);
      close_one(conn, mode, tcb);
      break;
    }
    case SQLI_DISCONNECT_DEFAULT:
    case SQLI_DISCONNECT_IMPLICIT:
      if (conlist.deflt == nullptr) {
        close_error(SQLI_E_NO_CONNECTION, keep, tcb);
        return;
      }
      close_one(conlist.deflt, mode, tcb);
      break;
    case SQLI_DISCONNECT_ALL:
      (void)disconnect_all(mode, tcb);
      break;
    case SQLI_DISCONNECT_CURRENT: {
      sqli_conn *conn = tcb->curconn;
      if (conn == nullptr) {
        close_error(SQLI_E_NO_CONNECTION, keep, tcb);
        return;
      }
      if (conn->dbenv != nullptr && sqli_conn_listed(conn) != 0)
        std::strncat(traced, conn->dbenv, sqli_conn_trace_max);
      const bool listed = sqli_conn_listed(conn) != 0;
      const int rc = disconnect_single(conn, mode, tcb);
      if (rc == -1) break;
      if (listed) {
        if (!sqli_conn_is_dead(conn)) sqli_conn_forget(conn, tcb);
      } else {
        /* Not a record of the list: not ours to free. */
        close_error(SQLI_E_CONN_TYPE, keep, tcb);
        if (tcb->curconn == conn) set_cur_conn(nullptr, tcb);
      }
      break;
    }
    default:
      close_error(SQLI_E_CONN_TYPE, keep, tcb);
      return;
  }

  sqli_conn *cur = tcb->curconn;
  const bool none_left = conlist.deflt == nullptr && conlist.head == nullptr;
  if (cur == nullptr && none_left) set_forkflag(0);
  sqli_conn_set_names(cur, tcb);
  if (cur == nullptr && none_left) conlist.mode = sqli_mode_none;
  _sqsetCODE(tcb);
  _sqwarnset(sqli_warn_connection, tcb);
  trace_connect(sqdbg_disconnect, name, traced, static_cast<int>(type));
}

/* ---- SET CONNECTION ------------------------------------------------------------------------------ */

extern "C" void sqli_connect_set(int32_t type, const char *name, const char *dormant) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr || _sqclrca(tcb) != 0) return;
  tcb->connect_stmt = 1;

  sqli_conn *target = nullptr;
  switch (type) {
    case SQLI_DISCONNECT_NAMED:
      if (name == nullptr || *name == '\0') {
        _iqseterr(SQLI_E_CONN_NONAME);
        return;
      }
      target = srch_connection(name);
      break;
    case SQLI_DISCONNECT_DEFAULT:
      target = conlist.deflt;
      break;
    case SQLI_DISCONNECT_CURRENT:
      target = tcb->curconn;
      break;
    default:
      _iqseterr(SQLI_E_CONN_TYPE);
      return;
  }
  if (target == nullptr) {
    _iqseterr(SQLI_E_NO_CONNECTION);
    return;
  }

  if (dormant != nullptr) {
    if (target != tcb->curconn) {
      _iqseterr(SQLI_E_NOT_CURRENT);
      return;
    }
    if (target->concurrent == 0 && tx_active(target, SQLI_E_OPEN_TX, tcb) != 0) return;
    _sqUnmarkConnection(target);
    set_cur_conn(nullptr, tcb);
    sqli_conn_set_names(nullptr, tcb);
    _sqsetCODE(tcb);
    trace_connect(sqdbg_setconnection, name, nullptr, static_cast<int>(type));
    return;
  }

  sqli_conn *cur = tcb->curconn;
  if (cur != nullptr && cur->concurrent == 0 && tx_active(cur, SQLI_E_CURRENT_TX, tcb) != 0) return;
  /* A protocol error in the query has left the current connection dead. */
  if (sqli_conn_is_dead(target)) return;
  cur = tcb->curconn;
  if (target != cur && _sqMarkConnection(target) != 0) return;
  if (target->glsenv != nullptr) SetGlsEnv(target->glsenv);
  if (cur != nullptr && cur != target) _sqUnmarkConnection(cur);
  set_cur_conn(target, tcb);
  sqli_conn_set_names(type == SQLI_DISCONNECT_NAMED ? target : nullptr, tcb);
  _sqsetCODE(tcb);
  int warn = sqli_warn_connection;
  for (int i = 0; i < 6; ++i)
    if (target->dbflags[i] != 0) warn |= warn_dbflags[i];
  _sqwarnset(warn, tcb);
  gen_setansidb(target->dbflags[1]);
  dvzGEN_setFloatType(target->io->float_format);
  trace_connect(sqdbg_setconnection, name, nullptr, static_cast<int>(type));
}

const sqli_reply_session_calls sqli_reply_session = {sqli_conn_fail, _sqg_reassoc,
                                                     sqli_connect_open};
const sqli_context_session_calls sqli_context_session = {sqli_conn_reap};
