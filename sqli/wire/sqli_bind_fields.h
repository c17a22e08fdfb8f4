/*
** sqli_bind_fields.h: what the writers of descriptor entries
** (bind_values.cpp) and of value records (bind_records.cpp) and the names
** and texts they carry (bind_names.cpp) share: the lengths of text
** fields, the flag kept on the wire in a type word, the character types
** that are cut, the checks of texts and names against their length
** fields, and the DECIMAL and blob-descriptor fields.
*/
#ifndef DVZ_SQLI_BIND_FIELDS_H
#define DVZ_SQLI_BIND_FIELDS_H

#include "gen_decimal.h"
#include "gen_types.h"
#include "locator.h"
#include "sqli_context.h"
#include "sqli_descriptors.h"
#include "sqli_wire.h"

namespace sqli_bind_fields {

/* Longest character text of CHAR and NCHAR values (longer ones are cut);
** longest text behind a u16 length; host types below this have an SQL
** type. */
constexpr int char_cut = 32767;
constexpr int lbuf_max = 65535;
constexpr int host_nonsql = 200;

/* A type word flag that is kept on the wire. */
constexpr int type_flag_kept = 0x8000;

/* Character types whose text is cut at 32767 bytes. */
inline bool cut_type(int t) { return t == sql_type_char || t == sql_type_nchar; }

/* A DECIMAL, sent as the NULL DECIMAL when its digit count is impossible. */
inline void put_decimal(pipe_vbles *pipe, const dec_t *value) {
  if (value->npairs < 0 || value->npairs > DECSIZE) {
    dec_t null_value {};
    null_value.sign = -1;
    _iputdecimal(&null_value, pipe);
    return;
  }
  _iputdecimal(value, pipe);
}

/* A blob descriptor of zeros but for its flag word. */
inline void put_blob(pipe_vbles *pipe, int flags) {
  tblob_desc_t desc {};
  desc.tb_flags = static_cast<int16_t>(flags);
  _iputblob(&desc, pipe);
}

/* Whether a VARCHAR or NVARCHAR text of len bytes, which goes uncut
** behind a u16 length, would outgrow it once mapped or converted
** (bind_names.cpp). */
bool text_outgrows(const char *text, int len, sqli_tcb *tcb);
/* Whether the owner or type name of entry e, when its names travel (given,
** or the row-type name built for a collection), would outgrow its i16
** length field. */
bool names_outgrow(const sqlvar_struct &e, sqli_tcb *tcb);
/* The type name sent for a collection entry of SQL type sql that has none:
** the text of its row type (freed by the caller with free), or null. */
char *built_type_name(const sqlvar_struct &e, int sql);

/* The status of the call so far. */
inline int sqlcode(const sqli_tcb *tcb) { return tcb->sqlca->sqlcode; }

}  // namespace sqli_bind_fields

#endif
