/*
** tuple_unpack.cpp: the copy of one buffered row into the caller's host
** variables (`_iqupdtargs`), with NULL detection, truncation warnings,
** indicators and code-set conversion, and the walk that places a row's
** fields (`sqli_place_fields`); the stored fields themselves are read by
** stored_fields.cpp.
**
** FETCH, SELECT ... INTO and EXECUTE ... INTO call the unpacker once the
** row is at the cursor's buffer position. The row came from a peer: every
** field is placed by walking the field sizes, and every field, including
** the BE32 lengths inside opaque and collection fields, must lie inside the
** row before anything of the row is delivered. A row that breaks this is
** a protocol error (-408, the connection dropped).
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "direct_fields.h"
#include "dvz_be.h"
#include "gen_collection.h"
#include "gen_collection_stored.h"
#include "gen_decimal.h"
#include "gen_hostvar.h"
#include "gen_int8.h"
#include "gen_types.h"
#include "gen_value.h"
#include "gl_conv.h"
#include "gl_errors.h"
#include "os_conv.h"
#include "os_errors.h"
#include "os_stored.h"
#include "row_fields.h"
#include "sqli_bind.h"
#include "sqli_blob.h"
#include "sqli_capabilities.h"
#include "sqli_errors.h"
#include "sqli_hostvar.h"
#include "sqli_reply.h"
#include "sqli_return_types.h"
#include "sqli_rows.h"
#include "sqli_send.h"

using namespace sqli_row_fields;
using namespace sqli_row_copy;

int sqli_row_plans = 1;

namespace {

constexpr int warn_count = 4; /* sqlwarn3 */
constexpr int coll_head = 8; /* BE32 total, BE32 length */
/* Buffers grown for opaque values are sized from a field length that was
** checked against the row, so never beyond the row that came in. */

bool char_sql(int t) {
  return t == sql_type_char || t == sql_type_nchar || t == sql_type_varchar ||
         t == sql_type_nvarchar;
}
/* Host types and SQL types that make a column extended. */
bool extended_kind(int host_low, int sql) {
  return host_low == host_type_lvarchar || host_low == host_type_lvarchar_ptr ||
         host_low == host_type_boolean || host_low == host_type_fixed_binary ||
         host_low == host_type_variable_binary || opaque_sql(sql);
}
/* The length handed to the value conversion for a host of plan. A
** character host of length 0 or less would take a value of any length:
** it gets the column's length, or room for any display text, instead, so
** that a length the peer sent never decides how much is written. */
constexpr int display_max = 80;
bool text_host(int host) {
  return host == host_type_char || host == host_type_fixchar || host == host_type_string ||
         host == host_type_varchar || char_sql(host);
}
/* room (the bytes of the host's buffer when the runtime made it, -1 when
** the caller did) bounds whatever the rule above gives. */
int conversion_length(int host, int hostlen, int collen, int room) {
  if (!text_host(host)) return hostlen;
  const int len = hostlen > 0 ? hostlen : std::max(collen, display_max) + 1;
  return room >= 0 ? std::min(len, room) : len;
}

/* Bytes of h's data buffer when the runtime made it for a named
** descriptor (sized by the entry's type word, length and source type,
** which need not be the host type the row copy writes as); -1 for a
** buffer of the caller's, or a variable-length record. */
int host_room(const sqlvar_struct &h, int options) {
  if ((options & sqli_unpack_descriptor) == 0 || (h.sqlflags & sqlvar_own_data) == 0 ||
      h.sqldata == nullptr)
    return -1;
  if (lvarchar_class(h.sqltype & 0xFF) ||
      sqli_hostbuf_type(sqli_entry_data_type(h.sqltype, h.sqlsourcetype)))
    return -1;
  return std::max(0, sqli_entry_data_size(h.sqltype, h.sqllen, h.sqlsourcetype));
}

int sql_of_host(int type) {
  const int low = type & 0xFF;
  return low < 200 ? rtosqltype(low) : -1;
}

/* Bytes of the row at the buffer position, never beyond the buffer; -1
** when the cursor has no row there. */
int64_t current_row_length(const sqli_cursor *c) {
  if (c->buffer == nullptr || c->bufpos == nullptr || c->bufpos < c->buffer) return -1;
  const int64_t room = c->buffer + c->bufsize - c->bufpos;
  if (room < 0) return -1;
  if (c->nvarlen_cols == 0 && c->rowsize > 0) return c->rowsize <= room ? c->rowsize : -1;
  const int32_t *t = c->rowlen_table;
  if (t == nullptr) return c->rowsize > 0 && c->rowsize <= room ? c->rowsize : -1;
  const int32_t at = t[rowlen_index] < 0 ? 0 : t[rowlen_index];
  if (at > t[rowlen_capacity]) return -1;
  const int32_t len = t[rowlen_first + at];
  return len >= 0 && len <= room ? len : -1;
}

/* How one column is read: the stored type and length, and where its
** field lies in the row. */
struct field_plan {
  int type; /* SQL type the field is read as */
  int len; /* its length word */
  int64_t at; /* offset in the row */
  int64_t size; /* bytes of the field */
  int host; /* host type the value goes to (102 as 103) */
  int error; /* set when the column cannot be delivered */
  bool extended;
  bool scratch_null; /* a NULL LVARCHAR read as an empty CHAR */
  bool as_char; /* a built-in column into a plain LVARCHAR buffer */
};

/* Size of the field at p (left bytes of the row) read as type/len; -1
** when its own lengths leave the row, or when the length word is shorter
** than what the type's reader takes (a description that does not fit its
** types). */
int64_t field_bytes(int type, int len, const char *p, int64_t left, bool pad_varchar) {
  if (opaque_sql(type)) {
    if (left < udt_head) return -1;
    const int32_t n = dvz_ld_be_i32(p + 1);
    return n < 0 ? -1 : int64_t {udt_head} + n;
  }
  if (coll_sql(type)) {
    if (left < coll_head) return -1;
    const int32_t n = dvz_ld_be_i32(p + 4);
    return n < 0 ? -1 : int64_t {n} + 4;
  }
  if (pad_varchar && (type == sql_type_varchar || type == sql_type_nvarchar)) {
    if (left < 1) return -1;
    return 1 + static_cast<unsigned char>(p[0]);
  }
  const int size = gettupsize(type, len);
  if (size < sqli_fixed_width(type)) return -1;
  /* A VARCHAR of no room that claims characters (its NULL form included). */
  if ((type == sql_type_varchar || type == sql_type_nvarchar) && size < 2 && left >= 1 && p[0] != 0)
    return -1;
  return size;
}

void set_warn(sqli_tcb *tcb, int flag) { _sqwarnset(flag, tcb); }

int varchar_chars(const char *field, const field_plan &plan) {
  return sqli_row_copy::varchar_chars(field, plan.len, plan.size);
}

/* The checks and replacements of one column against its host variable
** (options as _iqupdtargs). Fills plan; plan->error set means the row
** ends at this column with that error. */
void plan_column(const dbfd &col, sqlvar_struct &h, const sqlvar_struct *rt, bool rtypes_on,
                 sqli_tcb *tcb, field_plan *plan) {
  plan->type = col.type & 0xFF;
  plan->len = col.length;
  plan->host = h.sqltype & 0xFF;
  if (plan->host == host_type_int) plan->host = host_type_long;
  plan->error = 0;
  plan->scratch_null = false;
  plan->as_char = false;
  const int host_sql = sql_of_host(h.sqltype);
  plan->extended = extended_kind(plan->host, host_sql) || opaque_sql(plan->type);
  const bool accepted = rt != nullptr && rt->sqlitype == 1;
  int xid = 0;
  if (rtypes_on || plan->extended) {
    int16_t word = 0;
    xid = _sqstype(h.sqltype, h.sqldata, &word, 0, h.sqlxid, tcb);
    if (rtypes_on && accepted && chkrtype_fetch(&h, rt, xid, plan->host, &col) != 0) {
      plan->error = SQLI_E_RETTYPE;
      return;
    }
  }
  /* The server sends a column in a type it was asked for only. */
  if (rtypes_on && coll_sql(plan->type) && char_sql(host_sql)) {
    int len = 0;
    (void)getfieldsize(0, xid, host_sql, h.sqllen, h.sqllen, col.length, &len);
    /* The field lacks the terminator the host length counts. */
    const bool noterm = (h.sqlflags & sqlvar_len_noterm) != 0 ||
                        (rt != nullptr && (rt->sqlflags & sqlvar_len_noterm) != 0);
    plan->type = host_sql;
    plan->len = noterm ? len - 1 : len;
    return;
  }
  if (!plan->extended) return;
  const int ctype = plan->type;
  if (host_sql == sql_type_variable_udt || host_sql == sql_type_fixed_udt) {
    if (rtypes_on && !accepted) plan->error = SQLI_E_RETTYPE;
    if (rtypes_on || opaque_sql(ctype)) plan->type = host_sql;
    return;
  }
  if (host_sql == sql_type_lvarchar) {
    const bool builtin = (ctype <= sql_type_serial8 || ctype == sql_type_unnamed_builtin) &&
                         (col.type & sqli_type_keepxid) == 0;
    if (builtin) {
      /* A plain LVARCHAR buffer takes the value's text as CHAR; the
      ** variable-length record of 124 takes it by value. */
      if (plan->host != host_type_lvarchar_ptr) {
        plan->host = host_type_char;
        plan->as_char = true;
      }
      return;
    }
    if (rtypes_on && !accepted) plan->error = SQLI_E_RETTYPE;
    if (rtypes_on || opaque_sql(ctype)) plan->type = sql_type_lvarchar;
    return;
  }
  if (host_sql == sql_type_boolean) {
    if (rtypes_on && !accepted) plan->error = SQLI_E_RETTYPE;
    return;
  }
  if (rtypes_on && coll_sql(host_sql) && !accepted) {
    plan->error = SQLI_E_RETTYPE;
    return;
  }
  if (ctype == sql_type_lvarchar) {
    plan->scratch_null = true; /* read as CHAR of the header's length */
    return;
  }
  if (host_sql == sql_type_datetime || host_sql == sql_type_interval) {
    /* The qualifier in the host value and the host length must agree. */
    if (h.sqldata == nullptr) return;
    uint16_t qual = 0;
    std::memcpy(&qual, h.sqldata, sizeof qual);
    if (qual == 0) {
      qual = static_cast<uint16_t>(h.sqllen);
      std::memcpy(h.sqldata, &qual, sizeof qual);
    } else if (h.sqllen == 0) {
      h.sqllen = qual;
    } else if (qual != h.sqllen) {
      plan->error = SQLI_E_RETTYPE;
      return;
    }
  }
  if (rtypes_on && host_sql >= 0) {
    int len = 0;
    (void)getfieldsize(xid != 0, xid, host_sql, h.sqllen, h.sqllen, col.length, &len);
    plan->type = host_sql;
    plan->len = len;
  }
}

/* Delivers the stored field of plan at field into host h. Returns the
** indicator (-1 NULL, positive truncated length, 0), or sets *error. */
int deliver(const field_plan &plan, const char *field, sqlvar_struct &h, int options, sqli_tcb *tcb,
            sqli_cursor *cursor, int *error) {
  const int host = plan.host;
  const int type = plan.type;
  char *data = h.sqldata;
  const bool named = (options & sqli_unpack_descriptor) != 0;
  const bool blanks = (tcb->flags & sqli_flag_blanks_not_null) != 0;
  const int float_format =
      tcb->curconn != nullptr && tcb->curconn->io != nullptr ? tcb->curconn->io->float_format : 0;
  /* A buffer the runtime made bounds every write into it: a text host
  ** takes at most its bytes, any other host must fit whole. */
  const int room = host_room(h, options);
  if (room >= 0 && !text_host(host) && afrtypmsize(h.sqltype & 0xFF, h.sqllen) > room) {
    *error = _iqseterr(SQLI_E_HOSTTYPE);
    return 0;
  }

  /* An LVARCHAR column into a host outside its class: CHAR of the length
  ** its header gives; a NULL one is an empty value. */
  if (plan.scratch_null && type == sql_type_lvarchar) {
    const bool null = (field[0] & 1) != 0;
    const int32_t n = dvz_ld_be_i32(field + 1);
    static const char empty = '\0';
    value_t v {};
    if (rdataval(null ? &empty : field + udt_head, sql_type_char, null ? 1 : n, &v) != 0 || null)
      v.vind = -1;
    int16_t ind = 0;
    const int rc =
        _sqvalhost(&v, data, host, conversion_length(host, h.sqllen, plan.len, room), &ind);
    if (rc != 0 && rc != value_err_field_short) *error = rc;
    return ind;
  }

  if (opaque_sql(type) && opaque_sql(sql_of_host(h.sqltype)))
    return ldudt2host(field, sql_of_host(h.sqltype), &h, tcb, error);

  if (const direct_kind kind = direct_kind_of(type, host, blanks); kind != direct_kind::none)
    return deliver_direct(kind, field, plan.len, plan.size, h, host, named, blanks,
                          text_kind(kind) ? sqli_db_client_converter() : nullptr, room);
  switch (type) {
    case sql_type_int8:
    case sql_type_serial8:
      if (host == type || host == host_type_int8) {
        dvz_int8_t v {};
        ldint8(field, &v);
        std::memcpy(data, &v, sizeof v);
        return v.sign == 0 ? -1 : 0;
      }
      break;
    case sql_type_smallfloat:
      if (host == sql_type_smallfloat || host == host_type_float) {
        int16_t isnull = 0;
        const auto v = static_cast<float>(network_ldfltnull(field, &isnull, float_format));
        std::memcpy(data, &v, sizeof v);
        return isnull != 0 ? -1 : 0;
      }
      break;
    case sql_type_float:
      if (host == sql_type_float || host == host_type_double) {
        int16_t isnull = 0;
        const double v = network_lddblnull(field, &isnull, float_format);
        std::memcpy(data, &v, sizeof v);
        return isnull != 0 ? -1 : 0;
      }
      break;
    case sql_type_decimal:
    case sql_type_money:
      if ((host == type || host == host_type_decimal || host == host_type_money) &&
          h.sqllen == plan.len) {
        dec_t v {};
        lddecimal(reinterpret_cast<const unsigned char *>(field), packed_size(plan.len), &v);
        std::memcpy(data, &v, sizeof v);
        return v.sign == -1 ? -1 : 0;
      }
      break;
    case sql_type_byte:
    case sql_type_text: {
      const int hsql = sql_of_host(h.sqltype);
      if (hsql != sql_type_byte && hsql != sql_type_text && host != host_type_locator &&
          host != host_type_file) {
        *error = _iqseterr(value_err_blob);
        return 0;
      }
      /* Only these paths give a locator or file host a column's value: the
      ** field holds a stored descriptor, never a locator. */
      int16_t ind = 0;
      const int rc = host == host_type_file
                         ? _sqg_fblob(field, plan.len, data, h.sqllen, &ind, type, tcb, cursor)
                         : _sqg_blob(field, type, plan.len, reinterpret_cast<loc_t *>(data), &ind,
                                     tcb, cursor);
      if (rc < 0) *error = tcb->sqlca->sqlcode < 0 ? tcb->sqlca->sqlcode : SQLI_E_PROTOCOL;
      return ind;
    }
    default:
      if (coll_sql(type)) {
        const int hsql = sql_of_host(h.sqltype);
        const bool row_col = type == sql_type_row;
        const bool coll_host = row_col
                                   ? (hsql == sql_type_row || host == host_type_row)
                                   : ((hsql >= sql_type_set && hsql <= sql_type_list) ||
                                      hsql == sql_type_collection || host == host_type_collection);
        if (!coll_host || data == nullptr) {
          *error = _iqseterr(SQLI_E_COLL_TYPES);
          return 0;
        }
        auto *coll = reinterpret_cast<dvz_coll_t *>(data);
        dvz_coll_typeinfo_t *client = coll->cl_typeinfo;
        const int32_t n = dvz_ld_be_i32(field + 4);
        const int long_ids =
            tcb->curconn != nullptr && (tcb->curconn->capabilities & sqli_cap_longid) != 0;
        const int rc = ldcollection(field, coll, 1, long_ids, DVZ_LDCOLL_FULL, nullptr,
                                    static_cast<int32_t>(int64_t {n} + 4));
        if (rc != 0) {
          *error = _iqseterr(rc);
          return 0;
        }
        if (client != nullptr && coll->cl_svr_typeinfo != nullptr &&
            check_typeinfo(client, coll->cl_svr_typeinfo) != 0) {
          *error = _iqseterr(SQLI_E_COLL_TYPES);
          return 0;
        }
        return (coll->cl_flags & DVZ_COLL_NULL) != 0 ? -1 : 0;
      }
      break;
  }

  /* Any other pair: through a typed value. */
  value_t v {};
  /* The opaque reader takes the bytes after the field's head. */
  int rc = rdataval(field, type,
                    opaque_sql(type) ? static_cast<int>(plan.size - udt_head) : plan.len, &v);
  if (rc != 0) {
    *error = _iqseterr(rc);
    return 0;
  }
  if ((type == sql_type_varchar || type == sql_type_nvarchar) && v.vind == 0)
    v.vlen = varchar_chars(field, plan);
  char *converted = nullptr;
  if (char_sql(type) && v.vind == 0) {
    if (gl_cv_desc *cv = sqli_db_client_converter()) {
      int len = v.vlen;
      if (gcv_malloc(cv, v.vptr, &len, &converted) >= 0 && converted != nullptr) {
        v.vptr = converted;
        v.vlen = len;
      }
    }
  }
  int16_t ind = 0;
  const int collen =
      type == sql_type_varchar || type == sql_type_nvarchar ? plan.len & 0xFF : plan.len;
  rc = _sqvalhost(&v, data, plan.host, conversion_length(plan.host, h.sqllen, collen, room), &ind);
  std::free(converted);
  if (rc != 0 && rc != value_err_field_short) {
    *error = _iqseterr(rc);
    return 0;
  }
  return ind;
}

/* The one walk over a row's fields: plans[i] for each of the ncols
** columns (the first n read against their hosts) and where its field lies
** in the row at c's buffer position, rowlen bytes long. false when a field
** leaves the row. */
bool place_fields(const sqli_cursor *c, const dbfd *cols, int ncols, int n, sqlvar_struct *hosts,
                  bool rtypes_on, bool pad_varchar, int64_t rowlen, sqli_tcb *tcb,
                  field_plan *plans) {
  if (rowlen < 0 && ncols > 0) return false;
  int64_t offset = 0;
  for (int i = 0; i < ncols; ++i) {
    field_plan &p = plans[i];
    p = field_plan {cols[i].type & 0xFF, cols[i].length, 0, 0, 0, 0, false, false, false};
    if (i < n) {
      const sqlvar_struct *rt = rtypes_on && i < c->nrtypes ? &c->rtypes[i] : nullptr;
      plan_column(cols[i], hosts[i], rt, rtypes_on, tcb, &p);
    }
    p.at = offset;
    const int64_t size =
        field_bytes(p.type, p.len, c->bufpos + offset, rowlen - offset, pad_varchar);
    if (size < 0 || size > rowlen - offset) return false;
    p.size = size;
    offset += size;
  }
  return true;
}

/* Plans for ncols columns: up to 16 on the stack, more on the heap (null
** plans when that fails). */
struct plan_table {
  field_plan stack[16];
  field_plan *plans = stack;
  explicit plan_table(int ncols) {
    if (ncols > 16)
      plans =
          static_cast<field_plan *>(std::calloc(static_cast<size_t>(ncols), sizeof(field_plan)));
  }
  ~plan_table() {
    if (plans != stack) std::free(plans);
  }
  plan_table(const plan_table &) = delete;
  plan_table &operator=(const plan_table &) = delete;
};

}  // namespace

int sqli_place_fields(sqli_cursor *c, int n, sqlvar_struct *hosts, const char **at, sqli_tcb *tcb) {
  const auto *cols = static_cast<const dbfd *>(c->coldesc);
  const int ncols = cols != nullptr ? c->ncols : 0;
  if (hosts == nullptr) {
    hosts = c->outlist;
    n = hosts != nullptr ? c->nout : 0;
  }
  n = std::clamp(n, 0, ncols);
  plan_table table(ncols);
  if (table.plans == nullptr) return _iqseterr(SQLI_E_NOMEM), -1;
  const bool rtypes_on = (c->flags & sqli_cur_rtypes_sent) != 0 && c->rtypes != nullptr;
  const bool pad_varchar = tcb->curconn != nullptr && tcb->curconn->varchar_pad != 0;
  if (!place_fields(c, cols, ncols, n, hosts, rtypes_on, pad_varchar, current_row_length(c), tcb,
                    table.plans))
    return -1;
  for (int i = 0; i < ncols; ++i)
    at[i] = c->bufpos + table.plans[i].at;
  return 0;
}

/*
** Copies the row at the cursor's buffer position into noutput host
** variables (null: the declared output list). options: 2 named
** descriptor, 4 indicator required, 8 array fetch, 16 not the first row
** of one. Errors and warnings go to sqlca; returns SQLCODE. A row whose
** fields pass its end is the protocol error (-408, the connection and its
** records dropped, nothing delivered): the cursor must not be used after.
*/
int _iqupdtargs(sqli_cursor *c, int noutput, sqlvar_struct *hosts, int options, sqli_tcb *tcb) {
  if (c == nullptr || tcb == nullptr) return -1;
  const auto *cols = static_cast<const dbfd *>(c->coldesc);
  const int ncols = cols != nullptr ? c->ncols : 0;
  if (hosts == nullptr) {
    hosts = c->outlist;
    noutput = hosts != nullptr ? c->nout : 0;
  }
  if (noutput < 0) noutput = 0;
  if (noutput != ncols) {
    set_warn(tcb, warn_count);
    options |= sqli_unpack_count_differs;
  }
  const int n = std::min(noutput, ncols);
  const bool rtypes_on = (c->flags & sqli_cur_rtypes_sent) != 0 && c->rtypes != nullptr;
  const bool pad_varchar = tcb->curconn != nullptr && tcb->curconn->varchar_pad != 0;
  const int64_t rowlen = current_row_length(c);
  if ((options & sqli_unpack_count_differs) == 0 &&
      planned_row(c, cols, n, hosts, options, rtypes_on, pad_varchar, rowlen, tcb))
    return tcb->sqlca->sqlcode;

  /* Place every field before delivering any. */
  plan_table table(ncols);
  field_plan *plans = table.plans;
  if (plans == nullptr) return _iqseterr(SQLI_E_NOMEM);
  if (!place_fields(c, cols, ncols, n, hosts, rtypes_on, pad_varchar, rowlen, tcb, plans)) {
    _sqproterr(tcb, SQLI_E_PROTOCOL);
    return tcb->sqlca->sqlcode;
  }

  for (int i = 0; i < n; ++i) {
    sqlvar_struct &h = hosts[i];
    field_plan &p = plans[i];
    const int host_low = h.sqltype & 0xFF;
    const int column = cols[i].type & 0xFF;
    if (p.error != 0) {
      _iqseterr(p.error);
      break;
    }
    /* An LVARCHAR buffer may come without data: the runtime allocates it,
    ** under a named descriptor by switching the allocation mode on for
    ** this column. Restored below. */
    const int16_t alloc_mode = tcb->lvar_alloc;
    const bool plain_lvarchar = lvarchar_class(host_low) && host_low != host_type_lvarchar_ptr;
    if (h.sqldata == nullptr && host_low == host_type_lvarchar_ptr && h.sqllen == 0 &&
        ((options & sqli_unpack_descriptor) != 0 || tcb->lvar_alloc != 0)) {
      /* A variable-length record host without its record: the runtime
      ** makes one and owns it. */
      void *record = nullptr;
      if (sqli_rows_values.private_var_init(&record) != 0) {
        _iqseterr(SQLI_E_NOMEM);
        break;
      }
      h.sqldata = static_cast<char *>(record);
      h.sqlflags |= sqlvar_own_data;
    }
    if (h.sqldata == nullptr) {
      if (plain_lvarchar && (options & sqli_unpack_descriptor) != 0) tcb->lvar_alloc = 1;
      if (!plain_lvarchar || tcb->lvar_alloc == 0) {
        _iqseterr(SQLI_E_NODATA);
        break;
      }
    }
    if (p.as_char && tcb->lvar_alloc != 0) {
      const int width = rtypwidth(cols[i].type, cols[i].length) + 1;
      auto *grown = static_cast<char *>(
          std::realloc((h.sqlflags & sqlvar_own_data) != 0 ? h.sqldata : nullptr,
                       static_cast<size_t>(std::max(width, 2))));
      if (grown == nullptr) {
        tcb->lvar_alloc = alloc_mode;
        _iqseterr(SQLI_E_NOMEM);
        break;
      }
      /* An empty text until a value is copied: a copy that fails leaves
      ** the program a string it can read, never bytes nobody wrote. */
      std::memset(grown, 0, static_cast<size_t>(std::max(width, 2)));
      h.sqldata = grown;
      h.sqlflags |= sqlvar_own_data;
      h.sqllen = std::max(width, 2);
    }
    if ((options & sqli_unpack_next_element) != 0 && h.sqldata != nullptr &&
        column != sql_type_byte && column != sql_type_text) {
      const int step = afrtypmsize(h.sqltype & 0xFF, h.sqllen);
      if (step < 1) {
        _iqseterr(SQLI_E_HOSTTYPE);
        break;
      }
      h.sqldata += step;
      if (h.sqlind != nullptr)
        ++h.sqlind;
      else if (h.sqlidata != nullptr && h.sqlitype != 0)
        h.sqlidata += std::max(1, afrtypmsize(h.sqlitype, h.sqlilen));
    }
    /* An array fetch leaves BYTE and TEXT columns alone (a host of another
    ** kind is still refused). */
    const int host_sql = sql_of_host(h.sqltype);
    const bool blob_pair = (column == sql_type_byte || column == sql_type_text) &&
                           p.type == column &&
                           (host_sql == sql_type_byte || host_sql == sql_type_text);
    if ((options & sqli_unpack_array) != 0 && blob_pair) {
      tcb->lvar_alloc = alloc_mode;
      continue;
    }
    int error = 0;
    const int ind = deliver(p, c->bufpos + p.at, h, options, tcb, c, &error);
    tcb->lvar_alloc = alloc_mode;
    /* A failed conversion is recorded where it happens and ends the row. */
    if (error != 0 || failed_now(tcb)) {
      if (!failed_now(tcb)) _iqseterr(error);
      break;
    }
    if (put_indicator(h, ind, options, tcb) != 0) break;
  }
  if ((options & sqli_unpack_count_differs) != 0 && !failed_now(tcb) && sqli_ansi_db(tcb))
    _iqseterr(SQLI_E_COUNT_ANSI);
  return tcb->sqlca->sqlcode;
}

bool sqli_hostbuf_type(int type) {
  return type == sql_type_variable_udt || type == host_type_variable_binary;
}

int sqli_entry_data_type(int type, int source) {
  const int low = type & 0xFF;
  if ((type & sqli_tw_boolean) != 0 && (low == sql_type_variable_udt || low == sql_type_fixed_udt))
    return sql_type_boolean;
  if ((type & sqli_tw_lvarchar) != 0) return sql_type_lvarchar;
  if ((type & sqli_tw_source) != 0 && source != 0) return source;
  return low;
}

int sqli_entry_data_size(int type, int len, int source) {
  const int effective = sqli_entry_data_type(type, source);
  if (sqli_hostbuf_type(effective)) return static_cast<int>(sizeof(dvz_hostbuf_t));
  return rtypmsize(effective, len);
}
