/*
** match_reference.h: the MATCHES and LIKE operator as it stood before
** patterns were prepared for the byte matcher: the walker of
** match_wide.cpp on the operands' bytes in single-byte locales, otherwise
** the pattern converted and compiled afresh on every call and the value
** matched by the list matcher of match_compiled.cpp. The differential fuzz
** target holds the operator to this answer for every input; it keeps no
** cache, so a stale entry of the operator's cache shows as a difference.
*/
#ifndef DVZ_FUZZ_MATCH_REFERENCE_H
#define DVZ_FUZZ_MATCH_REFERENCE_H

#include <cstdlib>

#include "gen_exprtypes.h"
#include "gen_match.h"
#include "gen_types.h"
#include "match_internal.h"
#include "os_gentcb.h"
#include "os_stored.h"

namespace match_reference {

inline bool is_character(const value_t *v) {
  int code = v->vtype & 0xff;
  switch (code) {
    case sql_type_char:
    case sql_type_varchar:
    case sql_type_nchar:
    case sql_type_nvarchar:
      return true;
    case sql_type_variable_udt:
    case sql_type_fixed_udt:
      return v->vxid == 1 || (v->vtype & 0x2000) != 0;
    default:
      return (v->vtype & 0x2000) != 0;
  }
}

inline bool is_varying(const value_t *v) {
  int code = v->vtype & 0xff;
  return code == sql_type_varchar || code == sql_type_nvarchar;
}

inline int value_length(const value_t *v) {
  return v->vptr != nullptr && v->vlen > 0 ? v->vlen : 0;
}

inline void set_smallint(value_t *r, int16_t ind, int value) {
  r->vtype = sql_type_smallint;
  r->vind = ind;
  r->vint = value;
}

/* The compiled route without a cache: 1, 0, any error in toerrno. */
inline int compiled(const value_t *value, const value_t *pattern, int escape, int many, int one,
                    int normalise) {
  gl_wchar *wide = alloccnvtowchar(pattern->vptr, value_length(pattern));
  if (wide == nullptr) return 0;
  relist *list = rcnvtorelist(wide, many, one, escape, normalise);
  std::free(wide);
  if (list == nullptr) return 0;
  int remembered = get_toerrno();
  set_toerrno(0);
  int matched = rrewildmatch(value->vptr, value_length(value), list, normalise);
  if (matched != 0 && remembered != 0) set_toerrno(remembered);
  rfreerelist(list);
  return matched;
}

/* ansi_exescmatch as it was. */
inline int ansi_exescmatch(int op, value_t *value, value_t *pattern, value_t *result, int escape,
                           int *warning) {
  if (result != value && result != pattern) set_smallint(result, 0, 0);
  gen_tcb *tcb = CheckGenInit();
  if (tcb == nullptr) return os_err_no_memory;
  set_toerrno(0);
  tcb->escape_warning = 0;
  int status = 0;
  if (value->vind == -1 || pattern->vind == -1) {
    set_smallint(result, -1, 0);
  } else if (!is_character(value) || !is_character(pattern)) {
    status = value_err_not_character;
  } else {
    bool matches = op == EX_MATCHES || op == EX_NOTMATCHES;
    int many = matches ? '*' : '%';
    int one = matches ? '?' : '_';
    gl_locale *loc = dvz_genlib::match::client_locale();
    int normalise = 0;
    if (loc != nullptr && loc->codeset_order == 0 &&
        (loc->ignorable_chars != nullptr || loc->equivalent_chars != nullptr))
      normalise = extype(value->vtype, pattern->vtype, EX_EQ) == sql_type_nchar ? 1 : 0;
    int hit = 0;
    if ((loc == nullptr || loc->single_byte != 0) && normalise == 0) {
      int vlen = value_length(value);
      int plen = value_length(pattern);
      if (!is_varying(value) && !is_varying(pattern)) {
        vlen = vlen > 0 ? dvz_byleng(value->vptr, vlen) : 0;
        plen = plen > 0 ? dvz_byleng(pattern->vptr, plen) : 0;
      }
      hit = rescfixstrmatch(value->vptr, vlen, pattern->vptr, plen, many, one, escape);
    } else {
      hit = compiled(value, pattern, escape, many, one, normalise);
    }
    if (op == EX_NOTMATCHES || op == EX_NOTLIKE) hit = !hit;
    set_smallint(result, 0, hit);
    int error = get_toerrno();
    if (error != 0) {
      result->vint = 0;
      if (error == os_err_bad_char)
        set_toerrno(0);
      else
        status = error;
    }
  }
  if (warning != nullptr) *warning = gentcb != nullptr && gentcb->escape_warning == 1 ? 1 : 0;
  return status;
}

}  // namespace match_reference

#endif
