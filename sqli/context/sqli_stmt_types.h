/*
** sqli_stmt_types.h: the statement types the server reports for a
** prepared or described statement (a record's stmt_type), as far as the
** runtime reacts to them.
*/
#ifndef DVZ_SQLI_STMT_TYPES_H
#define DVZ_SQLI_STMT_TYPES_H

enum sqli_stmt_type {
  sqli_stmt_database = 1,
  sqli_stmt_select = 2, /* a SELECT read through a cursor */
  sqli_stmt_select_into = 3, /* SELECT ... INTO host variables */
  sqli_stmt_update = 4,
  sqli_stmt_insert = 6, /* an INSERT, and so an insert cursor */
  sqli_stmt_update_current = 7, /* UPDATE ... WHERE CURRENT OF */
  sqli_stmt_delete_current = 8, /* DELETE ... WHERE CURRENT OF */
  sqli_stmt_create_database = 12,
  sqli_stmt_drop_database = 13,
  sqli_stmt_revoke = 19,
  sqli_stmt_close_database = 31,
  sqli_stmt_delete_all = 32, /* DELETE without WHERE: DESCRIBE warns (sqlwarn4) */
  sqli_stmt_update_all = 33, /* UPDATE without WHERE: likewise */
  sqli_stmt_commit = 35,
  sqli_stmt_rollback = 36,
  sqli_stmt_start_database = 38,
  sqli_stmt_exec_proc = 56
};

#endif
