/*
** sqli_transfer.h: value transfer between host variables of different
** types, and between host variables, indicator variables and typed values
** (hostvar_transfer.cpp): used by GET DIAGNOSTICS, the descriptor paths,
** the request encoders and the row copy into host variables.
*/
#ifndef DVZ_SQLI_TRANSFER_H
#define DVZ_SQLI_TRANSFER_H

#include <stdint.h>

#include "sqli_descriptors.h"

struct value_t;

/* Converts the value at src (host type srctype, srclen bytes) into dst
** (host type dsttype, dstlen bytes). Returns 0, or the error recorded
** (-486 for a type of -1 or from 200 up). */
int _sqvar2var(const char *src, int srctype, int srclen, char *dst, int dsttype, int dstlen);
/* value into the host variable data (type, length word); the indicator
** (may be null) receives -1, a truncated length or 0. Returns the
** conversion error word, which is also left in the error word. */
int _sqvalhost(struct value_t *value, char *data, int type, int len, int16_t *ind);
/* The stored form of the host variable's value into out (room bytes of
** the column's type and length word). A NULL character value becomes
** empty when empty_null is set. 0, or the error recorded. */
int _sqvar2data(const sqlvar_struct *host, char *out, int type, int len, int empty_null);
/* The indicator variable (data of type, len) as an i16. 0, or the
** conversion error. */
int _sqhostind(const char *data, int type, int len, int16_t *ind);
/* The i16 indicator into an indicator variable of its own type: 0, or
** -456 recorded when it does not fit. */
int _sqindhost(int16_t ind, char *data, int type, int len);
/* The SQL type of a host type, -1 for the types from 200 up. */
int nonC_to_sql(int type);
/* The typed value of a host variable (its indicator from the host's
** indicator or indicator variable). 0, or the conversion error. */
int _sqhostval(const sqlvar_struct *host, struct value_t *value);

#endif
