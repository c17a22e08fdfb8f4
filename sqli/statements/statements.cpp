/*
** Statements that need no cursor: a statement run from its text or its
** remembered id, SELECT ... INTO and EXECUTE PROCEDURE ... INTO (one row
** into host variables), EXECUTE ... INTO, DATABASE and CLOSE DATABASE,
** CREATE PROCEDURE FROM a file, and BEGIN, COMMIT and ROLLBACK WORK. Each
** builds one request, reads its replies and leaves the outcome in sqlca.
*/
#include <cstring>

#include "asf_errors.h"
#include "gen_types.h"
#include "gen_value.h"
#include "os_gentcb.h"
#include "sqli_asf.h"
#include "sqli_bind.h"
#include "sqli_call_state.h"
#include "sqli_conn.h"
#include "sqli_cursors.h"
#include "sqli_diag_internal.h"
#include "sqli_errors.h"
#include "sqli_handshake.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_send.h"
#include "sqli_statement.h"
#include "sqli_statements.h"
#include "sqli_stmt_types.h"

namespace {

/* Statement types the server reports. */
enum {
  // These aliases name the shared statement-type codes that the server reports. They choose which
  // statements keep their server statement, get database effects, take SELECT INTO's not-found
  // rules, or are dispatched as procedures.
  st_database = sqli_stmt_database,
  st_select_into = sqli_stmt_select_into,
  st_create_database = sqli_stmt_create_database,
  st_drop_database = sqli_stmt_drop_database,
  st_close_database = sqli_stmt_close_database,
  st_start_database = sqli_stmt_start_database,
  st_exec_proc = sqli_stmt_exec_proc,
  st_commit = sqli_stmt_commit, /* _sqxclose's transaction-end code for COMMIT */
  st_rollback = sqli_stmt_rollback
};

/* The read replies defer under OPTMSG when the statement allows it. */
constexpr int defer_optmsg = 1, defer_never = 0;

// The code that the last recorded error or the replies left in sqlca.
int sqlcode(const sqli_tcb *tcb) { return tcb->sqlca->sqlcode; }

/* The connection's ANSI flag (sqlwarn2 at the last database). */
bool ansi_db(const sqli_tcb *tcb) {
  // False without a current connection, so the ANSI-only checks and rules below do nothing when
  // there is no connection.
  return tcb->curconn != nullptr && tcb->curconn->dbflags[1] != 0;
}

/* Makes sure of a current connection: 0, or the status recorded. */
constexpr auto &need_conn = sqli_need_conn;

/* Types whose statement stays at the server after the run: the database
** statements are not released. */
bool keeps_statement(int type) {
  // DROP DATABASE is not in this list, so its statement is released. It still gets database
  // effects because sqli_stmt adds it separately.
  return type == st_database || type == st_create_database || type == st_close_database ||
         type == st_start_database;
}

/* The release follows a run while the reparse flag is set. */
bool releasing(const sqli_tcb *tcb) {
  // The connection's reparse flag decides two things: the statement is released rather than
  // closed, and the caller's record keeps no id.
  return tcb->curconn != nullptr && tcb->curconn->reparse != 0;
}

/* Re-records code after reading replies that may have replaced it. */
int rerecord(int code, sqli_tcb *tcb) {
  // Replies read after a failure can overwrite sqlca with a later code. When the code differs, the
  // failure that stopped the run is recorded again, and what sqlca then holds is returned.
  if (sqlcode(tcb) != code) _iqseterr(code);
  return sqlcode(tcb);
}

/* The ANSI and last-database flags of a newly opened database. */
void take_db_flags(sqli_conn *conn, const sqli_tcb *tcb) {
  // Only dbflags[1] and dbflags[5] change here, from sqlwarn2 and sqlwarn7. The other flags keep
  // their values.
  conn->dbflags[1] = tcb->sqlca->sqlwarn.sqlwarn2 == 'W' ? 1 : 0;
  conn->dbflags[5] = tcb->sqlca->sqlwarn.sqlwarn7 == 'W' ? 1 : 0;
}

/* What a database-level statement of type changes on the connection.
** Returns 0, or SQLCODE when a pending reassociation fails. */
int database_effects(int type, sqli_tcb *tcb) {
  // When a pending reassociation fails, nothing on the connection changes and its code is
  // returned.
  if (_sqreassoc(tcb) != 0) return *tcb->sqlcode;
  sqli_conn *conn = tcb->curconn;
  if (conn == nullptr) return 0;
  // DROP takes no flags and frees no cursors, and its ANSI flag is cleared. CLOSE frees cursors,
  // clears ANSI and marks the database closed. DATABASE, CREATE and START take the flags, free the
  // cursors and mark the database open.
  if (type != st_drop_database) {
    if (type != st_close_database) take_db_flags(conn, tcb);
    _sqfree_cursors(conn);
  }
  // The cleared flag goes straight to gen_setansidb on the next line, so later conversions stop
  // following ANSI rules.
  if (type == st_drop_database || type == st_close_database) conn->dbflags[1] = 0;
  gen_setansidb(conn->dbflags[1]);
  if (type == st_database || type == st_create_database || type == st_start_database) {
    conn->dbopen = 1;
    // For the implicit default connection, all six flags are rebuilt from sqlwarn1, 2, 3, 4, 6 and
    // 7 in that order. Example: sqlwarn2 is 'W', the others are blank and the current capability
    // is missing, so sqlwarn4 is forced to 'W' and dbflags becomes {0,1,0,1,0,0}.
    if (conn == conlist.deflt && conlist.default_kind == sqli_default_implicit) {
      sqlca_warn &w = tcb->sqlca->sqlwarn;
      if ((conn->capabilities & sqli_cap_current) == 0) w.sqlwarn4 = 'W';
      const char flags[6] = {w.sqlwarn1, w.sqlwarn2, w.sqlwarn3,
                             w.sqlwarn4, w.sqlwarn6, w.sqlwarn7};
      for (int i = 0; i < 6; ++i)
        conn->dbflags[i] = flags[i] == 'W' ? 1 : 0;
      sqli_settle_float(conn, conn->capabilities, tcb);
    }
  }
  if (type == st_close_database) conn->dbopen = 0;
  return 0;
}

/* A descriptor over count entries, or over count value records when
** entries is null. */
sqlda input_desc(int count, sqlvar_struct *entries) {
  // The descriptor is zeroed apart from the count and entries, and it lives on the caller's stack.
  // A null entries pointer leaves the send to read the value records instead.
  sqlda desc {};
  desc.sqld = static_cast<int16_t>(count);
  desc.sqlvar = entries;
  return desc;
}

/* Releases (reparse flag) or closes the statement when release is set. */
void release_or_close(int release, sqli_tcb *tcb) {
  // With release 0 the statement stays as it is, as _sqexecinto needs for a prepared statement it
  // will run again.
  if (release == 0) return;
  if (releasing(tcb))
    _sqs_rel(tcb);
  else
    _sqs_close(tcb);
}

/* Copy flags of the row copy for a descriptor and a descriptor copy. */
int copy_flags(int desc_flag, int desc_copy) {
  // Example: desc_flag 1 and desc_copy 0 give sqli_unpack_descriptor alone; both 0 give 0.
  return (desc_flag != 0 ? sqli_unpack_descriptor : 0) |
         (desc_copy != 0 ? sqli_unpack_indicator : 0);
}

/* The wanted output types when the server takes them, the strings at their
** full length for a descriptor (desc_flag); 0 or the error (the statement
** then released or closed and the replies read). */
int send_rettypes(sqli_cursor *cursor, int noutput, sqlvar_struct *outputs, int desc_flag,
                  int release, sqli_tcb *tcb) {
  // Nothing is sent and 0 is returned in three cases: there is no connection, the server lacks the
  // extended capability, or the prepare is deferred.
  if (tcb->curconn == nullptr || (tcb->curconn->capabilities & sqli_cap_extended) == 0) return 0;
  // A statement sent as text (no id) is marked single-row before the types go out; __slct clears
  // the mark after copying a row.
  if (cursor->stmt_id == -1) cursor->flags |= sqli_cur_single_row;
  if ((cursor->flags & sqli_cur_prep_deferred) != 0) return 0;
  constexpr int host_types = SQLI_RT_SEND | SQLI_RT_FIRST_ONE | SQLI_RT_CHECK_QUAL;
  constexpr int desc_types = host_types | SQLI_RT_FULL_STRINGS;
  int notneeded = 0;
  const int rc = _sqs_rettype(cursor, noutput, outputs, desc_flag != 0 ? desc_types : host_types,
                              &notneeded, tcb);
  // On failure, the replies are read without deferral so the connection is left with no pending
  // answer before the error goes back.
  if (rc == 0) return 0;
  release_or_close(release, tcb);
  _sqr_messages(cursor, defer_never, tcb);
  return rerecord(rc, tcb);
}

/* After the replies of SELECT ... INTO or EXECUTE PROCEDURE ... INTO:
** drops what the run left on the record when it is not kept. */
void drop_run_memory(sqli_cursor *cursor, int release, const sqli_tcb *tcb) {
  // The run memory is kept when release is 0 or when the statement is closed rather than released.
  if (release != 0 && releasing(tcb)) _sqfrcmem(cursor);
}

}  // namespace

int sqli_database_effects(int type, sqli_tcb *tcb) { return database_effects(type, tcb); }

/* ---- Checks of character inputs ------------------------------------------------------ */

int str_term(const char *buffer, int len) {
  // Scans backwards, and a NUL anywhere within len passes. Example: "ab\0" with len 3 finds it at
  // index 2 and returns 0. A len of 0 or less finds nothing and records -766.
  for (int i = len - 1; i >= 0; --i)
    if (buffer[i] == '\0') return 0;
  _iqseterr(SQLI_E_NO_NUL);
  return -1;
}

int _sqcheck_eos(const sqlvar_struct *inputs, const value_t *values, int count, sqli_tcb *tcb) {
  // inputs is preferred over values. Only the low type byte counts, so flag bits above it do not
  // change which types are checked.
  if (count <= 0 || !ansi_db(tcb)) return 0;
  for (int i = 0; i < count; ++i) {
    int type;
    const char *data;
    int len;
    if (inputs != nullptr) {
      const sqlvar_struct &v = inputs[i];
      if (v.sqlind != nullptr && *v.sqlind < 0) return 0;
      type = v.sqltype & 0xFF;
      data = v.sqldata;
      len = v.sqllen;
    } else if (values != nullptr) {
      const value_t &v = values[i];
      type = v.vtype & 0xFF;
      data = v.vptr;
      len = v.vlen;
    } else {
      return 0;
    }
    // Only CHAR, STRING and VARCHAR need a terminator; other types are skipped.
    if (type != host_type_char && type != host_type_string && type != host_type_varchar) continue;
    // str_term is not called for null data, so -766 is recorded here instead.
    if (data == nullptr || str_term(data, len) != 0) {
      if (data == nullptr) _iqseterr(SQLI_E_NO_NUL);
      return -1;
    }
  }
  return 0;
}

/* ---- Statements from text ------------------------------------------------------------ */

int32_t sqli_stmt(int32_t, sqli_stmtrec *record, const char *const *cmdtxt, int32_t ninput,
                  sqlvar_struct *input, value_t *values, void *coll_a, void *coll_b, void *coll_c,
                  int32_t stmt_kind, int32_t coll_word, int32_t coll_flag) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  // A nonzero result from clearing sqlca means an error is already recorded, and it is returned as
  // is.
  if (_sqclrca(tcb) != 0) return sqlcode(tcb);
  // The row count of this run starts at 0, so a failure before the replies reports no rows.
  tcb->sqlca->sqlerrd[2] = 0;
  // Collection statements run in the client: no connection, request or sqlerrd handling from below
  // applies.
  if (coll_flag != 0)
    return sqli_statement_values.stmnt(ninput, input, values, coll_a, coll_b, coll_c, stmt_kind,
                                       coll_word);
  // Type 0 marks a record that has never run, so any id it holds is ignored and the text is sent.
  if (record->stmt_type == 0) record->stmt_id = -1;

  // The local cursor only collects what the replies describe; _sqfrcmem frees that memory on every
  // path.
  sqli_cursor local {};
  local.flags = sqli_cur_statement_path;
  local.stmt_type = record->stmt_type;
  local.stmt_id = record->stmt_id;
  if (record->stmt_id == -1 && cmdtxt == nullptr) return _iqseterr(SQLI_E_NOT_PREPARED);
  if (int rc = need_conn(tcb); rc != 0) return rc;
  if (_sqcheck_eos(input, values, ninput, tcb) != 0) return sqlcode(tcb);
  if (record->stmt_id != -1) {
    _sqs_id(record->stmt_id, tcb);
  } else {
    if (_sqs_cmd(const_cast<char **>(cmdtxt), ninput, tcb) < 0) return sqlcode(tcb);
    // For text, _sqs_ndesc is written only while the connection's optmsg is 0.
    if (tcb->curconn->optmsg == 0) _sqs_ndesc(tcb);
  }

  /* Taken now: a lost connection must not make the record keep an id. */
  const bool reparse = releasing(tcb);
  /* Stores what the server reported into the caller's record. */
  auto store = [&] {
    record->stmt_type = local.stmt_type;
    record->stmt_id = reparse ? -1 : local.stmt_id;
  };
  const sqlda desc = input_desc(ninput, input);
  // When the inputs fail to go out, a statement is still released under reparse unless it is a
  // database statement. The replies are read and the record is updated before the error is
  // returned.
  if (int rc = _sqs_vs(SQ_BIND, &desc, values, tcb); rc < 0) {
    if (reparse && !keeps_statement(record->stmt_type)) _sqs_rel(tcb);
    _sqr_messages(&local, defer_never, tcb);
    store();
    _sqfrcmem(&local);
    return rerecord(rc, tcb);
  }
  if (tcb->blob_count > 0) {
    // Large-object inputs follow the values. sqlerrd[1] is saved first because reading the replies
    // can overwrite it, and it is put back only when rc is still the recorded code.
    if (int rc = _sqs_blobs(&desc, values, tcb); rc < 0) {
      /* The program's own value, second word of a locator error. */
      const int32_t word = tcb->sqlca->sqlerrd[1];
      _sqr_messages(&local, defer_never, tcb);
      store();
      _sqfrcmem(&local);
      if (rerecord(rc, tcb) == rc) tcb->sqlca->sqlerrd[1] = word;
      return sqlcode(tcb);
    }
  }
  // The release is written after the execute and before the replies are read, so both answers
  // arrive in one read, with OPTMSG deferral allowed.
  _sqs_exe(tcb);
  if (reparse && !keeps_statement(record->stmt_type)) _sqs_rel(tcb);
  _sqr_messages(&local, defer_optmsg, tcb);
  store();
  _sqfrcmem(&local);

  // The type is read after store, so it is the type the server reported, not the one the caller
  // passed in.
  const int type = record->stmt_type;
  if (sqlcode(tcb) >= 0 && (keeps_statement(type) || type == st_drop_database)) {
    if (int rc = database_effects(type, tcb); rc != 0) return rc;
  }
  if (reparse) record->stmt_id = -1;
  return sqlcode(tcb);
}

/* ---- SELECT ... INTO and EXECUTE PROCEDURE ... INTO ---------------------------------- */

int _sqinitcursor(sqli_cursor *cursor, const char *const *cmdtxt, int ninput, const sqlda *bind,
                  const value_t *values, sqlvar_struct *inputs, sqli_tcb *tcb, int release) {
  // The cursor is reset by _sqsetup before the connection check, so an earlier run's state never
  // reaches the send.
  if (int rc = _sqclrca(tcb); rc != 0) return rc;
  _sqsetup(cursor);
  if (int rc = need_conn(tcb); rc != 0) return rc;
  // There are three cases. A deferred prepare without an id writes nothing and skips the NUL
  // check. No id writes the text and _sqs_ndesc. An id writes the id, whether or not the prepare
  // was deferred.
  const bool deferred = (cursor->flags & sqli_cur_prep_deferred) != 0;
  if (!deferred && cursor->stmt_id == -1) {
    if (cmdtxt == nullptr) return _iqseterr(SQLI_E_NOT_PREPARED);
    if (_sqcheck_eos(inputs, values, ninput, tcb) != 0) return sqlcode(tcb);
    if (_sqs_cmd(const_cast<char **>(cmdtxt), ninput, tcb) < 0) return sqlcode(tcb);
    _sqs_ndesc(tcb);
  } else if (cursor->stmt_id != -1) {
    if (_sqcheck_eos(inputs, values, ninput, tcb) != 0) return sqlcode(tcb);
    _sqs_id(cursor->stmt_id, tcb);
  }
  const sqlda own = input_desc(ninput, inputs);
  // bind takes over only when it has entries; otherwise the count and inputs passed here are used.
  const sqlda *desc = bind != nullptr && bind->sqld > 0 ? bind : &own;
  if (int rc = _sqs_vs(SQ_BIND, desc, values, tcb); rc < 0) {
    release_or_close(release, tcb);
    _sqr_messages(cursor, defer_never, tcb);
    return rerecord(rc, tcb);
  }
  // The read buffer is rewound so nbuffered counts only the rows of this run.
  cursor->nbuffered = 0;
  cursor->bufpos = cursor->buffer;
  /* The done of an earlier run must not stand for this one's. */
  cursor->flags &= ~static_cast<uint32_t>(sqli_cur_done);
  return 0;
}

int __slct(sqli_cursor *cursor, const char *const *cmdtxt, int ninput, sqlvar_struct *inputs,
           int noutput, sqlvar_struct *outputs, const value_t *values, int desc_copy, int release,
           sqli_tcb *tcb, int desc_flag, const char *) {
  if (tcb == nullptr) return -1;
  if (int rc = _sqinitcursor(cursor, cmdtxt, ninput, nullptr, values, inputs, tcb, release);
      rc != 0)
    return rc;
  // Output host variables backed by files are allowed to be written before any row is copied into
  // them.
  sqli_allow_file_hosts(noutput, outputs, 1, sqli_grant_write, tcb);
  if (int rc = send_rettypes(cursor, noutput, outputs, desc_flag, release, tcb); rc != 0) return rc;
  // Taken before the request so the dead-connection check looks at the connection the request went
  // to.
  sqli_conn *conn = tcb->curconn;
  _sqs_slct(tcb);
  release_or_close(release, tcb);
  _sqr_messages(cursor, defer_never, tcb);
  const int code = sqlcode(tcb);
  // On a read error, a lost peer or a dead connection, the code is returned at once with no row
  // copy and no memory dropped.
  if (code == ASF_ERR_READ || code == TLI_ERR_PEERGONE || sqli_conn_is_dead(conn)) return code;
  // After done, a statement other than SELECT INTO that buffered no row gets 100. In an ANSI
  // database a SELECT INTO whose sqlerrd[2] is 0 or less also gets 100.
  if (code >= 0 && (cursor->flags & sqli_cur_done) != 0) {
    const bool ansi_empty =
        ansi_db(tcb) && cursor->stmt_type == st_select_into && tcb->sqlca->sqlerrd[2] <= 0;
    if ((cursor->nbuffered == 0 && cursor->stmt_type != st_select_into) || ansi_empty)
      _iqseterr(SQLI_NOT_FOUND);
  }
  // Rows are copied only when sqlcode is exactly 0, so a warning or a 100 leaves the hosts
  // untouched.
  if (cursor->nbuffered >= 1 && sqlcode(tcb) == 0) {
    cursor->bufpos = cursor->buffer; /* the row copy reads from the position */
    _iqupdtargs(cursor, noutput, outputs, copy_flags(desc_flag, desc_copy), tcb);
    cursor->flags &= ~static_cast<uint32_t>(sqli_cur_single_row);
    /* More than one row: the first is delivered, and the error says so. */
    if (cursor->nbuffered > 1 && sqlcode(tcb) >= 0) _iqseterr(SQLI_E_MANY_ROWS);
  }
  drop_run_memory(cursor, release, tcb);
  return sqlcode(tcb);
}

// release is 1 here, so the statement is released or closed after each run. The descriptor copy
// flag is 0.
int32_t sqli_slct(int32_t, void *cursor, const char *const *cmdtxt, int32_t ninput,
                  sqlvar_struct *inputs, int32_t noutput, sqlvar_struct *outputs, int32_t desc_flag,
                  void *, void *, void *coll_a, void *coll_b, int32_t coll_flag) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  if (coll_flag != 0) {
    _sqclrca(tcb);
    return sqli_statement_values.slct(ninput, inputs, noutput, outputs, coll_a, coll_b);
  }
  return __slct(static_cast<sqli_cursor *>(cursor), cmdtxt, ninput, inputs, noutput, outputs,
                nullptr, 0, 1, tcb, desc_flag, nullptr);
}

// The value records stand in for input entries; there is no descriptor name and no descriptor
// flag.
int _fgislct(sqli_cursor *cursor, const char *const *cmdtxt, int ninput, const value_t *values,
             int noutput, sqlvar_struct *outputs) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  return __slct(cursor, cmdtxt, ninput, nullptr, noutput, outputs, values, 0, 1, tcb, 0, nullptr);
}

int32_t sqli_proc_exec_2(void *handle, const char *const *cmdtxt, int32_t ninput,
                         sqlvar_struct *inputs, int32_t noutput, sqlvar_struct *outputs, value_t *,
                         int32_t desc_copy, int32_t release, void *context, int32_t desc_flag,
                         const char *, int32_t) {
  // A non-null context is used as the thread block itself, which spares _sqexecinto a second
  // look-up.
  sqli_tcb *tcb = context != nullptr ? static_cast<sqli_tcb *>(context) : CheckGlobInit();
  if (tcb == nullptr) return -1;
  auto *cursor = static_cast<sqli_cursor *>(handle);
  if (int rc = _sqinitcursor(cursor, cmdtxt, ninput, nullptr, nullptr, inputs, tcb, release);
      rc != 0)
    return rc;
  if (tcb->blob_count > 0) {
    const sqlda own = input_desc(ninput, inputs);
    // Only the input entries carry large objects here, so the value records are passed as null.
    if (int rc = _sqs_blobs(&own, nullptr, tcb); rc < 0) {
      _sqr_messages(cursor, defer_never, tcb);
      return rerecord(rc, tcb);
    }
  }
  sqli_allow_file_hosts(noutput, outputs, 1, sqli_grant_write, tcb);
  if (int rc = send_rettypes(cursor, noutput, outputs, desc_flag, release, tcb); rc != 0) return rc;
  sqli_conn *conn = tcb->curconn;
  _sqs_exproc(tcb);
  release_or_close(release, tcb);
  _sqr_messages(cursor, defer_never, tcb);
  const int code = sqlcode(tcb);
  if (code == ASF_ERR_READ || code == TLI_ERR_PEERGONE || sqli_conn_is_dead(conn)) return code;
  const int rows = cursor->nbuffered;
  cursor->bufpos = cursor->buffer;
  // Unlike SELECT INTO, rows are copied on a warning as well as on 0.
  if (rows > 0 && code >= 0)
    _iqupdtargs(cursor, noutput, outputs, copy_flags(desc_flag, desc_copy), tcb);
  if (rows == 0 && sqlcode(tcb) >= 0 && (cursor->flags & sqli_cur_done) != 0)
    _iqseterr(SQLI_NOT_FOUND);
  // A sqlwarn3 warning becomes an error by column count. Example: 2 columns returned into 3
  // outputs gives SQLI_E_FEWER_VALUES, and 4 columns into 3 gives SQLI_E_MORE_VALUES.
  if (tcb->sqlca->sqlwarn.sqlwarn3 == 'W') {
    _sqclrca(tcb);
    _iqseterr(cursor->ncols < noutput ? SQLI_E_FEWER_VALUES : SQLI_E_MORE_VALUES);
  }
  drop_run_memory(cursor, release, tcb);
  return sqlcode(tcb);
}

// The extra argument of sqli_proc_exec_2 is passed as 0, which that function ignores.
int32_t sqli_proc_exec(void *cursor, const char *const *cmdtxt, int32_t ninput,
                       sqlvar_struct *inputs, int32_t noutput, sqlvar_struct *outputs,
                       value_t *values, int32_t desc_copy, int32_t release, void *context,
                       int32_t desc_flag, const char *desc_name) {
  return sqli_proc_exec_2(cursor, cmdtxt, ninput, inputs, noutput, outputs, values, desc_copy,
                          release, context, desc_flag, desc_name, 0);
}

int _sqexecinto(sqli_cursor *cursor, sqlda *bind, const char *in_name, const value_t *values,
                sqlda *output, const char *out_name, int desc_flag, sqli_tcb *tcb) {
  if (tcb == nullptr) return -1;
  // A named descriptor overrides the bind or output one passed in, and a name that is not found
  // records SQLI_E_NODESC.
  if (in_name != nullptr && (bind = _iqdlocate(in_name, tcb)) == nullptr)
    return _iqseterr(SQLI_E_NODESC);
  if (out_name != nullptr && (output = _iqdlocate(out_name, tcb)) == nullptr)
    return _iqseterr(SQLI_E_NODESC);
  int ninput = 0;
  sqlvar_struct *inputs = nullptr;
  // Inputs come from bind entries, else from the cursor's saved input list when there are no
  // values. With values, no entries are passed and the values are sent instead.
  if (bind != nullptr && bind->sqld > 0) {
    ninput = bind->sqld;
    inputs = bind->sqlvar;
  } else if (values == nullptr) {
    ninput = cursor->nin;
    inputs = cursor->inlist;
  }
  const int noutput = output != nullptr ? output->sqld : 0;
  sqlvar_struct *outputs = output != nullptr ? output->sqlvar : nullptr;
  const auto *text = reinterpret_cast<const char *const *>(cursor->stmt_text);
  int rc;
  // release is 0 on every branch, so the prepared statement survives for the next EXECUTE. A
  // procedure with no outputs runs as a plain EXECUTE.
  if (cursor->stmt_type != st_exec_proc)
    rc = __slct(cursor, text, ninput, inputs, noutput, outputs, values, 0, 0, tcb, desc_flag,
                out_name);
  else if (noutput == 0)
    rc = _sqexecute(cursor, bind, in_name, values, tcb);
  else
    rc = sqli_proc_exec_2(cursor, text, ninput, inputs, noutput, outputs, nullptr, 0, 0, tcb,
                          desc_flag, out_name, desc_flag);
  // The row-length table is reset after every run, whatever its outcome: capacity entries from
  // rowlen_first are zeroed, the total is set to 0 and the index to -1.
  if (int32_t *table = cursor->rowlen_table; table != nullptr) {
    std::memset(table + rowlen_first, 0,
                sizeof(int32_t) * static_cast<size_t>(table[rowlen_capacity]));
    table[rowlen_total] = 0;
    table[rowlen_index] = -1;
  }
  return rc;
}

/* ---- DATABASE, CLOSE DATABASE, CREATE PROCEDURE FROM --------------------------------- */

int32_t sqli_db_open(const char *name, int32_t mode) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  if (_sqclrca(tcb) != 0) return *tcb->sqlcode;
  // The database-statement flag is set on the thread block before the connection check, so that
  // check already sees it.
  tcb->flags = static_cast<int16_t>(tcb->flags | sqli_flag_dbstmt);
  if (need_conn(tcb) != 0) return *tcb->sqlcode;
  if (_sqs_dopen(name, mode, tcb) < 0) return *tcb->sqlcode;
  sqli_cursor local {};
  _sqr_messages(&local, defer_optmsg, tcb);
  _sqfrcmem(&local);
  sqli_conn *conn = tcb->curconn;
  // On an error, or when the connection went away during the replies, the flags, cursors and open
  // mark stay as they were.
  if (sqlcode(tcb) < 0 || conn == nullptr) return *tcb->sqlcode;
  if (_sqreassoc(tcb) != 0) return *tcb->sqlcode;
  // Read again because reassociation may leave a different current connection, or none.
  conn = tcb->curconn;
  if (conn == nullptr) return *tcb->sqlcode;
  take_db_flags(conn, tcb);
  gen_setansidb(conn->dbflags[1]);
  // Unlike database_effects, the float format is settled for every connection, not only for the
  // implicit default.
  sqli_settle_float(conn, conn->capabilities, tcb);
  _sqfree_cursors(conn);
  conn->dbopen = 1;
  return *tcb->sqlcode;
}

int32_t sqli_db_close(void) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  if (_sqclrca(tcb) != 0) return sqlcode(tcb);
  if (int rc = need_conn(tcb); rc != 0) return rc;
  // Cursors are closed before the request; if that leaves no connection, the code is returned and
  // nothing more is sent.
  _sqclose_cursors(tcb);
  if (tcb->curconn == nullptr) return sqlcode(tcb);
  _sqs_dclose(tcb);
  sqli_cursor local {};
  _sqr_messages(&local, defer_never, tcb);
  _sqfrcmem(&local);
  // The cursors are freed and the database is marked closed even when the replies reported an
  // error.
  if (sqli_conn *conn = tcb->curconn; conn != nullptr) {
    _sqfree_cursors(conn);
    conn->dbopen = 0;
  }
  return sqlcode(tcb);
}

int32_t sqli_proc_create(const char *file) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  if (_sqclrca(tcb) != 0) return sqlcode(tcb);
  if (int rc = need_conn(tcb); rc != 0) return rc;
  // The file is read and sent by _sqs_procfile. When a request is still active after a failure,
  // its replies are read to finish it and the failure is recorded again.
  if (_sqs_procfile(file, tcb) != 0) {
    /* A failure after the text began went out as a blob abort: end it. */
    if (tcb->request_active != 0) {
      const int rc = sqlcode(tcb);
      sqli_cursor none {};
      _sqr_messages(&none, defer_never, tcb);
      _sqfrcmem(&none); /* what a reply described on it */
      return rerecord(rc, tcb);
    }
    return sqlcode(tcb);
  }
  _sqs_ndesc(tcb);
  _sqs_exe(tcb);
  sqli_cursor local {};
  local.flags = sqli_cur_statement_path;
  _sqr_messages(&local, defer_never, tcb);
  _sqfrcmem(&local);
  return sqlcode(tcb);
}

/* ---- Transactions -------------------------------------------------------------------- */

int32_t sqli_trans_begin2(int32_t replicate) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  if (_sqclrca(tcb) != 0) return sqlcode(tcb);
  if (int rc = need_conn(tcb); rc != 0) return rc;
  // Without replication, the server must offer sqli_cap_norepl. Otherwise the error is recorded
  // and -1 is returned, not sqlcode.
  if (replicate == 0) {
    if ((tcb->curconn->capabilities & sqli_cap_norepl) == 0) {
      _iqseterr(SQLI_E_NO_NOREPL);
      return -1;
    }
    _sqs_beginwork_norep(tcb);
  } else {
    _sqs_beginwork(tcb);
  }
  sqli_cursor none {};
  _sqr_messages(&none, defer_optmsg, tcb);
  _sqfrcmem(&none); /* what a reply described on it */
  return sqli_cursor_call_finish(tcb);
}

int32_t sqli_trans_begin(void) { return sqli_trans_begin2(1); }

int32_t sqli_trans_commit(void) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  if (_sqclrca(tcb) != 0) return sqlcode(tcb);
  // Open cursors that are not WITH HOLD are closed with the transaction-end code before need_conn
  // runs. The ordering matters only when a connection already exists.
  if (tcb->curconn != nullptr && _sqxclose(st_commit, tcb) < 0) return sqlcode(tcb);
  if (int rc = need_conn(tcb); rc != 0) return rc;
  _sqs_commit(tcb);
  sqli_cursor none {};
  _sqr_messages(&none, defer_never, tcb);
  _sqfrcmem(&none); /* what a reply described on it */
  return sqli_cursor_call_finish(tcb);
}

int _sqrollback(sqli_tcb *tcb) {
  if (tcb == nullptr) return -1;
  if (_sqclrca(tcb) != 0) return sqlcode(tcb);
  // The same order as COMMIT, but with the rollback code passed to _sqxclose.
  if (tcb->curconn != nullptr && _sqxclose(st_rollback, tcb) < 0) return sqlcode(tcb);
  if (int rc = need_conn(tcb); rc != 0) return rc;
  _sqs_roll(tcb);
  sqli_cursor none {};
  _sqr_messages(&none, defer_never, tcb);
  _sqfrcmem(&none); /* what a reply described on it */
  return sqli_cursor_call_finish(tcb);
}

int32_t sqli_trans_rollback(void) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return -1;
  // The thread block is looked up once here, and _sqrollback does the rest.
  return _sqrollback(tcb);
}
