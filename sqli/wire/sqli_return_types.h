/*
** sqli_return_types.h: the return types of a statement's host variables:
** sent to the server, checked against the types it accepted, sized and
** freed with the record.
*/
#ifndef DVZ_SQLI_RETURN_TYPES_H
#define DVZ_SQLI_RETURN_TYPES_H

#include "sqli_context.h"
#include "sqli_descriptors.h"
#include "sqli_reply.h"

/* Sends the return types of count host variables for cursor (options 29,
** or 61 with a named descriptor); count 0 drops the list. 0, or the error
** recorded. */
int sendrettype(sqli_cursor *cursor, sqli_tcb *tcb, int count, sqlvar_struct *hosts, int options);
/* 1 when the first input of cursor (input, else the declared list) is a
** client-side collection or row; else -1 with -1817 recorded. */
int _sqclient_coltype(sqli_cursor *cursor, const sqlda *input);
/* 0 when host (extended id xid) agrees with the accepted return-type
** entry rt; else -1 with -1820 recorded. */
int chkrettype(const sqlvar_struct *host, const sqlvar_struct *rt, int xid);
/* chkrettype and the length check of a fetch. */
int chkrtype_fetch(const sqlvar_struct *host, const sqlvar_struct *rt, int xid, int host_type,
                   const dbfd *col);
/* Frees a record's return-type list. */
void sqli_free_rtypes(sqli_cursor *cursor);
/* The character types whose values may be copied as terminated text. */
bool stringtype(int type);
/* Bytes of a host value of type and length. */
int afrtypmsize(int type, int len);

#endif
