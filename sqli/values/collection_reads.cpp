/*
** collection_reads.cpp: reading the elements of a collection, and the
** fields of a row, into host variables for the FETCH of statements on
** collection variables. Nothing here talks to the server.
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
#include "sqli_coll_internal.h"
#include "sqli_collection.h"
#include "sqli_diag_internal.h"
#include "sqli_dynamic.h"
#include "sqli_errors.h"
#include "sqli_hostvar.h"
#include "sqli_rows.h"
#include "sqli_seams.h"

using namespace sqli_coll_elements;

namespace {

struct output {
  int nout;
  sqlvar_struct *outs;
  const char *names;
  int next; /* next variable in order */
  sqli_tcb *tcb;
};

/* The host variable for a field called name, or null to pass it over. */
sqlvar_struct *target_for(output &o, const dvz_coll_field_t &f) {
  if (name_count(o.names) == 0) return o.next < o.nout ? &o.outs[o.next++] : nullptr;
  const int count = name_count(o.names);
  for (int k = 0; k < count && k < o.nout; ++k) {
    const char *name = name_at(o.names, k);
    if (name_len(name) == f.fieldnmlen &&
        std::memcmp(name, f.fieldname, static_cast<size_t>(f.fieldnmlen)) == 0)
      return &o.outs[k];
  }
  return nullptr;
}

/* The indicator ind into the host's indicator variable, if any. */
int put_indicator(sqlvar_struct &h, int16_t ind) {
  if (h.sqlind != nullptr) {
    *h.sqlind = ind;
    return 0;
  }
  if (h.sqlidata != nullptr && h.sqlitype != 0)
    return _sqindhost(ind, h.sqlidata, h.sqlitype, h.sqllen);
  return 0;
}

/* Bytes the reader of a scalar (descriptor f, not opaque) takes at bytes,
** of which avail are there: a VARCHAR its length byte and the characters
** it counts, any other type its stored size. */
int64_t scalar_bytes(const char *bytes, int32_t avail, const dvz_coll_field_t &f) {
  const int type = low(f.type);
  if (type == sql_type_varchar || type == sql_type_nvarchar)
    return avail < 1 ? 1 : 1 + int64_t {static_cast<unsigned char>(bytes[0])};
  return std::max(gettupsize(type, f.length), sqli_fixed_width(type));
}

/* A scalar stored at bytes (descriptor f) into the host variable h;
** avail is the number of bytes of its element when known, else -1. */
int scalar_out(const char *bytes, int32_t avail, const dvz_coll_field_t &f, sqlvar_struct &h,
               sqli_tcb *tcb) {
  value_t v {};
  int length = f.length;
  if (udt_form(f.type)) {
    /* The opaque form may hold more than the field's length (a literal
    ** longer than it, or an LVARCHAR without one): its own length counts,
    ** within the element's bytes when they are known (avail >= 0). */
    if (avail >= 0 && avail < 5) return SQLI_E_COLL_NOTYPE;
    int64_t held = std::max<int64_t>(dvz_ld_be_i32(bytes + 1), f.length);
    if (avail >= 0) held = std::min<int64_t>(held, avail - 5);
    length = static_cast<int>(std::min<int64_t>(std::max<int64_t>(held, 0), INT_MAX));
  } else if (avail >= 0 && avail < scalar_bytes(bytes, avail, f)) {
    /* Bytes a stored value claims beyond its element: damaged, not read. */
    return SQLI_E_COLL_NOTYPE;
  }
  if (const int rc = rdataval(bytes, low(f.type), length, &v); rc != 0) return rc;
  const int host = h.sqltype & 0xFF;
  if (h.sqldata == nullptr) {
    const bool lvar =
        host == sql_type_lvarchar || host == host_type_lvarchar || host == host_type_lvarchar_ptr;
    if (tcb == nullptr || tcb->lvar_alloc == 0 || !lvar) return SQLI_E_NODATA;
    if (host == host_type_lvarchar_ptr) {
      void *rec = nullptr;
      if (const int rc = sqli_private_var_init(&rec); rc != 0) return rc;
      h.sqldata = static_cast<char *>(rec);
    } else {
      const int32_t need = (v.vind < 0 ? 0 : v.vlen) + 1;
      h.sqldata = static_cast<char *>(sqli_alloc(static_cast<size_t>(need)));
      if (h.sqldata == nullptr) return SQLI_E_NOMEM;
      h.sqllen = need;
    }
    h.sqlflags |= sqlvar_own_data;
  }
  int16_t ind = 0;
  if (const int rc = _sqvalhost(&v, h.sqldata, h.sqltype, h.sqllen, &ind); rc < 0) return rc;
  return put_indicator(h, v.vind < 0 ? int16_t {-1} : ind);
}

/* A nested collection or row (field n of coll, 0 for the element) into
** the collection or row host variable h. */
int nested_out(dvz_coll_t *coll, const char *bytes, int n, sqlvar_struct &h) {
  auto *hc = reinterpret_cast<dvz_coll_t *>(h.sqldata);
  if (hc == nullptr) return SQLI_E_COLL_NODATA;
  if (hc->cl_svr_typeinfo == nullptr) {
    dvz_coll_typeinfo_t *eti = nullptr;
    if (const int rc = dvz_coll_elem_typeinfo(coll, &eti, n); rc != 0) return rc;
    if (hc->cl_typeinfo != nullptr) {
      if (const int rc = check_typeinfo(hc->cl_typeinfo, eti); rc != 0) {
        std::free(eti);
        return rc;
      }
      hc->cl_svr_typeinfo = eti;
      hc->cl_flags |= DVZ_COLL_OWNS_TYPEINFO;
    } else {
      dvz_coll_free(hc);
      if (const int rc = dvz_coll_init(hc, eti, 0, nullptr, 0); rc != 0) {
        std::free(eti);
        return rc;
      }
      hc->cl_flags |= DVZ_COLL_OWNS_TYPEINFO;
    }
  }
  if (const int rc = dvz_coll_put_coll(hc, bytes); rc != 0) return rc;
  return put_indicator(h, (hc->cl_flags & DVZ_COLL_NULL) != 0 ? int16_t {-1} : int16_t {0});
}

int row_out(dvz_coll_t *row, output &o);

/* True when the host variable takes a collection or row. */
bool collection_var(const sqlvar_struct &h) {
  const int t = h.sqltype & 0xFF;
  const int sql = t < host_type_min ? t : rtosqltype(t);
  return composite(sql);
}

/* True when the next variable in order takes a collection or row. */
bool collection_host(const output &o) { return o.next < o.nout && collection_var(o.outs[o.next]); }

/* One member (descriptor f, field n of coll or 0) stored at bytes. */
int member_out(dvz_coll_t *coll, const dvz_coll_field_t &f, const char *bytes, int32_t avail, int n,
               output &o, work &w) {
  if (is_row(f.type) && (name_count(o.names) > 0 || !collection_host(o))) {
    /* A nested row goes into a row host variable when one is next in
    ** order; else its fields are delivered one by one. */
    dvz_coll_t *sub = reinterpret_cast<dvz_coll_t *>(w.alloc(sizeof(dvz_coll_t), &w.temps));
    if (sub == nullptr) return SQLI_E_NOMEM;
    if (const int rc = dvz_coll_elem_coll(coll, sub, bytes, n); rc != 0) return rc;
    return row_out(sub, o);
  }
  sqlvar_struct *h = target_for(o, f);
  if (h == nullptr) return 0;
  /* A collection goes only into a collection or row variable, and a
  ** scalar never into one. */
  if (composite(f.type) != collection_var(*h)) return value_err_no_conversion;
  if (composite(f.type)) return nested_out(coll, bytes, n, *h);
  return scalar_out(bytes, avail, f, *h, o.tcb);
}

/* Each field of the row record row, in order. */
int row_out(dvz_coll_t *row, output &o) {
  dvz_coll_typeinfo_t *rti = sqli_coll_typeinfo(row);
  if (rti == nullptr) return SQLI_E_COLL_NOTYPE;
  int kids[max_literals];
  const int nkids = children(rti, 0, kids, max_literals);
  work w;
  private_cursor pc(row);
  if (pc.opened != 0) return pc.opened;
  for (int k = 0; k < nkids; ++k) {
    char *bytes = nullptr;
    int32_t len = 0;
    const int rc = dvz_coll_next(row, &pc.cursor, &bytes, &len);
    if (rc == SQLI_NOT_FOUND) return 0;
    if (rc != 0) return rc;
    if (const int out = member_out(row, rti->ti_fields[kids[k]], bytes, len, k + 1, o, w); out != 0)
      return out;
  }
  return 0;
}

}  // namespace

int dvz_rc_get(dvz_coll_t *coll, dvz_coll_cursor_t *, const char *element, const char *names,
               int nout, sqlvar_struct *outs, int, sqli_tcb *tcb) {
  int rc = 0;
  dvz_coll_typeinfo_t *ti = checked_typeinfo(coll, &rc);
  if (ti == nullptr) return finish(rc);
  const bool row = sqli_coll_is_row(coll) != 0;
  const int count = name_count(names);
  for (int k = 0; k < count; ++k) {
    const char *name = name_at(names, k);
    if (find_field(ti, name, name_len(name), row ? 1 : 2) < 0) return finish(SQLI_E_COLL_NOFIELD);
  }
  output o {nout, outs, names, 0, tcb};
  if (row) return finish(row_out(coll, o));
  if (ti->ti_count < 2) return finish(SQLI_E_COLL_NOTYPE);
  if (element == nullptr) return finish(SQLI_E_NODATA);
  const dvz_coll_field_t &elem = ti->ti_fields[1];
  work w;
  if (is_row(elem.type)) {
    dvz_coll_t *sub = reinterpret_cast<dvz_coll_t *>(w.alloc(sizeof(dvz_coll_t), &w.temps));
    if (sub == nullptr) return finish(SQLI_E_NOMEM);
    if (const int load = dvz_coll_elem_coll(coll, sub, element, 0); load != 0) return finish(load);
    return finish(row_out(sub, o));
  }
  /* An element inside the collection's data is read no further than its
  ** end. */
  int32_t avail = -1;
  if (coll->cl_data != nullptr && element >= coll->cl_data &&
      element < coll->cl_data + coll->cl_datalen)
    avail = static_cast<int32_t>(coll->cl_data + coll->cl_datalen - element);
  return finish(member_out(coll, elem, element, avail, 0, o, w));
}
