/*
** cursor_calls.cpp: the cursor calls preprocessed programs make: locate
** a record by name, DECLARE on text or on a prepared statement, OPEN,
** CLOSE, FLUSH, FREE, and the AUTOFREE and deferred-PREPARE switches.
**
** OPEN of a cursor the server does not know yet takes two round trips:
** the text with a describe request first, then the statement id, the
** cursor name, the input values and the open request. With OPTOFC the
** second trip waits for the first FETCH.
**
** A locate that fails with an error (no connection could be made, no
** memory) returns no handle; the DECLARE that follows it reports that
** error, not the -404 of a missing handle, which would hide why.
*/
#include <cstring>
#include <string>

#include "os_context.h"
#include "os_env.h"
#include "os_stored.h"
#include "sqli_bind.h"
#include "sqli_call_state.h"
#include "sqli_conn.h"
#include "sqli_cursors.h"
#include "sqli_diag_internal.h"
#include "sqli_errors.h"
#include "sqli_globals.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_seams.h"
#include "sqli_statements.h"
#include "sqli_stmt_types.h"

sqli_tcb *sqli_cursor_call_begin(int32_t *early) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) {
    *early = -1;
    return nullptr;
  }
  if (_sqclrca(tcb) != 0) {
    *early = *tcb->sqlcode;
    return nullptr;
  }
  tcb->sqlca->sqlerrd[2] = 0;
  return tcb;
}

int32_t sqli_cursor_call_finish(sqli_tcb *tcb) {
  const int32_t code = tcb->sqlca->sqlcode;
  if (code == 0) _sqsetCODE(tcb);
  return code;
}

int32_t sqli_cursor_call_fail(int code, sqli_tcb *tcb) {
  _iqseterr(code);
  return sqli_cursor_call_finish(tcb);
}

namespace {

constexpr int name_buffer = 256;

/* Short names for the common start and end of a call (sqli_cursors.h). */
constexpr auto begin = sqli_cursor_call_begin;
constexpr auto finish = sqli_cursor_call_finish;
constexpr auto fail = sqli_cursor_call_fail;

constexpr auto &optmsg = sqli_conn_optmsg;
constexpr auto &caps = sqli_conn_caps;
/* The error of the last locate that found no handle for a context, kept
** for the DECLARE after it (the DECLARE clears sqlca first). */
struct locate_failure {
  const sqli_tcb *tcb = nullptr; /* nullptr: the last locate did not fail */
  int32_t code = 0;
  int32_t isam = 0;
  char text[sizeof sqlca_s::sqlerrm] = {};
};
locate_failure last_locate_failure;

/* Remembers the error a failing locate left (none when it set none). */
void remember_locate_failure(const sqli_tcb *tcb) {
  last_locate_failure = {};
  if (tcb == nullptr || tcb->sqlca->sqlcode >= 0) return;
  last_locate_failure.tcb = tcb;
  last_locate_failure.code = tcb->sqlca->sqlcode;
  last_locate_failure.isam = tcb->sqlca->sqlerrd[1];
  std::memcpy(last_locate_failure.text, tcb->sqlca->sqlerrm, sizeof last_locate_failure.text);
  last_locate_failure.text[sizeof last_locate_failure.text - 1] = '\0';
}

/* A DECLARE on no handle: the error of the locate that found none when it
** failed with one, else -404. Returns the sqlca code. */
int32_t fail_without_handle(sqli_tcb *tcb) {
  const locate_failure why = last_locate_failure;
  last_locate_failure = {};
  if (why.tcb != tcb) return fail(SQLI_E_BADCURSOR, tcb);
  _iqset2err(why.code, why.isam, why.text);
  return finish(tcb);
}

bool ansi_db(const sqli_tcb *tcb) {
  return tcb->curconn != nullptr && tcb->curconn->dbflags[1] != 0;
}
/* OPTOFC applies to c: the connection has it with capability 1, and c is
** not an insert cursor. */
constexpr auto &optofc_applies = sqli_optofc_applies;
bool server_closed(const sqli_cursor *c, const sqli_tcb *tcb) {
  return optofc_applies(c, tcb) && (c->flags & sqli_cur_server_closed) != 0 &&
         (c->flags & sqli_cur_scroll) == 0;
}
/* AUTOFREE is wanted for c: asked for it, or the process default. */
bool autofree_wanted(const sqli_cursor *c, const sqli_tcb *tcb) {
  return (c->flags & sqli_cur_autofree_on) != 0 ||
         ((c->flags & sqli_cur_autofree_off) == 0 && (tcb->flags & sqli_flag_autofree) != 0);
}
constexpr auto &xa_active = sqli_xa_active;
constexpr auto &pending_rows = sqli_pending_rows;
sqli_cursor *linked(const sqli_cursor *c) { return sqli_handle_cursor(c->link); }

/* c is a cursor declared FOR a statement whose preparation waits (deferred
** PREPARE): it has no statement id yet, but holds the statement's link,
** which a DECLARE again cuts as it does that of a cursor with an id. */
bool declared_for_waiting(const sqli_cursor *c) { return c->kind == 0 && c->link != nullptr; }

/* Drops what a deferred OPEN kept. */
void drop_saved_input(sqli_cursor *c) {
  free_idesc(static_cast<sqlda *>(c->saved_sqlda));
  c->saved_sqlda = nullptr;
  sqli_release(c->saved_descname);
  c->saved_descname = nullptr;
}

/* Sets up c for the text cmdtxt with the given lists and options.
** Returns 0, or the code recorded. */
int declare_text(sqli_cursor *c, const char *const *cmdtxt, sqli_varlist *input,
                 sqli_varlist *output, int32_t options) {
  _sqsetup(c);
  /* A cursor declared again is not open: an OPEN that waits for its first
  ** FETCH (OPTOFC) ends here, as CLOSE ends it, and never opens the new
  ** declaration with the old inputs. */
  c->deferred_open = 0;
  drop_saved_input(c);
  /* The lists given replace those of an earlier DECLARE, which are given
  ** up once the new ones are taken (a list given again stays). */
  sqlvar_struct *const given_up[] = {c->inlist, c->outlist};
  const auto take = [](sqli_varlist *list, int16_t *count, sqlvar_struct **entries) {
    *count = list != nullptr ? list->count : int16_t {0};
    *entries = list != nullptr ? list->entries : nullptr;
    sqli_take_varlist(*entries);
  };
  take(input, &c->nin, &c->inlist);
  take(output, &c->nout, &c->outlist);
  for (sqlvar_struct *old : given_up)
    sqli_release_varlist(old, 0);
  if (cmdtxt == nullptr) return _iqseterr(SQLI_E_BADCURSOR);
  if (_sqcopycmdtxt(cmdtxt, sqli_cursor_handle(c), 0) != 0) return _iqseterr(SQLI_E_NOMEM);
  c->flags &= ~static_cast<uint32_t>(sqli_cur_scroll | sqli_cur_hold);
  c->flags |=
      static_cast<uint32_t>(options & (sqli_cur_scroll | sqli_cur_hold)) | sqli_cur_declared;
  return 0;
}

/* Closes c (CLOSE after its checks): the server's side, then the marks.
** Returns the sqlca code. */
int close_cursor(sqli_cursor *c, sqli_tcb *tcb) {
  if (server_closed(c, tcb)) {
    drop_saved_input(c);
    if (c->deferred_open == 1) {
      c->deferred_open = 0;
      return *tcb->sqlcode;
    }
    c->flags &= ~static_cast<uint32_t>(sqli_cur_open);
    c->deferred_open = 0;
    if ((c->flags & sqli_cur_autofree_asked) != 0) {
      _sqautofree(c, tcb);
      return *tcb->sqlcode;
    }
  } else {
    c->deferred_open = 0;
    drop_saved_input(c); /* a deferred OPEN never happens after CLOSE */
    const bool autofree = (c->flags & sqli_cur_autofree_asked) != 0 && c->stmt_id != -1;
    relcursor(c, 0, tcb);
    if (autofree || sqli_conn_lost(tcb)) return *tcb->sqlcode; /* the record is gone */
  }
  c->flags |= sqli_cur_closed;
  if (c->link != nullptr) linked(c)->flags |= sqli_cur_closed;
  return *tcb->sqlcode;
}

}  // namespace

void sqli_open_refused(sqli_cursor *c) {
  /* The AUTOFREE the refused request asked for was not granted either:
  ** CLOSE must not free the cursor and its statement as if it were. */
  constexpr auto refused =
      static_cast<uint32_t>(sqli_cur_open | sqli_cur_done | sqli_cur_autofree_asked);
  c->flags &= ~refused;
  if (sqli_cursor *stmt = c->link != nullptr ? linked(c) : nullptr; stmt != nullptr)
    stmt->flags &= ~static_cast<uint32_t>(sqli_cur_autofree_asked);
  c->deferred_open = 0;
  if (c->stmt_id != 0) return;
  /* No describe answered the deferred PREPARE the request carried. The
  ** cursor stays marked declared FOR a prepared statement, or its CLOSE
  ** would release the statement's id as its own. */
  c->flags &= ~static_cast<uint32_t>(sqli_cur_borrowed_id);
  c->stmt_id = -1;
  sqli_cursor *stmt = c->link != nullptr ? linked(c) : nullptr;
  if (stmt != nullptr && (stmt->flags & sqli_cur_prep_deferred) != 0 && stmt->stmt_id == 0) {
    stmt->flags &= ~static_cast<uint32_t>(sqli_cur_prepared);
    stmt->stmt_id = -1;
  }
}

/* Marks for preparing again every XA copy of the statement name. */
void mark_xa_re_prep(const char *name, sqli_tcb *tcb) {
  sqli_cursor **head = _sqgetchlist(tcb);
  if (head == nullptr || name == nullptr) return;
  for (sqli_cursor *c = *head; c != nullptr; c = c->next)
    if (c->name != nullptr && stcmpr(c->name, name) == 0 &&
        (c->flags & (sqli_cur_xa_copy | sqli_cur_xa_reprepared)) != 0)
      c->flags |= sqli_cur_xa_must_reprepare;
}

/* Whether the first record named name that is not an XA re-preparation
** has a cursor declared on it. */
int is_orig_declared(const char *name, sqli_tcb *tcb) {
  sqli_cursor **head = _sqgetchlist(tcb);
  if (head == nullptr || name == nullptr) return 0;
  for (sqli_cursor *c = *head; c != nullptr; c = c->next)
    if (c->name != nullptr && stcmpr(c->name, name) == 0 &&
        (c->flags & (sqli_cur_xa_reprepared | sqli_cur_xa_must_reprepare)) == 0)
      return (c->flags & sqli_cur_has_cursor) != 0 ? 1 : 0;
  return 0;
}

extern "C" {

void *sqli_curs_locate(int32_t, const char *name, int32_t flags) {
  /* No failure to remember yet: the rest is read only with its context. */
  last_locate_failure.tcb = nullptr;
  if (name == nullptr) return nullptr;
  int32_t early = 0;
  sqli_tcb *tcb = begin(&early);
  if (tcb == nullptr) return nullptr;
  if (_sqs_(0, tcb) != 0) {
    remember_locate_failure(tcb);
    return nullptr;
  }
  const char *delim = tcb->curconn != nullptr ? tcb->curconn->delimident : ggetenv("DELIMIDENT");
  /* The name searched for: a checked name kept in case is the caller's own
  ** text, read in place (the call a program makes before each statement on
  ** a cursor); any other is made here. */
  const bool keep_case = (flags & SQLI_LOCATE_KEEP_CASE) != 0;
  char checked[name_buffer];
  std::string copied;
  const char *key = name;
  if ((flags & SQLI_LOCATE_CHECKED) == 0) {
    if (_gchkname(name, delim, checked) != 0) return nullptr;
    key = checked;
  } else if (!keep_case) {
    const int len = dvz_byleng(name, static_cast<int>(std::strlen(name)));
    copied.assign(name, static_cast<size_t>(len));
    key = copied.c_str();
  }
  if (delim == nullptr && !keep_case) {
    /* Only a copy of the name is ever shifted, never the caller's text. */
    char *own = key == checked ? checked : copied.data();
    gdownshift(own);
    if (own == copied.data()) copied.resize(std::strlen(own));
    key = own;
  }
  const int kind = flags & ~(SQLI_LOCATE_CHECKED | SQLI_LOCATE_KEEP_CASE);
  const bool xa = kind == 1 && xa_active(tcb);
  const sqli_xid *current = &tcb->xa_current;

  sqli_cursor **head = &tcb->curconn->cursors;
  sqli_cursor *passed = nullptr;
  for (sqli_cursor **p = head; *p != nullptr; p = &(*p)->next) {
    sqli_cursor *c = *p;
    if (c->name == nullptr || stcmpr(c->name, key) != 0) continue;
    if (kind != 2 && kind != c->kind) continue;
    if (xa && c->kind == 1) {
      if ((c->flags & sqli_cur_xa_must_reprepare) != 0) continue;
      const auto *copy = reinterpret_cast<const sqli_xid *>(c->xid_copy);
      const bool belongs = copy == nullptr
                               ? current->format == -1
                               : current->format != -1 && xa_cmp_xids(copy, current) == 0;
      if (!belongs) {
        passed = c;
        continue;
      }
    }
    if (p != head) { /* most recently used first; the rest keep their order */
      *p = c->next;
      c->next = *head;
      *head = c;
    }
    return sqli_cursor_handle(c);
  }

  sqli_cursor *c = sqli_record_new();
  const size_t key_len = std::strlen(key);
  char *copy = static_cast<char *>(sqli_alloc(key_len + 1));
  if (c == nullptr || copy == nullptr) {
    sqli_record_delete(c);
    sqli_release(copy);
    _iqseterr(SQLI_E_NOMEM);
    remember_locate_failure(tcb);
    return nullptr;
  }
  std::memcpy(copy, key, key_len + 1);
  c->name = copy;
  c->stmt_id = -1;
  if (xa && (current->format != -1 || passed != nullptr)) {
    c->xid_copy = static_cast<char *>(sqli_alloc(sizeof(sqli_xid)));
    if (c->xid_copy == nullptr ||
        (passed != nullptr && passed->stmt_text != nullptr &&
         _sqcopycmdtxt(passed->stmt_text, sqli_cursor_handle(c), 0) != 0)) {
      sqli_release(c->xid_copy);
      sqli_release(copy);
      sqli_record_delete(c);
      _iqseterr(SQLI_E_NOMEM);
      remember_locate_failure(tcb);
      return nullptr;
    }
    std::memcpy(c->xid_copy, current, sizeof(sqli_xid));
    c->flags |= sqli_cur_xa_copy;
  }
  c->kind = kind;
  if (sqli_record_name_add(c) != 0 || sqli_handle_add(c) != 0) {
    _sqfrcmdtxt(c->stmt_text);
    sqli_release(c->xid_copy);
    sqli_record_retire(c, copy, nullptr); /* the name may be listed already */
    _iqseterr(SQLI_E_NOMEM);
    remember_locate_failure(tcb);
    return nullptr;
  }
  c->holder = tcb->curconn;
  c->next = *head;
  *head = c;
  return sqli_cursor_handle(c);
}

int32_t sqli_curs_decl_stat(int32_t, void *handle, const char *name, const char *const *cmdtxt,
                            sqli_varlist *input, sqli_varlist *output, int32_t options,
                            void *coll_a, void *coll_b, int32_t stmt_kind, int32_t coll_word,
                            int32_t coll_flag) {
  int32_t early = 0;
  sqli_tcb *tcb = begin(&early);
  if (tcb == nullptr) return early;
  sqli_cursor *c = sqli_live_cursor(handle);
  if (coll_flag != 0) {
    if ((options & (sqli_cur_scroll | sqli_cur_hold)) != 0) return fail(SQLI_E_COLL_OPTIONS, tcb);
    sqli_statement_values.cdcl(c, name, cmdtxt, input, output, coll_a, coll_b, stmt_kind, coll_word,
                               tcb);
    return finish(tcb);
  }
  if (c == nullptr) return fail_without_handle(tcb);
  if (c->stmt_id != -1 || declared_for_waiting(c)) {
    if (const int code = sqli_record_check(c, tcb); code != 0) return fail(code, tcb);
    if ((c->flags & sqli_cur_declared) != 0 && (c->flags & sqli_cur_prepared) != 0) {
      sqli_curs_free(1, handle);
      handle = sqli_curs_locate(1, name, 0);
      c = sqli_handle_cursor(handle);
      if (c == nullptr) return finish(tcb);
    } else if ((c->flags & sqli_cur_declared) != 0 || _sqcmpcmdtxt(cmdtxt, c->stmt_text) != 0 ||
               (c->flags & (sqli_cur_scroll | sqli_cur_hold)) !=
                   static_cast<uint32_t>(options & (sqli_cur_scroll | sqli_cur_hold))) {
      close_cursor(c, tcb);
      if (sqli_conn_lost(tcb)) return finish(tcb);
      /* A cursor under AUTOFREE is gone with its CLOSE: the text goes to a
      ** new record of the name, as after FREE above. */
      if (sqli_live_cursor(handle) == nullptr) {
        handle = sqli_curs_locate(1, name, 0);
        c = sqli_handle_cursor(handle);
        if (c == nullptr) return finish(tcb);
      }
    }
  }
  if (declare_text(c, cmdtxt, input, output, options) != 0) return finish(tcb);
  if (tcb->ansiwarn_pending != 0) {
    tcb->ansiwarn_pending = 0;
    Noansiwarn = ggetenv("DBANSIWARN") == nullptr ? 1 : 0;
  }
  if (Noansiwarn == 0 && a_kwcheck(c->name) == 0) {
    tcb->sqlca->sqlwarn.sqlwarn0 = 'W';
    tcb->sqlca->sqlwarn.sqlwarn5 = 'W';
    _sqfeWARN(5);
  }
  return finish(tcb);
}

int32_t sqli_curs_decl_dynm(int32_t, void *handle, const char *name, void *stmt_handle,
                            int32_t options, int32_t coll_flag) {
  int32_t early = 0;
  sqli_tcb *tcb = begin(&early);
  if (tcb == nullptr) return early;
  sqli_cursor *c = sqli_live_cursor(handle);
  sqli_cursor *stmt = sqli_live_cursor(stmt_handle);
  /* A statement of another connection is none to link: its id and
  ** description are its own server's. */
  if (const int code = sqli_record_check(stmt, tcb); code != 0) return fail(code, tcb);
  if (coll_flag != 0 || (stmt != nullptr && stmt->coll_mark == 1)) {
    if ((options & (sqli_cur_scroll | sqli_cur_hold)) != 0) return fail(SQLI_E_COLL_OPTIONS, tcb);
    if (*tcb->sqlcode != SQLI_E_NOMEM) sqli_statement_values.ddcl(c, name, stmt, tcb);
    return finish(tcb);
  }
  if (c == nullptr) {
    if (*tcb->sqlcode != SQLI_E_NOMEM) return fail_without_handle(tcb);
    return finish(tcb);
  }
  if (c->stmt_id != -1 || declared_for_waiting(c)) {
    if (const int code = sqli_record_check(c, tcb); code != 0) return fail(code, tcb);
    _sqrelease_cursor(c, tcb);
  }
  if (stmt == nullptr || stmt->stmt_text == nullptr) return fail(SQLI_E_NOSTMT, tcb);
  if (declare_text(c, stmt->stmt_text, nullptr, nullptr, options) != 0) return finish(tcb);
  if ((stmt->flags & sqli_cur_has_cursor) == 0) {
    c->link = stmt_handle;
    stmt->link = handle;
    stmt->flags |= sqli_cur_has_cursor;
    _sqstealinfo(stmt, c);
    for (uint32_t bit :
         {sqli_cur_autofree_on, sqli_cur_autofree_off, sqli_cur_autofree_asked, sqli_cur_closed})
      if ((c->flags & bit) == 0) stmt->flags &= ~bit;
  }
  c->flags |= sqli_cur_prepared;
  return finish(tcb);
}

int32_t sqli_curs_open(int32_t, void *handle, sqlda *input, const char *descname,
                       struct value_t *values, int32_t usage, int32_t reoptimize) {
  int32_t early = 0;
  sqli_tcb *tcb = begin(&early);
  if (tcb == nullptr) return early;
  sqli_cursor *c = sqli_live_cursor(handle);
  sqli_cursor *stmt = c != nullptr && c->link != nullptr ? linked(c) : nullptr;
  /* The statement it was declared on is prepared, or lends its id, here too. */
  for (const sqli_cursor *r : {c, stmt})
    if (const int code = sqli_record_check(r, tcb); code != 0) return fail(code, tcb);
  if (c != nullptr) {
    c->flags &= ~static_cast<uint32_t>(sqli_cur_server_closed);
    c->row_plan.valid = 0; /* the row copy plans again for the rows of this OPEN */
  }
  if (c != nullptr && c->coll_mark == 1) {
    sqli_statement_values.open(c, input, descname, tcb);
    return finish(tcb);
  }
  const bool stmt_deferred = stmt != nullptr && (stmt->flags & sqli_cur_has_cursor) != 0 &&
                             (stmt->flags & sqli_cur_prep_deferred) != 0;
  /* Under OPTOFC an OPEN that is not the first FETCH's sends nothing: the
  ** open waits, or waits again when an OPEN before it waits already, and
  ** the statement's deferred PREPARE waits with it, never left in the
  ** buffer for another statement's request to carry. */
  const bool deferring = stmt_deferred && optofc_applies(c, tcb) && usage != 2;
  /* The first FETCH's open says what the OPEN it stands for would have
  ** said: the switches come from that OPEN, not from the program now. */
  const bool carried = usage == 2 && c != nullptr;
  const bool defprep_now = (tcb->flags & sqli_flag_deferred_prepare) != 0;
  const bool defprep =
      carried ? sqli_open_switch(c, sqli_open_deferred_prepare, defprep_now) : defprep_now;
  const auto autofree = [&] {
    const bool now = autofree_wanted(c, tcb);
    return carried ? sqli_open_switch(c, sqli_open_autofree, now) : now;
  };
  if (stmt != nullptr && !deferring) {
    if ((stmt->flags & sqli_cur_prepared) != 0) {
      c->flags |= sqli_cur_borrowed_id;
      c->stmt_id = stmt->stmt_id;
    } else {
      const char *first = c->stmt_text != nullptr ? c->stmt_text[0] : nullptr;
      if (_iqprepare(c->link, first, tcb) < 0) return finish(tcb);
      if (!defprep) c->coll_mark = 0;
      c->stmt_type = stmt->stmt_type;
      if ((stmt->flags & sqli_cur_prep_deferred) != 0) c->stmt_id = stmt->stmt_id = 0;
    }
  }
  if (c != nullptr && (c->flags & sqli_cur_open) != 0 && (c->flags & sqli_cur_done) != 0 &&
      (caps(tcb) & (sqli_cap_autofree_a | sqli_cap_autofree_b)) != 0 && optofc_applies(c, tcb) &&
      (c->flags & sqli_cur_scroll) == 0 && (c->flags & sqli_cur_autofree_asked) != 0) {
    /* The server freed it with its last row, as the open in force asked
    ** (whatever AUTOFREE says now; a scroll cursor it never closes by
    ** itself): the handle is dead. */
    _sqautofree(c, tcb);
    _iqseterr(SQLI_E_BADCURSOR);
    return -1;
  }
  if (c == nullptr || c->stmt_text == nullptr) return fail(SQLI_E_BADCURSOR, tcb);
  sqlda declared {};
  sqlda *bind = input;
  if (descname != nullptr) {
    bind = _iqdlocate(descname, tcb);
    if (bind == nullptr) return fail(SQLI_E_NODESC, tcb);
  } else if (input == nullptr && values == nullptr) {
    declared.sqld = c->nin;
    declared.sqlvar = c->inlist;
    bind = &declared;
  }
  const int nbind = bind != nullptr && bind->sqlvar != nullptr ? bind->sqld : 0;
  const sqlvar_struct *entries = bind != nullptr ? bind->sqlvar : nullptr;
  const int ncheck = nbind > 0 ? nbind : (values != nullptr ? _sqcmdqmarks(c->stmt_text) : 0);
  /* A value array carries no count: it holds one value per placeholder. */
  sqlda valued {};
  valued.sqld = static_cast<int16_t>(ncheck);
  if (bind == nullptr && values != nullptr) bind = &valued;
  c->flags &= ~static_cast<uint32_t>(sqli_cur_scroll_failed);
  const bool optofc = optofc_applies(c, tcb);

  bool id_in_describe = false;
  if (!deferring && c->stmt_id == -1) {
    c->flags &= ~static_cast<uint32_t>(sqli_cur_name_known);
    if (_sqs_(0, tcb) != 0) return finish(tcb);
    if (_sqcheck_eos(entries, values, ncheck, tcb) != 0) return finish(tcb);
    if (_sqs_cmd(c->stmt_text, _sqcmdqmarks(c->stmt_text), tcb) != 0) return finish(tcb);
    /* The id-carrying describe names the statement for the rest of its own
    ** request only: once its replies are read (the first FETCH opening a
    ** cursor whose statement was freed or prepared again meanwhile), the
    ** open is a new request and carries the id the describe gave. */
    const bool read_now = !defprep || optofc;
    if ((caps(tcb) & (sqli_cap_open_a | sqli_cap_open_b)) != 0 && (defprep || stmt_deferred)) {
      _sqs_ndesc_id(tcb);
      id_in_describe = !read_now;
    } else {
      _sqs_ndesc(tcb);
    }
    _sqs_wantdone(tcb);
    if (read_now) _sqr_messages(c, 0, tcb);
    if (sqli_conn_lost(tcb)) return finish(tcb);
    const int code = *tcb->sqlcode;
    if (code < 0 && code != SQLI_E_REOPEN_DEFERRED) {
      sqli_open_refused(c);
      return finish(tcb);
    }
  }
  if (c->stmt_type == sqli_stmt_insert && usage == 1) return fail(SQLI_E_OPEN_INSERT, tcb);
  if (optofc_applies(c, tcb)) {
    if (c->deferred_open != 0 && usage != 2 && ansi_db(tcb))
      return fail(SQLI_E_REOPEN_DEFERRED, tcb);
    if (!(c->deferred_open != 0 && usage == 2)) {
      /* The first FETCH sends the open: keep its inputs until then. */
      drop_saved_input(c);
      if (descname != nullptr) {
        const size_t n = std::strlen(descname);
        c->saved_descname = static_cast<char *>(sqli_alloc(n + 1));
        if (c->saved_descname == nullptr) return fail(SQLI_E_NOMEM, tcb);
        std::memcpy(c->saved_descname, descname, n + 1);
      } else if (input != nullptr) {
        c->saved_sqlda = save_idesc(input);
        if (c->saved_sqlda == nullptr) return finish(tcb);
      }
      if (reoptimize != 0)
        c->flags |= sqli_cur_reoptimize;
      else
        c->flags &= ~static_cast<uint32_t>(sqli_cur_reoptimize);
      c->open_switches =
          static_cast<uint8_t>(sqli_open_switches_kept | (autofree() ? sqli_open_autofree : 0) |
                               (defprep ? sqli_open_deferred_prepare : 0));
      c->deferred_open = 1;
      return finish(tcb);
    }
  }

  if (_sqs_(0, tcb) != 0) return finish(tcb);
  if (_sqcheck_eos(entries, values, ncheck, tcb) != 0) return finish(tcb);
  if (!id_in_describe && (!stmt_deferred || (c->flags & sqli_cur_borrowed_id) != 0))
    _sqs_id(c->stmt_id, tcb);
  if ((c->flags & sqli_cur_name_known) == 0 && _sqs_name(c, tcb) != 0) return finish(tcb);
  if ((c->flags & sqli_cur_scroll) != 0) _sqs_scroll(tcb);
  if ((c->flags & sqli_cur_hold) != 0) _sqs_hold(tcb);

  const auto input_failed = [&](int code) {
    if (ansi_db(tcb)) {
      _sqs_id(c->stmt_id, tcb);
      _sqs_rel(tcb);
    }
    _sqr_messages(c, optmsg(tcb), tcb);
    if (sqli_conn_lost(tcb)) return finish(tcb);
    if (code == SQLI_E_AUTOFREE_PREP && (c->flags & sqli_cur_autofree_asked) != 0) {
      _sqautofree(c, tcb);
      _iqseterr(code);
      return *tcb->sqlcode;
    }
    _iqseterr(code);
    return finish(tcb);
  };
  if (c->stmt_type != sqli_stmt_insert) {
    if (nbind > 0 || values != nullptr) {
      const int code = _sqs_vs(5, bind, values, tcb);
      if (code < 0) return input_failed(code);
    }
    c->nbuffered = 0;
    c->bufpos = c->buffer;
    c->first_row = c->last_row = 0;
    if (tcb->blob_count > 0) {
      const int code = _sqs_blobs(bind, values, tcb);
      if (code < 0) return input_failed(code);
    }
  } else if ((c->flags & sqli_cur_open) != 0 && pending_rows(c)) {
    if (_sqcurflush(handle, tcb) < 0 || _sqr_messages(c, 0, tcb) < 0) return finish(tcb);
  }
  /* The mark says what the open now sent asked, not what an earlier one did. */
  c->flags &= ~static_cast<uint32_t>(sqli_cur_autofree_asked);
  if (stmt != nullptr) stmt->flags &= ~static_cast<uint32_t>(sqli_cur_autofree_asked);
  if ((caps(tcb) & (sqli_cap_autofree_a | sqli_cap_autofree_b)) != 0 &&
      c->stmt_type != sqli_stmt_insert && autofree()) {
    _sqs_autofree(tcb);
    c->flags |= sqli_cur_autofree_asked;
    if (stmt != nullptr) stmt->flags |= sqli_cur_autofree_asked;
  }
  if ((caps(tcb) & sqli_cap_current) != 0 && reoptimize != 0)
    _sqs_reoptopen(tcb);
  else
    _sqs_open(tcb);
  if (!(tcb->curconn->optofc != 0 && usage == 2))
    _sqr_messages(c, stmt_deferred ? 0 : optmsg(tcb), tcb);
  if (sqli_conn_lost(tcb)) return finish(tcb);
  const int code = *tcb->sqlcode;
  if (code < 0 && code != SQLI_E_REOPEN_DEFERRED) {
    const bool autofree_asked = (c->flags & sqli_cur_autofree_asked) != 0;
    if (code == SQLI_E_AUTOFREE_PREP && autofree_asked) {
      sqli_open_refused(c);
      _sqautofree(c, tcb);
      return code;
    }
    sqli_open_refused(c);
  } else {
    c->flags |= sqli_cur_open | sqli_cur_borrowed_id;
    c->flags &= ~static_cast<uint32_t>(sqli_cur_done);
  }
  return finish(tcb);
}

int32_t sqli_curs_close(int32_t, void *handle) {
  int32_t early = 0;
  sqli_tcb *tcb = begin(&early);
  if (tcb == nullptr) return early;
  sqli_cursor *c = sqli_live_cursor(handle);
  if (const int code = sqli_record_check(c, tcb); code != 0) return fail(code, tcb);
  if (c != nullptr && c->coll_mark == 1) {
    if ((c->flags & sqli_cur_by_prepare) == 0) sqli_statement_values.close(c, tcb);
    return finish(tcb);
  }
  if (c == nullptr || (c->stmt_text == nullptr && (c->flags & sqli_cur_prepared) == 0))
    return fail(SQLI_E_BADCURSOR, tcb);
  if (ansi_db(tcb) && c->deferred_open != 1 && (c->flags & sqli_cur_open) == 0)
    return fail(SQLI_E_NOTOPEN, tcb);
  close_cursor(c, tcb);
  return finish(tcb);
}

int32_t sqli_curs_flush(int32_t, void *handle) {
  int32_t early = 0;
  sqli_tcb *tcb = begin(&early);
  if (tcb == nullptr) return early;
  sqli_cursor *c = sqli_live_cursor(handle);
  if (const int code = sqli_record_check(c, tcb); code != 0) return fail(code, tcb);
  if (c != nullptr && c->coll_mark == 1) {
    sqli_statement_values.flush(c, tcb);
    return finish(tcb);
  }
  if (c == nullptr || (c->stmt_text == nullptr && (c->flags & sqli_cur_prepared) == 0))
    return fail(SQLI_E_BADCURSOR, tcb);
  if ((c->flags & sqli_cur_open) == 0) return fail(SQLI_E_FLUSH_CLOSED, tcb);
  if (c->stmt_id != -1) {
    if (c->stmt_type != sqli_stmt_insert) return fail(SQLI_E_FLUSH_KIND, tcb);
    if (pending_rows(c) && _sqcurflush(handle, tcb) >= 0) _sqr_messages(c, 0, tcb);
  }
  return finish(tcb);
}

namespace {

/* FREE of c, whose connection is current: close and release it at the
** server as its state asks, and remove it unless the server kept it
** (-258) or an XA transaction does. The status is in sqlca. */
void free_cursor(sqli_cursor *c, sqli_tcb *tcb) {
  const uint32_t f = c->flags;
  if ((f & sqli_cur_has_cursor) == 0) {
    if ((f & sqli_cur_open) != 0 && (c->stmt_text != nullptr || (f & sqli_cur_prepared) != 0)) {
      if (!((f & sqli_cur_autofree_asked) != 0 && server_closed(c, tcb))) {
        const bool autofree = (f & sqli_cur_autofree_asked) != 0 && c->stmt_id != -1;
        relcursor(c, 1, tcb);
        if (autofree || sqli_conn_lost(tcb)) return; /* the record is gone */
      }
    } else if ((f & sqli_cur_open) == 0 && c->stmt_id != -1 && c->link == nullptr &&
               c->stmt_type != sqli_stmt_database && c->stmt_type != sqli_stmt_start_database &&
               (f & (sqli_cur_autofree_asked | sqli_cur_closed)) !=
                   (sqli_cur_autofree_asked | sqli_cur_closed)) {
      if (_sqs_(0, tcb) == 0) {
        _sqs_id(c->stmt_id, tcb);
        _sqs_rel(tcb);
        _sqr_messages(c, optmsg(tcb), tcb);
        if (sqli_conn_lost(tcb)) return;
      }
    }
  }
  if (xa_active(tcb) && (c->flags & sqli_cur_by_prepare) != 0) {
    mark_xa_re_prep(c->name, tcb);
    return;
  }
  if (*tcb->sqlcode != SQLI_E_KEEPRECORD) {
    sqli_free_rtypes(c);
    c->flags &= ~static_cast<uint32_t>(sqli_cur_close_mask);
    _sqremove_cursor(c, tcb);
  }
}

}  // namespace

int32_t sqli_curs_free(int32_t, void *handle) {
  int32_t early = 0;
  sqli_tcb *tcb = begin(&early);
  if (tcb == nullptr) return early;
  sqli_cursor *c = sqli_live_cursor(handle);
  if (c != nullptr && c->coll_mark == 1) {
    sqli_statement_values.free(c, tcb);
    return finish(tcb);
  }
  if (c == nullptr) return fail(SQLI_E_BADCURSOR, tcb);
  /* A record of a connection that SET CONNECTION has left dormant is
  ** closed, released and taken off the list on its own connection, which
  ** is current for that time only. */
  sqli_conn *const previous = tcb->curconn;
  sqli_conn *const owner = sqli_record_conn(c, tcb);
  /* A record on no list (a version-7 area) is freed on its own connection
  ** only. */
  if (owner == nullptr)
    if (const int code = sqli_record_check(c, tcb); code != 0) return fail(code, tcb);
  const bool switched = owner != nullptr && owner != previous;
  if (switched) set_cur_conn(owner, tcb);
  free_cursor(c, tcb);
  if (switched) set_cur_conn(previous, tcb);
  return finish(tcb);
}

int32_t sqli_autofree_set(int32_t, void *handle, int32_t mode) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return SQLI_E_NOMEM;
  if (_sqclrca(tcb) != 0) return *tcb->sqlcode;
  if (mode == 2 || mode == 3) {
    tcb->flags &= ~(sqli_flag_autofree | sqli_flag_no_autofree);
    tcb->flags |= mode == 2 ? sqli_flag_autofree : sqli_flag_no_autofree;
    return finish(tcb);
  }
  sqli_cursor *c = sqli_live_cursor(handle);
  if (c != nullptr && (c->flags & sqli_cur_by_prepare) != 0) return fail(SQLI_E_AUTOFREE_PREP, tcb);
  if (c == nullptr || (c->stmt_text == nullptr && (c->flags & sqli_cur_prepared) == 0) ||
      (mode != 0 && mode != 1))
    return fail(SQLI_E_BADCURSOR, tcb);
  const uint32_t on = mode == 0 ? sqli_cur_autofree_on : sqli_cur_autofree_off;
  const uint32_t off = mode == 0 ? sqli_cur_autofree_off : sqli_cur_autofree_on;
  for (sqli_cursor *r : {c, c->link != nullptr ? linked(c) : nullptr})
    if (r != nullptr) r->flags = (r->flags | on) & ~off;
  return finish(tcb);
}

int32_t sqli_defprep_set(int32_t mode) {
  sqli_tcb *tcb = CheckGlobInit();
  if (tcb == nullptr) return SQLI_E_NOMEM;
  if (_sqclrca(tcb) != 0) return *tcb->sqlcode;
  if (mode == 1) tcb->flags |= sqli_flag_deferred_prepare;
  if (mode == 0) tcb->flags &= ~sqli_flag_deferred_prepare;
  return finish(tcb);
}

}  // extern "C"
