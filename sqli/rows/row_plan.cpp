/*
** row_plan.cpp: the plan a cursor keeps of its common rows
** (`sqli_row_plan`) and the copy of a row through it; the general copy,
** which takes every other row, is tuple_unpack.cpp.
**
** The common row of a FETCH or SELECT ... INTO: as many hosts as columns,
** at most sqli_row_plan_columns, every column a built-in integer or
** character type going to a host of its own kind with its data there, no
** return type the server accepted for it, no array or descriptor options.
** Such a column's plan is the column itself: where its field lies and how
** it is delivered follow from the column and the host alone. The cursor
** keeps that plan (sqli_row_plan) and delivers every row with it, with
** the general path's checks, copies and results, while the description,
** the host list, each column's and host's type and length, the return
** types and the settings it was made under are those it records: any
** change makes it anew, and a row it cannot take goes the general way.
*/
#include "direct_fields.h"
#include "sqli_rows.h"

using namespace sqli_row_copy;

namespace {

/* Whether plan p was made for these columns and hosts under these
** settings. */
bool plan_fits(const sqli_row_plan &p, const sqli_cursor *c, const dbfd *cols, int n,
               const sqlvar_struct *hosts, int options, bool rtypes_on, bool pad_varchar,
               bool blanks) {
  if (p.valid == 0 || p.coldesc != cols || p.ncols != c->ncols || p.nhosts != n ||
      p.hosts != hosts || p.options != options || p.pad_varchar != pad_varchar ||
      p.blanks != blanks)
    return false;
  const sqlvar_struct *rtypes = rtypes_on ? c->rtypes : nullptr;
  if (p.rtypes != rtypes || (rtypes != nullptr && p.nrtypes != c->nrtypes)) return false;
  for (int i = 0; i < n; ++i) {
    const sqli_row_plan_col &pc = p.col[i];
    if (pc.coltype != cols[i].type || pc.collen != cols[i].length ||
        pc.hosttype != hosts[i].sqltype || pc.hostlen != hosts[i].sqllen)
      return false;
    /* Accepted return types are set by the server's answer, in the list. */
    if (rtypes != nullptr && i < p.nrtypes && rtypes[i].sqlitype == 1) return false;
  }
  return true;
}

/* Makes c's plan for n hosts against the columns, or leaves none and
** returns false when the row is not such a row. */
bool make_plan(sqli_cursor *c, const dbfd *cols, int n, const sqlvar_struct *hosts, int options,
               bool rtypes_on, bool pad_varchar, bool blanks) {
  sqli_row_plan &p = c->row_plan;
  p.valid = 0;
  if ((options & ~sqli_unpack_indicator) != 0 || n < 1 || n > sqli_row_plan_columns ||
      n != c->ncols)
    return false;
  bool text = false;
  int64_t fixed = 0;
  for (int i = 0; i < n; ++i) {
    const sqlvar_struct &h = hosts[i];
    if (rtypes_on && i < c->nrtypes && c->rtypes[i].sqlitype == 1) return false;
    const int host = (h.sqltype & 0xFF) == host_type_int ? host_type_long : h.sqltype & 0xFF;
    const int type = cols[i].type & 0xFF;
    const direct_kind kind = direct_kind_of(type, host, blanks);
    if (kind == direct_kind::none) return false;
    int32_t size = -1;
    if (kind != direct_kind::varchars || !pad_varchar) {
      /* A field whose size the column gives: the size field_bytes finds,
      ** which for these kinds does not depend on the row; a column that
      ** fits no field, or a VARCHAR without room, is left to the general
      ** path. */
      const int bytes = gettupsize(type, cols[i].length);
      if (bytes < sqli_fixed_width(type) || bytes < 1 ||
          (kind == direct_kind::varchars && bytes < 2))
        return false;
      size = bytes;
    }
    p.col[i] = sqli_row_plan_col {cols[i].type,
                                  cols[i].length,
                                  h.sqltype,
                                  h.sqllen,
                                  size,
                                  static_cast<uint8_t>(kind),
                                  static_cast<uint8_t>(host)};
    text = text || text_kind(kind);
    fixed = size >= 0 && fixed >= 0 ? fixed + size : -1;
  }
  p.coldesc = cols;
  p.hosts = hosts;
  p.rtypes = rtypes_on ? c->rtypes : nullptr;
  p.ncols = c->ncols;
  p.nhosts = static_cast<int16_t>(n);
  p.nrtypes = rtypes_on ? c->nrtypes : 0;
  p.options = static_cast<int16_t>(options);
  p.pad_varchar = pad_varchar ? 1 : 0;
  p.blanks = blanks ? 1 : 0;
  p.text = text ? 1 : 0;
  p.fixed_bytes = fixed >= 0 && fixed <= INT32_MAX ? static_cast<int32_t>(fixed) : -1;
  p.valid = 1;
  return true;
}

}  // namespace

bool sqli_row_copy::planned_row(sqli_cursor *c, const dbfd *cols, int n, sqlvar_struct *hosts,
                                int options, bool rtypes_on, bool pad_varchar, int64_t rowlen,
                                sqli_tcb *tcb) {
  if (rowlen < 0 || sqli_row_plans == 0) return false;
  const bool blanks = (tcb->flags & sqli_flag_blanks_not_null) != 0;
  const sqli_row_plan &p = c->row_plan;
  if (!plan_fits(p, c, cols, n, hosts, options, rtypes_on, pad_varchar, blanks) &&
      !make_plan(c, cols, n, hosts, options, rtypes_on, pad_varchar, blanks))
    return false;
  const char *row = c->bufpos;
  int32_t at[sqli_row_plan_columns];
  if (p.fixed_bytes >= 0) {
    if (p.fixed_bytes > rowlen) return false;
    int32_t offset = 0;
    for (int i = 0; i < n; ++i) {
      at[i] = offset;
      offset += p.col[i].size;
    }
  } else {
    int64_t offset = 0;
    for (int i = 0; i < n; ++i) {
      int64_t size = p.col[i].size;
      if (size < 0) {
        /* A VARCHAR sent unpadded: its length byte, then its characters. */
        if (offset >= rowlen) return false;
        size = 1 + static_cast<unsigned char>(row[offset]);
      }
      if (size > rowlen - offset) return false;
      at[i] = static_cast<int32_t>(offset);
      offset += size;
    }
  }
  for (int i = 0; i < n; ++i)
    if (hosts[i].sqldata == nullptr) return false;
  gl_cv_desc *cv = p.text != 0 ? sqli_db_client_converter() : nullptr;
  for (int i = 0; i < n; ++i) {
    sqlvar_struct &h = hosts[i];
    const sqli_row_plan_col &pc = p.col[i];
    const auto kind = static_cast<direct_kind>(pc.kind);
    const int64_t size = pc.size >= 0 ? pc.size : 1 + static_cast<unsigned char>(row[at[i]]);
    const int ind =
        deliver_direct(kind, row + at[i], pc.collen, size, h, pc.host, false, blanks, cv, -1);
    /* A failed conversion is recorded where it happens and ends the row. */
    if (failed_now(tcb)) break;
    if (put_indicator(h, ind, options, tcb) != 0) break;
  }
  return true;
}

bool sqli_row_plan_covers(const sqli_cursor *c, int n, const sqlvar_struct *hosts) {
  const sqli_row_plan &p = c->row_plan;
  if (p.valid == 0 || hosts == nullptr || p.hosts != hosts || p.nhosts != n) return false;
  for (int i = 0; i < n; ++i)
    if (hosts[i].sqltype != p.col[i].hosttype) return false;
  return true;
}
