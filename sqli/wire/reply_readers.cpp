/*
** reply_readers.cpp: the readers of the common SQLI replies (error, error
** with a row count, done, tuple, row position, cost, insert done,
** transaction state, cursor closed), the warnings they record, and the
** row-length table and buffer of variable-length rows. The describe reply
** and the column descriptions it leaves are read in describe_reader.cpp.
**
** Every length and count read from the wire is checked before it is used:
** a negative length, or one larger than its destination, is a protocol
** error (-1) unless the reply's layout lets the reader skip it in step.
** Loops driven by a wire count stop once the receive side has failed.
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dvz_be.h"
#include "gen_types.h"
#include "os_conv.h"
#include "os_env.h"
#include "os_gentcb.h"
#include "os_glsenv.h"
#include "os_messages.h"
#include "sqli_capabilities.h"
#include "sqli_diag_internal.h"
#include "sqli_errors.h"
#include "sqli_globals.h"
#include "sqli_hostvar.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_seams.h"
#include "sqli_send.h"
#include "sqli_stmt_types.h"
#include "sqli_wire.h"

int16_t FetBufSize = 4096;
int16_t FetArrSize = 0;
int32_t Noansiwarn = 0;

namespace {

constexpr int32_t cap_long_rows =
    sqli_cap_extended; /* i32 row lengths, extended describe, error tail */
constexpr int udr_text_max = 1024;
constexpr int var_row_step = 1028; /* variable-length row buffers grow in these */
/* Longest variable-length row taken: a longer one is a protocol error
** rather than an allocation the peer chose. */
constexpr int64_t var_row_max = int64_t {1} << 24;
/* Most bytes the variable-length row buffer is grown to: a row of at most
** var_row_max beyond a batch that a fetch request's 16-bit size bounds. */
constexpr int64_t var_buffer_max = int64_t {1} << 30;
constexpr int rowlen_step = 10;

/* Whether one more row of len bytes may join the rows buffered so far
** (rows of them, bytes in all) in answer to c's request. A fetch request
** asks for fetch_room bytes: a batch holds what fits in them, and a single
** row longer than that only alone. Rows no fetch asked for (in answer to
** OPEN, CLOSE or a single-row statement) are held only as far as a fetch
** of the cursor could ask for them: what its buffer would request, at
** least FetBufSize. */
bool row_allowed(const sqli_cursor *c, int64_t rows, int64_t bytes, int64_t len) {
  if (rows >= INT32_MAX) return false;
  int64_t room = c->fetch_room;
  if (room <= 0) room = std::max<int64_t>(sqli_fetch_request_size(c->bufsize), FetBufSize);
  return rows == 0 || (rows < room && bytes + len <= room);
}

/* Whether c holds as many rows as the fetch request being answered allows
** (the array size it carried), so that one more is the server out of step
** with it. */
bool rows_complete(const sqli_cursor *c, int64_t rows) {
  return c->fetch_rows > 0 && rows >= c->fetch_rows;
}

constexpr auto &pipe_of = sqli_outpipe;
bool failed(const pipe_vbles *p) { return p->recv_failed != 0; }

void set_warn(sqlca_s *ca, int member) { reinterpret_cast<char *>(&ca->sqlwarn)[member] = 'W'; }

/* sqlwarn0 and member i+1 for each of bits 0 to 6 of flags. */
void warn_bits(sqlca_s *ca, int flags) {
  set_warn(ca, 0);
  for (int i = 0; i < 7; ++i)
    if ((flags & (1 << i)) != 0) set_warn(ca, i + 1);
}

}  // namespace

/* ---- Row-length table and variable-length row buffer --------------------------------- */

int alloc_coll_tuple_info(sqli_cursor *c, sqli_tcb *) {
  int32_t *t = c->rowlen_table;
  if (t == nullptr) {
    t = static_cast<int32_t *>(sqli_alloc(sizeof(int32_t) * (rowlen_first + rowlen_step + 1)));
    if (t == nullptr) return _iqseterr(SQLI_E_NOMEM), SQLI_E_NOMEM;
    t[rowlen_index] = -1;
    t[rowlen_total] = 0;
    t[rowlen_capacity] = rowlen_step;
    c->rowlen_table = t;
    return 0;
  }
  /* The next row is stored at index + 1: grow before that reaches the end. */
  if (t[rowlen_index] + 1 >= t[rowlen_capacity]) {
    const int capacity = t[rowlen_capacity] + rowlen_step;
    auto *grown = static_cast<int32_t *>(
        sqli_grow(t, sizeof(int32_t) * (static_cast<size_t>(capacity) + rowlen_first + 1)));
    if (grown == nullptr) return _iqseterr(SQLI_E_NOMEM), SQLI_E_NOMEM;
    grown[rowlen_capacity] = capacity;
    c->rowlen_table = grown;
  }
  return 0;
}

int allocate_var_tuple_buffer(sqli_cursor *c, int wanted, sqli_tcb *tcb) {
  if (alloc_coll_tuple_info(c, tcb) != 0) return -1;
  const int32_t total = c->rowlen_table[rowlen_total];
  const int64_t needed = int64_t {total} + wanted;
  const int64_t rounded = (needed + var_row_step - 1) / var_row_step * var_row_step;
  if (wanted < 0 || rounded > var_buffer_max + var_row_max) return _iqseterr(SQLI_E_NOMEM), -1;
  const bool holds = c->buffer != nullptr && c->bufsize >= needed;
  if (holds && (c->bufsize <= rounded || c->bufsize <= FetBufSize)) {
    c->bufpos = c->buffer + total;
    return 0;
  }
  auto *grown = static_cast<char *>(sqli_grow(c->buffer, static_cast<size_t>(rounded)));
  if (grown == nullptr) {
    _iqseterr(SQLI_E_NOMEM);
    sqli_release(c->buffer);
    c->buffer = c->bufpos = nullptr;
    c->bufsize = 0;
    return -1;
  }
  const int old = c->buffer != nullptr ? std::min<int64_t>(c->bufsize, rounded) : 0;
  std::memset(grown + old, 0, static_cast<size_t>(rounded - old));
  c->buffer = grown;
  c->bufsize = static_cast<int32_t>(rounded);
  c->bufpos = grown + total;
  return 0;
}

/* ---- Warnings and the first sqlca --------------------------------------------------------- */

void _sqwarnset(int flags, sqli_tcb *tcb) {
  if (tcb->ansiwarn_pending != 0) {
    tcb->ansiwarn_pending = 0;
    Noansiwarn = ggetenv("DBANSIWARN") == nullptr ? 1 : 0;
  }
  if (Noansiwarn != 0) flags &= ~0x10;
  if (flags == 0) return;
  _sqbeWARN(flags, tcb);
  warn_bits(tcb->sqlca, flags);
}

/* For a caller without the context at hand. */
void _sqwarnsetbe(int flags) {
  if (sqli_tcb *tcb = CheckGlobInit(); tcb != nullptr) _sqwarnset(flags, tcb);
}

/* Turns ANSI warnings on. */
void _sqansion(void) {
  if (sqli_tcb *tcb = CheckGlobInit(); tcb != nullptr) tcb->ansiwarn_pending = 0;
  Noansiwarn = 0;
}

void restore_sqlca(sqlca_s *ca, sqli_tcb *tcb) {
  const sqlca_s &first = tcb->first_sqlca;
  ca->sqlcode = first.sqlcode;
  std::memcpy(ca->sqlerrm, first.sqlerrm, sizeof ca->sqlerrm);
  std::memcpy(ca->sqlerrp, first.sqlerrp, sizeof ca->sqlerrp);
  std::memcpy(ca->sqlerrd, first.sqlerrd, sizeof ca->sqlerrd);
  ca->sqlwarn = first.sqlwarn;
  *tcb->sqlcode = first.sqlcode;
  /* SQLSTATE is the state of the error sqlca shows again; the later
  ** errors stay in the diagnostics records. */
  if (tcb->first_sqlstate[0] != '\0')
    std::memcpy(tcb->sqlstate, tcb->first_sqlstate, SQLI_SQLSTATE_SIZE);
  tcb->first_saved = 0;
}

/* ---- The readers --------------------------------------------------------------------- */

int _sqg_err(sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  sqlca_s *ca = tcb->sqlca;
  const int code = _igetint(p);
  if (code == SQLI_E_SERVER_DROPPED) { /* read and dropped */
    _igoblints(2, p);
    return sqli_skip_text16(p) ? 0 : -1;
  }
  const int isam = _igetint(p);
  const int position = _igetint(p);
  if (code != SQLI_E_SERVER_NOTEXT) {
    const int n = _igetint(p);
    if (n < 0) return -1;
    tcb->msgtext_written = 1;
    const int kept = sqli_read_kept(tcb->msgtext, sqli_msgtext_size - 1, n, p);
    tcb->msgtext[kept] = '\0';
    const int shown = std::min(kept, static_cast<int>(sqli_errm_max));
    std::memcpy(ca->sqlerrm, tcb->msgtext, static_cast<size_t>(shown));
    ca->sqlerrm[shown] = '\0';
    if (gl_cv_desc *cv = sqli_db_client_converter(); cv != nullptr) {
      int truncated = 0;
      int got = gcv_inplace(cv, ca->sqlerrm, nullptr, sqli_errm_max, &truncated);
      if (got > 0) ca->sqlerrm[std::min(got, static_cast<int>(sqli_errm_max))] = '\0';
      got = gcv_inplace(cv, tcb->msgtext, nullptr, sqli_msgtext_size - 1, &truncated);
      if (got > 0) tcb->msgtext[std::min(got, sqli_msgtext_size - 1)] = '\0';
    }
  }
  if (failed(p)) return -1;
  ca->sqlerrd[1] = isam;
  ca->sqlerrd[4] = position;
  const bool ext = (sqli_conn_caps(tcb) & cap_long_rows) != 0;
  /* A routine's state replaces the state of its error, also in the copy
  ** that is put back at the end when this error is the first. */
  const bool first_error = tcb->first_saved == 0;
  const auto tail_state = [&](const char *state, int len, const char *text) {
    _sq_udr_sqlstate(state, len, text);
    if (first_error) std::memcpy(tcb->first_sqlstate, tcb->sqlstate, SQLI_SQLSTATE_SIZE);
  };
  if (code < 0) ++tcb->server_errors;
  if (code != 0)
    _iqseterr(code);
  else if (!ext)
    _iqseterr(SQLI_E_NO_ERRNO);
  /* The tail follows the code received, whatever was recorded before. */
  if (code != SQLI_E_ROUTINE && !(code == 0 && ext)) return 0;
  char state[SQLI_SQLSTATE_SIZE] = {};
  _igetbuf(state, 5, p);
  _igetpad(p);
  const int n = _igetint(p);
  /* A state is five characters: one with a NUL inside is malformed. */
  if (n < 0 || failed(p) || std::memchr(state, '\0', 5) != nullptr) return -1;
  if (n == 0) {
    char text[udr_text_max + 1] = {};
    int32_t len = 0;
    if (rgetlmsg(SQLI_E_ROUTINE_NOTEXT, text, udr_text_max, &len) != 0) len = 0;
    tail_state(state, std::clamp<int32_t>(len, 0, udr_text_max), text);
    return 0;
  }
  auto *text = static_cast<char *>(sqli_alloc(static_cast<size_t>(n) + 1));
  if (text == nullptr) {
    _igoblchars(n, p);
    _iqseterr(SQLI_E_NOMEM);
    return 0;
  }
  _igetpbuf(text, n, p);
  tail_state(state, n, text);
  sqli_release(text);
  return 0;
}

int _sqg_perr(sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  tcb->sqlca->sqlerrd[2] = _igetlong(p);
  return _sqg_err(tcb);
}

int _sqg_done(sqli_cursor *c, sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  const int flags = _igetint(p);
  const int32_t rows = _igetlong(p);
  const int32_t word5 = _igetlong(p);
  const int32_t word1 = _igetlong(p);
  if (failed(p)) return -1;
  _sqsetCODE(tcb);
  _sqwarnset(flags & 0xFFFF, tcb);
  sqlca_s *ca = tcb->sqlca;
  if (c != nullptr && c->stmt_type == sqli_stmt_insert && c->nvarlen_cols > 0)
    ++c->done_count;
  else
    ca->sqlerrd[2] = rows;
  ca->sqlerrd[5] = word5;
  ca->sqlerrd[1] = word1;
  if (c != nullptr) c->flags |= sqli_cur_done;
  return 0;
}

/* The run of tuple replies lying whole in the received buffer at its read
** position, taken in place exactly as the dispatcher would take them one
** by one: this tuple's body (flags, length, row), then every further
** tuple reply (code and body) that follows it whole, as long as
** fits(body, &len) says this path takes it; store(row, len) keeps each
** row and moves the buffer position. 1 when at least this tuple was
** taken, 0 to take the general path. */
template <class Fits, class Store>
static int take_tuple_run(sqli_cursor *c, pipe_vbles *p, int header, Fits fits, Store store) {
  const unsigned char *at = p->inptr;
  int64_t len = 0;
  /* A row beyond the request's is left to the general path, which refuses it. */
  if (rows_complete(c, c->nbuffered) || !fits(at, &len)) return 0;
  const unsigned char *const end = at + p->inleft;
  int taken = 0;
  for (;;) {
    store(at + header, len);
    at += header + len + (len & 1);
    ++taken;
    /* The next reply is taken here only when it is a tuple too. */
    if (end - at < 2 || dvz_ld_be_u16(at) != SQR_TUPLE ||
        rows_complete(c, int64_t {c->nbuffered} + taken) || !fits(at + 2, &len))
      break;
    at += 2;
  }
  p->inleft -= static_cast<int32_t>(at - p->inptr);
  p->inptr = const_cast<unsigned char *>(at);
  c->nbuffered += taken;
  c->flags &= ~static_cast<uint32_t>(sqli_cur_done);
  return 1;
}

/* Fixed-length rows lying whole in the received buffer, read in place:
** the common case of a fetch. A tuple is taken with no flags (the general
** path warns), the row size and room left. */
static int tuples_in_place(sqli_cursor *c, pipe_vbles *p, bool long_rows) {
  const int header = long_rows ? 6 : 4;
  if (p->recv_failed != 0 || c->nvarlen_cols > 0 || c->buffer == nullptr || c->bufpos == nullptr ||
      c->bufpos < c->buffer || c->rowsize < 0)
    return 0;
  const unsigned char *const end = p->inptr + p->inleft;
  const char *const limit = c->buffer + c->bufsize;
  const int64_t rowsize = c->rowsize;
  const int64_t wire = header + rowsize + (rowsize & 1);
  auto fits = [&](const unsigned char *b, int64_t *len) {
    if (end - b < wire || dvz_ld_be_u16(b) != 0) return false;
    *len = long_rows ? dvz_ld_be_i32(b + 2) : dvz_ld_be_i16(b + 2);
    return *len == rowsize && limit - c->bufpos >= *len;
  };
  auto store = [&](const unsigned char *row, int64_t len) {
    std::memcpy(c->bufpos, row, static_cast<size_t>(len));
    c->bufpos += len;
  };
  return take_tuple_run(c, p, header, fits, store);
}

/* Rows of varying length lying whole in the received buffer: the same run
** for a cursor that keeps its rows with the row-length table. A tuple is
** taken with no flags, a length the general path accepts, and only when
** the row buffer and the table have room for it as
** allocate_var_tuple_buffer would find it, so that nothing needs to grow
** here (the general path grows them and takes that tuple). */
static int varying_tuples_in_place(sqli_cursor *c, pipe_vbles *p, bool long_rows) {
  const int header = long_rows ? 6 : 4;
  int32_t *const t = c->rowlen_table;
  if (p->recv_failed != 0 || c->nvarlen_cols <= 0 || t == nullptr || c->buffer == nullptr) return 0;
  const unsigned char *const end = p->inptr + p->inleft;
  auto fits = [&](const unsigned char *b, int64_t *len) {
    if (end - b < header || dvz_ld_be_u16(b) != 0) return false;
    *len = long_rows ? dvz_ld_be_i32(b + 2) : dvz_ld_be_i16(b + 2);
    if (*len < 0 || *len > var_row_max || end - b < header + *len + (*len & 1)) return false;
    if (t[rowlen_index] + 1 >= t[rowlen_capacity]) return false;
    if (!row_allowed(c, t[rowlen_index] + 1, t[rowlen_total], *len)) return false;
    const int64_t needed = int64_t {t[rowlen_total]} + *len;
    const int64_t rounded = (needed + var_row_step - 1) / var_row_step * var_row_step;
    return c->bufsize >= needed && (c->bufsize <= rounded || c->bufsize <= FetBufSize);
  };
  auto store = [&](const unsigned char *row, int64_t len) {
    const int32_t total = t[rowlen_total];
    std::memcpy(c->buffer + total, row, static_cast<size_t>(len));
    t[rowlen_first + ++t[rowlen_index]] = static_cast<int32_t>(len);
    t[rowlen_total] = total + static_cast<int32_t>(len);
    c->bufpos = c->buffer + t[rowlen_total];
  };
  return take_tuple_run(c, p, header, fits, store);
}

int _sqg_tuple(sqli_cursor *c, sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  const bool long_rows = (sqli_conn_caps(tcb) & cap_long_rows) != 0;
  if (tuples_in_place(c, p, long_rows) != 0 || varying_tuples_in_place(c, p, long_rows) != 0)
    return 0;
  sqlca_s *ca = tcb->sqlca;
  const int flags = _igetint(p) & 0xFFFF;
  const int64_t len = long_rows ? _igetlong(p) : _igetint(p);
  if (len < 0 || failed(p)) return -1;
  /* More rows than the array size the request carried: the stream is not
  ** the answer to it. */
  if (rows_complete(c, c->nbuffered)) return -1;
  if ((flags & ~0x100) != 0) warn_bits(ca, flags);
  const bool varying = c->nvarlen_cols > 0;
  if (!varying) {
    if (c->buffer == nullptr) return -1;
    if (len != c->rowsize) {
      _igoblchars(static_cast<int>(len), p);
      _iqseterr(SQLI_E_ROW_LENGTH);
      return 0;
    }
    if (c->bufpos == nullptr) c->bufpos = c->buffer;
    if (c->bufpos < c->buffer || len > c->buffer + c->bufsize - c->bufpos) return -1;
  } else {
    /* More rows than the request asked for: the stream is not the answer
    ** to it. */
    const int32_t *t = c->rowlen_table;
    const int64_t rows = t != nullptr ? int64_t {t[rowlen_index]} + 1 : 0;
    if (len > var_row_max || !row_allowed(c, rows, t != nullptr ? t[rowlen_total] : 0, len))
      return -1;
    if (allocate_var_tuple_buffer(c, static_cast<int>(len), tcb) != 0) {
      _igoblchars(static_cast<int>(len), p);
      return 0;
    }
  }
  const int before = c->nbuffered;
  _igetpbuf(c->bufpos, static_cast<int>(len), p);
  if (failed(p)) return -1;
  if (varying) {
    int32_t *t = c->rowlen_table;
    const int at = ++t[rowlen_index];
    t[rowlen_first + at] = static_cast<int32_t>(len);
    t[rowlen_total] += static_cast<int32_t>(len);
  }
  if ((flags & 0x100) != 0) {
    sqli_cursor *store = sqli_reply_statements.marked_row_store(&c->link, tcb);
    if (store == nullptr || store->marked_rows == nullptr) {
      if ((tcb->flags & sqli_flag_no_marked_store) == 0) {
        _iqseterr(SQLI_E_CONN_TYPE);
        return 0;
      }
      set_warn(ca, 0);
      set_warn(ca, 4);
    } else {
      if (store->marked_state == 0) {
        std::memset(store->marked_rows, 0, static_cast<size_t>(store->marked_capacity) / 8 + 1);
        store->marked_state = 1;
      }
      if (before < 0 || before > store->marked_capacity) {
        _iqseterr(SQLI_E_CONN_TYPE);
        return 0;
      }
      store->marked_rows[before / 8] |= static_cast<unsigned char>(1u << (before % 8));
    }
  }
  if (c->nbuffered == INT32_MAX) return -1;
  ++c->nbuffered;
  c->bufpos += len;
  c->flags &= ~static_cast<uint32_t>(sqli_cur_done);
  return 0;
}

int _sqg_tid(sqli_cursor *c, sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  c->flags &= ~static_cast<uint32_t>(sqli_cur_scroll_failed);
  const int32_t first = _igetlong(p);
  if (c->nbuffered == 0) return 0;
  /* Positions count from 1, and the last buffered row's must be one too. */
  const int64_t last = int64_t {first} + c->nbuffered - 1;
  if (first < 1 || last > INT32_MAX) return -1;
  c->first_row = first;
  c->last_row = static_cast<int32_t>(last);
  return 0;
}

int _sqg_cost(sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  tcb->sqlca->sqlerrd[0] = _igetlong(p);
  tcb->sqlca->sqlerrd[3] = _igetlong(p);
  return 0;
}

int _sqg_insertdone(sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  _igetint8(&tcb->last_serial8, p);
  return 0;
}

int _sqg_txstate(sqli_tcb *tcb) {
  pipe_vbles *p = pipe_of(tcb);
  if (p == nullptr) return -1;
  for (int16_t &word : tcb->curconn->xact_event)
    word = static_cast<int16_t>(_igetint(p));
  return 0;
}

int _sqg_sqclose(sqli_cursor *c, sqli_tcb *) {
  c->flags |= sqli_cur_server_closed;
  return 0;
}
