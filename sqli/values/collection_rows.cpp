/*
** collection_rows.cpp: building and changing the elements of a
** collection or row host variable from a literal-values list, for the
** INSERT and UPDATE of statements on collection variables (reading them:
** collection_reads.cpp). Nothing here talks to the server.
**
** Every operation first checks the list against the type info, then
** converts every literal it needs (into the value list, with nested
** literals built into temporary collections), and only then changes the
** collection, so a failure leaves the collection as it was. The value
** list and the temporaries are freed before the operation returns.
*/
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "collection_elements.h"
#include "dvz_be.h"
#include "gen_collection.h"
#include "gen_datetime.h"
#include "gen_hostvar.h"
#include "gen_types.h"
#include "gen_value.h"
#include "row_fields.h"
#include "sqli_coll_internal.h"
#include "sqli_collection.h"
#include "sqli_diag_internal.h"
#include "sqli_dynamic.h"
#include "sqli_errors.h"
#include "sqli_hostvar.h"
#include "sqli_seams.h"

using namespace sqli_coll_elements;

namespace {

/* ---- Temporaries -------------------------------------------------------------------- */

/* A temporary collection for the run of descriptors at first of ti: one
** zeroed block holding the record and its type info (levels made relative
** to the run), in client form. Freed with the operation's work. */
dvz_coll_t *alloc_cl_tmp(const dvz_coll_typeinfo_t *ti, int first, work &w) {
  const int n = run_length(ti, first);
  char *block = w.alloc(sizeof(dvz_coll_t) + DVZ_COLL_TYPEINFO_SIZE(n), &w.temps);
  if (block == nullptr) return nullptr;
  auto *coll = reinterpret_cast<dvz_coll_t *>(block);
  auto *tti = reinterpret_cast<dvz_coll_typeinfo_t *>(block + sizeof(dvz_coll_t));
  tti->ti_count = static_cast<int16_t>(n);
  const int base = ti->ti_fields[first].level_no;
  for (int i = 0; i < n; ++i) {
    dvz_coll_field_t &f = tti->ti_fields[i];
    f = ti->ti_fields[first + i];
    f.seqno = static_cast<int16_t>(i);
    f.level_no = static_cast<int16_t>(f.level_no - base);
    f.parent_no = static_cast<int16_t>(i == 0 ? -1 : f.parent_no - first);
  }
  if (dvz_coll_init(coll, tti, 1, nullptr, 0) != 0) return nullptr;
  return coll;
}

/* ---- Literal-values lists ------------------------------------------------------------ */

bool terminator(const sqli_litval &e) { return e.type == 0 && e.length == 0 && e.value == nullptr; }
bool marker(int type) { return type == sqli_lit_sep || type == sqli_lit_sep_runtime; }
bool opener(int type) { return type >= sql_type_set && type <= sql_type_row; }

int lit_count(const sqli_litval *lits) {
  int n = 0;
  if (lits != nullptr)
    while (!terminator(lits[n]))
      ++n;
  return n;
}

/* Index after the literal that starts at i (a nested one runs to its
** closing entry); -1 when a nested literal is not closed before end. */
int literal_end(const sqli_litval *lits, int i, int end) {
  if (!opener(lits[i].type)) return i + 1;
  int depth = 0;
  for (int k = i; k < end; ++k) {
    if (opener(lits[k].type)) ++depth;
    if (lits[k].type == sqli_lit_close && --depth == 0) return k + 1;
  }
  return -1;
}

/* The starts of the literals in [begin, end), separators passed over:
** their count, -1818 for a stray closing entry or an unclosed literal. At
** most room are stored. */
int literal_starts(const sqli_litval *lits, int begin, int end, int *out, int room) {
  int n = 0;
  for (int i = begin; i < end;) {
    if (marker(lits[i].type)) {
      ++i;
      continue;
    }
    if (lits[i].type == sqli_lit_close) return SQLI_E_COLL_TYPES;
    const int next = literal_end(lits, i, end);
    if (next < 0) return SQLI_E_COLL_TYPES;
    if (n < room) out[n] = i;
    ++n;
    i = next;
  }
  return n;
}

/* ---- Checking a list against the type ------------------------------------------------- */

/* Whether a literal of type lit fits a field of type word field. */
int chktypes(int field, int lit) {
  const int f = low(field);
  if (lit == sqli_lit_collvar || lit == sqli_lit_rowvar || lit == sqli_lit_null) return 0;
  if (f >= sql_type_set && f <= sql_type_collection) return lit == f ? 0 : SQLI_E_COLL_TYPES;
  if (lit >= sql_type_set && lit <= sql_type_collection) return SQLI_E_COLL_TYPES;
  const bool lit_opaque = lit == sql_type_variable_udt || lit == sql_type_fixed_udt;
  if (opaque(field) != lit_opaque) return SQLI_E_COLL_TYPES;
  return 0;
}

int check_members(const dvz_coll_typeinfo_t *ti, int parent, const sqli_litval *lits, int begin,
                  int end);

/* The literal at i against descriptor field (a nested literal against the
** fields below it). */
int check_one(const dvz_coll_typeinfo_t *ti, int field, const sqli_litval *lits, int i, int end) {
  if (const int rc = chktypes(ti->ti_fields[field].type, lits[i].type); rc != 0) return rc;
  if (!opener(lits[i].type)) return 0;
  const int next = literal_end(lits, i, end);
  return check_members(ti, field, lits, i + 1, next - 1);
}

/* The literals of [begin, end) against the members of parent: the one
** element descriptor of a collection for each, or a row's fields in order. */
int check_members(const dvz_coll_typeinfo_t *ti, int parent, const sqli_litval *lits, int begin,
                  int end) {
  int kids[max_literals];
  const int nkids = children(ti, parent, kids, max_literals);
  int starts[max_literals];
  const int n = literal_starts(lits, begin, end, starts, max_literals);
  if (n < 0) return n;
  if (n > max_literals) return SQLI_E_COLL_TOO_MANY;
  const bool row = is_row(ti->ti_fields[parent].type);
  if (n > 0 && nkids == 0) return SQLI_E_COLL_TOO_MANY;
  if (row && n > nkids) return SQLI_E_COLL_TOO_MANY;
  for (int k = 0; k < n; ++k) {
    const int field = row ? kids[k] : kids[0];
    if (const int rc = check_one(ti, field, lits, starts[k], end); rc != 0) return rc;
  }
  return 0;
}

/* The whole list in order against the variable's type. */
int typecheck(const dvz_coll_typeinfo_t *ti, const sqli_litval *lits) {
  return check_members(ti, 0, lits, 0, lit_count(lits));
}

/* Each name against the fields at level, and the literal at its place
** against that field; as many names as literals. */
int typecheck_name(const dvz_coll_typeinfo_t *ti, const char *names, const sqli_litval *lits,
                   int level) {
  const int end = lit_count(lits);
  int starts[max_literals];
  const int n = literal_starts(lits, 0, end, starts, max_literals);
  if (n < 0) return n;
  const int count = name_count(names);
  if (count != n) return SQLI_E_INSERT_VALUES;
  if (n > max_literals) return SQLI_E_COLL_TOO_MANY;
  for (int k = 0; k < n; ++k) {
    const char *name = name_at(names, k);
    const int field = find_field(ti, name, name_len(name), level);
    if (field < 0) return SQLI_E_COLL_NOFIELD;
    if (const int rc = check_one(ti, field, lits, starts[k], end); rc != 0) return rc;
  }
  return 0;
}

/* ---- Converting literals --------------------------------------------------------------- */

/* A stored value ready to go into a collection. */
struct piece {
  char *data;
  int32_t len;
};

/* Converts the literal for the descriptor f into its stored form, chained
** to the value list. typed: the collection's type info is the client's, so
** an opaque field takes the literal's type. */
int setvalptr(dvz_coll_field_t &f, const sqli_litval &given, bool typed, work &w, piece *out) {
  sqli_litval lit = given;
  const bool null = lit.type == sqli_lit_null;
  static char text_f[] = "f";
  static char text_t[] = "t";
  if ((low(f.type) == sql_type_boolean || low(f.type) == host_type_boolean) &&
      character(lit.type)) {
    if (lit.length == 0) {
      lit.value = text_f;
      lit.length = 1;
    } else if (lit.length == 1 && lit.value != nullptr && lit.value[0] == 1) {
      lit.value = text_t;
      lit.length = 1;
    }
  }
  if ((lit.type == sql_type_char || lit.type == sql_type_varchar) && character(f.type)) {
    const int room = low(f.type) == sql_type_varchar || low(f.type) == sql_type_nvarchar
                         ? (f.length & 0xFF)
                         : f.length;
    if (lit.length > room) _sqfeWARN(1);
  }
  if (typed && opaque(f.type) && !null) {
    f.type = static_cast<int16_t>((f.type & ~0xFF) | (lit.type & 0xFF));
    if (lit.type == sql_type_fixed_udt) {
      f.length = lit.length;
    } else if (lit.value != nullptr && lit.length >= 8) {
      int32_t word = 0;
      std::memcpy(&word, lit.value + 4, sizeof word);
      f.length = static_cast<int16_t>(word);
    }
  }
  const int type = low(f.type);
  int size = 0;
  if (f.length == 0 && type != sql_type_lvarchar && !(null && udt_form(type))) return SQLI_E_NOMEM;
  if (type == sql_type_varchar || type == sql_type_nvarchar) {
    size = (f.length & 0xFF) + 2;
  } else if (udt_form(type)) {
    /* The opaque form is a 5-byte head and the bytes; room for the longer
    ** of field and literal, so a long literal never writes past it. */
    int need = std::max<int>(f.length, lit.length);
    /* A value that is not text goes to LVARCHAR as its display text. */
    if (!character(lit.type) && !opaque(lit.type)) need = std::max(need, lvarchar_shown);
    if (null)
      size = 5;
    else if (type == sql_type_lvarchar && f.length == 0)
      size = need + 6;
    else
      size = need + 5;
  } else {
    size = rtypmsize(type, f.length);
    if (size <= 0) return SQLI_E_NOMEM;
    /* These are written packed, by the digits their length word gives,
    ** which a described field may put above the value type's. */
    if (type == sql_type_decimal || type == sql_type_money || type == sql_type_datetime ||
        type == sql_type_interval)
      size = std::max(size, sqli_row_fields::packed_size(f.length));
  }
  char *data = w.value(static_cast<size_t>(size) + 1);
  if (data == nullptr) return SQLI_E_NOMEM;
  const int word = f.type & (0xFF | VTYPE_NOTNULL);
  if (null) {
    if ((f.type & VTYPE_NOTNULL) != 0) return _iqseterr(value_err_not_null);
    if (udt_form(type)) {
      studt(data, nullptr, 0, 1);
    } else {
      value_t v {};
      v.vtype = static_cast<int16_t>(type);
      v.vind = -1;
      v.vprec = f.length;
      if (const int rc = rvaldata(&v, data, type, f.length); rc != 0) return _iqseterr(rc);
    }
  } else if ((lit.type == sql_type_datetime || lit.type == sql_type_interval) &&
             (type == sql_type_datetime || type == sql_type_interval) &&
             (lit.flags & ~SQLI_LIT_HOSTCHAR) != 0 && lit.value != nullptr) {
    /* Text under the literal's own qualifier. */
    const std::string text(lit.value, static_cast<size_t>(std::max<int>(lit.length, 0)));
    value_t v {};
    v.vtype = lit.type;
    const auto qual = static_cast<uint16_t>(lit.flags & ~SQLI_LIT_HOSTCHAR);
    v.vprec = static_cast<int16_t>(qual);
    int rc = 0;
    if (lit.type == sql_type_datetime) {
      dtime_t dt {};
      dt.dt_qual = qual;
      rc = dtcvasc(text.c_str(), &dt);
      v.vdec = dt.dt_dec;
    } else {
      intrvl_t in {};
      in.in_qual = qual;
      rc = incvasc(text.c_str(), &in);
      v.vdec = in.in_dec;
    }
    if (rc == 0) rc = rvaldata(&v, data, word, f.length);
    if (rc != 0) return _iqseterr(rc);
  } else {
    sqlvar_struct host {};
    host.sqldata = lit.value;
    host.sqllen = lit.length;
    if (lit.nesting == 1) {
      host.sqltype = host_type_fixchar;
    } else if (character(lit.type)) {
      host.sqltype = (lit.flags & SQLI_LIT_HOSTCHAR) != 0 ? host_type_char : host_type_fixchar;
    } else {
      host.sqltype = lit.type;
    }
    if (host.sqldata == nullptr) return _iqseterr(SQLI_E_NODATA);
    if (const int rc = _sqvar2data(&host, data, word, f.length, 0); rc != 0) return rc;
  }
  out->data = data;
  out->len = type == sql_type_varchar || type == sql_type_nvarchar ? (f.length & 0xFF) + 1 : size;
  return 0;
}

/* ---- Building elements ------------------------------------------------------------------ */

struct build_ctx {
  dvz_coll_typeinfo_t *ti;
  bool typed;
  work &w;
};

int build_members(dvz_coll_t *coll, build_ctx &cx, int parent, const sqli_litval *lits, int begin,
                  int end, int32_t pos);

/* A nested reference for a composite descriptor from the literal at i: the
** NULL reference, one to a host variable's collection, or one to a
** temporary collection built from a nested literal. */
int nested_piece(build_ctx &cx, int field, const sqli_litval *lits, int i, int end, piece *out) {
  const sqli_litval &lit = lits[i];
  char *area = cx.w.value(DVZ_COLL_NESTED_AREA);
  if (area == nullptr) return SQLI_E_NOMEM;
  out->data = area;
  if (lit.type == sqli_lit_null) {
    if ((cx.ti->ti_fields[field].type & VTYPE_NOTNULL) != 0) return _iqseterr(value_err_not_null);
    dvz_coll_null(area);
    out->len = null_ref_len;
    return 0;
  }
  dvz_coll_t *source = nullptr;
  if (lit.type == sqli_lit_collvar || lit.type == sqli_lit_rowvar) {
    source = reinterpret_cast<dvz_coll_t *>(lit.value);
    if (source == nullptr) return SQLI_E_COLL_NODATA;
  } else if (opener(lit.type)) {
    source = alloc_cl_tmp(cx.ti, field, cx.w);
    if (source == nullptr) return SQLI_E_NOMEM;
    build_ctx inner {source->cl_typeinfo, true, cx.w};
    const int next = literal_end(lits, i, end);
    if (const int rc = build_members(source, inner, 0, lits, i + 1, next - 1, 0); rc != 0)
      return rc;
  } else {
    return SQLI_E_COLL_TYPES;
  }
  if (const int rc = dvz_coll_set_nested_coll(source, area); rc != 0) return rc;
  out->len = DVZ_COLL_NESTED_AREA;
  return 0;
}

/* The stored element for descriptor field from the literal at i. */
int element_piece(build_ctx &cx, int field, const sqli_litval *lits, int i, int end, piece *out) {
  dvz_coll_field_t &f = cx.ti->ti_fields[field];
  if (composite(f.type)) return nested_piece(cx, field, lits, i, end, out);
  return setvalptr(f, lits[i], cx.typed, cx.w, out);
}

/* Builds every literal of [begin, end) for the members of parent, then
** inserts them into coll (elements at pos, or a row's fields in order)
** and rebuilds its data. */
int build_members(dvz_coll_t *coll, build_ctx &cx, int parent, const sqli_litval *lits, int begin,
                  int end, int32_t pos) {
  int kids[max_literals];
  const int nkids = children(cx.ti, parent, kids, max_literals);
  int starts[max_literals];
  const int n = literal_starts(lits, begin, end, starts, max_literals);
  if (n < 0) return n;
  const bool row = is_row(cx.ti->ti_fields[parent].type);
  if (n > max_literals || (n > 0 && nkids == 0) || (row && n > nkids)) return SQLI_E_COLL_TOO_MANY;
  /* A row is rebuilt only with every field: a shorter list is refused
  ** before anything changes. */
  if (row && n < nkids) return SQLI_E_INSERT_VALUES;
  auto *pieces = reinterpret_cast<piece *>(cx.w.value(sizeof(piece) * static_cast<size_t>(n + 1)));
  if (pieces == nullptr) return SQLI_E_NOMEM;
  for (int k = 0; k < n; ++k) {
    const int field = row ? kids[k] : kids[0];
    if (const int rc = element_piece(cx, field, lits, starts[k], end, &pieces[k]); rc != 0)
      return rc;
  }
  for (int k = 0; k < n; ++k) {
    const int32_t at = row || pos == 0 ? 0 : pos + k;
    if (const int rc = dvz_coll_insert(coll, pieces[k].data, pieces[k].len, at); rc != 0) return rc;
  }
  return dvz_coll_tuple(coll);
}

/* ---- Named lists ------------------------------------------------------------------------- */

/* The list rearranged into the order of the fields of the row descriptor
** row: named fields take their literals, the others NULL, with a
** separator between fields; wrapped as one row literal when wrap is set.
** Allocated in the work. */
sqli_litval *rowinsert_name(const dvz_coll_typeinfo_t *ti, int row, const char *names,
                            const sqli_litval *lits, bool wrap, work &w, int *error) {
  const int end = lit_count(lits);
  int starts[max_literals];
  const int n = literal_starts(lits, 0, end, starts, max_literals);
  int kids[max_literals];
  const int nkids = children(ti, row, kids, max_literals);
  const size_t room = static_cast<size_t>(end + 2 * nkids + 4);
  auto *out = reinterpret_cast<sqli_litval *>(w.value(room * sizeof(sqli_litval)));
  if (out == nullptr) {
    *error = SQLI_E_NOMEM;
    return nullptr;
  }
  size_t at = 0;
  if (wrap) out[at++] = sqli_litval {nullptr, sql_type_row, 0, 0, 1};
  for (int j = 0; j < nkids; ++j) {
    if (j > 0) out[at++] = sqli_litval {nullptr, sqli_lit_sep_runtime, 0, 0, 0};
    const dvz_coll_field_t &f = ti->ti_fields[kids[j]];
    int named = -1;
    for (int k = 0; k < n && named < 0; ++k) {
      const char *name = name_at(names, k);
      if (name_len(name) == f.fieldnmlen &&
          std::memcmp(name, f.fieldname, static_cast<size_t>(f.fieldnmlen)) == 0)
        named = k;
    }
    if (named < 0) {
      out[at++] = sqli_litval {nullptr, sqli_lit_null, 0, 0, 0};
      continue;
    }
    const int next = literal_end(lits, starts[named], end);
    for (int i = starts[named]; i < next; ++i)
      out[at++] = lits[i];
  }
  if (wrap) out[at++] = sqli_litval {nullptr, sqli_lit_close, 0, 0, 1};
  out[at] = sqli_litval {};
  return out;
}

/* ---- Results ------------------------------------------------------------------------------ */

int update_fields(dvz_coll_t *row, dvz_coll_typeinfo_t *rti, const char *names,
                  const sqli_litval *lits, bool strict, work &w);

int construct(dvz_coll_t *coll, dvz_coll_typeinfo_t *ti, const char *names, sqli_litval *lits,
              int32_t pos, work &w) {
  const bool row = sqli_coll_is_row(coll) != 0;
  if (row && coll->cl_cardinality > 0) {
    /* A row that has its fields already takes the literals in their place. */
    if (name_count(names) > 0) {
      if (const int rc = typecheck_name(ti, names, lits, 1); rc != 0) return rc;
    } else if (const int rc = typecheck(ti, lits); rc != 0) {
      return rc;
    }
    return update_fields(coll, ti, names, lits, true, w);
  }
  build_ctx cx {ti, coll->cl_typed != 0, w};
  if (name_count(names) > 0) {
    if (!row && (ti->ti_count < 2 || !is_row(ti->ti_fields[1].type))) return SQLI_E_COLL_NOFIELD;
    if (const int rc = typecheck_name(ti, names, lits, row ? 1 : 2); rc != 0) return rc;
    int rc = 0;
    lits = rowinsert_name(ti, row ? 0 : 1, names, lits, !row, w, &rc);
    if (lits == nullptr) return rc;
  } else if (const int rc = typecheck(ti, lits); rc != 0) {
    return rc;
  }
  return build_members(coll, cx, 0, lits, 0, lit_count(lits), pos);
}

/* ---- Updating --------------------------------------------------------------------------- */

/* The named fields of the row record row (of type info rti) from the
** literals, each through dvz_coll_update_pos; names without a field are
** an error when strict, else passed over. The row's data is rebuilt. */
int update_fields(dvz_coll_t *row, dvz_coll_typeinfo_t *rti, const char *names,
                  const sqli_litval *lits, bool strict, work &w) {
  const int end = lit_count(lits);
  int starts[max_literals];
  const int n = literal_starts(lits, 0, end, starts, max_literals);
  if (n < 0) return n;
  if (n > max_literals) return SQLI_E_COLL_TOO_MANY;
  const int count = name_count(names);
  if (count > 0 && count != n) return SQLI_E_INSERT_VALUES;
  build_ctx cx {rti, row->cl_typed != 0, w};
  int kids[max_literals];
  const int nkids = children(rti, 0, kids, max_literals);
  auto *pieces = reinterpret_cast<piece *>(w.value(sizeof(piece) * static_cast<size_t>(n + 1)));
  auto *places = reinterpret_cast<int32_t *>(w.value(sizeof(int32_t) * static_cast<size_t>(n + 1)));
  if (pieces == nullptr || places == nullptr) return SQLI_E_NOMEM;
  for (int k = 0; k < n; ++k) {
    int field = -1;
    if (count > 0) {
      const char *name = name_at(names, k);
      field = find_field(rti, name, name_len(name), rti->ti_fields[0].level_no + 1);
    } else if (k < nkids) {
      field = kids[k];
    }
    places[k] = field < 0 ? 0 : position_in(rti, 0, field);
    if (places[k] == 0) {
      if (strict) return count > 0 ? SQLI_E_COLL_NOFIELD : SQLI_E_COLL_TOO_MANY;
      continue;
    }
    if (const int rc = element_piece(cx, field, lits, starts[k], end, &pieces[k]); rc != 0)
      return rc;
  }
  for (int k = 0; k < n; ++k) {
    if (places[k] == 0) continue;
    if (const int rc = dvz_coll_update_pos(row, places[k], pieces[k].data, pieces[k].len); rc != 0)
      return rc;
  }
  return dvz_coll_tuple(row);
}

/* A row variable, field by field. */
int update_pos_in_row(dvz_coll_t *coll, dvz_coll_typeinfo_t *ti, const char *names,
                      const sqli_litval *lits, work &w) {
  if (coll->cl_typed != 0 && name_count(names) > 0) {
    if (const int rc = typecheck_name(ti, names, lits, 1); rc != 0) return rc;
  } else if (name_count(names) == 0) {
    if (const int rc = typecheck(ti, lits); rc != 0) return rc;
  }
  return update_fields(coll, ti, names, lits, true, w);
}

/* The row element at element (under cursor) of coll, with the named
** fields changed, put back at the cursor. */
int updaterow(dvz_coll_t *coll, dvz_coll_cursor_t *cursor, const char *element, const char *names,
              const sqli_litval *lits, work &w) {
  auto *row = reinterpret_cast<dvz_coll_t *>(w.alloc(sizeof(dvz_coll_t), &w.temps));
  if (row == nullptr) return SQLI_E_NOMEM;
  if (const int rc = dvz_coll_elem_coll(coll, row, element, 0); rc != 0) return rc;
  dvz_coll_typeinfo_t *rti = sqli_coll_typeinfo(row);
  if (rti == nullptr) return SQLI_E_COLL_NOTYPE;
  if (row->cl_typed != 0 && name_count(names) > 0) {
    /* An element's type info may keep the levels it had in the collection. */
    const int level = rti->ti_fields[0].level_no + 1;
    if (const int rc = typecheck_name(rti, names, lits, level); rc != 0) return rc;
  }
  if (const int rc = update_fields(row, rti, names, lits, false, w); rc != 0) return rc;
  char *area = w.value(DVZ_COLL_NESTED_AREA);
  if (area == nullptr) return SQLI_E_NOMEM;
  if (const int rc = dvz_coll_set_nested_coll(row, area); rc != 0) return rc;
  return dvz_coll_update(coll, cursor, area, DVZ_COLL_NESTED_AREA);
}

/* The one top-level literal of a list for an element of descriptor 1,
** converted. */
int single_piece(build_ctx &cx, const sqli_litval *lits, piece *out) {
  const int end = lit_count(lits);
  int starts[2];
  const int n = literal_starts(lits, 0, end, starts, 2);
  if (n < 0) return n;
  if (n != 1) return n == 0 ? SQLI_E_INSERT_VALUES : SQLI_E_COLL_TOO_MANY;
  return element_piece(cx, 1, lits, starts[0], end, out);
}

/* A private cursor on coll, closed when it goes out of scope. */

int setall_collection(dvz_coll_t *coll, dvz_coll_typeinfo_t *ti, const char *names,
                      const sqli_litval *lits, work &w) {
  const dvz_coll_field_t &elem = ti->ti_fields[1];
  build_ctx cx {ti, coll->cl_typed != 0, w};
  piece value {};
  if (!is_row(elem.type)) {
    if (const int rc = typecheck(ti, lits); rc != 0) return rc;
    if (const int rc = single_piece(cx, lits, &value); rc != 0) return rc;
  }
  private_cursor pc(coll);
  if (pc.opened != 0) return pc.opened;
  if (low(ti->ti_fields[0].type) == sql_type_set && !composite(elem.type)) {
    /* Every element would become the same value: a SET keeps one. */
    if (coll->cl_cardinality > 0 || coll->cl_log != nullptr) {
      const int rc = dvz_coll_delete(coll, &pc.cursor, DVZ_COLL_DELETE_ALL);
      if (rc != 0 && rc != SQLI_NOT_FOUND) return rc;
    }
    return dvz_coll_insert(coll, value.data, value.len, 0);
  }
  for (;;) {
    char *element = nullptr;
    int32_t len = 0;
    int rc = dvz_coll_next(coll, &pc.cursor, &element, &len);
    if (rc == SQLI_NOT_FOUND) return 0;
    if (rc != 0) return rc;
    if (is_row(elem.type))
      rc = updaterow(coll, &pc.cursor, element, names, lits, w);
    else
      rc = dvz_coll_update(coll, &pc.cursor, value.data, value.len);
    if (rc != 0) return rc;
  }
}

/* True when coll holds no element and no pending change. */
bool without_data(const dvz_coll_t *coll) {
  return coll->cl_data == nullptr && coll->cl_log == nullptr;
}

}  // namespace

/* ---- Entry points --------------------------------------------------------------------------- */

int dvz_rc_construct(dvz_coll_t *coll, const char *names, sqli_litval *lits, int32_t pos) {
  int rc = 0;
  dvz_coll_typeinfo_t *ti = checked_typeinfo(coll, &rc);
  if (ti == nullptr) return finish(rc);
  work w;
  return finish(construct(coll, ti, names, lits, pos, w));
}

int dvz_rc_setall(dvz_coll_t *coll, const char *names, sqli_litval *lits) {
  int rc = 0;
  dvz_coll_typeinfo_t *ti = checked_typeinfo(coll, &rc);
  if (ti == nullptr) return finish(rc);
  work w;
  const bool row = sqli_coll_is_row(coll) != 0;
  if (without_data(coll)) {
    const bool nested_elem = !row && ti->ti_count > 1 && composite(ti->ti_fields[1].type) &&
                             !is_row(ti->ti_fields[1].type);
    return finish(construct(coll, ti, nested_elem ? nullptr : names, lits, 0, w));
  }
  if (row) return finish(update_pos_in_row(coll, ti, names, lits, w));
  if (ti->ti_count < 2) return finish(SQLI_E_COLL_NOTYPE);
  return finish(setall_collection(coll, ti, names, lits, w));
}

int dvz_rc_updcur(dvz_coll_t *coll, const char *names, sqli_litval *lits, dvz_coll_cursor_t *cursor,
                  const char *element) {
  int rc = 0;
  dvz_coll_typeinfo_t *ti = checked_typeinfo(coll, &rc);
  if (ti == nullptr) return finish(rc);
  if (cursor == nullptr) return finish(SQLI_E_BADCURSOR);
  work w;
  if (sqli_coll_is_row(coll) != 0) return finish(update_pos_in_row(coll, ti, names, lits, w));
  if (ti->ti_count < 2) return finish(SQLI_E_COLL_NOTYPE);
  if (is_row(ti->ti_fields[1].type)) {
    if (element == nullptr) return finish(SQLI_E_NO_CURRENT);
    return finish(updaterow(coll, cursor, element, names, lits, w));
  }
  if (const int check = typecheck(ti, lits); check != 0) return finish(check);
  build_ctx cx {ti, coll->cl_typed != 0, w};
  piece value {};
  if (const int conv = single_piece(cx, lits, &value); conv != 0) return finish(conv);
  return finish(dvz_coll_update(coll, cursor, value.data, value.len));
}
