/*
** list_rows: the smallest program on the Dovariza client library. It makes
** the calls an embedded-SQL preprocessor emits for
**
**     EXEC SQL CONNECT TO :database;
**     EXEC SQL DECLARE c1 CURSOR FOR SELECT name, qty FROM stock;
**     EXEC SQL OPEN c1;
**     EXEC SQL FETCH c1 INTO :name, :qty INDICATOR :qty_ind;   (until 100)
**     EXEC SQL CLOSE c1;
**     EXEC SQL FREE c1;
**     EXEC SQL DISCONNECT CURRENT;
**
** and prints each row it fetched. After every call the outcome is in
** sqlca (sqli_status.h): sqlcode 0, 100 for "no more rows", or a negative
** error number whose text comes from the message catalogs (rgetlmsg).
**
** Usage: list_rows DATABASE[@SERVER]. The environment names the
** installation (DOVARIZADIR), the server (DOVARIZASERVER) and, when it is
** not $DOVARIZADIR/etc/sqlhosts, the sqlhosts file (DOVARIZASQLHOSTS).
** Exit status 0 when every row was read, 1 on a database error, 2 for a
** wrong command line.
*/
#include <stdio.h>
#include <string.h>

#include "gen_types.h" /* host_type_string, host_type_int: the host types */
#include "os_messages.h" /* rgetlmsg: the text of an error number */
#include "sqli_connect.h" /* CONNECT, DISCONNECT */
#include "sqli_cursor.h" /* DECLARE, OPEN, FETCH, CLOSE, FREE */
#include "sqli_descriptors.h" /* sqlvar_struct, sqlda: host variables */
#include "sqli_status.h" /* sqlca, SQLCODE */

/* The statement text as the preprocessor passes it: fragments ended by a
** null pointer. */
static const char *const select_text[] = {"SELECT name, qty FROM stock", NULL};

/* Prints "<what>: <sqlcode> <text>" for the failure in sqlca. A catalog
** text may carry a %s, the message parameter the server or the library
** left in sqlerrm (a server or table name), and a %d, the number itself;
** both are filled in here, as the catalog's reader would. Returns 1. */
static int report_failure(const char *what) {
  char format[512];
  char text[1024];
  int32_t length = 0;
  size_t out = 0;
  rgetlmsg(sqlca.sqlcode, format, (int16_t)sizeof format, &length);
  if (length < 0) length = 0;
  if ((size_t)length >= sizeof format) length = (int32_t)sizeof format - 1;
  format[length] = '\0';
  for (const char *p = format; *p != '\0' && out + 1 < sizeof text; ++p) {
    char piece[32];
    const char *fill = NULL;
    if (p[0] == '%' && p[1] == 's') {
      fill = sqlca.sqlerrm;
    } else if (p[0] == '%' && p[1] == 'd') {
      snprintf(piece, sizeof piece, "%d", (int)sqlca.sqlcode);
      fill = piece;
    } else if (p[0] == '\n' && p[1] == '\0') {
      break; /* a catalog text may end in a newline */
    }
    if (fill == NULL) {
      text[out++] = *p;
      continue;
    }
    size_t n = strlen(fill);
    if (n > sizeof text - 1 - out) n = sizeof text - 1 - out;
    memcpy(text + out, fill, n);
    out += n;
    ++p;
  }
  text[out] = '\0';
  fprintf(stderr, "%s: %d %s\n", what, (int)sqlca.sqlcode, text);
  if (sqlca.sqlerrd[1] != 0) fprintf(stderr, "  ISAM error %d\n", (int)sqlca.sqlerrd[1]);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: list_rows DATABASE[@SERVER]\n");
    return 2;
  }

  sqli_connect_open(1, SQLI_CONNECT_TO, argv[1], NULL, NULL, 0);
  if (sqlca.sqlcode < 0) return report_failure("connecting");

  /* The host variables and their descriptor: a character buffer that gets
  ** the value as a terminated string without trailing blanks, and an
  ** integer with an indicator (-1: NULL). */
  char name[33];
  int32_t qty = 0;
  int16_t qty_ind = 0;
  sqlvar_struct into[2];
  memset(into, 0, sizeof into);
  into[0].sqltype = host_type_string;
  into[0].sqllen = (int32_t)sizeof name;
  into[0].sqldata = name;
  into[1].sqltype = host_type_int;
  into[1].sqllen = (int32_t)sizeof qty;
  into[1].sqldata = (char *)&qty;
  into[1].sqlind = &qty_ind;
  sqlda output;
  memset(&output, 0, sizeof output);
  output.sqld = 2;
  output.sqlvar = into;
  sqli_fetchspec next = {0, 1, 0};

  int status = 0;
  void *c1 = sqli_curs_locate(1, "c1", 0);
  if (c1 == NULL) {
    status = report_failure("declaring cursor");
    goto disconnect;
  }
  sqli_curs_decl_stat(1, c1, "c1", select_text, NULL, NULL, 0, NULL, NULL, 0, 0, 0);
  if (sqlca.sqlcode < 0) {
    status = report_failure("declaring cursor");
    goto disconnect;
  }
  sqli_curs_open(1, c1, NULL, NULL, NULL, 0, 0);
  if (sqlca.sqlcode < 0) {
    status = report_failure("opening cursor");
    goto disconnect;
  }
  for (int row = 1;; ++row) {
    sqli_curs_fetch(1, c1, NULL, &output, NULL, &next);
    if (sqlca.sqlcode < 0) {
      status = report_failure("fetching");
      goto disconnect;
    }
    if (sqlca.sqlcode == 100) break;
    if (qty_ind < 0)
      printf("row %d: name=%s qty=NULL\n", row, name);
    else
      printf("row %d: name=%s qty=%d\n", row, name, (int)qty);
  }
  sqli_curs_close(1, c1);
  if (sqlca.sqlcode < 0) status = report_failure("closing cursor");
  sqli_curs_free(1, c1);

disconnect:
  sqli_connect_close(SQLI_DISCONNECT_CURRENT, NULL, SQLI_END_ORDERLY, 0);
  if (sqlca.sqlcode < 0 && status == 0) status = report_failure("disconnecting");
  return status;
}
