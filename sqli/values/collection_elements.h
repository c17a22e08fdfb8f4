/*
** collection_elements.h: what building and reading the elements of a
** collection or row host variable share (collection_rows.cpp,
** collection_reads.cpp): the statuses they record, the work an operation
** frees when it ends, the walks over a type info and a field-name list,
** the common checks and the recording of a result.
*/
#ifndef DVZ_SQLI_COLLECTION_ELEMENTS_H
#define DVZ_SQLI_COLLECTION_ELEMENTS_H

#include <cstring>

#include "gen_collection.h"
#include "gen_types.h"
#include "sqli_coll_internal.h"
#include "sqli_context.h"
#include "sqli_errors.h"
#include "sqli_seams.h"

namespace sqli_coll_elements {

constexpr int null_ref_len = 3; /* 00 01 01 */
constexpr int lvarchar_shown = 80; /* widest display text written into LVARCHAR */

/* ---- Value list and temporaries ----------------------------------------------------- */

/* One node of the value list: a converted value (or a nested reference,
** or a rearranged literal list), or a temporary collection. */
struct valnode {
  char *value;
  valnode *next;
};

/* Frees the nodes of list with their values. */
inline void free_valptr(valnode *list) {
  while (list != nullptr) {
    valnode *next = list->next;
    sqli_release(list->value);
    sqli_release(list);
    list = next;
  }
}

/* What one operation allocates: values and temporary collections, freed
** together when the operation ends, whatever its outcome. */
struct work {
  valnode *values = nullptr;
  valnode *temps = nullptr;
  work() = default;
  work(const work &) = delete;
  work &operator=(const work &) = delete;
  ~work() {
    for (valnode *n = temps; n != nullptr; n = n->next)
      dvz_coll_free(reinterpret_cast<dvz_coll_t *>(n->value));
    free_valptr(temps);
    free_valptr(values);
  }
  /* size zeroed bytes chained to list, or null. */
  char *alloc(size_t size, valnode **list) {
    auto *node = static_cast<valnode *>(sqli_alloc(sizeof(valnode)));
    if (node == nullptr) return nullptr;
    node->value = static_cast<char *>(sqli_alloc(size));
    if (node->value == nullptr) {
      sqli_release(node);
      return nullptr;
    }
    node->next = *list;
    *list = node;
    return node->value;
  }
  char *value(size_t size) { return alloc(size, &values); }
};

/* ---- Type infos, field-name lists, results ------------------------------------------- */

inline int low(int type) { return type & 0xFF; }
inline bool composite(int type) {
  return low(type) >= sql_type_set && low(type) <= sql_type_collection;
}
inline bool is_row(int type) { return low(type) == sql_type_row; }
inline bool opaque(int type) {
  return low(type) == sql_type_variable_udt || low(type) == sql_type_fixed_udt;
}
inline bool udt_form(int type) {
  return opaque(type) || low(type) == sql_type_lvarchar || low(type) == sql_type_boolean;
}
inline bool character(int type) {
  const int t = low(type);
  return t == sql_type_char || t == sql_type_varchar || t == sql_type_nchar ||
         t == sql_type_nvarchar;
}

/* The descriptors one level below parent, in order: at most room. */
inline int children(const dvz_coll_typeinfo_t *ti, int parent, int *out, int room) {
  const int level = ti->ti_fields[parent].level_no;
  int n = 0;
  for (int i = parent + 1; i < ti->ti_count && ti->ti_fields[i].level_no > level; ++i)
    if (ti->ti_fields[i].level_no == level + 1 && n < room) out[n++] = i;
  return n;
}

/* Number of descriptors in the run that starts at first: it and all that
** follow it at a deeper level. */
inline int run_length(const dvz_coll_typeinfo_t *ti, int first) {
  const int level = ti->ti_fields[first].level_no;
  int n = 1;
  while (first + n < ti->ti_count && ti->ti_fields[first + n].level_no > level)
    ++n;
  return n;
}

/* The descriptor at level whose name is the name (len bytes), or -1. */
inline int find_field(const dvz_coll_typeinfo_t *ti, const char *name, int len, int level) {
  for (int i = 0; i < ti->ti_count; ++i) {
    const dvz_coll_field_t &f = ti->ti_fields[i];
    if (f.level_no == level && f.fieldnmlen == len &&
        std::memcmp(f.fieldname, name, static_cast<size_t>(len)) == 0)
      return i;
  }
  return -1;
}

/* Position (from 1) of descriptor field among the children of parent. */
inline int position_in(const dvz_coll_typeinfo_t *ti, int parent, int field) {
  int kids[512];
  const int n = children(ti, parent, kids, 512);
  for (int k = 0; k < n; ++k)
    if (kids[k] == field) return k + 1;
  return 0;
}

constexpr int max_literals = 1024;

/* Names of a field-name list: their count (at most room stored). */
inline int name_count(const char *names) {
  int n = 0;
  if (names != nullptr)
    while (names[n * SQLI_FIELDNAME_SIZE] != '\0')
      ++n;
  return n;
}
inline const char *name_at(const char *names, int k) { return names + k * SQLI_FIELDNAME_SIZE; }
inline int name_len(const char *name) {
  return static_cast<int>(strnlen(name, sizeof(dvz_coll_field_t::fieldname)));
}

/* Records a failure (the value library's no-memory as -406) and returns
** it; 0 and 100 pass unrecorded. */
inline int finish(int rc) {
  if (rc == value_err_host_memory) rc = SQLI_E_NOMEM;
  if (rc >= 0) return rc;
  const sqli_tcb *tcb = getsqlitcb();
  if (tcb == nullptr || tcb->sqlca->sqlcode != rc) _iqseterr(rc);
  return rc;
}

/* The type info of coll after the common checks, or null with *rc set. */
inline dvz_coll_typeinfo_t *checked_typeinfo(dvz_coll_t *coll, int *rc) {
  if (coll == nullptr) {
    *rc = SQLI_E_COLL_NODATA;
    return nullptr;
  }
  dvz_coll_typeinfo_t *ti = sqli_coll_typeinfo(coll);
  if (ti == nullptr || ti->ti_count < 1) {
    *rc = SQLI_E_COLL_NOTYPE;
    return nullptr;
  }
  return ti;
}

/* A collection cursor of the runtime's own, closed when it goes. */
struct private_cursor {
  dvz_coll_t *coll;
  dvz_coll_cursor_t cursor {};
  int opened;
  explicit private_cursor(dvz_coll_t *c) : coll(c) { opened = dvz_coll_open(c, &cursor); }
  ~private_cursor() {
    if (opened == 0) dvz_coll_close(coll, &cursor);
  }
};

}  // namespace sqli_coll_elements

#endif
