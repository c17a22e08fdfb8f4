/*
** sqli_hostvar.h: what the wire and the layers above share of host
** variables: the size of a stored field, the return types
** (sqli_return_types.h) and the value transfer between host variables
** (sqli_transfer.h).
*/
#ifndef DVZ_SQLI_HOSTVAR_H
#define DVZ_SQLI_HOSTVAR_H

#include <stdint.h>

#include "sqli_context.h"
#include "sqli_descriptors.h"
#include "sqli_reply.h"
#include "sqli_return_types.h"
#include "sqli_transfer.h"

/* Bytes of a stored field of the type and length word, for the types whose
** size the description gives (VARCHAR unpadded). */
int gettupsize(int type, int len);

/* BYTE and TEXT values into locator and file hosts: sqli_blob.h. */

#endif
