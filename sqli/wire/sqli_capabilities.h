/*
** sqli_capabilities.h: the capability bits of a connection record, which
** the server's version grants at the handshake and the wire's encoders and
** readers test, and the one reader of a connection's word of them.
*/
#ifndef DVZ_SQLI_CAPABILITIES_H
#define DVZ_SQLI_CAPABILITIES_H

#include <stdint.h>

#include "sqli_context.h"

/* Capability bits of the connection record. */
enum : int32_t {
  sqli_cap_current = 0x1, /* transaction query, exit message, environment, information */
  sqli_cap_autofree_a = 0x2,
  sqli_cap_extended = 0x4, /* extended types, owner names, transaction events */
  sqli_cap_autofree_b = 0x8,
  sqli_cap_newbind = 0x10,
  sqli_cap_open_a = 0x20,
  sqli_cap_open_b = 0x40,
  sqli_cap_fetcharray_a = 0x80,
  sqli_cap_fetcharray_b = 0x100,
  sqli_cap_longid = 0x200, /* 128-byte identifiers */
  sqli_cap_netfloat = 0x400, /* float format 1 */
  sqli_cap_norepl = 0x800,
  sqli_cap_varchar_pad = 0x1000,
  sqli_cap_offset8 = 0x2000,
  sqli_cap_v310 = 0x4000,
  sqli_cap_free_a = 0x8000,
  sqli_cap_free_b = 0x10000
};

/* The current connection's capability word, 0 without one. */
inline int32_t sqli_conn_caps(const sqli_tcb *tcb) {
  return tcb->curconn != nullptr ? tcb->curconn->capabilities : 0;
}

#endif
