/*
** cursor_records.cpp: the life of cursor records on a connection's list
** once they exist: dropping a description, closing and releasing at the
** server, removal, AUTOFREE completion, the walks at a transaction's end,
** at database close and at disconnect, the services the reply readers
** reach (the marked-row store, a statement's description lent to its
** cursor), the saved input descriptor of a deferred OPEN, and XA ids.
**
** Every walk takes the next record that closing the current one leaves in
** place before acting on it: closing may autofree, and so remove, the
** record in hand and the statement it was declared on. A protocol error
** leaves the connection dead with its records in place (sqli_conn.h).
** The records' memory and the set of live handles are record_space.cpp's.
*/
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gen_types.h"
#include "os_stored.h"
#include "sqli_call_state.h"
#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_cursors.h"
#include "sqli_errors.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_return_types.h"
#include "sqli_seams.h"
#include "sqli_stmt_types.h"

namespace {

/* The records of a connection that died stay allocated for the call that
** met the error, and are freed at the next operation (sqli_conn_reap); from
** now on no caller's handle reaches them. */
void retire_cursors(sqli_conn *conn) {
  for (const sqli_cursor *c = conn != nullptr ? conn->cursors : nullptr; c != nullptr; c = c->next)
    sqli_handle_drop(c);
}

/* The current connection's OPTMSG switch: the deferral argument of the
** reply reads that may wait for the next request. */
constexpr auto &optmsg = sqli_conn_optmsg;

/* An insert cursor with rows not yet sent. */
constexpr auto &pending_rows = sqli_pending_rows;

/* The server closed this cursor by itself (OPTOFC): nothing to send. */
bool closed_by_server(const sqli_cursor *c, const sqli_tcb *tcb) {
  return sqli_optofc_applies(c, tcb) && (c->flags & sqli_cur_server_closed) != 0 &&
         (c->flags & sqli_cur_scroll) == 0;
}

/* Cuts the link between c and its partner both ways. */
void cut_link(sqli_cursor *c) {
  if (c->link == nullptr) return;
  sqli_cursor *other = sqli_handle_cursor(c->link);
  if (other->link == sqli_cursor_handle(c)) {
    other->link = nullptr;
    other->flags &= ~static_cast<uint32_t>(sqli_cur_has_cursor);
  }
  c->link = nullptr;
}

/* Whether the list at head holds c. */
bool holds(const sqli_cursor *head, const sqli_cursor *c) {
  for (const sqli_cursor *r = head; r != nullptr; r = r->next)
    if (r == c) return true;
  return false;
}

/* The connection whose list holds a record. */
struct holder_search {
  const sqli_cursor *record;
  sqli_conn *found;
};
void find_holder(sqli_conn *conn, void *arg) {
  auto *search = static_cast<holder_search *>(arg);
  if (search->found == nullptr && holds(conn->cursors, search->record)) search->found = conn;
}

/* A record being freed (of connection holder, null when unknown): no
** record of any connection may keep its link to it (a cursor may be
** declared on a statement of another connection, and a re-declared cursor
** leaves its old statement's link behind). A record of another connection
** also forgets the statement id it took from it, which names nothing on
** its own server: its next OPEN prepares its own text there. */
struct freed_record {
  const void *handle;
  const sqli_conn *holder;
};
void drop_links_in(sqli_conn *conn, void *arg) {
  const auto *freed = static_cast<const freed_record *>(arg);
  for (sqli_cursor *r = conn->cursors; r != nullptr; r = r->next)
    if (r->link == freed->handle) {
      r->link = nullptr;
      r->flags &= ~static_cast<uint32_t>(sqli_cur_has_cursor);
      if (conn != freed->holder) r->stmt_id = -1;
    }
}
void forget_links_to(sqli_cursor *c, const sqli_conn *holder) {
  freed_record freed {sqli_cursor_handle(c), holder};
  sqli_conn_each(drop_links_in, &freed);
}

/* Frees what the record owns apart from the description: text,
** row-length table, saved input, collection state, the lists it took and
** XA copy; then the record. Its name and version-7 block wait with its slot
** in the quarantine: the program may still hold the block, and a copy of
** it names the record by the name's address. */
void free_record(sqli_cursor *c, const sqli_conn *holder, sqli_tcb *tcb) {
  forget_links_to(c, holder);
  _sqfrcmdtxt(c->stmt_text);
  sqli_release(c->rowlen_table);
  free_idesc(static_cast<sqlda *>(c->saved_sqlda));
  sqli_release(c->saved_descname);
  if (c->coll_mark == 1) sqli_statement_values.free_cursor_state(c);
  sqli_cursor7 *block = sqli_orphan_compat_block(c);
  if (block != nullptr && tcb != nullptr) tcb->flags |= sqli_flag_v7_gone;
  sqli_release_varlist(c->inlist, c->nin);
  sqli_release_varlist(c->outlist, c->nout);
  sqli_release(c->xid_copy);
  sqli_handle_drop(c);
  sqli_record_retire(c, c->name, block);
}

/* The record after c that closing c leaves in place: AUTOFREE frees c and
** the statement it was declared on, which may be the next one. */
sqli_cursor *next_surviving(sqli_cursor *c) {
  sqli_cursor *next = c->next;
  if ((c->flags & sqli_cur_autofree_asked) == 0 || c->kind != 0 || c->link == nullptr) return next;
  const sqli_cursor *stmt = sqli_handle_cursor(c->link);
  while (next != nullptr && next == stmt)
    next = next->next;
  return next;
}

/* Unlinks c from the list at head (when it is there). */
void unlink_record(sqli_cursor **head, sqli_cursor *c) {
  if (head == nullptr) return;
  for (sqli_cursor **p = head; *p != nullptr; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      return;
    }
}

}  // namespace

sqli_conn *sqli_record_conn(const sqli_cursor *c, const sqli_tcb *tcb) {
  if (tcb != nullptr && tcb->curconn != nullptr && holds(tcb->curconn->cursors, c))
    return tcb->curconn;
  holder_search search {c, nullptr};
  sqli_conn_each(find_holder, &search);
  return search.found;
}

sqli_cursor **_sqgetchlist(sqli_tcb *tcb) {
  if (tcb == nullptr || tcb->curconn == nullptr) return nullptr;
  return &tcb->curconn->cursors;
}

void _sqfrcmem(sqli_cursor *c) {
  /* Every record owns its description: a cursor declared on a statement
  ** holds a copy of the statement's (_sqstealinfo). */
  freedbfd(c);
  sqli_release(c->colname_pool);
  sqli_release(c->buffer);
  sqli_release(c->conv_colname_pool);
  if (c->stmt_type == sqli_stmt_select) sqli_release(c->marked_rows);
  cut_link(c);
  c->coldesc = nullptr;
  c->colname_pool = nullptr;
  c->buffer = c->bufpos = nullptr;
  c->conv_colname_pool = nullptr;
  c->bufsize = 0;
  if (c->stmt_type == sqli_stmt_select) {
    c->marked_rows = nullptr;
    c->marked_capacity = 0;
  }
  sqli_free_rtypes(c);
  c->nvarlen_cols = 0;
  c->ncols = 0;
  c->stmt_id = -1;
  c->flags &= ~static_cast<uint32_t>(sqli_cur_desc_mask);
  sqli_release(c->rowlen_table);
  c->rowlen_table = nullptr;
  sqli_release(c->owned_block);
  c->owned_block = nullptr;
  sqli_release(c->literal_values);
  c->literal_values = nullptr;
  free_idesc(static_cast<sqlda *>(c->saved_sqlda));
  c->saved_sqlda = nullptr;
}

void _sqrelease_cursor(sqli_cursor *c, sqli_tcb *tcb) {
  if (c->coll_mark != 1 && c->link == nullptr && c->stmt_id != -1 && tcb->curconn != nullptr) {
    _sqs_id(c->stmt_id, tcb);
    _sqs_rel(tcb);
    _sqr_messages(c, optmsg(tcb), tcb);
    if (sqli_conn_lost(tcb)) return;
  }
  c->flags = 0;
  _sqfrcmdtxt(c->stmt_text);
  c->stmt_text = nullptr;
  _sqfrcmem(c);
}

void _sqremove_cursor(sqli_cursor *c, sqli_tcb *tcb) {
  _sqfrcmdtxt(c->stmt_text);
  c->stmt_text = nullptr;
  const bool linked = c->link != nullptr;
  _sqfrcmem(c); /* cuts the link both ways */
  if (linked) c->flags = 0;
  sqli_release(c->marked_rows); /* kept by a record of a type other than SELECT */
  c->marked_rows = nullptr;
  /* Off the list that holds it, which need not be the current one's. */
  sqli_conn *holder = sqli_record_conn(c, tcb);
  if (holder != nullptr) unlink_record(&holder->cursors, c);
  free_record(c, holder, tcb);
}

void _sqautofree(sqli_cursor *c, sqli_tcb *tcb) {
  sqli_cursor *stmt = c->link != nullptr && c->kind == 0 ? sqli_handle_cursor(c->link) : nullptr;
  if (c->name != nullptr) {
    sqli_free_rtypes(c);
    _sqremove_cursor(c, tcb);
  }
  if (stmt != nullptr) _sqremove_cursor(stmt, tcb);
}

int relcursor(sqli_cursor *c, int release, sqli_tcb *tcb) {
  if (c->stmt_id == -1) return *tcb->sqlcode;
  if (c->coll_mark == 1) {
    /* A collection cursor runs in the client: the server has nothing to close. */
    if (c->coll_state.open == 1) sqli_statement_values.close(c, tcb);
    c->flags &= ~static_cast<uint32_t>(sqli_cur_open);
    return *tcb->sqlcode;
  }
  bool id_sent = false;
  if (c->stmt_type == sqli_stmt_insert && pending_rows(c)) {
    if (_sqcurflush(sqli_cursor_handle(c), tcb) < 0) return *tcb->sqlcode;
    id_sent = true;
  }
  if (closed_by_server(c, tcb)) {
    if (release == 0) c->flags &= ~static_cast<uint32_t>(sqli_cur_open);
    if ((c->flags & sqli_cur_autofree_asked) != 0) {
      const int code = *tcb->sqlcode;
      _sqautofree(c, tcb);
      return code;
    }
    if (release == 0) return *tcb->sqlcode;
  } else {
    if (_sqs_(0, tcb) != 0) return *tcb->sqlcode;
    if (!id_sent) _sqs_id(c->stmt_id, tcb);
    _sqs_close(tcb);
    if ((c->flags & sqli_cur_autofree_asked) != 0) {
      _sqr_messages(c, optmsg(tcb), tcb);
      const int code = *tcb->sqlcode;
      if (!sqli_conn_lost(tcb)) _sqautofree(c, tcb);
      return code;
    }
    if (release == 0 && tcb->curconn->reparse != 0 && (c->flags & sqli_cur_prepared) == 0) {
      /* Statements run once: the server forgets this one, and the next
      ** OPEN sends the text again. */
      _sqs_rel(tcb);
      _sqfrcmem(c);
    }
  }
  if (release != 0 && c->link == nullptr && c->stmt_id != -1) {
    _sqs_id(c->stmt_id, tcb);
    _sqs_rel(tcb);
  }
  _sqr_messages(c, optmsg(tcb), tcb);
  if (sqli_conn_lost(tcb)) return *tcb->sqlcode; /* the connection was dropped */
  c->flags &= ~static_cast<uint32_t>(sqli_cur_open);
  sqli_free_rtypes(c);
  c->flags &= ~static_cast<uint32_t>(sqli_cur_close_mask);
  return *tcb->sqlcode;
}

int _sqxclose(int stmt_type, sqli_tcb *tcb) {
  sqli_conn *conn = tcb->curconn;
  sqli_cursor **head = _sqgetchlist(tcb);
  if (head == nullptr) return *tcb->sqlcode;
  for (sqli_cursor *c = *head, *next = nullptr; c != nullptr; c = next) {
    next = c->next;
    if ((c->flags & sqli_cur_open) == 0) continue;
    if (c->stmt_type == sqli_stmt_insert && pending_rows(c)) {
      if (stmt_type == sqli_stmt_commit) {
        if (_sqcurflush(sqli_cursor_handle(c), tcb) < 0 || _sqr_messages(c, 0, tcb) < 0) return -1;
        if (sqli_conn_is_dead(conn)) return -1;
      } else if (stmt_type == sqli_stmt_rollback) {
        c->nbuffered = c->rowsize > 0 ? c->bufsize / c->rowsize : 0;
        c->bufpos = c->buffer;
        if (c->rowlen_table != nullptr) {
          c->rowlen_table[rowlen_index] = -1;
          c->rowlen_table[rowlen_total] = 0;
          for (int i = 0; i < c->rowlen_table[rowlen_capacity]; ++i)
            c->rowlen_table[rowlen_first + i] = 0;
        }
      }
    }
  }
  /* The flush above may have sent requests that close nothing: walk again
  ** for the records to close. */
  for (sqli_cursor *c = *head, *next = nullptr; c != nullptr; c = next) {
    next = next_surviving(c);
    if ((c->flags & sqli_cur_hold) != 0) continue;
    /* Under OPTOFC an OPEN whose first FETCH has not come yet sent
    ** nothing, but is open to the program: it ends with the rest, also
    ** when it OPENed a cursor open before. */
    if (c->deferred_open == 1) c->deferred_open = 0;
    if ((c->flags & sqli_cur_open) != 0) {
      /* An autofreed record (and its statement) leaves the list; the next
      ** one is already in hand. A dead connection ends the walk. */
      relcursor(c, 0, tcb);
      if (sqli_conn_is_dead(conn)) return *tcb->sqlcode;
    }
  }
  return *tcb->sqlcode;
}

void _sqclose_cursors(sqli_tcb *tcb) {
  sqli_conn *conn = tcb->curconn;
  sqli_cursor **head = _sqgetchlist(tcb);
  if (head == nullptr) return;
  for (sqli_cursor *c = *head, *next = nullptr; c != nullptr; c = next) {
    next = next_surviving(c);
    if (c->kind == 0 && (c->flags & sqli_cur_open) != 0) {
      const bool autofree = (c->flags & sqli_cur_autofree_asked) != 0;
      relcursor(c, 0, tcb);
      if (sqli_conn_is_dead(conn)) return;
      if (!autofree) c->flags &= ~static_cast<uint32_t>(sqli_cur_open | sqli_cur_borrowed_id);
    }
  }
}

void _sqfree_cursors(sqli_conn *conn) {
  if (conn == nullptr) return;
  sqli_tcb *tcb = getsqlitcb();
  /* Each record leaves the list before it is freed: the list holds only
  ** records that exist while the links to the freed one are dropped. */
  while (sqli_cursor *c = conn->cursors) {
    conn->cursors = c->next;
    c->link = nullptr;
    _sqfrcmem(c);
    sqli_release(c->marked_rows);
    free_record(c, conn, tcb);
  }
  /* What still names conn is a version-7 area, which its caller frees:
  ** it is refused from now on, also on a connection made later at conn's
  ** address. */
  sqli_handles_disown(conn);
}

sqli_cursor *_iqlocate_drw_store(void *handle, sqli_tcb *tcb) {
  sqli_cursor **head = _sqgetchlist(tcb);
  if (head == nullptr || handle == nullptr) return nullptr;
  for (sqli_cursor *c = *head; c != nullptr; c = c->next)
    if (sqli_cursor_handle(c) == handle) return c;
  return nullptr;
}

namespace {

/* A heap copy of n bytes of block (null for null); false when memory ran
** out. */
template <class T>
bool copy_block(const T *block, size_t n, T **out) {
  *out = nullptr;
  if (block == nullptr) return true;
  *out = static_cast<T *>(sqli_alloc(n > 0 ? n : 1));
  if (*out == nullptr) return false;
  std::memcpy(*out, block, n);
  return true;
}

/* Bytes of a description's name pool: up to the end of its last name. */
size_t pool_bytes(const sqli_cursor *c) {
  const auto *cols = static_cast<const dbfd *>(c->coldesc);
  size_t n = 1;
  for (int i = 0; cols != nullptr && i < c->ncols; ++i)
    n = std::max(n, cols[i].name_offset + std::strlen(c->colname_pool + cols[i].name_offset) + 1);
  return n;
}

/* Copies the columns of stmt (their owned texts too) into cursor. */
bool copy_columns(const sqli_cursor *stmt, sqli_cursor *cursor) {
  const auto *from = static_cast<const dbfd *>(stmt->coldesc);
  const int n = from != nullptr ? stmt->ncols : 0;
  dbfd *cols = nullptr;
  if (!copy_block(from, sizeof(dbfd) * static_cast<size_t>(n), &cols)) return false;
  cursor->coldesc = cols;
  cursor->ncols = static_cast<int16_t>(n);
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    cols[i].type_name = nullptr;
    cols[i].owner_name = nullptr;
  }
  for (int i = 0; i < n && ok; ++i)
    ok = copy_block(from[i].type_name, static_cast<size_t>(from[i].type_name_len) + 1,
                    &cols[i].type_name) &&
         copy_block(from[i].owner_name, static_cast<size_t>(from[i].owner_name_len) + 1,
                    &cols[i].owner_name);
  return ok;
}

/* Frees the blocks of c's description that a copy replaces. */
void drop_copied_blocks(sqli_cursor *c) {
  freedbfd(c);
  sqli_release(c->colname_pool);
  sqli_release(c->buffer);
  sqli_release(c->marked_rows);
  c->colname_pool = nullptr;
  c->buffer = c->bufpos = nullptr;
  c->marked_rows = nullptr;
  c->marked_capacity = 0;
  c->bufsize = 0;
  c->nbuffered = 0;
}

}  // namespace

int _sqstealinfo(sqli_cursor *stmt, sqli_cursor *cursor) {
  /* The cursor's own description goes first: no block has two owners. */
  drop_copied_blocks(cursor);
  cursor->stmt_type = stmt->stmt_type;
  cursor->stmt_id = stmt->stmt_id;
  cursor->rowsize = stmt->rowsize;
  cursor->row_max = stmt->row_max;
  cursor->nvarlen_cols = stmt->nvarlen_cols;
  const size_t marks =
      stmt->marked_rows != nullptr ? static_cast<size_t>(stmt->marked_capacity) / 8 + 1 : 0;
  const bool ok =
      copy_columns(stmt, cursor) &&
      copy_block(stmt->colname_pool, stmt->colname_pool != nullptr ? pool_bytes(stmt) : 0,
                 &cursor->colname_pool) &&
      copy_block(stmt->buffer, static_cast<size_t>(std::max(stmt->bufsize, 0)), &cursor->buffer) &&
      copy_block(stmt->marked_rows, marks, &cursor->marked_rows);
  if (!ok) {
    drop_copied_blocks(cursor);
    return _iqseterr(SQLI_E_NOMEM);
  }
  cursor->bufsize = stmt->buffer != nullptr ? stmt->bufsize : 0;
  cursor->nbuffered = stmt->nbuffered;
  cursor->bufpos = cursor->buffer != nullptr && stmt->bufpos != nullptr
                       ? cursor->buffer + (stmt->bufpos - stmt->buffer)
                       : cursor->buffer;
  cursor->marked_capacity = cursor->marked_rows != nullptr ? stmt->marked_capacity : 0;
  return 0;
}

/* ---- Saved input descriptor --------------------------------------------------------------- */

namespace {

/* A heap copy of the terminated text s (null stays null); false when
** memory ran out. */
bool copy_text(const char *s, char **out) {
  *out = nullptr;
  if (s == nullptr) return true;
  const size_t len = std::strlen(s);
  *out = static_cast<char *>(sqli_alloc(len + 1));
  if (*out == nullptr) return false;
  std::memcpy(*out, s, len + 1);
  return true;
}

}  // namespace

sqlda *save_idesc(const sqlda *src) {
  if (src == nullptr) return nullptr;
  auto *copy = static_cast<sqlda *>(sqli_alloc(sizeof(sqlda)));
  if (copy == nullptr) {
    _iqseterr(SQLI_E_NOMEM);
    return nullptr;
  }
  copy->sqld = src->sqld;
  copy->desc_occ = src->desc_occ;
  const int n = src->sqld > 0 ? src->sqld : 0;
  if (n > 0 && src->sqlvar != nullptr) {
    copy->sqlvar = static_cast<sqlvar_struct *>(sqli_alloc(sizeof(sqlvar_struct) * n));
    if (copy->sqlvar == nullptr) {
      free_idesc(copy);
      _iqseterr(SQLI_E_NOMEM);
      return nullptr;
    }
  } else {
    copy->sqld = 0;
  }
  for (int i = 0; i < copy->sqld; ++i) {
    const sqlvar_struct &e = src->sqlvar[i];
    sqlvar_struct &d = copy->sqlvar[i];
    d.sqltype = e.sqltype;
    d.sqllen = e.sqllen;
    d.sqlitype = e.sqlitype;
    d.sqlilen = e.sqlilen;
    bool ok = true;
    bool made_null = false;
    if (e.sqldata != nullptr) {
      const int size = e.sqllen > 0 ? afrtypmsize(e.sqltype, e.sqllen) : 0;
      if (size > 0) {
        d.sqldata = static_cast<char *>(sqli_alloc(static_cast<size_t>(size)));
        ok = d.sqldata != nullptr;
        if (ok) std::memcpy(d.sqldata, e.sqldata, static_cast<size_t>(size));
      } else if (stringtype(e.sqltype)) {
        ok = copy_text(e.sqldata, &d.sqldata);
      } else {
        made_null = true;
      }
    }
    if (ok && (e.sqlind != nullptr || made_null)) {
      d.sqlind = static_cast<int16_t *>(sqli_alloc(sizeof(int16_t)));
      ok = d.sqlind != nullptr;
      if (ok) *d.sqlind = made_null ? int16_t {-1} : *e.sqlind;
    }
    ok = ok && copy_text(e.sqlname, &d.sqlname) && copy_text(e.sqlidata, &d.sqlidata);
    if (!ok) {
      free_idesc(copy);
      _iqseterr(SQLI_E_NOMEM);
      return nullptr;
    }
  }
  return copy;
}

void free_idesc(sqlda *copy) {
  if (copy == nullptr) return;
  if (copy->sqlvar != nullptr) {
    for (int i = 0; i < copy->sqld; ++i) {
      sqlvar_struct &d = copy->sqlvar[i];
      sqli_release(d.sqldata);
      sqli_release(d.sqlind);
      sqli_release(d.sqlname);
      sqli_release(d.sqlidata);
    }
    sqli_release(copy->sqlvar);
  }
  sqli_release(copy);
}

/* ---- XA ids -------------------------------------------------------------------------------- */

int xa_cmp_xids(const sqli_xid *stored, const sqli_xid *current) {
  if (stored == nullptr || current == nullptr) return 1;
  if (stored->format == -1 && current->format == -1) return 1;
  if (stored->gtrid_length != current->gtrid_length ||
      stored->bqual_length != current->bqual_length)
    return 1;
  const int n = stored->gtrid_length + stored->bqual_length;
  if (stored->gtrid_length < 0 || stored->bqual_length < 0 ||
      n > static_cast<int>(sizeof stored->data))
    return 1;
  return bycmpr(stored->data, current->data, n) == 0 ? 0 : 1;
}

const sqli_reply_statement_calls sqli_reply_statements = {_sqstealinfo, _iqlocate_drw_store};
const sqli_session_statement_calls sqli_session_statements = {_sqfree_cursors, _sqfrcmem,
                                                              retire_cursors};
