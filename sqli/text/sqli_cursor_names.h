/*
** sqli_cursor_names.h: cursor and statement names and texts: a record's
** handle, private copies of statement texts, placeholder counts, the name
** check and the ANSI reserved words (cursor_names.cpp).
*/
#ifndef DVZ_SQLI_CURSOR_NAMES_H
#define DVZ_SQLI_CURSOR_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "sqli_context.h"

/* The record of a handle (the address of its link field), or null for a
** null handle; not checked. For the handles the runtime holds itself (a
** record's link, a record in hand); a caller's handle is resolved by
** sqli_live_cursor (sqli_cursors.h), which checks it first. */
inline sqli_cursor *sqli_handle_cursor(void *handle) {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<sqli_cursor *>(static_cast<char *>(handle) - offsetof(sqli_cursor, link));
}
/* The caller's handle of a record (null for null). */
inline void *sqli_cursor_handle(sqli_cursor *cursor) {
  return cursor == nullptr ? nullptr : static_cast<void *>(&cursor->link);
}

/* Private statement texts: a null-ended array of heap fragments. */
/* Copies src into the record of handle (old copy freed): 0, or -1 when
** memory runs out (the copy is then null). */
int _sqcopycmdtxt(const char *const *src, void *handle, int unused);
/* 0 when a and b are equal fragment by fragment; non-zero otherwise or
** when either is null. */
int _sqcmpcmdtxt(const char *const *a, const char *const *b);
/* Frees a copy (null allowed). */
void _sqfrcmdtxt(char **copy);

/* Placeholders outside quotes and comments: in one text (null: 0), and
** summed over the fragments of a statement text. */
int gstrqmarks(const char *text);
int _sqcmdqmarks(const char *const *cmdtxt);
/* Checks a cursor or statement name; out (at least 129 bytes) receives the
** normalised copy. delimident: DELIMIDENT's value, null when unset.
** 0 valid, -1 invalid. */
int _gchkname(const char *name, const char *delimident, char *out);
/* The ANSI reserved words, ascending, ended by a null; ansikwsize counts
** them once a_kwcheck has run. */
extern const char *const ansikw[];
extern int16_t ansikwsize;
/* 0 when word is a reserved word, -1 otherwise. */
int a_kwcheck(const char *word);

#endif
