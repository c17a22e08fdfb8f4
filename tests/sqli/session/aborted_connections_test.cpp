/*
** A server that breaks the protocol in the middle of a call, against the
** SQLI server double over loopback TCP, on a connection made with CONNECT
** (so that it is listed and owns real statement and cursor records): the
** call returns the error, the connection is dead and unreachable, the
** records the call still held are read safely (ASan sees any use after a
** free), and the next CONNECT to the same name succeeds. Also the walks of
** COMMIT and CLOSE DATABASE that close and free AUTOFREE cursors declared
** on prepared statements.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "double_server.h"
#include "host_vars.h"
#include "runtime_session.h"
#include "sqli_conn.h"
#include "sqli_connect.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_descriptors.h"
#include "sqli_errors.h"
#include "sqli_globals.h"
#include "sqli_prepare.h"
#include "sqli_statement.h"
#include "sqli_statements.h"
#include "sqli_status.h"
#include "table_t.h"

namespace aborted_connections_test {
namespace {

using sqli_test::DoubleServer;
using sqli_test::host;
using sqli_test::over;
using sqli_test::table_t;

constexpr const char *conn_name = "c1";

int count_named() {
  int n = 0;
  for (const sqli_conn *c = conlist.head; c != nullptr; c = c->next)
    ++n;
  return n;
}

class AbortedConnections : public sqli_test::RuntimeSessionTest {
 protected:
  void TearDown() override {
    FetArrSize = 0;
    tcb->flags &= ~(sqli_flag_autofree | sqli_flag_no_autofree);
    RuntimeSessionTest::TearDown();
  }
  void connect_named(const DoubleServer &d) {
    connect(d, "hatest", conn_name);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    ASSERT_EQ(count_named(), 1);
  }
  void *prepare(const char *name, const char *text) {
    void *h = sqli_prep(1, name, text, nullptr, nullptr, 0, 0, 0);
    EXPECT_NE(h, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    return h;
  }
  void *declare_on(const char *name, void *stmt_h) {
    void *h = sqli_curs_locate(1, name, 0);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(sqli_curs_decl_dynm(1, h, name, stmt_h, 0, 0), 0) << sqlca.sqlerrm;
    return h;
  }
  /* What every protocol error leaves: the error in sqlca, no current,
  ** named or default connection, and a new CONNECT to the same name that
  ** works and runs a statement. */
  void expect_dead_then_reconnect(DoubleServer &d, int32_t code) {
    EXPECT_EQ(sqlca.sqlcode, code) << sqlca.sqlerrm;
    EXPECT_EQ(SQLCODE, code);
    EXPECT_EQ(tcb->curconn, nullptr);
    EXPECT_EQ(conlist.head, nullptr) << "the dead connection is not reachable";
    EXPECT_EQ(conlist.deflt, nullptr);
    EXPECT_EQ(srch_connection(conn_name), nullptr);
    d.set_scenario(table_t());
    connect(d, "hatest", conn_name);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    EXPECT_EQ(count_named(), 1);
    EXPECT_STREQ(tcb->curconn->name, conn_name);
    EXPECT_NE(prepare("again", "select a, b from t"), nullptr);
  }
};

/* EXECUTE ... INTO of a prepared SELECT answered with a code no reader
** knows: the statement record is read after the replies. */
TEST_F(AbortedConnections, ExecuteIntoAnsweredWithAnUnknownCode) {
  DoubleServer d({"--profile", "modern"},
                 table_t(R"([{"code": 16, "reply": [{"kind": "code", "code": 77}]}])"));
  connect_named(d);
  void *h = prepare("s", "select a, b from t");
  ASSERT_NE(h, nullptr);
  int32_t a = -5;
  char b[11] = {};
  sqlvar_struct outs[2] = {host(102, 4, &a), host(100, sizeof b, b)};
  sqlda output = over(2, outs);
  EXPECT_EQ(sqli_exec(1, h, nullptr, nullptr, nullptr, &output, nullptr, 0, 0), -408);
  EXPECT_EQ(a, -5) << "nothing delivered";
  expect_dead_then_reconnect(d, -408);
}

/* An array FETCH whose third row of varying length claims more bytes than
** it holds: the two rows before it are delivered into the arrays and the
** host pointers come back after the error. */
TEST_F(AbortedConnections, ArrayFetchWhoseThirdRowOverrunsItself) {
  const std::string rows = R"([{"code": 9, "reply": [
      {"kind": "tuple", "hex": "00000001036f6e65"},
      {"kind": "tuple", "hex": "0000000203747776"},
      {"kind": "tuple", "hex": "00000003c841"},
      {"kind": "done", "rows": 3}, {"kind": "end"}]}])";
  DoubleServer d({"--profile", "modern"}, table_t(rows));
  connect_named(d);
  FetArrSize = 5;
  void *h = declare("a1", "select a, b from t");
  ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  ASSERT_GT(sqli_handle_cursor(h)->nvarlen_cols, 0);
  int32_t a[5] = {};
  char b[5][11] = {};
  sqlvar_struct outs[2] = {host(102, 4, a), host(100, 11, b)};
  sqlda output = over(2, outs);
  sqli_fetchspec next {0, 1, 0};
  EXPECT_EQ(sqli_curs_fetch(1, h, nullptr, &output, nullptr, &next), -408);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(outs[0].sqldata, reinterpret_cast<char *>(a)) << "pointers moved back";
  EXPECT_EQ(outs[1].sqldata, &b[0][0]);
  expect_dead_then_reconnect(d, -408);
}

/* Hex of n tuple replies (code 14, flags, i32 length) of the row
** a = i, b = "x", the flags on the last one. */
std::string tuples_hex(int n, int last_flags) {
  std::string out;
  char row[64];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(row, sizeof row, "000e%04x00000006%08x0178", i == n ? last_flags : 0, i);
    out += row;
  }
  return out;
}

/* A FETCH or a scroll FETCH answered with more rows than its request's
** buffer holds, an array FETCH whose request carried the array size
** answered with one row more (inside its bytes), and a scroll FETCH whose
** row position would put the last row past the largest position: each is
** the server out of step, never rows counted wrong. */
TEST_F(AbortedConnections, FetchRepliesBeyondWhatTheRequestAllows) {
  struct Case {
    const char *what;
    std::string reply;
    int options;
    int direction;
    int16_t array_size = 0;
  };
  const Case cases[] = {
      {"one row more than the array size",
       R"({"code": 9, "reply": [{"kind": "raw", "hex": ")" + tuples_hex(3, 0) +
           R"("}, {"kind": "done", "rows": 3}, {"kind": "end"}]})",
       0, 1, 2},
      {"40000 rows of varying length",
       R"({"code": 9, "reply": [{"kind": "raw", "hex": ")" + tuples_hex(40000, 0) +
           R"("}, {"kind": "done", "rows": 40000}, {"kind": "end"}]})",
       0, 1},
      {"65528 rows and a marked row",
       R"({"code": 9, "reply": [{"kind": "raw", "hex": ")" + tuples_hex(65529, 0x100) +
           R"("}, {"kind": "done", "rows": 65529}, {"kind": "end"}]})",
       0, 1},
      {"more rows than a scroll fetch's buffer holds",
       R"({"code": 23, "reply": [{"kind": "raw", "hex": ")" + tuples_hex(700, 0) +
           R"("}, {"kind": "rowpos", "position": 1}, {"kind": "end"}]})",
       0x20, 6},
      {"a row position of the largest i32",
       R"({"code": 23, "reply": [{"kind": "raw", "hex": ")" + tuples_hex(2, 0) +
           R"("}, {"kind": "rowpos", "position": 2147483647}, {"kind": "end"}]})",
       0x20, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DoubleServer d({"--profile", "modern"}, table_t());
    connect_named(d);
    FetArrSize = c.array_size;
    void *h = declare("k", "select a, b from t", c.options);
    ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    d.set_scenario(table_t("[" + c.reply + "]"));
    int32_t a[2] = {}; /* room for the array */
    char b[2][11] = {};
    sqlvar_struct outs[2] = {host(102, 4, a), host(100, sizeof b[0], b)};
    sqlda output = over(2, outs);
    sqli_fetchspec spec {1, c.direction, 0};
    EXPECT_EQ(sqli_curs_fetch(1, h, nullptr, &output, nullptr, &spec), -408);
    EXPECT_EQ(a[0], 0) << "nothing delivered";
    expect_dead_then_reconnect(d, -408);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* A describe whose column starts disagree with the sizes of the fields
** before them: the row copy and the array fetch of BYTE and TEXT would
** place the fields differently. */
TEST_F(AbortedConnections, ADescribeWhoseStartsDisagreeWithTheFieldSizes) {
  struct Case {
    const char *what;
    const char *columns;
  };
  const Case cases[] = {
      {"a BYTE descriptor beyond the row", R"([{"name": "id", "type": 2, "length": 4},
          {"name": "b", "type": 11, "length": 56, "start": 4000}])"},
      {"a field inside the one before it", R"([{"name": "a", "type": 2, "length": 4},
          {"name": "b", "type": 2, "length": 4, "start": 2}])"},
      {"a first field not at the row's start", R"([{"name": "a", "type": 2, "length": 4,
          "start": 8}])"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DoubleServer d({"--profile", "modern"},
                   table_t(std::string(R"([{"text": "select a, b from t", "reply": [
                     {"kind": "describe", "stmt_type": 2, "stmt_id": 7, "columns": )") +
                           c.columns + R"(}, {"kind": "end"}]}])"));
    connect_named(d);
    EXPECT_EQ(sqli_prep(1, "s", "select a, b from t", nullptr, nullptr, 0, 0, 0), nullptr);
    expect_dead_then_reconnect(d, -408);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
  /* Starts that follow the sizes are taken. */
  DoubleServer d({"--profile", "modern"}, table_t(R"([{"text": "select a, b from t", "reply": [
                   {"kind": "describe", "stmt_type": 2, "stmt_id": 7, "columns": [
                    {"name": "id", "type": 2, "length": 4},
                    {"name": "b", "type": 11, "length": 56, "start": 4}]}, {"kind": "end"}]}])"));
  connect_named(d);
  EXPECT_NE(prepare("s", "select a, b from t"), nullptr);
}

/* A describe whose statement type is no server's (0 marks a fresh record,
** -1 one set up): taken, it had the next set-up of the record forget the
** description the record owns. */
TEST_F(AbortedConnections, ADescribeWithoutAStatementType) {
  for (const char *type : {"0", "-1"}) {
    SCOPED_TRACE(type);
    DoubleServer d({"--profile", "modern"},
                   table_t(std::string(R"([{"text": "select a from t", "reply": [
                     {"kind": "describe", "stmt_type": )") +
                           type + R"(, "stmt_id": 7, "columns": [
                      {"name": "a", "type": 2, "length": 4}]}, {"kind": "end"}]}])"));
    connect_named(d);
    EXPECT_EQ(sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0), nullptr);
    expect_dead_then_reconnect(d, -408);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* Server exits and unknown codes met by other entry points, each on a
** connection holding a prepared statement and an open cursor declared on
** it. */
TEST_F(AbortedConnections, EveryEntryPointLeavesTheConnectionDead) {
  struct Case {
    const char *what;
    const char *rule;
    int32_t code;
    std::function<void(void *cursor, void *stmt)> call;
  };
  const Case cases[] = {
      {"FETCH, unknown code", R"({"code": 9, "reply": [{"kind": "code", "code": 77}]})", -408,
       [](void *cursor, void *) {
         sqli_fetchspec next {0, 1, 0};
         sqli_curs_fetch(1, cursor, nullptr, nullptr, nullptr, &next);
       }},
      {"FETCH, server exit", R"({"code": 9, "exit_at": 0})", -25582,
       [](void *cursor, void *) {
         sqli_fetchspec next {0, 1, 0};
         sqli_curs_fetch(1, cursor, nullptr, nullptr, nullptr, &next);
       }},
      {"CLOSE", R"({"code": 10, "reply": [{"kind": "code", "code": 77}]})", -408,
       [](void *cursor, void *) { sqli_curs_close(1, cursor); }},
      {"COMMIT", R"({"code": 10, "reply": [{"kind": "code", "code": 77}]})", -408,
       [](void *, void *) { sqli_trans_commit(); }},
      {"ROLLBACK", R"({"code": 10, "reply": [{"kind": "code", "code": 77}]})", -408,
       [](void *, void *) { sqli_trans_rollback(); }},
      {"CLOSE DATABASE", R"({"code": 10, "reply": [{"kind": "code", "code": 77}]})", -408,
       [](void *, void *) { sqli_db_close(); }},
      {"FREE of the cursor", R"({"code": 10, "reply": [{"kind": "code", "code": 77}]})", -408,
       [](void *cursor, void *) { sqli_curs_free(1, cursor); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DoubleServer d({"--profile", "modern"}, table_t());
    connect_named(d);
    void *stmt = prepare("s", "select a, b from t");
    ASSERT_NE(stmt, nullptr);
    void *cursor = declare_on("k", stmt);
    ASSERT_EQ(sqli_curs_open(1, cursor, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    d.set_scenario(table_t(std::string("[") + c.rule + "]"));
    c.call(cursor, stmt);
    expect_dead_then_reconnect(d, c.code);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* COMMIT, ROLLBACK and CLOSE DATABASE close the open cursors; with AUTOFREE
** (as DVZ_AUTOFREE=1 switches it on) closing a cursor declared on a
** prepared statement frees both records, and the statement is the next
** one on the list. */
TEST_F(AbortedConnections, AutofreeWalksFreeTheCursorAndItsStatement) {
  struct Case {
    const char *what;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"COMMIT", [] { return sqli_trans_commit(); }},
      {"ROLLBACK", [] { return sqli_trans_rollback(); }},
      {"CLOSE DATABASE", [] { return sqli_db_close(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DoubleServer d({"--profile", "modern"}, table_t());
    connect_named(d);
    ASSERT_EQ(sqli_autofree_set(1, nullptr, 2), 0);
    void *other = declare("plain", "select a from t");
    ASSERT_EQ(sqli_curs_open(1, other, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    void *stmt = prepare("s", "select a, b from t");
    ASSERT_NE(stmt, nullptr);
    void *cursor = declare_on("k", stmt);
    ASSERT_EQ(sqli_curs_open(1, cursor, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    ASSERT_NE(sqli_handle_cursor(cursor)->flags & sqli_cur_autofree_asked, 0u);
    ASSERT_EQ(tcb->curconn->cursors, sqli_handle_cursor(cursor));
    ASSERT_EQ(tcb->curconn->cursors->next, sqli_handle_cursor(stmt));
    EXPECT_EQ(c.call(), 0) << sqlca.sqlerrm;
    std::vector<std::string> left;
    for (const sqli_cursor *r = tcb->curconn->cursors; r != nullptr; r = r->next)
      left.push_back(r->name != nullptr ? r->name : "");
    EXPECT_EQ(left, std::vector<std::string> {}) << "all three closed and freed";
    EXPECT_EQ(d.messages(10).size(), 2u) << "both cursors closed at the server";
    tcb->flags &= ~(sqli_flag_autofree | sqli_flag_no_autofree);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

}  // namespace
}  // namespace aborted_connections_test
