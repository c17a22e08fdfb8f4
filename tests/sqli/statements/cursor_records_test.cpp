/*
** Handles a program keeps after their records were freed, against the
** SQLI server double over loopback TCP on a listed connection: after
** DISCONNECT, CLOSE DATABASE, a protocol error met by FETCH, and FREE, each
** kept handle of a cursor and of the prepared statement it was declared
** on is a missing handle to every call that takes one (-404, nothing
** sent, no record read: ASan sees any use after a free), while locating
** the names again gives records that work. Records of two connections:
** FREE after SET CONNECTION, and a cursor outliving the connection of the
** statement it was declared on.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "double_server.h"
#include "host_vars.h"
#include "runtime_session.h"
#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_connect.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_descriptors.h"
#include "sqli_errors.h"
#include "sqli_prepare.h"
#include "sqli_statement.h"
#include "sqli_status.h"
#include "table_t.h"

namespace {

using sqli_test::host;
using sqli_test::over;
using sqli_test::table_t;

constexpr const char *conn_name = "c1";
constexpr const char *select_text = "select a, b from t";

class KeptHandles : public sqli_test::RuntimeSessionTest {
 protected:
  void connect_named(const sqli_test::DoubleServer &d) {
    connect(d, "hatest", conn_name);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  }
  /* PREPARE s, DECLARE k CURSOR FOR s, OPEN k: the handles of both. */
  void open_on_prepared(void **stmt, void **cursor) {
    *stmt = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(*stmt, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    *cursor = sqli_curs_locate(1, "k", 0);
    ASSERT_NE(*cursor, nullptr);
    ASSERT_EQ(sqli_curs_decl_dynm(1, *cursor, "k", *stmt, 0, 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_curs_open(1, *cursor, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  }
  /* FETCH NEXT into a and b: the sqlca code. */
  static int32_t fetch(void *cursor, int32_t *a) {
    char b[11] = {};
    sqlvar_struct outs[2] = {host(102, 4, a), host(100, sizeof b, b)};
    sqlda output = over(2, outs);
    sqli_fetchspec next {0, 1, 0};
    return sqli_curs_fetch(1, cursor, nullptr, &output, nullptr, &next);
  }
  /* Every call that takes a handle, on the kept ones: each is a missing
  ** handle, and nothing reaches the server. */
  void expect_missing(const sqli_test::DoubleServer &d, void *stmt, void *cursor) {
    struct Call {
      const char *what;
      std::function<int32_t()> run;
    };
    int32_t a = -7;
    sqlda *described = nullptr;
    const Call calls[] = {
        {"FETCH", [&] { return fetch(cursor, &a); }},
        {"OPEN", [&] { return sqli_curs_open(1, cursor, nullptr, nullptr, nullptr, 0, 0); }},
        {"CLOSE", [&] { return sqli_curs_close(1, cursor); }},
        {"FLUSH", [&] { return sqli_curs_flush(1, cursor); }},
        {"PUT", [&] { return sqli_curs_put(1, cursor, nullptr, nullptr); }},
        {"AUTOFREE", [&] { return sqli_autofree_set(1, cursor, 0); }},
        {"FREE of the cursor", [&] { return sqli_curs_free(1, cursor); }},
        {"DESCRIBE", [&] { return sqli_describe_stmt(1, stmt, &described, nullptr); }},
        {"EXECUTE",
         [&] { return sqli_exec(1, stmt, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0); }},
        {"DECLARE on the statement",
         [&] { return sqli_curs_decl_dynm(1, cursor, "k", stmt, 0, 0); }},
        {"FREE of the statement", [&] { return sqli_curs_free(1, stmt); }},
    };
    const std::string sent = d.sqli_hex();
    for (const Call &c : calls) {
      SCOPED_TRACE(c.what);
      const int32_t expected =
          std::string(c.what) == "PUT" ? SQLI_E_PUT_NOCURSOR : SQLI_E_BADCURSOR;
      EXPECT_EQ(c.run(), expected);
      EXPECT_EQ(sqlca.sqlcode, expected);
      EXPECT_EQ(SQLCODE, expected);
    }
    EXPECT_EQ(a, -7) << "nothing delivered";
    EXPECT_EQ(described, nullptr);
    /* The lower-level calls of preprocessed programs. */
    EXPECT_EQ(_iqftch(cursor, nullptr, 0, 0, nullptr), SQLI_E_BADCURSOR);
    int32_t direction = 1, position = 0;
    EXPECT_EQ(sqli_tuple_check(1, cursor, &direction, &position), -1);
    EXPECT_EQ(getcur7fr9(cursor), nullptr);
    EXPECT_EQ(d.sqli_hex(), sent) << "nothing sent";
  }
  /* The names located again are new records that work. */
  void expect_names_work_again() {
    void *stmt = nullptr;
    void *cursor = nullptr;
    open_on_prepared(&stmt, &cursor);
    int32_t a = 0;
    EXPECT_EQ(fetch(cursor, &a), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(fetch(cursor, &a), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 2);
    EXPECT_EQ(sqli_curs_close(1, cursor), 0);
    EXPECT_EQ(sqli_curs_free(1, cursor), 0);
    EXPECT_EQ(sqli_curs_free(1, stmt), 0);
  }
};

/* Each way the records go while the program keeps their handles. */
TEST_F(KeptHandles, AreMissingHandlesOnceTheirRecordsAreGone) {
  struct Case {
    const char *what;
    const char *rule; /* armed after the cursor is open */
    std::function<void(void *stmt, void *cursor)> lose;
    bool reconnect;
  };
  const Case cases[] = {
      {"DISCONNECT", "",
       [](void *, void *) {
         sqli_connect_close(SQLI_DISCONNECT_CURRENT, nullptr, SQLI_END_ORDERLY, 0);
         EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
       },
       true},
      {"CLOSE DATABASE", "", [](void *, void *) { EXPECT_EQ(sqli_db_close(), 0) << sqlca.sqlerrm; },
       false},
      {"a protocol error met by FETCH", R"({"code": 9, "reply": [{"kind": "code", "code": 77}]})",
       [](void *, void *cursor) {
         int32_t a = 0;
         EXPECT_EQ(fetch(cursor, &a), -408);
       },
       true},
      {"a server exit met by FETCH", R"({"code": 9, "exit_at": 0})",
       [](void *, void *cursor) {
         int32_t a = 0;
         EXPECT_EQ(fetch(cursor, &a), -25582);
       },
       true},
      {"FREE of both", "",
       [](void *stmt, void *cursor) {
         EXPECT_EQ(sqli_curs_free(1, cursor), 0) << sqlca.sqlerrm;
         EXPECT_EQ(sqli_curs_free(1, stmt), 0) << sqlca.sqlerrm;
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
    connect_named(d);
    void *stmt = nullptr;
    void *cursor = nullptr;
    open_on_prepared(&stmt, &cursor);
    if (*c.rule != '\0') d.set_scenario(table_t(std::string("[") + c.rule + "]"));
    c.lose(stmt, cursor);
    /* Before any other call: the call after the loss resolves nothing. */
    int32_t a = -7;
    EXPECT_EQ(fetch(cursor, &a), SQLI_E_BADCURSOR);
    if (c.reconnect) {
      d.set_scenario(table_t());
      connect_named(d);
    }
    expect_missing(d, stmt, cursor);
    expect_names_work_again();
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* FREE of the cursor alone: its statement's handle still works, and the
** cursor's is missing. */
TEST_F(KeptHandles, FreeOfTheCursorLeavesItsStatementWorking) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect_named(d);
  void *stmt = nullptr;
  void *cursor = nullptr;
  open_on_prepared(&stmt, &cursor);
  ASSERT_EQ(sqli_curs_free(1, cursor), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqli_curs_close(1, cursor), SQLI_E_BADCURSOR);
  sqlda *described = nullptr;
  EXPECT_EQ(sqli_describe_stmt(1, stmt, &described, nullptr), 0) << sqlca.sqlerrm;
  ASSERT_NE(described, nullptr);
  EXPECT_EQ(described->sqld, 2);
  std::free(described);
  void *again = sqli_curs_locate(1, "k", 0);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(sqli_curs_decl_dynm(1, again, "k", stmt, 0, 0), 0) << sqlca.sqlerrm;
  ASSERT_EQ(sqli_curs_open(1, again, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  int32_t a = 0;
  EXPECT_EQ(fetch(again, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 1);
}

/* FREE of records of a connection that SET CONNECTION left dormant: the
** CLOSE and the release go to their own server, not the current one, and
** their own connection's list holds nothing freed (locating names there
** walks it). */
TEST_F(KeptHandles, FreeOfADormantConnectionsRecordsWorksOnThatConnection) {
  sqli_test::DoubleServer d1({"--profile", "modern"}, table_t());
  connect(d1, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *stmt = nullptr;
  void *cursor = nullptr;
  open_on_prepared(&stmt, &cursor);
  void *plain = declare("p", select_text);
  ASSERT_EQ(sqli_curs_open(1, plain, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  /* The second server is named from here on: c1 stays on the first. */
  sqli_test::DoubleServer d2({"--profile", "modern"}, table_t());
  connect(d2, "hatest", "c2");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  sqli_conn *c2 = tcb->curconn;

  const std::string sent_to_c2 = d2.sqli_hex();
  for (void *h : {plain, cursor, stmt}) {
    const std::string sent_to_c1 = d1.sqli_hex();
    EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(tcb->curconn, c2) << "c2 stays current";
    EXPECT_EQ(sqli_curs_close(1, h), SQLI_E_BADCURSOR);
    EXPECT_NE(d1.sqli_hex(), sent_to_c1) << "closed or released on c1";
  }
  EXPECT_EQ(d2.sqli_hex(), sent_to_c2) << "nothing of c1's records went to c2";

  sqli_connect_set(SQLI_DISCONNECT_NAMED, "c1", nullptr);
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  expect_names_work_again();
}

/* A cursor of one connection declared on a statement prepared on another:
** when that connection goes, the cursor keeps no link to the freed
** statement nor its statement id, and its next OPEN and FREE read nothing
** freed. */
TEST_F(KeptHandles, ACursorDeclaredOnAnotherConnectionsStatementOutlivesIt) {
  sqli_test::DoubleServer d1({"--profile", "modern"}, table_t());
  connect(d1, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *stmt = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(stmt, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
  /* The second server is named from here on: c1 stays on the first. */
  sqli_test::DoubleServer d2({"--profile", "modern"}, table_t());
  connect(d2, "hatest", "c2");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *cursor = sqli_curs_locate(1, "k", 0);
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sqli_curs_decl_dynm(1, cursor, "k", stmt, 0, 0), 0) << sqlca.sqlerrm;

  sqli_connect_close(SQLI_DISCONNECT_NAMED, "c1", SQLI_END_ORDERLY, 0);
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  ASSERT_NE(sqli_live_cursor(cursor), nullptr);
  EXPECT_EQ(sqli_live_cursor(cursor)->link, nullptr);
  /* Its statement is gone with c1: OPEN prepares the cursor's own text
  ** on c2, sending nothing of c1's. */
  ASSERT_EQ(sqli_curs_open(1, cursor, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  int32_t a = 0;
  EXPECT_EQ(fetch(cursor, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(sqli_curs_free(1, cursor), 0) << sqlca.sqlerrm;
}

/* Addresses no record ever had are missing handles too. */
TEST_F(KeptHandles, AnAddressOfNoRecordIsAMissingHandle) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect_named(d);
  int32_t word = 0;
  sqli_cursor outside {};
  for (void *h : {static_cast<void *>(&word), sqli_cursor_handle(&outside)}) {
    int32_t a = -7;
    EXPECT_EQ(fetch(h, &a), SQLI_E_BADCURSOR);
    EXPECT_EQ(sqli_curs_close(1, h), SQLI_E_BADCURSOR);
    EXPECT_EQ(sqli_curs_free(1, h), SQLI_E_BADCURSOR);
  }
}

}  // namespace
