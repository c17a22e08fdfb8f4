/*
** stored_fields.cpp: the stored fields of a row: their sizes
** (`gettupsize`, `getfieldsize`), the code-set conversion of a character
** field (`gcv_tuple`), the copy of an opaque field into a host
** (`ldudt2host`) and the check of a collection's type description
** (`check_typeinfo`).
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>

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

int gettupsize(int type, int len) {
  switch (type & 0xFF) {
    case sql_type_decimal:
    case sql_type_money:
    case sql_type_datetime:
    case sql_type_interval:
      return packed_size(len);
    case sql_type_varchar:
    case sql_type_nvarchar:
      return (len & 0xFF) + 1;
    default:
      return len;
  }
}

int sqli_fixed_width(int type) {
  switch (type & 0xFF) {
    case sql_type_smallint:
      return 2;
    case sql_type_integer:
    case sql_type_smallfloat:
    case sql_type_serial:
    case sql_type_date:
      return 4;
    case sql_type_float:
      return 8;
    case sql_type_int8:
    case sql_type_serial8:
      return 10;
    case sql_type_byte:
    case sql_type_text:
      return TBLOB_STORED_SIZE;
    default:
      return 0;
  }
}

const sqli_reply_row_calls sqli_reply_rows = {gettupsize};

int getfieldsize(int has_xid, int xid, int type, int size, int hostlen, int collen, int *lenout) {
  const int t = type & 0xFF;
  const bool general = t == sql_type_char || t == sql_type_datetime || t == sql_type_varchar ||
                       t == sql_type_interval || t == sql_type_nchar || t == sql_type_nvarchar ||
                       coll_sql(t);
  if (has_xid != 0 && xid == t && !general) {
    *lenout = size;
    return t == sql_type_decimal || t == sql_type_money ? packed_size(size) : size;
  }
  int len = 0;
  int bytes = 0;
  switch (t) {
    case sql_type_char:
    case sql_type_nchar:
      len = bytes = hostlen;
      break;
    case sql_type_smallint:
      len = bytes = 2;
      break;
    case sql_type_integer:
    case sql_type_smallfloat:
    case sql_type_serial:
    case sql_type_date:
      len = bytes = 4;
      break;
    case sql_type_float:
      len = bytes = 8;
      break;
    case sql_type_decimal:
    case sql_type_money:
      len = 8447;
      bytes = 18;
      break;
    case sql_type_datetime:
    case sql_type_interval:
      len = collen;
      bytes = packed_size(collen);
      break;
    case sql_type_byte:
    case sql_type_text:
      len = bytes = TBLOB_STORED_SIZE;
      break;
    case sql_type_varchar:
    case sql_type_nvarchar:
      len = std::min(hostlen, 255);
      bytes = len + 1;
      break;
    case sql_type_int8:
    case sql_type_serial8:
      len = bytes = 10;
      break;
    default:
      break;
  }
  *lenout = len;
  return bytes;
}

int gcv_tuple(gl_cv_desc *cv, const char *in, int inlen, char *out, int room, int *truncation,
              int pad) {
  if (truncation != nullptr) *truncation = 0;
  if (room < 0) room = 0;
  const auto *from = reinterpret_cast<const unsigned char *>(in);
  auto *to = reinterpret_cast<unsigned char *>(out);
  int left = inlen > 0 ? inlen : 0;
  int outleft = room;
  if (left > 0 && gl_miconv(cv, &from, &left, &to, &outleft, nullptr) != 0) {
    const int error = cv->err;
    if (error == GL_EILSEQ || error == GL_EINVAL || (error == GL_E2BIG && left == 0)) {
      _iqseterr(e_cv_invalid);
      return -1;
    }
    if (error != GL_E2BIG) {
      _iqseterr(e_cv_failed);
      return -1;
    }
    if (truncation != nullptr) *truncation = std::min(left, trunc_max);
  }
  const int written = room - outleft;
  if (pad != 0) {
    if (written < room) std::memset(out + written, pad, static_cast<size_t>(room - written));
  } else {
    out[written] = '\0';
  }
  return written;
}

int ldudt2host(const char *field, int type, sqlvar_struct *h, sqli_tcb *tcb, int *error) {
  const bool null = (field[0] & 1) != 0;
  const int32_t n = dvz_ld_be_i32(field + 1);
  const char *bytes = field + udt_head;
  const int host = h->sqltype & 0xFF;
  if (type == sql_type_boolean) {
    if (!null && n >= 1 && h->sqldata != nullptr) h->sqldata[0] = bytes[0];
    return null ? -1 : 0;
  }
  const bool record_host = host == host_type_lvarchar_ptr || type == sql_type_variable_udt ||
                           (lvarchar_class(host) && (h->sqlflags & sqlvar_own_lvarchar) != 0);
  if (type == sql_type_fixed_udt && !record_host) {
    if (null) return -1;
    if (n > h->sqllen) {
      *error = _iqseterr(value_err_binary_long);
      return 0;
    }
    std::memcpy(h->sqldata, bytes, static_cast<size_t>(n));
    return 0;
  }
  if (record_host) {
    auto *rec = reinterpret_cast<dvz_hostbuf_t *>(h->sqldata);
    if (rec == nullptr) {
      *error = _iqseterr(SQLI_E_NODATA);
      return 0;
    }
    if (null) {
      rec->flags |= HOSTVAR_NULL;
      return -1;
    }
    rec->flags &= ~HOSTVAR_NULL;
    const bool text = type == sql_type_lvarchar || lvarchar_class(host);
    const int64_t need = int64_t {n} + (text ? 1 : 0);
    if (need > rec->size) {
      if ((rec->flags & HOSTVAR_GROWABLE) == 0) {
        *error = _iqseterr(value_err_binary_long);
        return 0;
      }
      auto *grown = static_cast<char *>(std::realloc(rec->data, static_cast<size_t>(need)));
      if (grown == nullptr) {
        rec->length = rec->size = 0;
        *error = _iqseterr(SQLI_E_NOMEM);
        return 0;
      }
      rec->data = grown;
      rec->size = static_cast<int32_t>(need);
    }
    if (n > 0) std::memcpy(rec->data, bytes, static_cast<size_t>(n));
    rec->length = n;
    if (text) rec->data[n] = '\0';
    if (n == 0) rec->flags |= HOSTVAR_NULL;
    return 0;
  }
  /* LVARCHAR into a plain character buffer. */
  gl_cv_desc *cv = null ? nullptr : sqli_db_client_converter();
  int needed = n + 1;
  if (cv != nullptr) needed = gcv_lenonly(cv, n) + 1;
  int room = h->sqllen - 1;
  if (tcb->lvar_alloc != 0) {
    auto *grown = static_cast<char *>(std::realloc(
        (h->sqlflags & sqlvar_own_data) != 0 ? h->sqldata : nullptr, static_cast<size_t>(needed)));
    if (grown == nullptr) {
      *error = _iqseterr(SQLI_E_NOMEM);
      return 0;
    }
    h->sqldata = grown;
    h->sqlflags |= sqlvar_own_data;
    h->sqllen = needed;
    room = needed - 1;
  }
  if (h->sqldata == nullptr || room < 0) {
    *error = _iqseterr(SQLI_E_NODATA);
    return 0;
  }
  std::memset(h->sqldata, 0, static_cast<size_t>(room) + 1);
  if (null) return -1;
  int trunc = 0;
  if (cv != nullptr) {
    const int w = gcv_tuple(cv, bytes, n, h->sqldata, room, &trunc, 0);
    if (w < 0) {
      *error = tcb->sqlca->sqlcode; /* recorded by the conversion */
      return 0;
    }
    if (tcb->lvar_alloc != 0) h->sqllen = w;
    return trunc;
  }
  const int copy = std::min(n, room);
  copy_chars(h->sqldata, bytes, copy);
  h->sqldata[copy] = '\0';
  return n > room ? std::min(n, trunc_max) : 0;
}

int check_typeinfo(const dvz_coll_typeinfo_t *client, const dvz_coll_typeinfo_t *server) {
  if (client == nullptr || server == nullptr) return 0;
  bool same = client->ti_count == server->ti_count;
  for (int i = 0; same && i < client->ti_count; ++i) {
    const dvz_coll_field_t &a = client->ti_fields[i];
    const dvz_coll_field_t &b = server->ti_fields[i];
    same = (a.type & 0xFF) == (b.type & 0xFF) && a.level_no == b.level_no &&
           a.parent_no == b.parent_no;
    if (same && !coll_sql(a.type & 0xFF) && !opaque_sql(a.type & 0xFF)) same = a.length == b.length;
  }
  return same ? 0 : SQLI_E_COLL_TYPES;
}
