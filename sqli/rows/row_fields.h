/*
** row_fields.h: what the row copy (tuple_unpack.cpp) and the stored-field
** helpers (stored_fields.cpp) share: the statuses they record, the cut of
** a length, the heads of opaque fields, the kinds of SQL types, the packed
** size of a DECIMAL and the copy of character data.
*/
#ifndef DVZ_SQLI_ROW_FIELDS_H
#define DVZ_SQLI_ROW_FIELDS_H

#include <cstdlib>
#include <cstring>

#include "gen_types.h"
#include "gl_errors.h"
#include "sqli_context.h"

namespace sqli_row_fields {

constexpr int e_cv_invalid = gcv_err_invalid_char;
constexpr int e_cv_failed = gcv_err_conversion;
constexpr int trunc_max = 32767;
constexpr int udt_head = 5; /* u8 flags, BE32 length */

inline bool opaque_sql(int t) {
  return t == sql_type_variable_udt || t == sql_type_fixed_udt || t == sql_type_lvarchar ||
         t == sql_type_boolean;
}

inline bool coll_sql(int t) { return t >= sql_type_set && t <= sql_type_collection; }
inline bool lvarchar_class(int host_low) {
  return host_low == host_type_lvarchar || host_low == host_type_lvarchar_ptr ||
         host_low == sql_type_lvarchar;
}

/* Decimal stored size of a precision word or qualifier. */
inline int packed_size(int len) { return (((len >> 8) & 0xFF) + (len & 1) + 3) / 2; }

/* Copies n bytes of character data into out (DBAPICODE map when on). */
inline void copy_chars(char *out, const char *in, int n) {
  if (n <= 0) return;
  if (_sqdbapi != 0 && CPDBTOVAR != nullptr) {
    /* The map writes a terminator after n bytes: go through a copy. */
    char *tmp = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (tmp != nullptr) {
      CPDBTOVAR(in, tmp, n);
      std::memcpy(out, tmp, static_cast<size_t>(n));
      std::free(tmp);
      return;
    }
  }
  std::memcpy(out, in, static_cast<size_t>(n));
}

}  // namespace sqli_row_fields

#endif
