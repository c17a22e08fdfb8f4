/*
** sqli_call_state.h: what the statement and cursor calls read of the
** current connection before they decide what to send: its capability
** word, its OPTMSG and OPTOFC switches, whether an XA transaction governs
** it, and whether an insert cursor still holds rows not sent.
*/
#ifndef DVZ_SQLI_CALL_STATE_H
#define DVZ_SQLI_CALL_STATE_H

#include <stdint.h>

#include "sqli_capabilities.h"
#include "sqli_conn.h"
#include "sqli_context.h"
#include "sqli_errors.h"
#include "sqli_stmt_types.h"

/* The current connection's OPTMSG switch, 0 without one: the deferral
** argument of the reply reads that may wait for the next request. */
inline int sqli_conn_optmsg(const sqli_tcb *tcb) {
  return tcb->curconn != nullptr ? tcb->curconn->optmsg : 0;
}
/* OPTOFC applies to the record: set on a connection whose server closes
** a cursor by itself after its last row, and the record is not an insert
** cursor. */
inline bool sqli_optofc_applies(const sqli_cursor *c, const sqli_tcb *tcb) {
  return tcb->curconn != nullptr && tcb->curconn->optofc != 0 &&
         (sqli_conn_caps(tcb) & sqli_cap_current) != 0 && c->stmt_type != sqli_stmt_insert;
}
/* An XA transaction governs the connection, and its server frees no
** statement by itself. */
inline bool sqli_xa_active(const sqli_tcb *tcb) {
  return tcb->xa_mode != 0 && (sqli_conn_caps(tcb) & sqli_cap_current) != 0 &&
         (sqli_conn_caps(tcb) & (sqli_cap_free_a | sqli_cap_free_b)) == 0;
}
/* An insert cursor with rows not yet sent. */
inline bool sqli_pending_rows(const sqli_cursor *c) {
  return c->rowsize > 0 ? c->bufpos != c->buffer : c->nbuffered > 0;
}
/* Makes sure of a current connection: 0, or the status recorded. */
inline int sqli_need_conn(sqli_tcb *tcb) {
  if (int rc = _sqs_(0, tcb); rc < 0) return rc;
  if (tcb->curconn == nullptr)
    return tcb->sqlca->sqlcode < 0 ? tcb->sqlca->sqlcode : _iqseterr(SQLI_E_PROTOCOL);
  return 0;
}

#endif
