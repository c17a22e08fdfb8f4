/*
** sqli_rows.h: the row copy into host variables (tuple_unpack.cpp, and
** row_plan.cpp for the rows a cursor's plan takes): the fields of a
** buffered row read into the output host variables, with the sizes, text
** conversion and opaque values it needs, and the runtime's own
** variable-length records it fills.
*/
#ifndef DVZ_SQLI_ROWS_H
#define DVZ_SQLI_ROWS_H

#include "sqli_context.h"
#include "sqli_descriptors.h"
#include "sqli_hostvar.h"
#include "sqli_reply.h"

struct gl_cv_desc;
struct dvz_coll_typeinfo;

/* The options of the row copy, a word of bits. */
enum : int {
  sqli_unpack_count_differs = 1, /* hosts and columns differ in number (the copy's own) */
  sqli_unpack_descriptor = 2, /* the outputs come through a named descriptor */
  sqli_unpack_indicator = 4, /* NULL into a host without an indicator is an error */
  sqli_unpack_array = 8, /* an array fetch */
  sqli_unpack_next_element = 16 /* not the first row of an array fetch */
};

/* 1 (the default): the row copy keeps a plan per cursor for its common
** rows (sqli_row_plan); 0: every row goes the general way, which tests
** compare the planned copy with. */
extern int sqli_row_plans;

/* Whether cursor's row plan covers the n hosts as they are now: each of
** them then of a kind that names no file, so that a FETCH into them has
** no file to allow the server. */
bool sqli_row_plan_covers(const sqli_cursor *cursor, int n, const sqlvar_struct *hosts);

/* The row copy of the buffered row at cursor->bufpos into the noutput
** host variables of outputs (null: the declared output list), with the
** unpacking options (sqli_unpack_*). Returns SQLCODE; the errors are in
** sqlca (tuple_unpack.cpp). */
int _iqupdtargs(sqli_cursor *cursor, int noutput, sqlvar_struct *outputs, int flags, sqli_tcb *tcb);
/* Where each field of the row at the cursor's buffer position lies, as
** _iqupdtargs places it for the noutput hosts (null: the declared output
** list): at[i] for each of the cursor's columns. 0, or -1 when a field
** leaves the row (nothing recorded; -406 recorded when memory ran out). */
int sqli_place_fields(sqli_cursor *cursor, int noutput, sqlvar_struct *outputs, const char **at,
                      sqli_tcb *tcb);
/* True for the types whose data is a variable-length record
** (dvz_hostbuf_t): variable UDT and host type 121. */
bool sqli_hostbuf_type(int type);
/* The type a descriptor entry's data buffer holds for its type word and
** source type: BOOLEAN for a UDT word with sqli_tw_boolean, LVARCHAR with
** sqli_tw_lvarchar, the source type with sqli_tw_source when one is given,
** else the low byte. */
int sqli_entry_data_type(int type, int source);
/* Bytes of the data buffer the runtime makes for a descriptor entry of
** this type word, length and source type (_sqadjustbuf); 0 or less for a
** type of size 0. */
int sqli_entry_data_size(int type, int len, int source);
/* Bytes the readers of a fixed-width type take, whatever the length word
** says; 0 for the types sized by their length word alone. */
int sqli_fixed_width(int type);
/* Bytes and length word (into *lenout) of a field read in type for a host
** of hostlen bytes against a column of collen (see the row copy). */
int getfieldsize(int has_xid, int xid, int type, int size, int hostlen, int collen, int *lenout);
/* Converts inlen bytes of database text into out (room bytes): the rest
** padded with pad, or terminated when pad is 0 (out then holds room + 1).
** When the output is full, *truncation gets the input left (at most
** 32767).
** Returns the bytes written, or -1 with -23103 (a character without
** conversion) or -23113 recorded. */
int gcv_tuple(struct gl_cv_desc *cv, const char *in, int inlen, char *out, int room,
              int *truncation, int pad);
/* An opaque field {u8 flags, BE32 length, bytes} into host h, whose kind
** type names (SQL 40, 41, 43 or 45); the field's length was checked
** against the row. Returns the indicator (-1 NULL, the cut length, 0), or
** sets *error to the error recorded (-406, -402, -1821, -23103, -23113). */
int ldudt2host(const char *field, int type, sqlvar_struct *h, sqli_tcb *tcb, int *error);
/* 0 when the client's collection type description agrees with the
** server's, else -1818. */
int check_typeinfo(const struct dvz_coll_typeinfo *client, const struct dvz_coll_typeinfo *server);
/* A runtime-owned variable-length record at *record when it is null.
** 0, -406 or -1822 (record null). */
int sqli_private_var_init(void **record);

/* The variable-length values as the row copy reaches them: the values
** layer fills it (fast_path.cpp) with sqli_private_var_init. */
struct sqli_rows_value_calls {
  int (*private_var_init)(void **record);
};
extern const sqli_rows_value_calls sqli_rows_values;
/* Releases what the variable-length record at *record holds (the record
** itself stays the caller's). 0, -406 or -1822. */
int sqli_private_var_dealloc(void **record);

#endif
