/*
** bind_names.cpp: the names and texts of a bind list and what they are
** checked against: the type word of each value (`_sqstype`), character
** fields and the owner and type names behind their length fields
** (`putchstr`), the measure of a text or name once mapped or converted
** against the field that carries it, the row-type name built for a
** collection that has none, and the files a list's hosts name, which the
** server's file requests may then open. The values themselves are
** written by bind_values.cpp (descriptor entries) and bind_records.cpp
** (value records).
*/
#include <cstdlib>
#include <cstring>

#include "gen_collection.h"
#include "gen_types.h"
#include "gl_conv.h"
#include "locator.h"
#include "sqli_bind.h"
#include "sqli_bind_fields.h"
#include "sqli_capabilities.h"
#include "sqli_collection_checks.h"
#include "sqli_errors.h"
#include "sqli_hostvar.h"
#include "sqli_request.h"
#include "sqli_seams.h"
#include "sqli_send.h"

using sqli_bind_fields::char_cut;
using sqli_bind_fields::host_nonsql;
using sqli_bind_fields::lbuf_max;
using sqli_bind_fields::type_flag_kept;

namespace {

/* Whether a text of len bytes would be longer than limit bytes once
** mapped or converted. The text is converted here only when the converter
** could make it too long. */
bool outgrows(const char *text, int len, int limit, sqli_tcb *tcb) {
  if (text == nullptr || len <= 0) return false;
  gl_cv_desc *cv = _sqdbapi != 0 ? nullptr : sqli_client_db_converter();
  if (cv == nullptr) return len > limit; /* the DBAPICODE map keeps the length */
  const double factor = gl_iconv_expansion(cv);
  if (static_cast<double>(len) * (factor > 1.0 ? factor : 1.0) <= limit) return false;
  if (len > INT32_MAX / 8) return true;
  sqli_sendtext sent {};
  /* A text that does not convert goes as given. */
  if (sqli_send_text(text, len, tcb, &sent) != 0) return len > limit;
  return sent.len > limit;
}

/* Grants the server's file requests the file name (len bytes; trailing
** blanks are not part of it) in mode. A name that no file request could
** carry, or no memory for the grant, grants nothing: the server is
** refused then. */
void grant_file(const char *name, int len, int mode, sqli_tcb *tcb) {
  while (len > 0 && name[len - 1] == ' ')
    --len;
  if (len < 1 || len > sqli_grant_name_max || std::memchr(name, '\0', static_cast<size_t>(len)))
    return;
  if (tcb->file_grant_count == tcb->file_grant_room) {
    const int32_t room = tcb->file_grant_room > 0 ? 2 * tcb->file_grant_room : 4;
    auto *grown = static_cast<sqli_file_grant *>(
        sqli_grow(tcb->file_grants, sizeof(sqli_file_grant) * static_cast<size_t>(room)));
    if (grown == nullptr) return;
    tcb->file_grants = grown;
    tcb->file_grant_room = room;
  }
  sqli_file_grant &g = tcb->file_grants[tcb->file_grant_count++];
  std::memcpy(g.name, name, static_cast<size_t>(len));
  g.name[len] = '\0';
  g.mode = static_cast<int16_t>(mode);
  g.used = 0;
}

/* The files host h names (elements of a locator array), granted in mode. */
[[gnu::noinline]] void allow_host_files(const sqlvar_struct &h, int elements, int mode,
                                        sqli_tcb *tcb) {
  const int host = h.sqltype & 0xFF;
  const int ctype = host >= host_type_min ? host : rtoctype(host);
  if (ctype == host_type_file) {
    if (h.sqldata != nullptr)
      grant_file(h.sqldata, h.sqllen > 0 ? h.sqllen : static_cast<int>(std::strlen(h.sqldata)),
                 mode, tcb);
    return;
  }
  if (ctype != host_type_locator || h.sqldata == nullptr) return;
  const auto *locs = reinterpret_cast<const loc_t *>(h.sqldata);
  for (int k = 0; k < (elements > 1 ? elements : 1); ++k)
    if (locs[k].kind == loc_in_file && locs[k].u.file.file_name != nullptr)
      grant_file(locs[k].u.file.file_name,
                 static_cast<int>(strnlen(locs[k].u.file.file_name, sqli_grant_name_max + 1)), mode,
                 tcb);
}

}  // namespace

/* Whether a VARCHAR or NVARCHAR text of len bytes, which goes uncut as
** lbuf, would outgrow that u16 length once mapped or converted. */
bool sqli_bind_fields::text_outgrows(const char *text, int len, sqli_tcb *tcb) {
  return outgrows(text, len, lbuf_max, tcb);
}

/* The type name the runtime sends for a collection entry that has none:
** its row type's, built from the collection's type (freed by the caller),
** or null. */
char *sqli_bind_fields::built_type_name(const sqlvar_struct &e, int sql) {
  if (e.sqltypename != nullptr || !sqli_collection_type(sql) || e.sqldata == nullptr)
    return nullptr;
  return sqli_reply_values.row_type_name(reinterpret_cast<dvz_coll_t *>(e.sqldata));
}

/* Whether the owner or type name of an entry whose names travel, given or
** built, would outgrow its i16 length field. */
bool sqli_bind_fields::names_outgrow(const sqlvar_struct &e, sqli_tcb *tcb) {
  if ((tcb->curconn->capabilities & sqli_cap_extended) == 0) return false;
  const int sql = _sqstype(e.sqltype, e.sqldata, nullptr, 0, e.sqlxid, tcb);
  if (!sqli_names_travel(sql, e.sqltype)) return false;
  if ((e.sqlownername != nullptr && sqli_name_outgrows(e.sqlownername, e.sqlownerlen, tcb)) ||
      (e.sqltypename != nullptr && sqli_name_outgrows(e.sqltypename, e.sqltypelen, tcb)))
    return true;
  char *built = built_type_name(e, sql);
  if (built == nullptr) return false;
  const size_t len = std::strlen(built);
  const bool over = len > INT32_MAX / 8 || sqli_name_outgrows(built, static_cast<int>(len), tcb);
  std::free(built);
  return over;
}

bool sqli_name_outgrows(const char *text, int len, sqli_tcb *tcb) {
  return outgrows(text, len, sqli_name_max, tcb);
}

extern "C" {

int _sqstype(int type, const char *data, int16_t *word, int write, int32_t xid, sqli_tcb *tcb) {
  const int host = type & 0xFF;
  const int sql = host < host_nonsql ? rtosqltype(host) : -1;
  int sent = sql;
  if ((sql == sql_type_float || sql == sql_type_smallfloat) && sqli_float_as_decimal(tcb)) {
    sent = sql_type_decimal;
  } else if (sql == sql_type_variable_udt || sql == sql_type_fixed_udt) {
    sent = xid == 1   ? sql_type_lvarchar
           : xid == 3 ? sql_type_impexp
           : xid == 4 ? sql_type_impexpbin
                      : sql_type_sendreceive;
  } else if (sqli_collection_type(sql)) {
    sent = sql_type_sendreceive;
  } else if (sql == sql_type_byte && host != host_type_file && data != nullptr) {
    const int own = reinterpret_cast<const loc_t *>(data)->sql_type;
    if (own == sql_type_byte || own == sql_type_text) sent = own;
  }
  /* The flags travel with the word; 0x800 tells the peer that an owner
  ** and a type name follow, so that it can frame the value. */
  sent |= type & (type_flag_kept | sqli_type_keepxid);
  if (word != nullptr) *word = static_cast<int16_t>(sent);
  if (write != 0) {
    if (pipe_vbles *pipe = sqli_outpipe(tcb)) sqli_put16(pipe, sent);
  }
  return sql;
}

int putchstr(const char *text, int len, int lenfield, int len4, sqli_tcb *tcb, int cut) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr) return 0;
  if (text == nullptr || len < 0) len = 0;
  sqli_sendtext sent {};
  const int error = sqli_send_text(text, len, tcb, &sent);
  int n = sent.len;
  if (cut != 0 && n > char_cut) {
    n = char_cut;
    if (sqli_ansi_db(tcb)) _iqseterr(value_err_too_long);
  }
  if (lenfield != 0) {
    if (len4 != 0) {
      sqli_put32(pipe, n);
    } else {
      /* A name's i16 field: longer names are refused before the request
      ** is written (sqli_name_outgrows); this keeps the field true. */
      if (n > sqli_name_max) n = sqli_name_max;
      sqli_put16(pipe, n);
    }
    if (n > 0) _iputpbuf(sent.bytes, n, pipe);
  } else {
    if (n > lbuf_max) n = lbuf_max;
    _iputlbuf(sent.bytes, n, pipe);
  }
  return error;
}

void sqli_allow_file_hosts(int count, const sqlvar_struct *hosts, int elements, int mode,
                           sqli_tcb *tcb) {
  if (tcb == nullptr || hosts == nullptr) return;
  /* Most hosts name no file: a FETCH pays one look at each type. */
  for (int i = 0; i < count; ++i) {
    const int host = hosts[i].sqltype & 0xFF;
    if (host >= host_type_min && host != host_type_file && host != host_type_locator) continue;
    allow_host_files(hosts[i], elements, mode, tcb);
  }
}

}  // extern "C"
