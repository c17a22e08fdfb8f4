/*
** sqli_cursors.h: the runtime's internal cursor-record services: the
** per-connection list (most recently used first), the handle helper,
** private statement-text copies, name and placeholder checks, and the
** operations that close, release, drop or free records for the other
** parts of the runtime (statements, transactions, connections, replies).
*/
#ifndef DVZ_SQLI_CURSORS_H
#define DVZ_SQLI_CURSORS_H

#include <stddef.h>
#include <stdint.h>

#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursor_names.h"
#include "sqli_descriptors.h"
#include "sqli_reply.h"
#include "sqli_return_types.h"

/* More cursor flags (values fixed). */
enum : uint32_t {
  sqli_cur_prep_deferred = 0x80000,
  sqli_cur_reoptimize = 0x100000,
  /* sqli_cur_server_closed (0x200000) is set by the readers: sqli_reply.h */
  sqli_cur_xa_copy = 0x400000,
  sqli_cur_xa_reprepared = 0x800000,
  sqli_cur_xa_must_reprepare = 0x2000000,
  sqli_cur_desc_mask = 0xE010, /* cleared with the description */
  sqli_cur_close_mask = 0xE000 /* cleared by CLOSE */
};

/* The switches a deferred OPEN (OPTOFC) was made under, in the record's
** open_switches: the first FETCH sends that OPEN, and the PREPARE it may
** carry, as the OPEN would have sent them, whatever the program switched
** between the two calls. */
enum : uint8_t {
  sqli_open_switches_kept = 0x1, /* set at every deferred OPEN */
  sqli_open_autofree = 0x2, /* AUTOFREE wanted */
  sqli_open_deferred_prepare = 0x4 /* deferred PREPARE on */
};
/* Whether c's deferred OPEN was made under the switch `which`; when none
** was kept (a version-7 temporary area, made anew for each call), whether
** it is on `now`. */
inline bool sqli_open_switch(const sqli_cursor *c, uint8_t which, bool now) {
  if ((c->open_switches & sqli_open_switches_kept) == 0) return now;
  return (c->open_switches & which) != 0;
}

/* The common start of a cursor call: the context with sqlca cleared and no
** rows counted, or null (*early then holds the result to return). */
sqli_tcb *sqli_cursor_call_begin(int32_t *early);
/* The common end of a public call: the sqlca code, with SQLCODE and
** SQLSTATE brought up to date when it is 0. */
int32_t sqli_cursor_call_finish(sqli_tcb *tcb);
/* Records code (_iqseterr), then ends the call as sqli_cursor_call_finish. */
int32_t sqli_cursor_call_fail(int code, sqli_tcb *tcb);

/* A caller's handle (sqli_curs_locate, a PREPARE, a version-7 temporary
** area) checked against the records that exist, without reading through
** it: the record, or null for a null handle, a freed record's handle,
** any other address, and the records of a connection that died. Every
** public call that takes a handle resolves it here and treats null as a
** missing handle. */
sqli_cursor *sqli_live_cursor(void *handle);
/* 0 when the current connection may act on c, a record a caller's
** handle resolved to: its list holds c, or c is a version-7 area of it
** (null, and a record of no connection, pass too). Otherwise the error to
** report (-1812): c belongs to another connection, or to one that is
** gone, and the call ends before it sends anything or writes to a host
** variable. Every call that works on a caller's record asks here. */
int sqli_record_check(const sqli_cursor *c, const sqli_tcb *tcb);
/* A new zeroed record, or null when memory runs out (nothing recorded);
** sqli_record_delete frees it (null allowed). A freed record's address
** is handed out again only after the quarantine's number of later frees
** (8,192). */
sqli_cursor *sqli_record_new();
void sqli_record_delete(sqli_cursor *c);
/* Frees c as sqli_record_delete does; its name and version-7 block
** (either null) wait with its slot and are freed when the slot leaves the
** quarantine. Until then the name stays listed with c: no other record's
** name has its address, so a name identifies its record as a handle does. */
void sqli_record_retire(sqli_cursor *c, char *name, struct sqli_cursor7 *block);
/* Lists c's name (where a record is made with one): 0, or -1 when memory
** runs out (nothing recorded). */
int sqli_record_name_add(const sqli_cursor *c);
/* The record whose name is at the address name, while its handle
** resolves; else null. *known: name is the name of a record that exists
** (live, or of a connection that died) or waits in the quarantine. */
sqli_cursor *sqli_named_record(const char *name, bool *known);
/* Sets the quarantine's number of slots and returns the one before: tests
** and fuzz targets shorten it to reach the reuse of slots quickly. */
size_t sqli_record_quarantine(size_t slots);
/* Makes c's handle resolve (where a record is made): 0, or -1 when
** memory runs out (nothing recorded). */
int sqli_handle_add(sqli_cursor *c);
/* Makes c's handle resolve no more (where a record is freed, or when its
** connection dies); c is not read. */
void sqli_handle_drop(const sqli_cursor *c);
/* Every live record conn holds (a version-7 area, which its caller
** frees) is refused from now on, also on a connection made later at
** conn's address: conn is being freed. */
void sqli_handles_disown(const sqli_conn *conn);

/* The record on the current connection's list whose marked-row store
** (marked_rows, marked_state, marked_capacity, marked_next) serves
** handle; null when there is none. */
sqli_cursor *_iqlocate_drw_store(void *handle, sqli_tcb *tcb);
/* Copies a statement's description (columns, name pool, fetch buffer,
** marked-row store) into the cursor declared on it, which owns the copy;
** the cursor's own description is freed first. 0, or -406 recorded (the
** cursor then has none). */
int _sqstealinfo(sqli_cursor *stmt, sqli_cursor *cursor);

/* The connection whose list holds c (the current one looked at first),
** or null when none does. */
sqli_conn *sqli_record_conn(const sqli_cursor *c, const sqli_tcb *tcb);
/* Address of the current connection's list head, or null without one. */
sqli_cursor **_sqgetchlist(sqli_tcb *tcb);

/* Closes the open records at a transaction's end (35 commit, 36
** rollback), except those WITH HOLD. Returns the sqlca code, -1 when a
** flush fails. */
int _sqxclose(int stmt_type, sqli_tcb *tcb);
/* Closes every open cursor (kind 0) of the current connection. */
void _sqclose_cursors(sqli_tcb *tcb);
/* Frees every record of the current connection's list. */
void _sqfree_cursors(sqli_conn *conn);
/* Closes the cursor; with release also releases its statement. Returns
** the sqlca code. */
int relcursor(sqli_cursor *cursor, int release, sqli_tcb *tcb);
/* Drops the record's description, buffers and return types; the
** statement id becomes -1. */
void _sqfrcmem(sqli_cursor *cursor);
/* Releases the record's statement at the server and drops its text and
** description. */
void _sqrelease_cursor(sqli_cursor *cursor, sqli_tcb *tcb);
/* Unlinks the record from the current list and frees it. */
void _sqremove_cursor(sqli_cursor *cursor, sqli_tcb *tcb);
/* Completes AUTOFREE: removes the record and its linked statement. */
void _sqautofree(sqli_cursor *cursor, sqli_tcb *tcb);

/* Deep copy of an input descriptor for a deferred OPEN: the copy, or null
** (-406 recorded). free_idesc frees one (null allowed). */
sqlda *save_idesc(const sqlda *src);
void free_idesc(sqlda *copy);

/* 0 when the stored XA id copy equals the current id (sqli_xid,
** sqli_context.h), non-zero otherwise. */
int xa_cmp_xids(const sqli_xid *stored, const sqli_xid *current);

/* The version-7 cursor block of a record, unregistered and freed
** (sqli_free_compat_block); or, for a record being freed, detached from it
** and left registered to no record, so that every call through it finds no
** cursor, and returned to be kept with the record's slot
** (sqli_orphan_compat_block; null when it has none), which frees it at the
** end with sqli_release_compat_block (null allowed). */
void sqli_free_compat_block(sqli_cursor *cursor);
struct sqli_cursor7 *sqli_orphan_compat_block(sqli_cursor *cursor);
void sqli_release_compat_block(struct sqli_cursor7 *block);
/* The lists a record takes at DECLARE and gives up at a later DECLARE or
** when it is freed. An entry array the runtime made (getvar9fr7,
** copyhvar7to9) is marked in use while a record holds it and freed when
** the last record gives it up; any other list is the caller's and stays. */
void sqli_take_varlist(sqlvar_struct *entries);
void sqli_release_varlist(sqlvar_struct *entries, int count);
/* Sets the number of freed entry arrays that wait before their memory goes
** back, and returns the one before: tests shorten it to reach the reuse
** of their addresses. */
size_t sqli_varlist_quarantine(size_t arrays);
/* The descriptor copies (getda9fr7) listed now: at most 8,192 (fewer when
** their entries pass 64 MiB), however many the program frees itself. */
size_t sqli_listed_copies();

/* The server refused the open of c that a request carried (OPEN with its
** statement's text or deferred PREPARE, or the first FETCH under OPTOFC),
** after whatever describe came: c is left as a cursor never opened (not
** open, its rows' end forgotten, no open deferred, no AUTOFREE granted). An id a describe gave
** stays with the record that took it, the cursor or the statement it was
** declared on, for the OPEN again to name and for CLOSE and FREE to
** release; the placeholder id 0 of a deferred PREPARE that no describe
** answered names nothing at the server, so c borrows no id and that
** statement is unprepared: the next OPEN prepares it again
** (cursor_calls.cpp). */
void sqli_open_refused(sqli_cursor *c);

/* PREPARE of text for the record of handle (dynamic_sql.cpp): sent with
** its describe; on failure the record is removed. Returns the sqlca code. */
int _iqprepare(void *handle, const char *text, sqli_tcb *tcb);

/* ---- Insert cursors (insert_cursors.cpp) ------------------------------------------------ */

/* Sends the pending rows of an insert cursor and empties its buffer (the
** caller reads the replies). Returns the sqlca code. */
int _sqcurflush(void *handle, sqli_tcb *tcb);
/* PUT of one row from input (null or empty: the declared input list).
** Returns the sqlca code. */
int _sqinsput(void *handle, sqlda *input, struct value_t *values, sqli_tcb *tcb);
/* Converts one row into the buffer of the cursor of handle and sends the
** buffered rows when the buffer is full or the row carries BYTE or TEXT
** values; rt: return types are in effect. Errors in sqlca. */
void _sqbufftup(void *handle, int count, sqlvar_struct *vars, struct value_t *values, int rt,
                sqli_tcb *tcb);
/* Room for the next variable-length row of count values: the buffered rows
** are sent first when it would not fit. 0, or -1 with the code recorded. */
int size_tuple_buffer(void *handle, int count, sqlvar_struct *vars, sqli_tcb *tcb);
/* Characters to reserve for a CHAR, VARCHAR, NCHAR or NVARCHAR value of
** host v (the worst case after code-set conversion). */
int getcharlen(const sqlvar_struct *v, int sqltype);
/* When v is NULL: its length is saved in *saved_len and *saved_qual and
** replaced by accepted_len, and 0 is returned; otherwise -1. */
int checknull(int32_t *saved_len, int32_t *saved_qual, int32_t accepted_len, int type,
              sqlvar_struct *v);
/* The stored form of host v in a field of coltype and collen at pos, which
** has room bytes (a field that needs more is -415, nothing written). 0, or
** -1 after the failure was reported (_sqcvterror). */
int _sqcvardata(void *handle, sqlvar_struct *v, char *pos, int coltype, int collen, sqli_tcb *tcb,
                int source, int xid, const char *xname, int room);
/* value in the stored form of coltype and collen at pos (room bytes, as
** _sqcvardata). 0, or the conversion error. */
int rvaltuple(struct value_t *value, char *pos, int coltype, int collen, int source, int xid,
              const char *xname, int hostlen, sqli_tcb *tcb, int room);
/* The length of text (len bytes) cut to room into *lenout: a whole number
** of characters. 0, or -1279 (not recorded: the caller reports it) when it
** is too long in an ANSI-mode database. */
int truncchar(const char *text, int len, int room, int *lenout, sqli_tcb *tcb);
/* Sends the rows buffered before a failing one, then records code with
** sqlerrd[2] their number (a failed send's error stands instead). Returns
** that number. */
int _sqcvterror(void *handle, int code, sqli_tcb *tcb);

/* ---- Collection cursors (collection_cursors.cpp) -------------------------------------- */

/* Cursors on collection and row host variables, run in the client: DECLARE
** on text and on a prepared statement, OPEN, FLUSH, CLOSE, FREE, and the
** release of a record's collection state (its collection cursor closed,
** its literal-value copies freed). Each returns 0 or the error recorded. */
int dvz_cl_cdcl(sqli_cursor *cursor, const char *name, const char *const *cmdtxt,
                sqli_varlist *input, sqli_varlist *output, void *literals, void *fields,
                int32_t stmt_type, int32_t coll_word, sqli_tcb *tcb);
int dvz_cl_ddcl(sqli_cursor *cursor, const char *name, sqli_cursor *stmt, sqli_tcb *tcb);
int dvz_cl_open(sqli_cursor *cursor, sqlda *input, const char *descname, sqli_tcb *tcb);
int dvz_cl_flush(sqli_cursor *cursor, sqli_tcb *tcb);
int dvz_cl_close(sqli_cursor *cursor, sqli_tcb *tcb);
int dvz_cl_free(sqli_cursor *cursor, sqli_tcb *tcb);
void free_cl_cursor(sqli_cursor *cursor);
/* PUT on a collection cursor: the element is built from the values (the
** list given, the named descriptor, else the declared list) and inserted
** at once. Returns the sqlca code. */
int dvz_cl_put(sqli_cursor *cursor, sqlda *input, const char *descname, sqli_tcb *tcb);
/* FETCH of a collection cursor. Returns the sqlca code. */
int dvz_cl_fetch(sqli_cursor *cursor, sqli_varlist *position, sqlda *output, const char *descname,
                 sqli_fetchspec *spec, sqli_tcb *tcb);
/* The BYTE and TEXT values of the rows of an array fetch into the n hosts
** (null: the declared output list), through message 92; fields holds the
** address of each field of each row (row r's column i at r * ncols + i,
** as sqli_place_fields found them). The hosts' pointers are not moved. 0,
** or -1 with the code recorded (blob_array_fetch.cpp). */
int fetch_array_blobs(sqli_cursor *cursor, int n, sqlvar_struct *hosts, const char *const *fields,
                      int rows, int ind_required, sqli_tcb *tcb);

/* ---- The values layer, as statements reach it ------------------------------------------ */

/* The collection services (collection cursors and statements, PREPARE,
** EXECUTE and DESCRIBE on collection variables, the checks of a bind list)
** and the release of variable-length records, with the contracts of the
** functions of the same names above, sqli_dynamic.h, sqli_statements.h,
** sqli_collection_checks.h and sqli_rows.h. The values layer fills it
** (fast_path.cpp); statements call through it. */
struct sqli_statement_value_calls {
  int (*cdcl)(sqli_cursor *cursor, const char *name, const char *const *cmdtxt, sqli_varlist *input,
              sqli_varlist *output, void *literals, void *fields, int32_t stmt_type,
              int32_t coll_word, sqli_tcb *tcb);
  int (*ddcl)(sqli_cursor *cursor, const char *name, sqli_cursor *stmt, sqli_tcb *tcb);
  int (*open)(sqli_cursor *cursor, sqlda *input, const char *descname, sqli_tcb *tcb);
  int (*flush)(sqli_cursor *cursor, sqli_tcb *tcb);
  int (*close)(sqli_cursor *cursor, sqli_tcb *tcb);
  int (*free)(sqli_cursor *cursor, sqli_tcb *tcb);
  void (*free_cursor_state)(sqli_cursor *cursor);
  int (*put)(sqli_cursor *cursor, sqlda *input, const char *descname, sqli_tcb *tcb);
  int (*fetch)(sqli_cursor *cursor, sqli_varlist *position, sqlda *output, const char *descname,
               sqli_fetchspec *spec, sqli_tcb *tcb);
  void *(*prep)(const char *name, const char *text, void *coll_literal, void *coll_arg,
                int stmt_type, int coll_word, sqli_tcb *tcb);
  int (*execute)(sqli_cursor *cursor, sqlda *input, const char *in_name, sqlda *output,
                 const char *out_name, sqli_tcb *tcb);
  int (*describe)(sqli_cursor *cursor, sqlda **out, const char *descname, sqli_tcb *tcb);
  int (*stmnt)(int ninput, sqlvar_struct *inputs, struct value_t *values, void *coll_a,
               void *coll_b, void *coll_c, int stmt_kind, int coll_word);
  int (*slct)(int ninput, sqlvar_struct *inputs, int noutput, sqlvar_struct *outputs, void *coll_a,
              void *coll_b);
  int (*dealloc)(dvz_coll_t **coll);
  int (*check_collection_idents)(int count, sqlvar_struct *entries, sqli_tcb *tcb);
  int (*check_collection_types)(int count, sqlvar_struct *entries, sqli_tcb *tcb);
  int (*private_var_dealloc)(void **record);
};
extern const sqli_statement_value_calls sqli_statement_values;

#endif
