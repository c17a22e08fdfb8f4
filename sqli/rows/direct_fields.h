/*
** direct_fields.h: what the general row copy (tuple_unpack.cpp) and the
** row plan (row_plan.cpp) share: the fields copied straight into a host of
** their own kind (integers and character data, with their NULL forms and
** truncation), the indicator step, and the planned copy of a row. Inline,
** so that each copy keeps them in its own loop.
*/
#ifndef DVZ_SQLI_DIRECT_FIELDS_H
#define DVZ_SQLI_DIRECT_FIELDS_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dvz_be.h"
#include "gen_types.h"
#include "gl_conv.h"
#include "row_fields.h"
#include "sqli_errors.h"
#include "sqli_reply.h"
#include "sqli_rows.h"
#include "sqli_transfer.h"

namespace sqli_row_copy {

using sqli_row_fields::copy_chars;
using sqli_row_fields::trunc_max;

constexpr int warn_truncated = 1; /* sqlwarn1 */

inline bool failed_now(sqli_tcb *tcb) { return tcb->sqlca->sqlcode < 0; }

/* The indicator step: truncation warning, then the value into the host
** indicator or indicator variable; NULL without any with the indicator
** required is -467. 0, or the error recorded. */
inline int put_indicator(sqlvar_struct &h, int ind, int options, sqli_tcb *tcb) {
  if (ind > 0) _sqwarnset(warn_truncated, tcb);
  if (h.sqlind != nullptr) {
    *h.sqlind = static_cast<int16_t>(ind);
    return 0;
  }
  if (h.sqlidata != nullptr && h.sqlitype != 0) {
    const int rc = _sqindhost(static_cast<int16_t>(ind), h.sqlidata, h.sqlitype, h.sqlilen);
    return rc;
  }
  if (ind < 0 && (options & sqli_unpack_indicator) != 0) return _iqseterr(SQLI_E_IND_REQUIRED);
  return 0;
}

/* Cuts trailing blanks of a terminated text of n characters, keeping one. */
inline void keep_one_blank(char *out, int n) {
  while (n > 1 && out[n - 1] == ' ')
    --n;
  out[n] = '\0';
}

/* CHAR or NCHAR field into host 0/100/15/108/109 through cv (null: no
** conversion). Returns the indicator. */
inline int char_to_host(const char *field, int collen, char *out, int host, int hostlen,
                        bool blanks, gl_cv_desc *cv) {
  if (collen > 0 && field[0] == '\0') {
    if (hostlen > 0) out[0] = '\0';
    return -1;
  }
  const bool fixed = host == host_type_fixchar;
  int room = fixed ? hostlen : hostlen - 1;
  if (room <= 0) {
    if (hostlen > 0) out[0] = '\0';
    return collen;
  }
  int trunc = 0;
  if (cv != nullptr) {
    if (gcv_tuple(cv, field, collen, out, room, &trunc, ' ') < 0) return 0;
  } else {
    const int n = std::min(collen, room);
    copy_chars(out, field, n);
    if (room > n) std::memset(out + n, ' ', static_cast<size_t>(room - n));
    if (collen > room) trunc = collen;
  }
  if (!fixed) out[room] = '\0';
  if (host == host_type_string && blanks) keep_one_blank(out, room);
  return trunc;
}

/* VARCHAR or NVARCHAR field (length byte, characters) of n characters.
** The host holds hostlen bytes, one more under a named descriptor (whose
** buffers the runtime makes with room for the NUL), or the column length
** and a NUL when hostlen is 0 or less; never more than limit bytes when
** limit is not -1. cv as for char_to_host. Returns the indicator. */
inline int varchar_to_host(const char *chars, int n, char *out, int host, int hostlen, int collen,
                           bool named, bool blanks, gl_cv_desc *cv, int limit) {
  if (limit == 0) return 0;
  if (n == 1 && chars[0] == '\0') {
    if (hostlen > 0 || named) out[0] = '\0';
    return -1;
  }
  int room = hostlen <= 0 ? collen : named ? hostlen : hostlen - 1;
  if (limit > 0) room = std::min(room, limit - 1);
  if (room < 0) room = 0;
  int trunc = 0;
  int written = 0;
  if (cv != nullptr) {
    written = gcv_tuple(cv, chars, n, out, room, &trunc, 0);
    if (written < 0) return 0;
  } else {
    written = std::min(n, room);
    copy_chars(out, chars, written);
    if (n > room) trunc = std::min(n, trunc_max);
    out[written] = '\0';
  }
  if (host == host_type_string && blanks) keep_one_blank(out, written);
  return trunc;
}

/* Characters of a VARCHAR field of size bytes: its length byte, bounded
** by the maximum of the length word len and by the field itself. */
inline int varchar_chars(const char *field, int len, int64_t size) {
  const int stored = static_cast<unsigned char>(field[0]);
  const int max = len & 0xFF;
  const int n = max != 0 && max < stored ? max : stored;
  return static_cast<int>(std::min<int64_t>(n, size - 1));
}

/* Column and host pairs whose value is copied straight from the field. */
enum class direct_kind : uint8_t { none, int32, int16, chars, varchars };

/* The kind of a column of SQL type column into a host of type host (102
** read as 103) that is copied straight from the field, without a typed
** value; none otherwise. */
inline direct_kind direct_kind_of(int column, int host, bool blanks) {
  switch (column) {
    case sql_type_integer:
    case sql_type_serial:
    case sql_type_date:
      return host == column || host == host_type_long || host == host_type_date ? direct_kind::int32
                                                                                : direct_kind::none;
    case sql_type_smallint:
      return host == sql_type_smallint || host == host_type_short ? direct_kind::int16
                                                                  : direct_kind::none;
    case sql_type_char:
    case sql_type_nchar:
      return host == sql_type_char || host == host_type_char || host == sql_type_nchar ||
                     host == host_type_fixchar || (host == host_type_string && blanks)
                 ? direct_kind::chars
                 : direct_kind::none;
    case sql_type_varchar:
    case sql_type_nvarchar:
      return host == sql_type_varchar || host == host_type_varchar || host == sql_type_nvarchar ||
                     (host == host_type_string && blanks)
                 ? direct_kind::varchars
                 : direct_kind::none;
    default:
      return direct_kind::none;
  }
}

/* Delivers the field of a direct kind (not none) of a column of length
** word len, size bytes, into host h of type host; cv converts character
** data (null: none); limit bounds the bytes of a text host (-1: its
** length alone). Returns the indicator. */
inline int deliver_direct(direct_kind kind, const char *field, int len, int64_t size,
                          sqlvar_struct &h, int host, bool named, bool blanks, gl_cv_desc *cv,
                          int limit) {
  switch (kind) {
    case direct_kind::int32: {
      const int32_t v = dvz_ld_be_i32(field);
      std::memcpy(h.sqldata, &v, sizeof v);
      return v == INT32_MIN ? -1 : 0;
    }
    case direct_kind::int16: {
      const int16_t v = dvz_ld_be_i16(field);
      std::memcpy(h.sqldata, &v, sizeof v);
      return v == INT16_MIN ? -1 : 0;
    }
    case direct_kind::chars:
      return char_to_host(field, len, h.sqldata, host,
                          limit >= 0 ? std::min(h.sqllen, limit) : h.sqllen, blanks, cv);
    case direct_kind::varchars:
      return varchar_to_host(field + 1, varchar_chars(field, len, size), h.sqldata, host, h.sqllen,
                             len & 0xFF, named, blanks, cv, limit);
    case direct_kind::none:
      break;
  }
  return 0;
}

inline bool text_kind(direct_kind kind) {
  return kind == direct_kind::chars || kind == direct_kind::varchars;
}

/* Delivers the row at c's buffer position (rowlen bytes) through c's plan,
** made or made anew as needed (row_plan.cpp). Returns false, having
** delivered and recorded nothing, when the row is not one a plan takes or
** does not lie within rowlen bytes: the general path then takes it (and
** reports a row that breaks its bounds). */
bool planned_row(sqli_cursor *c, const dbfd *cols, int n, sqlvar_struct *hosts, int options,
                 bool rtypes_on, bool pad_varchar, int64_t rowlen, sqli_tcb *tcb);

}  // namespace sqli_row_copy

#endif
