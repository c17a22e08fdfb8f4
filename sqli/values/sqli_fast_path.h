/*
** sqli_fast_path.h: the readers of the fast-path replies (fast_path.cpp),
** which the reply loop reaches through the table the fast path fills
** (sqli_reply.h), and the reader of one returned value.
*/
#ifndef DVZ_SQLI_FAST_PATH_H
#define DVZ_SQLI_FAST_PATH_H

#include "sqli_context.h"
#include "sqli_descriptors.h"

/* Fast-path replies, read for a record that carries a fast-path block
** (any other: -1): 101 the routine handle, 104 the function-parameter
** block, 103 the return values into the record's output list. Each
** returns 0 or -1. */
int _sqg_getroutine(sqli_cursor *cursor, sqli_tcb *tcb);
int _sqg_fproutine(sqli_cursor *cursor, sqli_tcb *tcb);
int _sqg_fparam(sqli_cursor *cursor, sqli_tcb *tcb);
/* Reads one value of reply 103 into host (null: read and dropped). 0, or
** -1 on a protocol error; delivery errors are recorded. */
int _sqr_val(sqlvar_struct *host, sqli_tcb *tcb);

#endif
