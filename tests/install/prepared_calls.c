/*
** prepared_calls: the calls of the top README's statement-to-call table
** beyond a plain cursor, made as a program makes them from the installed
** headers alone (compiled as C99 and C11):
**
**     EXEC SQL CONNECT TO :db1 AS 'c1';  EXEC SQL CONNECT TO :db2 AS 'c2';
**     EXEC SQL SET CONNECTION 'c1';
**     EXEC SQL PREPARE ins FROM 'INSERT INTO goods (name, price, at, big) VALUES (?, ?, ?, ?)';
**     EXEC SQL EXECUTE ins USING :name, :price, :at, :big;
**     EXEC SQL PREPARE sel FROM 'SELECT name, price, at, big FROM goods WHERE price > ?';
**     EXEC SQL DECLARE c CURSOR FOR sel;
**     EXEC SQL OPEN c USING :low;
**     EXEC SQL FETCH c INTO :name, :price, :at INDICATOR :at_ind, :big;   (until 100)
**     EXEC SQL CLOSE c; FREE c; FREE sel; FREE ins;
**     EXEC SQL SET CONNECTION 'c2'; DISCONNECT CURRENT;
**     EXEC SQL SET CONNECTION 'c1'; DISCONNECT ALL;
**
** The DECIMAL, DATETIME and INT8 values go in and come out through host
** variables of those types, converted with the library's own functions
** (deccvasc, dtcvasc, dvz_int8cvasc; dectoasc, dttoasc, dvz_int8tostr).
**
** Usage: prepared_calls SERVER (the database names are stores and other).
** Prints one line a step and one a row; exit 0, or 1 after
** "<step>: <sqlcode>" on stderr.
*/
#include <stdio.h>
#include <string.h>

#include "gen_datetime.h" /* dtime_t's qualifier (TU_ENCODE), dtcvasc, dttoasc */
#include "gen_dectext.h" /* deccvasc, dectoasc */
#include "gen_int8.h" /* dvz_int8cvasc, dvz_int8tostr */
#include "gen_types.h" /* the host types */
#include "sqli_connect.h" /* CONNECT, SET CONNECTION, DISCONNECT */
#include "sqli_cursor.h" /* DECLARE, OPEN, FETCH, CLOSE, FREE */
#include "sqli_prepare.h" /* PREPARE, EXECUTE */
#include "sqli_status.h" /* sqlca */

/* DECIMAL(8,2) and DATETIME YEAR TO SECOND: the host lengths of those
** types are the precision and scale, and the qualifier. */
#define PRICE_LENGTH ((8 << 8) | 2)
#define AT_QUALIFIER TU_ENCODE(14, TU_YEAR, TU_SECOND)

static int failed(const char *step) {
  fprintf(stderr, "%s: %d %s\n", step, (int)sqlca.sqlcode, sqlca.sqlerrm);
  return 1;
}

/* One host variable: type, length, data, indicator. */
static void set_host(sqlvar_struct *v, int type, int32_t length, void *data, int16_t *ind) {
  memset(v, 0, sizeof *v);
  v->sqltype = (int16_t)type;
  v->sqllen = length;
  v->sqldata = (char *)data;
  v->sqlind = ind;
}

/* The four columns as hosts: a string, DECIMAL(8,2), DATETIME YEAR TO
** SECOND and INT8. */
typedef struct row_hosts {
  char name[33];
  dec_t price;
  dtime_t at;
  int16_t at_ind;
  dvz_int8_t big;
  sqlvar_struct vars[4];
  sqlda list;
} row_hosts;

/* The hosts of the four columns. */
static void bind_row(row_hosts *r) {
  sqlvar_struct *v = r->vars;
  r->at.dt_qual = AT_QUALIFIER;
  set_host(v++, host_type_string, (int32_t)sizeof r->name, r->name, NULL);
  set_host(v++, host_type_decimal, PRICE_LENGTH, &r->price, NULL);
  set_host(v++, host_type_datetime, AT_QUALIFIER, &r->at, &r->at_ind);
  set_host(v++, host_type_int8, (int32_t)sizeof r->big, &r->big, NULL);
  memset(&r->list, 0, sizeof r->list);
  r->list.sqld = (int16_t)(v - r->vars);
  r->list.sqlvar = r->vars;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: prepared_calls SERVER\n");
    return 2;
  }
  char db1[128], db2[128];
  snprintf(db1, sizeof db1, "stores@%s", argv[1]);
  snprintf(db2, sizeof db2, "other@%s", argv[1]);

  sqli_connect_open(1, SQLI_CONNECT_TO, db1, "c1", NULL, 0);
  if (sqlca.sqlcode < 0) return failed("connect c1");
  sqli_connect_open(1, SQLI_CONNECT_TO, db2, "c2", NULL, 0);
  if (sqlca.sqlcode < 0) return failed("connect c2");
  sqli_connect_set(0, "c1", NULL);
  if (sqlca.sqlcode < 0) return failed("set connection c1");
  printf("connected c1 and c2; current c1\n");

  /* The row to insert, from text. */
  row_hosts in;
  memset(&in, 0, sizeof in);
  bind_row(&in);
  strcpy(in.name, "hinges");
  if (deccvasc("7.5", 3, &in.price) != 0) return failed("deccvasc");
  if (dtcvasc("2025-12-31 23:59:58", &in.at) != 0) return failed("dtcvasc");
  if (dvz_int8cvasc("-9000000000", 11, &in.big) != 0) return failed("dvz_int8cvasc");

  void *ins = sqli_prep(1, "ins", "INSERT INTO goods (name, price, at, big) VALUES (?, ?, ?, ?)",
                        NULL, NULL, 0, 0, 0);
  if (ins == NULL) return failed("prepare ins");
  sqli_exec(1, ins, &in.list, NULL, NULL, NULL, NULL, 0, 0);
  if (sqlca.sqlcode < 0) return failed("execute ins");
  printf("inserted %d row\n", (int)sqlca.sqlerrd[2]);
  sqli_curs_free(1, ins);

  void *sel = sqli_prep(1, "sel", "SELECT name, price, at, big FROM goods WHERE price > ?", NULL,
                        NULL, 0, 0, 0);
  if (sel == NULL) return failed("prepare sel");
  void *c = sqli_curs_locate(1, "c", 0);
  if (c == NULL) return failed("locate c");
  sqli_curs_decl_dynm(1, c, "c", sel, 0, 0);
  if (sqlca.sqlcode < 0) return failed("declare c");

  /* OPEN c USING :low, a DECIMAL parameter. */
  dec_t low;
  if (deccvasc("1", 1, &low) != 0) return failed("deccvasc");
  sqlvar_struct param;
  set_host(&param, host_type_decimal, PRICE_LENGTH, &low, NULL);
  sqlda using_list;
  memset(&using_list, 0, sizeof using_list);
  using_list.sqld = 1;
  using_list.sqlvar = &param;
  sqli_curs_open(1, c, &using_list, NULL, NULL, 0, 0);
  if (sqlca.sqlcode < 0) return failed("open c");

  row_hosts out;
  memset(&out, 0, sizeof out);
  bind_row(&out);
  sqli_fetchspec next = {0, 1, 0};
  for (int row = 1;; ++row) {
    sqli_curs_fetch(1, c, NULL, &out.list, NULL, &next);
    if (sqlca.sqlcode < 0) return failed("fetch c");
    if (sqlca.sqlcode == 100) break;
    /* dectoasc fills its field with blanks and no terminator. */
    char price[16];
    memset(price, 0, sizeof price);
    if (dectoasc(&out.price, price, (int)sizeof price - 1, 2) != 0) return failed("dectoasc");
    for (size_t n = strlen(price); n > 0 && price[n - 1] == ' '; --n)
      price[n - 1] = '\0';
    char at[26] = "NULL", big[21];
    if (out.at_ind >= 0 && dttoasc(&out.at, at) != 0) return failed("dttoasc");
    if (dvz_int8tostr(&out.big, big, (int)sizeof big - 1) != 0) return failed("dvz_int8tostr");
    printf("row %d: name=%s price=%s at=%s big=%s\n", row, out.name, price, at, big);
  }
  sqli_curs_close(1, c);
  sqli_curs_free(1, c);
  sqli_curs_free(1, sel);

  sqli_connect_set(0, "c2", NULL);
  if (sqlca.sqlcode < 0) return failed("set connection c2");
  sqli_connect_close(SQLI_DISCONNECT_CURRENT, NULL, SQLI_END_ORDERLY, 0);
  if (sqlca.sqlcode < 0) return failed("disconnect c2");
  sqli_connect_set(0, "c1", NULL);
  if (sqlca.sqlcode < 0) return failed("set connection c1");
  sqli_connect_close(SQLI_DISCONNECT_ALL, NULL, SQLI_END_ORDERLY, 0);
  if (sqlca.sqlcode < 0) return failed("disconnect all");
  printf("disconnected\n");
  return 0;
}
