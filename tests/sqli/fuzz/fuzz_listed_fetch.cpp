/*
** Fuzz target: FETCH and then COMMIT on a listed connection that holds a
** prepared statement and an open cursor declared on it (both described by
** a valid describe of a 10-byte row, INTEGER and CHAR(6)), the replies
** random, over the fake association layer. Byte 0: bit 0 an array FETCH
** of 3 rows, bit 1 AUTOFREE asked for the cursor, bit 2 capability 0x4
** (the wide describe, i32 row lengths), bit 3 a scroll cursor fetched by
** absolute position byte 1; byte 2 the cut of the received buffers; the
** rest is the reply to the FETCH and to the COMMIT after it. Running out
** of reply is a receive failure.
**
** Every run must end with the status checks of the reply targets, and
** either the connection still listed and current, or dead: out of the
** list and the context, its records readable until the next operation,
** which frees them once.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asf_call.h"
#include "fake_asf.h"
#include "fuzz_environment.h"
#include "host_vars.h"
#include "seed_describe.h"
#include "sqli_conn.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_globals.h"
#include "sqli_reply.h"
#include "sqli_statement.h"
#include "sqli_status.h"
#include "sqli_wire.h"
#include "wire_codec.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
  std::fprintf(stderr, "fuzz_listed_fetch: %s (%ld)\n", what, value);
  std::abort();
}

constexpr size_t max_input = 16384;
constexpr int array_rows = 3;

bool listed(const sqli_conn *conn) {
  for (const sqli_conn *c = conlist.head; c != nullptr; c = c->next)
    if (c == conn) return true;
  return conlist.deflt == conn;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init_runtime("fuzz_listed_fetch");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > max_input) return 0;
  const int mode = data[0];
  const bool wide = (mode & 0x4) != 0;
  const int cut = data[2] == 0 ? 1 : data[2];
  const sqli_test::Bytes reply(data + 3, data + size);
  sqli_tcb *tcb = sqlitcb;
  tcb->request_active = 0;
  _sqclrca(tcb); /* frees what the last run left dead */

  sqli_test::FakeAsf fake;
  /* A connection made as CONNECT makes it: listed, current, open. */
  sqli_conn *conn = alloc_connp("db@srv", "c1", nullptr, 0);
  if (conn == nullptr) fail("alloc_connp", 0);
  conn->capabilities = wide ? 0x5 : 0x1;
  conn->next = conlist.head;
  conlist.head = conn;
  conlist.mode = sqli_mode_explicit;
  if (set_conn_globals(conn, tcb) != 0) fail("set_conn_globals", sqlca.sqlcode);
  conn->io->svcctl.ascid = fake.association(0);
  conn->state = sqli_conn_open;

  /* The statement, described; the cursor declared on it and open. */
  void *stmt_h = sqli_curs_locate(1, "s", 1);
  void *cur_h = sqli_curs_locate(1, "k", 0);
  if (stmt_h == nullptr || cur_h == nullptr) fail("locate", sqlca.sqlcode);
  sqli_cursor *stmt = sqli_handle_cursor(stmt_h);
  sqli_cursor *cur = sqli_handle_cursor(cur_h);
  const sqli_test::Bytes seed = fuzz_seed::describe(wide);
  fake.script_reply(seed);
  _sqr_messages(stmt, 0, tcb);
  if (tcb->curconn != conn || sqlca.sqlcode != 0 || stmt->ncols != 2)
    fail("the seed describe failed", sqlca.sqlcode);
  stmt->flags |= sqli_cur_prepared | sqli_cur_by_prepare | sqli_cur_has_cursor;
  stmt->link = cur_h;
  cur->link = stmt_h;
  if (_sqstealinfo(stmt, cur) != 0) fail("the cursor's copy", sqlca.sqlcode);
  cur->flags |= sqli_cur_declared | sqli_cur_open | sqli_cur_prepared;
  if ((mode & 0x2) != 0) cur->flags |= sqli_cur_autofree_asked;
  if ((mode & 0x8) != 0) cur->flags |= sqli_cur_scroll;
  _sqclrca(tcb);

  fake.script_reply(reply, {cut});
  fake.fail_after(seed.size() + reply.size(), -25580, 0, "end of the scripted reply");
  int32_t ids[array_rows] = {};
  char names[array_rows][7] = {};
  sqlvar_struct vars[2] = {sqli_test::host(102, 4, ids), sqli_test::host(100, 7, names)};
  sqlda out = sqli_test::over(2, vars);
  FetArrSize = (mode & 0x1) != 0 ? array_rows : 0;
  sqli_fetchspec spec {data[1], (mode & 0x8) != 0 ? 6 : 1, 0};
  sqli_curs_fetch(1, cur_h, nullptr, &out, nullptr, &spec);
  FetArrSize = 0;
  if (vars[0].sqldata != reinterpret_cast<char *>(ids) || vars[1].sqldata != &names[0][0])
    fail("host pointers not put back", 0);

  if (sqli_conn_is_dead(conn)) {
    /* Unreachable, yet every record the call held still readable. */
    if (listed(conn) || tcb->curconn == conn) fail("a dead connection reachable", 0);
    int records = 0;
    for (const sqli_cursor *c = conn->cursors; c != nullptr; c = c->next)
      records += c->ncols >= 0 ? 1 : 0;
    if (records != 2) fail("records gone", records);
  } else {
    if (tcb->curconn != conn || !listed(conn)) fail("a live connection lost", 0);
    if (const char *fault = fuzz_environment::status_fault(tcb, fake)) fail(fault, sqlca.sqlcode);
    sqli_trans_commit(); /* the rest of the reply answers it */
  }
  if (const char *fault = fuzz_environment::status_fault(tcb, fake)) fail(fault, sqlca.sqlcode);
  if (!sqli_conn_is_dead(conn)) sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 1);
  if (tcb->curconn != nullptr || conlist.head != nullptr || conlist.deflt != nullptr)
    fail("a connection left behind", 0);
  return 0;
}
