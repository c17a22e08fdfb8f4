/*
** fetch.cpp: FETCH. Rows come from the server in batches into the cursor's
** fetch buffer (one fetch request and its replies); each FETCH delivers
** the next buffered row through the row copy (_iqupdtargs) and asks for
** the next batch only when none is left. Scroll cursors ask for a row by
** position and reuse the buffer when the wanted row is already in it
** (sqli_tuple_check). Array fetch delivers the rows of a batch at once
** into host arrays, as many as they hold, the rest at the next FETCH.
**
** Invariants the buffer keeps between calls: bufpos is the next row to
** deliver; nbuffered rows lie at and after it; for rows of varying length
** the row-length table's index is bufpos's row. A reply read that fails
** hard leaves the connection dead (sqli_conn_lost) and the record in
** place until the next operation: the call then only puts the caller's
** pointers back and returns.
*/
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gen_types.h"
#include "gen_value.h"
#include "os_env.h"
#include "sqli_bind.h"
#include "sqli_call_state.h"
#include "sqli_conn.h"
#include "sqli_cursors.h"
#include "sqli_diag_internal.h"
#include "sqli_dynamic.h"
#include "sqli_errors.h"
#include "sqli_globals.h"
#include "sqli_prepare.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_rows.h"
#include "sqli_seams.h"
#include "sqli_statements.h"
#include "sqli_stmt_types.h"

namespace {

/* Fetch directions. */
enum : int {
  dir_next = 1,
  dir_previous = 2,
  dir_first = 3,
  dir_last = 4,
  dir_current = 5,
  dir_absolute = 6,
  dir_relative = 7
};
constexpr int wanted_max = sqli_fetch_size_max; /* a fetch request's size is a 16-bit number */
constexpr int return_types_plain =
    SQLI_RT_SEND | SQLI_RT_FIRST_ONE | SQLI_RT_COPY | SQLI_RT_CHECK_QUAL;
constexpr int return_types_named = return_types_plain | SQLI_RT_FULL_STRINGS;
constexpr int32_t cap_optofc = sqli_cap_current;
constexpr int32_t cap_return_types = sqli_cap_extended;
constexpr int stmt_select = sqli_stmt_select;
constexpr int stmt_procedure = sqli_stmt_exec_proc;
constexpr int stmt_insert = sqli_stmt_insert;

int32_t code_of(const sqli_tcb *tcb) { return tcb->sqlca->sqlcode; }
constexpr auto &caps = sqli_conn_caps;
/* OPTOFC applies to c: the connection has it with capability 1, and c is
** not an insert cursor. */
constexpr auto &optofc_applies = sqli_optofc_applies;
/* The deferred-PREPARE condition: the cursor's preparation was deferred,
** so the statement id travels only with the opening FETCH's request, the
** buffer size may still be 0, and a named descriptor is described by that
** FETCH. The records say so, not the switch now, which the program may
** have turned since: the statement's PREPARE for a cursor FOR it, else the
** cursor's OPEN, which sent its own text. */
bool deferred_prepare(const sqli_cursor *c, const sqli_tcb *tcb) {
  if (!optofc_applies(c, tcb)) return false;
  if (const sqli_cursor *stmt = c->kind == 0 ? sqli_live_cursor(c->link) : nullptr)
    return (stmt->flags & sqli_cur_prep_deferred) != 0;
  return sqli_open_switch(c, sqli_open_deferred_prepare,
                          (tcb->flags & sqli_flag_deferred_prepare) != 0);
}
/* Messages were written that no reply has answered yet. */
bool request_pending(const sqli_tcb *tcb) {
  const pipe_vbles *p = tcb->curconn != nullptr ? tcb->curconn->io : nullptr;
  return tcb->request_active != 0 || (p != nullptr && p->outptr != p->unsent);
}
bool varying_rows(const sqli_cursor *c) {
  return c->nvarlen_cols > 0 && c->rowlen_table != nullptr;
}

/* Bytes of buffered row index (0 the buffer's first), or -1 when the
** table has no entry for it. */
int64_t row_length(const sqli_cursor *c, int index) {
  if (index < 0) return -1;
  if (!varying_rows(c)) return c->rowsize;
  const int32_t *t = c->rowlen_table;
  return index < t[rowlen_capacity] ? t[rowlen_first + index] : -1;
}
/* Byte offset of buffered row index from the buffer start, or -1 when
** that row does not lie whole within the bytes received. */
int64_t row_offset(const sqli_cursor *c, int index) {
  const int64_t held = varying_rows(c) ? c->rowlen_table[rowlen_total] : c->bufsize;
  int64_t at = 0;
  if (!varying_rows(c)) {
    at = int64_t {index} * c->rowsize;
  } else {
    for (int i = 0; i < index; ++i) {
      const int64_t len = row_length(c, i);
      if (len < 0) return -1;
      at += len;
    }
  }
  const int64_t len = row_length(c, index);
  return len >= 0 && at + len <= held ? at : -1;
}
/* Rows of the buffer before bufpos (the rows delivered from it). */
int rows_before(const sqli_cursor *c) {
  if (varying_rows(c)) return c->rowlen_table[rowlen_index];
  return c->rowsize > 0 && c->bufpos != nullptr && c->buffer != nullptr
             ? static_cast<int>((c->bufpos - c->buffer) / c->rowsize)
             : 0;
}
/* Puts bufpos on buffered row index, with rows rows at and after it.
** false when the buffer does not hold that row. */
bool seek_row(sqli_cursor *c, int index, int rows) {
  const int64_t at = row_offset(c, index);
  if (at < 0 || c->buffer == nullptr) return false;
  c->bufpos = c->buffer + at;
  c->nbuffered = rows;
  if (varying_rows(c)) c->rowlen_table[rowlen_index] = index;
  return true;
}
/* Empties the buffer: position at its start, no rows, an empty table. */
void empty_buffer(sqli_cursor *c) {
  c->bufpos = c->buffer;
  c->nbuffered = 0;
  if (c->rowlen_table != nullptr) {
    c->rowlen_table[rowlen_index] = -1;
    c->rowlen_table[rowlen_total] = 0;
  }
}
/* After a batch: the first row is the next to deliver. */
void at_batch_start(sqli_cursor *c) {
  c->bufpos = c->buffer;
  if (c->rowlen_table != nullptr) c->rowlen_table[rowlen_index] = 0;
}
/* Moves past the row at bufpos: one row fewer, the table's index on. */
void step_row(sqli_cursor *c) {
  const int64_t len = varying_rows(c) ? row_length(c, c->rowlen_table[rowlen_index]) : c->rowsize;
  if (len > 0 && c->bufpos != nullptr) c->bufpos += len;
  if (varying_rows(c)) ++c->rowlen_table[rowlen_index];
  --c->nbuffered;
}

/* The marked-row check of the row just delivered: sqlwarn4 when the server
** marked it. Returns 0, or -1 after recording -1812. */
int check_marked_row(sqli_cursor *c, sqli_tcb *tcb) {
  sqli_cursor *store = _iqlocate_drw_store(sqli_cursor_handle(c), tcb);
  if (store == nullptr) {
    if (c->nbuffered == 1 && (tcb->flags & sqli_flag_no_marked_store) != 0) return 0;
    _iqseterr(SQLI_E_CONN_TYPE);
    return -1;
  }
  if (store->marked_state != 0) {
    if (store->marked_rows == nullptr) {
      _iqseterr(SQLI_E_CONN_TYPE);
      return -1;
    }
    const int row = store->marked_next;
    if (row >= 0 && row <= store->marked_capacity &&
        (store->marked_rows[row / 8] & (1u << (row % 8))) != 0) {
      tcb->sqlca->sqlwarn.sqlwarn0 = 'W';
      tcb->sqlca->sqlwarn.sqlwarn4 = 'W';
    }
  }
  ++store->marked_next;
  return 0;
}

/* A batch that failed after some of its rows came, in the request of a
** first FETCH that carried the cursor's open: the rows show the open was
** done, so the cursor is one the first FETCH opened (state 3), and stays
** open as after any failed batch. */
void note_opened_by_rows(sqli_cursor *c) {
  if (c->nbuffered > 0 && c->deferred_open == 2) c->deferred_open = 3;
}

/* Delivers the row at bufpos into the n hosts. Returns the sqlca code. */
int deliver_row(sqli_cursor *c, int n, sqlvar_struct *hosts, int options, sqli_tcb *tcb) {
  if (c->nbuffered < 1 || c->bufpos == nullptr) {
    _iqseterr(SQLI_NOT_FOUND);
    return code_of(tcb);
  }
  _iqupdtargs(c, n, hosts, options, tcb);
  if (code_of(tcb) < 0) return code_of(tcb);
  if (check_marked_row(c, tcb) != 0) return code_of(tcb);
  step_row(c);
  return code_of(tcb);
}

/* Whether column i of the cursor is BYTE or TEXT: the row copy leaves
** such hosts' pointers where they are, and their values come apart. */
bool blob_column(const sqli_cursor *c, int i) {
  const auto *cols = static_cast<const dbfd *>(c->coldesc);
  if (cols == nullptr || i >= c->ncols) return false;
  const int type = cols[i].type & 0xFF;
  return type == sql_type_byte || type == sql_type_text;
}

bool has_blob_columns(const sqli_cursor *c) {
  for (int i = 0; i < c->ncols; ++i)
    if (blob_column(c, i)) return true;
  return false;
}

/* Array fetch: the buffered rows into the host arrays, as many as they
** hold (FetArrSize); the rest stay buffered for the next FETCH. A server
** that did not know the array size may send more short rows of varying
** length than that inside the bytes it was asked for. Returns the sqlca
** code; *rows is the rows delivered, which the caller puts in sqlerrd[2]. */
int deliver_array(sqli_cursor *c, int n, sqlvar_struct *hosts, int options, int *rows,
                  sqli_tcb *tcb) {
  *rows = 0;
  std::vector<sqlvar_struct> saved(hosts != nullptr && n > 0 ? static_cast<size_t>(n) : 0);
  for (size_t i = 0; i < saved.size(); ++i)
    saved[i] = hosts[i];
  const bool blobs = has_blob_columns(c);
  /* Where each row's fields lie, as the row copy places them: the BYTE and
  ** TEXT values are asked for by the descriptors found there. */
  std::vector<const char *> fields;
  while (c->nbuffered > 0 && *rows < FetArrSize) {
    if (blobs) {
      fields.resize(fields.size() + static_cast<size_t>(c->ncols), nullptr);
      (void)sqli_place_fields(c, n, hosts, &fields[fields.size() - c->ncols], tcb);
    }
    _iqupdtargs(c, n, hosts,
                options | sqli_unpack_array | (*rows > 0 ? sqli_unpack_next_element : 0), tcb);
    if (code_of(tcb) < 0) break;
    step_row(c);
    ++*rows;
  }
  /* The caller's pointers come back whatever happened: also those of a row
  ** that failed part-way, and whatever a describe in the reply did to the
  ** columns. A buffer the row copy made for a host stays the host's. */
  for (size_t i = 0; i < saved.size(); ++i) {
    sqlvar_struct &h = hosts[i];
    if (saved[i].sqldata != nullptr) h.sqldata = saved[i].sqldata;
    if (saved[i].sqlind != nullptr) h.sqlind = saved[i].sqlind;
    if (saved[i].sqlidata != nullptr) h.sqlidata = saved[i].sqlidata;
  }
  if (code_of(tcb) >= 0 && *rows > 0 && blobs)
    fetch_array_blobs(c, n, hosts, fields.data(), *rows, (options & sqli_unpack_indicator) != 0,
                      tcb);
  return code_of(tcb);
}

/* Makes the buffer hold FetArrSize rows for an array fetch, and the
** request ask for them alone: FetArrSize times the longest row (the
** described row size, also when rows vary), at most what a request's
** 16-bit size carries (FetArrSize lowered to match). A buffer too small is
** replaced by one of the wanted size; a larger one stays, its size the
** wanted one, so that a server filling it sends no more than the array's
** rows of the longest length. 0, or -406 recorded. */
int size_array_buffer(sqli_cursor *c) {
  const int row = c->nvarlen_cols > 0 ? c->row_max : c->rowsize;
  if (row < 1) return 0;
  int64_t wanted = int64_t {FetArrSize} * row;
  if (wanted > wanted_max) {
    wanted = wanted_max;
    FetArrSize = static_cast<int16_t>(wanted_max / row);
  }
  if (wanted <= c->bufsize && c->buffer != nullptr) {
    c->bufsize = static_cast<int32_t>(wanted);
    return 0;
  }
  sqli_release(c->buffer);
  c->buffer = c->bufpos = static_cast<char *>(sqli_alloc(static_cast<size_t>(wanted)));
  c->bufsize = c->buffer != nullptr ? static_cast<int32_t>(wanted) : 0;
  return c->buffer != nullptr ? 0 : _iqseterr(SQLI_E_NOMEM);
}

/* Sends the statement id and, when wanted, the return types ahead of a
** fetch request. 0, or the code recorded. */
int send_fetch_head(sqli_cursor *c, int n, sqlvar_struct *hosts, int named, sqli_tcb *tcb) {
  if (_sqs_(0, tcb) != 0) return code_of(tcb);
  const bool defprep = deferred_prepare(c, tcb);
  if (!defprep || c->deferred_open == 3) _sqs_id(c->stmt_id, tcb);
  if ((caps(tcb) & cap_return_types) != 0 && (c->flags & sqli_cur_rtypes_sent) == 0 && n > 0 &&
      !defprep) {
    if (sendrettype(c, tcb, n, hosts, named != 0 ? return_types_named : return_types_plain) != 0)
      return code_of(tcb) != 0 ? code_of(tcb) : -1;
  }
  return 0;
}

/* The hosts of an output: the sqlda's entries, else the declared list. */
void output_hosts(const sqli_cursor *c, const sqlda *output, int *n, sqlvar_struct **hosts) {
  if (output != nullptr) {
    *n = output->sqld;
    *hosts = output->sqlvar;
  } else {
    *n = c->nout;
    *hosts = c->outlist;
  }
}

int row_options(int named, int indicator_required) {
  return (named != 0 ? sqli_unpack_descriptor : 0) |
         (indicator_required != 0 ? sqli_unpack_indicator : 0);
}

/* The position a scroll fetch names into *out: the first position host
** when given, else the fetch request's. 0, or the host's conversion error
** (recorded). */
int scroll_position(const sqli_varlist *position, const sqli_fetchspec *spec, int32_t *out) {
  *out = spec->position;
  if (position == nullptr || position->count < 1 || position->entries == nullptr) return 0;
  const sqlvar_struct &h = position->entries[0];
  if ((h.sqltype & 0xFF) == 103 && h.sqldata != nullptr) {
    std::memcpy(out, h.sqldata, sizeof *out);
    return 0;
  }
  value_t v {};
  if (const int code = _sqhostval(&h, &v); code != 0) return _iqseterr(code);
  *out = tolong(&v);
  return 0;
}

/* The sequential FETCH of _iqftch on cursor c with the context at hand
** (a FETCH call has looked both up already). describes: the first FETCH
** of a deferred OPEN whose named descriptor gets the description it
** brings (the program could not describe it before). Returns the sqlca
** code. */
int fetch_next(sqli_cursor *c, sqlda *output, int named, int indicator_required,
               const char *descname, bool describes, sqli_tcb *tcb) {
  void *handle = sqli_cursor_handle(c);
  if (c->nbuffered <= 0 && (c->flags & sqli_cur_done) != 0) {
    if (optofc_applies(c, tcb) && (c->flags & sqli_cur_server_closed) != 0 &&
        (c->flags & sqli_cur_scroll) == 0 && (c->flags & sqli_cur_autofree_asked) != 0)
      _sqautofree(c, tcb);
    return _iqseterr(SQLI_NOT_FOUND);
  }
  int n = 0;
  sqlvar_struct *hosts = nullptr;
  output_hosts(c, output, &n, &hosts);
  const bool array = FetArrSize >= 1 && named == 0;
  /* Hosts the row plan covers name no file: nothing to allow. */
  if (!sqli_row_plan_covers(c, n, hosts))
    sqli_allow_file_hosts(n, hosts, array ? FetArrSize : 1, sqli_grant_write, tcb);

  if (c->nbuffered <= 0) {
    empty_buffer(c);
    if (array && size_array_buffer(c) != 0) return code_of(tcb);
    if (send_fetch_head(c, n, hosts, named, tcb) != 0 || sqli_conn_lost(tcb)) return code_of(tcb);
    if (deferred_prepare(c, tcb) && c->bufsize == 0) {
      const char *env = ggetenv("FET_BUF_SIZE");
      const int16_t wanted = env != nullptr ? static_cast<int16_t>(std::atoi(env)) : 0;
      c->bufsize = wanted >= FetBufSize ? wanted : FetBufSize;
    }
    const int rows_asked = _sqs_fetch(c->bufsize, tcb);
    if (sqli_cursor *store = _iqlocate_drw_store(handle, tcb); store != nullptr) {
      store->marked_state = 0;
      store->marked_next = 0;
    }
    /* The reply is checked against what the request asked for. */
    c->fetch_room = sqli_fetch_request_size(c->bufsize);
    c->fetch_rows = rows_asked;
    _sqr_messages(c, 0, tcb);
    c->fetch_room = 0;
    c->fetch_rows = 0;
    if (sqli_conn_lost(tcb)) return code_of(tcb);
    if (code_of(tcb) < 0) {
      /* Rows of a batch that failed part-way are not delivered: the next
      ** FETCH asks the server again. */
      note_opened_by_rows(c);
      empty_buffer(c);
      if (code_of(tcb) == SQLI_E_AUTOFREE_PREP && (c->flags & sqli_cur_autofree_asked) != 0) {
        const int code = code_of(tcb);
        _sqautofree(c, tcb);
        return code;
      }
      return code_of(tcb);
    }
    if (c->nbuffered <= 0) return _iqseterr(SQLI_NOT_FOUND);
    at_batch_start(c);
  }

  if (array) {
    int rows = 0;
    deliver_array(c, n, hosts, row_options(named, indicator_required), &rows, tcb);
    tcb->sqlca->sqlerrd[2] = rows;
  } else {
    if (describes && deferred_prepare(c, tcb) && c->deferred_open == 2 && named != 0 &&
        sqli_describe_stmt(1, handle, nullptr, descname) < 0)
      return code_of(tcb);
    deliver_row(c, n, hosts, row_options(named, indicator_required), tcb);
    if (FetArrSize > 0) tcb->sqlca->sqlerrd[2] = code_of(tcb) < 0 ? 0 : 1;
  }
  if (code_of(tcb) == 0 && (c->flags & sqli_cur_done) == 0) _sqsetCODE(tcb);
  return code_of(tcb);
}

/* FETCH once the cursor's deferred open is settled: the checks, then the
** scroll or the sequential fetch. Returns the sqlca code. */
int fetch_open_cursor(sqli_cursor *c, sqli_varlist *position, sqlda *output, const char *descname,
                      sqli_fetchspec *spec, bool describes, sqli_tcb *tcb) {
  void *handle = sqli_cursor_handle(c);
  if ((c->flags & sqli_cur_open) == 0) return _iqseterr(SQLI_E_FETCH_CLOSED);
  if (c->stmt_type != stmt_select && c->stmt_type != stmt_procedure)
    return _iqseterr(SQLI_E_NOT_SELECT);
  int named = 0;
  if (descname != nullptr) {
    output = _iqdlocate(descname, tcb);
    if (output == nullptr) return _iqseterr(SQLI_E_NODESC);
    named = 1;
  }
  sqli_fetchspec next = {0, dir_next, 0};
  if (spec == nullptr) spec = &next;
  if ((c->flags & sqli_cur_scroll) != 0)
    return _iqsftch(handle, position, output, named, spec, descname);
  if (spec->direction != dir_next) return _iqseterr(SQLI_E_NOT_SCROLL);
  return fetch_next(c, output, named, spec->indicator_required, descname, describes, tcb);
}

/* What a scroll fetch sets aside before asking for a batch: the buffer,
** its rows and positions, and the row-length table. */
struct Buffered {
  char *buffer;
  int32_t bufsize;
  ptrdiff_t at; /* bufpos's offset */
  int32_t count;
  int32_t first_row;
  int32_t last_row;
  int32_t *table;
  int32_t table_index;
  int16_t rowsize;
  int16_t nvarlen_cols;
  void *coldesc;
  uint32_t done; /* the completion flag that came with those rows */
};

Buffered set_aside(const sqli_cursor *c) {
  return {c->buffer,
          c->bufsize,
          c->bufpos != nullptr && c->buffer != nullptr ? c->bufpos - c->buffer : 0,
          c->nbuffered,
          c->first_row,
          c->last_row,
          c->rowlen_table,
          c->rowlen_table != nullptr ? c->rowlen_table[rowlen_index] : 0,
          c->rowsize,
          c->nvarlen_cols,
          c->coldesc,
          c->flags & sqli_cur_done};
}

/* Frees what set_aside kept. */
void drop(const Buffered &b) {
  sqli_release(b.buffer);
  sqli_release(b.table);
}

/* Puts the set-aside buffer back in place of whatever the failed batch
** left. A reply that described the statement anew (the first FETCH that
** carries a deferred PREPARE) leaves rows of another layout: then the
** buffer and table made for it stay, those set aside go, no row is kept
** and the next fetch asks the server. */
void put_back(sqli_cursor *c, const Buffered &b) {
  const bool same_rows =
      c->rowsize == b.rowsize && c->nvarlen_cols == b.nvarlen_cols && c->coldesc == b.coldesc;
  if (!same_rows) {
    if (b.buffer != c->buffer) sqli_release(b.buffer);
    if (b.table != c->rowlen_table) sqli_release(b.table);
    empty_buffer(c);
    c->first_row = c->last_row = 0;
    return;
  }
  if (c->buffer != b.buffer) sqli_release(c->buffer);
  if (c->rowlen_table != b.table) sqli_release(c->rowlen_table);
  c->buffer = b.buffer;
  c->bufsize = b.bufsize;
  c->rowlen_table = b.table;
  if (b.table != nullptr) b.table[rowlen_index] = b.table_index;
  c->nbuffered = b.count;
  c->bufpos = c->buffer != nullptr ? c->buffer + b.at : nullptr;
  c->first_row = b.first_row;
  c->last_row = b.last_row;
  c->flags = (c->flags & ~static_cast<uint32_t>(sqli_cur_done)) | b.done;
}

}  // namespace

extern "C" {

int sqli_tuple_check(int32_t, void *handle, int32_t *direction, int32_t *position) {
  sqli_cursor *c = sqli_live_cursor(handle);
  if (c == nullptr || direction == nullptr || position == nullptr) {
    _iqseterr(SQLI_E_BADCURSOR);
    return -1;
  }
  const int32_t current = c->last_row - c->nbuffered;
  const int before = rows_before(c);
  const int held = c->buffer != nullptr && c->last_row >= c->first_row && c->first_row > 0
                       ? c->last_row - c->first_row + 1
                       : 0;
  switch (*direction) {
    case dir_next:
      return c->nbuffered > 0 ? 0 : 1;
    case dir_previous:
      if (before >= 2 && seek_row(c, before - 2, c->nbuffered + 2)) return 0;
      return 1;
    case dir_first:
      *direction = dir_absolute;
      *position = 1;
      break;
    case dir_last:
      return 1;
    case dir_relative:
      if (*position != 0) {
        *direction = dir_absolute;
        *position = current + *position;
        break;
      }
      *direction = dir_current;
      [[fallthrough]];
    case dir_current:
      /* A row delivered from this buffer is the current one: deliver it again. */
      if (held > 0 && before >= 1 && seek_row(c, before - 1, c->nbuffered + 1)) return 0;
      _iqseterr(SQLI_E_NO_CURRENT);
      return -1;
    default:
      break;
  }
  if (*direction != dir_absolute) return 1;
  if (*position < 1) {
    _iqseterr(SQLI_NOT_FOUND);
    return -1;
  }
  if (held == 0 || *position < c->first_row || *position > c->last_row) return 1;
  if (held == 1) {
    /* The one row again, unless the server said it was the last. */
    if ((c->flags & sqli_cur_done) != 0) return 1;
    return before == 0 || seek_row(c, 0, 1) ? 0 : 1;
  }
  const int index = *position - c->first_row;
  return seek_row(c, index, held - index) ? 0 : 1;
}

int _iqftch(void *handle, sqlda *output, int named, int indicator_required, const char *descname) {
  sqli_tcb *tcb = CheckGlobInit();
  sqli_cursor *c = sqli_live_cursor(handle);
  if (tcb == nullptr || c == nullptr) return _iqseterr(SQLI_E_BADCURSOR);
  if (const int code = sqli_record_check(c, tcb); code != 0) return _iqseterr(code);
  return fetch_next(c, output, named, indicator_required, descname, false, tcb);
}

int _iqsftch(void *handle, sqli_varlist *position, sqlda *output, int named, sqli_fetchspec *spec,
             const char *) {
  sqli_tcb *tcb = CheckGlobInit();
  sqli_cursor *c = sqli_live_cursor(handle);
  if (tcb == nullptr || c == nullptr || spec == nullptr) return _iqseterr(SQLI_E_BADCURSOR);
  if (const int code = sqli_record_check(c, tcb); code != 0) return _iqseterr(code);
  int32_t pos = 0;
  if (scroll_position(position, spec, &pos) != 0) return code_of(tcb);
  int32_t dir = spec->direction;
  int n = 0;
  sqlvar_struct *hosts = nullptr;
  output_hosts(c, output, &n, &hosts);
  sqli_allow_file_hosts(n, hosts, 1, sqli_grant_write, tcb);
  const int options = row_options(named, spec->indicator_required);

  const int decision = sqli_tuple_check(1, handle, &dir, &pos);
  if (decision < 0) return code_of(tcb);
  if (decision == 0) return deliver_row(c, n, hosts, options, tcb);

  tcb->sqlca->sqlcode = 0;
  *tcb->sqlcode = 0;
  /* The batch goes into a fresh buffer and a fresh row-length table: the
  ** old ones are set aside whole, so that a batch that fails part-way (or
  ** a reader that moves or shrinks the buffer) leaves the rows buffered
  ** before exactly as they were. */
  const Buffered saved = set_aside(c);
  const auto restore = [&](bool failed) {
    put_back(c, saved);
    if (failed) c->flags |= sqli_cur_scroll_failed;
  };
  c->nbuffered = 0;
  /* What is set aside is no longer the cursor's, whatever its layout: a
  ** table left in place would be freed with the saved rows and again with
  ** the record. alloc_coll_tuple_info makes a new one for rows of varying
  ** length. */
  c->rowlen_table = nullptr;
  c->buffer = nullptr;
  if (saved.buffer != nullptr && saved.bufsize > 0) {
    c->buffer = static_cast<char *>(sqli_alloc(static_cast<size_t>(saved.bufsize)));
    if (c->buffer == nullptr) {
      _iqseterr(SQLI_E_NOMEM);
      c->bufsize = 0;
    }
  }
  c->bufpos = c->buffer;
  if (code_of(tcb) < 0 || (c->nvarlen_cols > 0 && alloc_coll_tuple_info(c, tcb) != 0)) {
    restore(true);
    return code_of(tcb);
  }
  /* A lost connection keeps the record until the next call frees it with
  ** what it holds now: what this fetch set aside goes here. */
  const auto drop_saved = [&] { drop(saved); };
  if (send_fetch_head(c, n, hosts, named, tcb) != 0) {
    if (sqli_conn_lost(tcb))
      drop_saved();
    else
      restore(true);
    return code_of(tcb);
  }
  if (deferred_prepare(c, tcb) && c->bufsize == 0) c->bufsize = FetBufSize;
  _sqs_sfetch(dir, pos, c->bufsize, tcb);
  c->fetch_room = sqli_fetch_request_size(c->bufsize);
  _sqr_messages(c, 0, tcb);
  c->fetch_room = 0;
  if (sqli_conn_lost(tcb)) {
    drop_saved();
    return code_of(tcb);
  }
  if (code_of(tcb) < 0) {
    note_opened_by_rows(c);
    restore(true);
    return code_of(tcb);
  }
  if (c->nbuffered <= 0) {
    /* Nothing there: the old buffer stays as it was. */
    restore(false);
    return _iqseterr(SQLI_NOT_FOUND);
  }
  drop_saved();
  at_batch_start(c);
  deliver_row(c, n, hosts, options, tcb);
  if (code_of(tcb) == 0 && (c->flags & sqli_cur_done) == 0) _sqsetCODE(tcb);
  return code_of(tcb);
}

int32_t sqli_curs_fetch(int32_t, void *handle, sqli_varlist *position, sqlda *output,
                        const char *descname, sqli_fetchspec *spec) {
  int32_t early = 0;
  sqli_tcb *tcb = sqli_cursor_call_begin(&early);
  if (tcb == nullptr) return early;
  sqli_cursor *c = sqli_live_cursor(handle);
  /* Before anything is sent or delivered: a record of another connection. */
  if (const int code = sqli_record_check(c, tcb); code != 0) return _iqseterr(code);
  if (c != nullptr && c->coll_mark == 1) {
    sqli_statement_values.fetch(c, position, output, descname, spec, tcb);
    return code_of(tcb);
  }
  if (c == nullptr) return _iqseterr(SQLI_E_BADCURSOR);
  _sqsetup(c);
  bool opening = false;
  bool describes = false;
  const uint32_t errors_before = tcb->server_errors;
  if (optofc_applies(c, tcb)) {
    if (c->deferred_open == 0) return _iqseterr(SQLI_E_FETCH_CLOSED);
    if (c->deferred_open == 1) {
      c->deferred_open = 2;
      /* A named descriptor gets the description with this FETCH when the
      ** program could not describe it before: DESCRIBE of a statement
      ** whose preparation was deferred waits for its cursor's first FETCH
      ** (-1826), and a cursor that sends its own text now has none yet.
      ** A cursor on its own text described at its OPEN is the program's
      ** to describe, and its descriptor is not described over again. */
      const bool waits = c->link != nullptr || c->stmt_id == -1;
      const int code =
          sqli_curs_open(1, handle, static_cast<sqlda *>(c->saved_sqlda), c->saved_descname,
                         nullptr, 2, (c->flags & sqli_cur_reoptimize) != 0 ? 1 : 0);
      if (code != 0 || sqli_conn_lost(tcb)) return code_of(tcb);
      opening = true;
      describes = waits;
    } else {
      c->deferred_open = 3;
    }
  }
  fetch_open_cursor(c, position, output, descname, spec, describes, tcb);
  if (opening && !sqli_conn_lost(tcb) && request_pending(tcb)) {
    /* The open travels with this call's request, but no fetch request
    ** followed it (a refusal, or rows answered from the buffer): complete
    ** it now, keeping what this call recorded unless the server refused
    ** the open. Then that refusal is what the call reports, as OPEN would
    ** have without OPTOFC: the call's own check ran before the reply that
    ** says whether the cursor exists. */
    const int32_t code = code_of(tcb);
    tcb->first_saved = 0;
    _sqr_messages(c, 0, tcb);
    if (code != 0 && code_of(tcb) >= 0 && !sqli_conn_lost(tcb)) _iqseterr(code);
  }
  if (opening && tcb->server_errors != errors_before && code_of(tcb) != SQLI_E_REOPEN_DEFERRED &&
      !sqli_conn_lost(tcb) && sqli_live_cursor(handle) == c && c->deferred_open == 2) {
    /* The server refused the request that carried the open, and no row
    ** came to show that the open was done: as after a refused OPEN, the
    ** cursor is one never opened, and the next FETCH is -400 without a
    ** request. (An error of this call's own, with the open answered, leaves
    ** it open.) */
    sqli_open_refused(c);
  }
  return code_of(tcb);
}

int _iqnftch(void *handle, int noutput, sqlvar_struct *outputs, int direction, int32_t position,
             int npositions, sqlvar_struct *positions, int indicator_required) {
  sqlda out {};
  out.sqld = static_cast<int16_t>(noutput);
  out.sqlvar = outputs;
  sqli_varlist pos {static_cast<int16_t>(npositions), positions};
  sqli_fetchspec spec {position, direction, indicator_required};
  return sqli_curs_fetch(1, handle, npositions > 0 ? &pos : nullptr,
                         outputs != nullptr ? &out : nullptr, nullptr, &spec);
}

}  // extern "C"
