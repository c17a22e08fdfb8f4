/*
** describe_reader.cpp: the reader of the describe reply. The column
** descriptions and the column-name pool a describe leaves on a record
** (their names mapped by DBAPICODE or converted to the client code set),
** the row size and fetch buffer it implies, and the store of marked rows
** a scroll cursor keeps. The other common replies are read in
** reply_readers.cpp.
**
** Every length and count read from the wire is checked before it is used:
** a negative length, or one larger than its destination, is a protocol
** error (-1). Loops driven by a wire count stop once the receive side has
** failed.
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
#include "sqli_seams.h"
#include "sqli_send.h"
#include "sqli_stmt_types.h"
#include "sqli_wire.h"

namespace {

/* Copies n bytes of name text from the server to a new terminated heap
** string: mapped by DBAPICODE or converted to the client code set, its
** length (which conversion may change) in *out_len. Null after recording
** the error (-768 through _iqset2err, or the GLS error). */
char *copy_name_text(const char *src, int n, int *out_len) {
  *out_len = n;
  if (_sqdbapi != 0) {
    auto *out = static_cast<char *>(sqli_alloc(static_cast<size_t>(n) + 1));
    if (out == nullptr || CPDBTOVAR(src, out, n) != 0) {
      sqli_release(out);
      _iqset2err(SQLI_E_INTERNAL, 0, "_sqg_desc");
      return nullptr;
    }
    out[n] = '\0';
    return out;
  }
  gl_cv_desc *cv = sqli_db_client_converter();
  if (cv == nullptr || n == 0) {
    auto *out = static_cast<char *>(sqli_alloc(static_cast<size_t>(n) + 1));
    if (out == nullptr) {
      _iqset2err(SQLI_E_INTERNAL, 0, "_sqg_desc");
      return nullptr;
    }
    std::memcpy(out, src, static_cast<size_t>(n));
    out[n] = '\0';
    return out;
  }
  char *converted = nullptr;
  int len = n;
  const int got = gcv_malloc(cv, src, &len, &converted);
  char *out = got >= 0 ? static_cast<char *>(sqli_alloc(static_cast<size_t>(got) + 1)) : nullptr;
  if (out != nullptr) {
    std::memcpy(out, converted, static_cast<size_t>(got));
    out[got] = '\0';
    *out_len = got;
  }
  std::free(converted);
  if (out == nullptr) {
    const int gls = get_glserror();
    if (got < 0 && gls != 0)
      _iqseterr(gls);
    else
      _iqset2err(SQLI_E_INTERNAL, 0, "_sqg_desc");
  }
  return out;
}

/* One column's extended texts: i16 length and bytes with pad. false on a
** negative length (protocol error). *out stays null when copy is false
** or the copy failed (*copy_ok then false). */
bool read_name_text(pipe_vbles *p, bool copy, char **out, int16_t *len, bool *copy_ok) {
  const int n = _igetint(p);
  if (n < 0) return false;
  *len = static_cast<int16_t>(n);
  *out = nullptr;
  if (!copy || n == 0) { /* an empty name stays null */
    _igoblchars(n, p);
    return true;
  }
  auto *raw = static_cast<char *>(sqli_alloc(static_cast<size_t>(n) + 1));
  if (raw == nullptr) {
    _igoblchars(n, p);
    _iqseterr(SQLI_E_NOMEM);
    *copy_ok = false;
    return true;
  }
  _igetpbuf(raw, n, p);
  int kept = n;
  *out = copy_name_text(raw, n, &kept);
  sqli_release(raw);
  if (*out != nullptr && kept > INT16_MAX) { /* grew past what the record holds */
    sqli_release(*out);
    *out = nullptr;
    _iqset2err(SQLI_E_INTERNAL, 0, "_sqg_desc");
  }
  if (*out != nullptr) *len = static_cast<int16_t>(kept);
  if (*out == nullptr) *copy_ok = false;
  return true;
}

/* Skips count column entries of a describe reply. false on a bad length. */
bool gobble_columns(int count, bool ext, pipe_vbles *p) {
  for (int i = 0; i < count && !(p->recv_failed != 0); ++i) {
    if (!ext) {
      _igoblints(4, p);
      continue;
    }
    _igoblints(6, p);
    if (!sqli_skip_text16(p) || !sqli_skip_text16(p)) return false;
    _igoblints(6, p);
  }
  return true;
}

/* The describe type rules: the SQL type and flags of a type word. */
void apply_type_rules(dbfd *d, int word) {
  const int own = word & 0xFF;
  int type = own;
  int16_t flags = 0;
  if ((type < sql_type_set || type == sql_type_unnamed_builtin) && (word & sqli_tw_source) != 0) {
    d->source = type;
    d->distinct_length = d->length;
    type = sql_type_variable_udt;
    flags |= dbfd_distinct_builtin;
  }
  const bool udt = type == sql_type_variable_udt || type == sql_type_fixed_udt;
  if (udt && d->xid == 1 && (word & sqli_tw_lvarchar) == 0) {
    type = sql_type_lvarchar;
  } else if (udt && d->xid == 5 &&
             !((word & sqli_tw_boolean) != 0 &&
               (own == sql_type_variable_udt || own == sql_type_fixed_udt))) {
    type = sql_type_boolean;
  }
  if ((word & sqli_tw_not_null) == 0) flags |= dbfd_nullable;
  if ((word & sqli_tw_lvarchar) != 0)
    flags |= dbfd_udt_not_lvarchar;
  else if ((word & sqli_tw_boolean) != 0)
    flags |= dbfd_udt_not_boolean;
  else if ((word & sqli_tw_source) != 0)
    flags |= dbfd_distinct;
  const bool udt_now = type == sql_type_variable_udt || type == sql_type_fixed_udt;
  if (udt_now && (word & sqli_tw_named) != 0) flags |= dbfd_udt_named;
  if ((word & sqli_tw_named) != 0) flags |= dbfd_named;
  d->type = static_cast<int16_t>(type);
  d->flags = flags;
}

bool varying_type(int type, bool pad_varchar) {
  if (type == sql_type_variable_udt || type == sql_type_fixed_udt) return true;
  if (type >= sql_type_set && type <= sql_type_collection) return true;
  return pad_varchar && (type == sql_type_varchar || type == sql_type_nvarchar);
}

/* FET_BUF_SIZE as a 16-bit number, or 0 when unset. */
int fet_buf_size_env() {
  const char *v = ggetenv("FET_BUF_SIZE");
  return v != nullptr ? static_cast<int16_t>(std::atoi(v)) : 0;
}

/* The fetch buffer size of a described row. */
int fetch_buffer_size(int rowsize) {
  int size = rowsize < 513 ? 1024 : rowsize > 1024 ? rowsize : 2048;
  const int env = fet_buf_size_env();
  if (env >= size) size = env;
  if (FetBufSize > size) size = FetBufSize;
  if (FetArrSize > 0) {
    const int arr = static_cast<int16_t>(rowsize * FetArrSize);
    if (arr > size) size = arr;
  }
  return size;
}

/* Every name offset lies inside the pool with its NUL inside it too. */
bool offsets_valid(const sqli_cursor *c, const char *pool, int pool_len) {
  const auto *cols = static_cast<const dbfd *>(c->coldesc);
  for (int i = 0; i < c->ncols; ++i) {
    const int off = cols[i].name_offset;
    if (off >= pool_len ||
        std::memchr(pool + off, '\0', static_cast<size_t>(pool_len - off)) == nullptr)
      return false;
  }
  return true;
}

/* Sets up the marked-row store of a described select. */
void setup_marked_store(sqli_cursor *c, sqli_tcb *tcb) {
  sqli_cursor *store = sqli_reply_statements.marked_row_store(&c->link, tcb);
  if (store == nullptr) {
    tcb->flags = static_cast<int16_t>(tcb->flags | sqli_flag_no_marked_store);
    return;
  }
  const int capacity = c->rowsize < 1 ? 4 : c->bufsize / c->rowsize;
  sqli_release(store->marked_rows);
  store->marked_rows =
      static_cast<unsigned char *>(sqli_alloc(static_cast<size_t>(capacity) / 8 + 1));
  store->marked_capacity = store->marked_rows != nullptr ? capacity : 0;
  store->marked_state = 0;
  if (store->marked_rows == nullptr) _iqseterr(SQLI_E_NOMEM);
}

/* Reads the describe reply into c. */
int read_description(sqli_cursor *c, sqli_tcb *tcb) {
  pipe_vbles *p = sqli_outpipe(tcb);
  const bool ext = (sqli_conn_caps(tcb) & sqli_cap_extended) != 0;
  const bool pad_varchar = tcb->curconn->varchar_pad != 0;
  const int old_bufsize = c->bufsize;
  c->bufsize = 0;
  c->bufpos = c->buffer; /* no rows are kept across a new description */
  c->nbuffered = 0;
  const int old_varlen = c->nvarlen_cols;
  c->nvarlen_cols = 0;
  /* A statement type of 0 or below is no server's: 0 marks a fresh record
  ** and -1 one set up, so taking it would have the next set-up forget a
  ** description the record still owns. */
  const int stmt_type = _igetint(p);
  if (stmt_type <= 0) return -1;
  c->stmt_type = static_cast<int16_t>(stmt_type);
  c->stmt_id = static_cast<int16_t>(_igetint(p));
  tcb->sqlca->sqlerrd[3] = _igetlong(p);
  const int type = c->stmt_type;
  const bool keep = type == 2 || type == 3 || type == 56 ||
                    ((type == sqli_stmt_update || type == sqli_stmt_insert ||
                      type == sqli_stmt_update_current || type == sqli_stmt_update_all) &&
                     (c->flags & sqli_cur_statement_path) == 0);
  if (!keep) {
    (void)_igetint(p);
    const int count = _igetint(p);
    const int pool_len = _igetunsigned(p);
    if (count < 0 || !gobble_columns(count, ext, p)) return -1;
    _igoblchars(pool_len, p);
    if (type == 1 || type == 12 || type == 38) _iqdbflag(tcb);
    if (type == 19) _iqrevokeflag(tcb);
    return 0;
  }

  const int rowsize_in = _igetint(p);
  const int count = _igetint(p);
  const int pool_len = _igetunsigned(p);
  if (rowsize_in < 0 || count < 0 || (p->recv_failed != 0)) return -1;
  c->flags &= ~(sqli_cur_rtypes_sent | sqli_cur_rtypes_copied);
  if (dbfdrealloc(c, count) != 0) {
    c->ncols = 0;
    c->rowsize = c->row_max = 0;
    _iqseterr(SQLI_E_NOMEM);
    if (!gobble_columns(count, ext, p)) return -1;
    _igoblchars(pool_len, p);
    return 0;
  }
  auto *cols = static_cast<dbfd *>(c->coldesc);
  int rowsize = rowsize_in;
  int varlen = 0;
  bool copy_ok = true;
  bool blob_column = false;
  /* Up to the first field whose size the row itself gives, each field
  ** starts where the ones before it end: the row copy walks the field
  ** sizes, and a start that says otherwise is a description out of step. */
  int64_t placed = 0;
  bool starts_fixed = true;
  for (int i = 0; i < count && !(p->recv_failed != 0); ++i) {
    dbfd *d = &cols[i];
    d->name_offset = static_cast<uint16_t>(_igetunsigned(p));
    d->start = ext ? _igetlong(p) : _igetint(p);
    const int word = _igetint(p) & 0xFFFF;
    if (!ext) {
      d->length = _igetint(p);
    } else {
      d->xid = _igetlong(p);
      if (!read_name_text(p, copy_ok, &d->owner_name, &d->owner_name_len, &copy_ok) ||
          !read_name_text(p, copy_ok, &d->type_name, &d->type_name_len, &copy_ok)) {
        freedbfd(c);
        return -1;
      }
      d->words[0] = static_cast<int16_t>(_igetint(p));
      d->words[1] = static_cast<int16_t>(_igetint(p));
      d->source = _igetlong(p);
      d->length = _igetlong(p);
    }
    apply_type_rules(d, word);
    if (starts_fixed && !(p->recv_failed != 0)) {
      if (d->start != placed) {
        freedbfd(c);
        return -1;
      }
      starts_fixed = !varying_type(d->type, pad_varchar);
      placed += sqli_reply_rows.stored_size(d->type, d->length);
    }
    if (varying_type(d->type, pad_varchar)) {
      ++varlen;
      if (pad_varchar && (d->type == sql_type_varchar || d->type == sql_type_nvarchar))
        rowsize = std::max(0, rowsize - sqli_reply_rows.stored_size(d->type, d->length));
    }
    const int sqltype = rtosqltype(d->type);
    if (sqltype == sql_type_byte || sqltype == sql_type_text) blob_column = true;
  }
  if ((p->recv_failed != 0)) {
    freedbfd(c);
    return -1;
  }

  /* The record's pool is reused: its names are rewritten in any case. */
  char *pool = static_cast<char *>(sqli_grow(c->colname_pool, static_cast<size_t>(pool_len) + 1));
  if (pool == nullptr) {
    freedbfd(c);
    _igoblchars(pool_len, p);
    _iqseterr(SQLI_E_NOMEM);
    return 0;
  }
  c->colname_pool = pool;
  _igetpbuf(pool, pool_len, p);
  pool[pool_len] = '\0';
  c->ncols = static_cast<int16_t>(count);
  if ((p->recv_failed != 0) || !offsets_valid(c, pool, pool_len)) {
    freedbfd(c);
    return -1;
  }
  if (!copy_ok) { /* the error is recorded; no description is kept */
    freedbfd(c);
    return 0;
  }
  sqli_release(c->conv_colname_pool);
  c->conv_colname_pool = nullptr;
  c->rowsize = static_cast<int16_t>(rowsize);
  c->row_max = static_cast<int16_t>(rowsize_in);

  if (blob_column) {
    c->bufsize = rowsize;
    if ((c->flags & sqli_cur_fetch_bufsize) != 0) {
      const int env = fet_buf_size_env();
      if (env >= c->bufsize) c->bufsize = env;
    }
  }
  if (c->bufsize == 0) c->bufsize = fetch_buffer_size(rowsize);
  if (c->buffer == nullptr || c->bufsize != old_bufsize) { /* a buffer of the size is kept */
    c->buffer = static_cast<char *>(_sqrealloc(c->buffer, c->bufsize));
    if (c->buffer == nullptr) c->bufsize = 0;
  }
  c->bufpos = c->buffer;

  if (_sqdbapi != 0) {
    c->conv_colname_pool = static_cast<char *>(sqli_alloc(static_cast<size_t>(pool_len) + 1));
    if (c->conv_colname_pool == nullptr)
      _iqseterr(SQLI_E_NOMEM);
    else
      CPDBTOVAR(pool, c->conv_colname_pool, pool_len);
  } else if (pool_len > 0 && sqli_db_client_converter() != nullptr) {
    (void)_sqg_gls_cvt(c, pool_len, tcb);
  }

  c->nvarlen_cols =
      static_cast<int16_t>(varlen + ((c->flags & sqli_cur_rtypes_copied) != 0 ? old_varlen : 0));
  if (type == sqli_stmt_insert)
    c->nbuffered = c->rowsize >= 1 && c->nvarlen_cols == 0 ? c->bufsize / c->rowsize : 0;
  if (type == 2) setup_marked_store(c, tcb);
  return 0;
}

}  // namespace

gl_cv_desc *sqli_db_client_converter(void) {
  if (_sqdbapi != 0) return nullptr;
  gls_env *env = CheckGlsEnv();
  return env != nullptr && env->state != nullptr ? env->state->cv_db_client : nullptr;
}

/* ---- Column descriptions ----------------------------------------------------------- */

void freedbfd(sqli_cursor *c) {
  auto *cols = static_cast<dbfd *>(c->coldesc);
  if (cols != nullptr)
    for (int i = 0; i < c->ncols; ++i) {
      sqli_release(cols[i].type_name);
      sqli_release(cols[i].owner_name);
    }
  sqli_release(cols);
  c->coldesc = nullptr;
  c->ncols = 0;
  c->row_plan.valid = 0;
}

int dbfdrealloc(sqli_cursor *c, int n) {
  c->row_plan.valid = 0; /* a new description: the row copy plans anew */
  if (c->coldesc != nullptr && c->ncols == n && n > 0) { /* same count: the block is kept */
    auto *cols = static_cast<dbfd *>(c->coldesc);
    for (int i = 0; i < n; ++i) {
      sqli_release(cols[i].type_name);
      sqli_release(cols[i].owner_name);
    }
    std::memset(cols, 0, sizeof(dbfd) * static_cast<size_t>(n));
    return 0;
  }
  freedbfd(c);
  c->coldesc = sqli_alloc(sizeof(dbfd) * static_cast<size_t>(std::max(n, 1)));
  if (c->coldesc == nullptr) return -1;
  c->ncols = static_cast<int16_t>(n);
  return 0;
}

int _sqg_gls_cvt(sqli_cursor *c, int pool_len, sqli_tcb *) {
  gl_cv_desc *cv = sqli_db_client_converter();
  auto *cols = static_cast<dbfd *>(c->coldesc);
  int len = pool_len;
  if (gcv_len(cv, c->colname_pool, &len) < 0) {
    const int gls = get_glserror();
    _iqseterr(gls != 0 ? gls : SQLI_E_INTERNAL);
    return -1;
  }
  /* Each name runs from its offset to its NUL (checked by the reader). */
  int64_t room = 1;
  for (int i = 0; i < c->ncols; ++i) {
    const char *name = c->colname_pool + cols[i].name_offset;
    room += gcv_lenonly(cv, static_cast<int>(std::strlen(name)) + 1);
  }
  if (room > 65535 * 8) {
    _iqseterr(SQLI_E_NOMEM);
    return -1;
  }
  auto *pool = static_cast<char *>(sqli_alloc(static_cast<size_t>(room)));
  if (pool == nullptr) {
    _iqseterr(SQLI_E_NOMEM);
    return -1;
  }
  int at = 0;
  for (int i = 0; i < c->ncols; ++i) {
    const char *name = c->colname_pool + cols[i].name_offset;
    int n = static_cast<int>(std::strlen(name)) + 1;
    int truncated = 0;
    const int got = gcv_extbuf(cv, name, &n, pool + at, static_cast<int>(room) - at, &truncated);
    if (got <= 0) {
      sqli_release(pool);
      _iqseterr(SQLI_E_NOMEM);
      return -1;
    }
    pool[at + got - 1] = '\0';
    cols[i].name_offset = static_cast<uint16_t>(at);
    at += got;
  }
  sqli_release(c->colname_pool);
  c->colname_pool = pool;
  return 0;
}

/* ---- The reply -------------------------------------------------------------------- */

int _sqg_desc(sqli_cursor *c, sqli_tcb *tcb) {
  if (sqli_outpipe(tcb) == nullptr) return -1;
  return read_description(c, tcb);
}
