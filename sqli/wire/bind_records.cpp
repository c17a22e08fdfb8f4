/*
** bind_records.cpp: the bind values of a request from value records
** (value_t): the type word, names where extended types travel, the
** indicator and precision words and the value itself.
*/
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "gen_collection.h"
#include "gen_decimal.h"
#include "gen_dectext.h"
#include "gen_int8.h"
#include "gen_null_forms.h"
#include "gen_types.h"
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

using sqli_bind_fields::cut_type;
using sqli_bind_fields::put_blob;
using sqli_bind_fields::put_decimal;
using sqli_bind_fields::sqlcode;
using sqli_bind_fields::type_flag_kept;

extern "C" {

// Writes one value record in this order: the type word, two empty name lengths when names travel,
// the indicator, the precision and then the value bytes, which are skipped for NULL. It returns
// SQLCODE.
int _sqs_val_vchk(const value_t *value, int flt_as_dec, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr) return sqlcode(tcb);
  const int t = value->vtype & 0xFF;
  int word = t;
  // The DECIMAL word must match the bytes written below when flt_as_dec is set, or the peer would
  // misframe the value.
  if (flt_as_dec != 0 && (t == sql_type_float || t == sql_type_smallfloat)) word = sql_type_decimal;
  // A fixed UDT with vxid 5 is announced as BOOLEAN, but its bytes still go length-prefixed by the
  // UDT case below.
  if (t == sql_type_fixed_udt && value->vxid == 5) word = sql_type_boolean;
  word |= value->vtype & (type_flag_kept | sqli_type_keepxid);
  sqli_put16(pipe, word);
  /* Names are framed only by a peer that knows extended types. */
  if ((tcb->curconn->capabilities & sqli_cap_extended) != 0 && sqli_names_travel(t, value->vtype)) {
    // Value records carry no owner or type name, so both lengths are zero.
    sqli_put16(pipe, 0);
    sqli_put16(pipe, 0);
  }
  sqli_put16(pipe, value->vind);
  sqli_put16(pipe, value->vprec);
  // A negative indicator means NULL, and no value bytes follow the precision word.
  if (value->vind < 0) return sqlcode(tcb);
  // request_active stays set only while value bytes are written and is cleared before any error is
  // recorded.
  tcb->request_active = 1;
  int convert_error = 0;
  switch (t) {
    case sql_type_char:
    case sql_type_varchar:
    case sql_type_nchar:
    case sql_type_nvarchar:
      convert_error = putchstr(value->vptr, value->vlen, 0, 0, tcb, cut_type(t));
      break;
    case sql_type_smallint:
      sqli_put16(pipe, value->vint);
      break;
    case sql_type_integer:
    case sql_type_serial:
    case sql_type_date:
      sqli_put32(pipe, value->vint);
      break;
    case sql_type_float:
    case sql_type_smallfloat: {
      const double v = t == sql_type_float ? value->vdouble : value->vfloat;
      if (flt_as_dec != 0) {
        dec_t d {};
        // A failed conversion sets sign to -1, which put_decimal then writes; sqli_check_bind_list
        // reports such failures before a list begins.
        if ((t == sql_type_float ? deccvdbl(v, &d) : deccvflt(v, &d)) != 0) d.sign = -1;
        put_decimal(pipe, &d);
      } else if (t == sql_type_float) {
        _iputdbl(v, pipe);
      } else {
        _iputfloat(v, pipe);
      }
      break;
    }
    case sql_type_decimal:
    case sql_type_money:
    case sql_type_datetime:
    case sql_type_interval:
      put_decimal(pipe, &value->vdec);
      break;
    case sql_type_byte:
    case sql_type_text:
      // Only the blob marker goes here, with no flags; value records never set the marked flag.
      put_blob(pipe, 0);
      break;
    case sql_type_int8:
    case sql_type_serial8:
      _iputint8(&value->vint8, pipe);
      break;
    case sql_type_variable_udt:
    case sql_type_fixed_udt:
    case sql_type_boolean: {
      // A null pointer or a non-positive length sends a length of 0 and no bytes.
      const int32_t len = value->vptr != nullptr && value->vlen > 0 ? value->vlen : 0;
      sqli_put32(pipe, len);
      if (len > 0) _iputpbuf(value->vptr, len, pipe);
      break;
    }
    case sql_type_lvarchar:
      // LVARCHAR takes a 4-byte length field and is never cut to char_cut.
      convert_error = putchstr(value->vptr, value->vptr != nullptr ? value->vlen : 0, 1, 1, tcb, 0);
      break;
    default:
      if (sqli_collection_type(t)) {
        dvz_coll_t coll = value->vcoll;
        // dvz_coll_tuple works on a local copy of vcoll, because value is const.
        dvz_coll_tuple(&coll);
        sqli_put16(pipe, 0);
        _iputcollection(&coll, pipe);
      }
      break;
  }
  tcb->request_active = 0;
  if (convert_error != 0) _iqseterr(convert_error);
  return sqlcode(tcb);
}

int _sqs_val(const value_t *value, int flt_as_dec, sqli_tcb *tcb) {
  return _sqs_val_vchk(value, flt_as_dec, tcb);
}

}  // extern "C"
