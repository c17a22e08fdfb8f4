/*
** Handles a program keeps after their records were freed, against the
** SQLI server double over loopback TCP on a listed connection: after
** DISCONNECT, CLOSE DATABASE, a protocol error met by FETCH, and FREE, each
** kept handle of a cursor and of the prepared statement it was declared
** on is a missing handle to every call that takes one (-404, nothing
** sent, no record read: ASan sees any use after a free), while locating
** the names again gives records that work. Records of two connections:
** FREE after SET CONNECTION, a DECLARE on another connection's statement,
** version-7 blocks of a dormant connection's cursor, and the calls on a
** dormant connection's records, refused until SET CONNECTION makes it
** current again. Version-7 blocks of one connection: a copy of a cursor's
** block acts on the cursor itself, the area of a block of no record
** refuses rows it cannot place, and a block is brought up to date after
** another record's block was freed.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
#include "sqli_stmt_types.h"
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
  /* DECLARE name on select_text, OPEN, and FETCH of its first row. */
  void open_past_first_row(const char *name, void **cursor) {
    *cursor = declare(name, select_text);
    ASSERT_EQ(sqli_curs_open(1, *cursor, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    int32_t a = 0;
    ASSERT_EQ(fetch(*cursor, &a), 0) << sqlca.sqlerrm;
    ASSERT_EQ(a, 1);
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

/* The scenario of a second database: table t with other rows than
** table_t's, so that a row read from the wrong server shows. */
std::string other_rows() {
  return R"({"capabilities": 65213, "tables": {"t": {"columns": [
              {"name": "a", "type": 2, "length": 4}, {"name": "b", "type": 13, "length": 10}],
            "rows": [[10, "ten"], [20, "twenty"]]}}, "rules": []})";
}

/* DECLARE on c2 of a statement prepared on c1, plain and through the
** collection path, is refused (-1812) before anything is linked or sent:
** neither record changes, and each still serves a cursor of its own
** connection. */
TEST_F(KeptHandles, ADeclareOnAnotherConnectionsStatementLinksNothing) {
  sqli_test::DoubleServer d1({"--profile", "modern"}, table_t());
  connect(d1, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *stmt = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(stmt, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
  /* The second server is named from here on: c1 stays on the first. */
  sqli_test::DoubleServer d2({"--profile", "modern"}, other_rows());
  connect(d2, "hatest", "c2");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *cursor = sqli_curs_locate(1, "k", 0);
  ASSERT_NE(cursor, nullptr);

  const uint32_t stmt_flags = sqli_live_cursor(stmt)->flags;
  const std::string sent_to_c1 = d1.sqli_hex();
  const std::string sent_to_c2 = d2.sqli_hex();
  for (int32_t coll_flag : {0, 1}) {
    SCOPED_TRACE(coll_flag);
    EXPECT_EQ(sqli_curs_decl_dynm(1, cursor, "k", stmt, 0, coll_flag), SQLI_E_NOT_HELD);
    EXPECT_EQ(sqlca.sqlcode, SQLI_E_NOT_HELD);
    EXPECT_EQ(SQLCODE, SQLI_E_NOT_HELD);
    const sqli_cursor &k = *sqli_live_cursor(cursor);
    EXPECT_EQ(k.link, nullptr);
    EXPECT_EQ(k.flags, 0u);
    EXPECT_EQ(k.stmt_text, nullptr);
    const sqli_cursor &s = *sqli_live_cursor(stmt);
    EXPECT_EQ(s.link, nullptr);
    EXPECT_EQ(s.flags, stmt_flags);
  }
  EXPECT_EQ(d1.sqli_hex(), sent_to_c1) << "nothing sent to c1";
  EXPECT_EQ(d2.sqli_hex(), sent_to_c2) << "nothing sent to c2";

  /* On a statement of its own connection the cursor works. */
  void *own = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(own, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
  ASSERT_EQ(sqli_curs_decl_dynm(1, cursor, "k", own, 0, 0), 0) << sqlca.sqlerrm;
  ASSERT_EQ(sqli_curs_open(1, cursor, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  int32_t a = 0;
  EXPECT_EQ(fetch(cursor, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 10);
  /* And c1's statement serves a cursor of c1. */
  sqli_connect_set(SQLI_DISCONNECT_NAMED, "c1", nullptr);
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *k1 = sqli_curs_locate(1, "k", 0);
  ASSERT_NE(k1, nullptr);
  ASSERT_EQ(sqli_curs_decl_dynm(1, k1, "k", stmt, 0, 0), 0) << sqlca.sqlerrm;
  ASSERT_EQ(sqli_curs_open(1, k1, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  EXPECT_EQ(fetch(k1, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 1);
}

/* The version-7 blocks of c1's cursor k used while c2 is current: the
** block the runtime registered and a copy of it the caller keeps, which
** both stand for k, and a block of no record (k's statement id) whose
** temporary area was made while c1 was current. FETCH, OPEN and CLOSE
** through each, and FREE of the area, are refused (-1812) before anything
** reaches either server or a host variable, and c2's cursor m of the same
** statement id is untouched and delivers all its rows. Back on c1 they
** act; once c1 is gone, the copy names a missing handle and an area made
** on c1 is refused on every connection. */
TEST_F(KeptHandles, AVersion7BlockActsOnlyOnItsRecordsConnection) {
  sqli_test::DoubleServer d1({"--profile", "modern"}, table_t());
  connect(d1, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *k = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_past_first_row("k", &k));
  int32_t a = 0;
  sqli_cursor7 *registered = getcur7fr9(k);
  ASSERT_NE(registered, nullptr);
  sqli_cursor7 copy = *registered;
  sqli_cursor7 own {};
  own.stmt_type = sqli_stmt_select;
  own.stmt_id = sqli_live_cursor(k)->stmt_id;
  own.flags = sqli_cur_declared | sqli_cur_open;
  int own_new = 0;
  void *own_area = getcur9fr7(&own, &own_new);
  ASSERT_NE(own_area, nullptr);
  ASSERT_EQ(own_new, 1);

  /* The second server is named from here on: c1 stays on the first. */
  sqli_test::DoubleServer d2({"--profile", "modern"}, other_rows());
  connect(d2, "hatest", "c2");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *m = declare("m", select_text);
  ASSERT_EQ(sqli_curs_open(1, m, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  ASSERT_EQ(sqli_live_cursor(m)->stmt_id, sqli_live_cursor(k)->stmt_id)
      << "the same id on both servers";

  struct Block {
    const char *what;
    sqli_cursor7 *block;
    void *area; /* made on c1; null: the block stands for k */
  };
  const Block blocks[] = {{"the registered block", registered, nullptr},
                          {"a copy of it", &copy, nullptr},
                          {"a block of no record", &own, own_area}};
  for (const Block &b : blocks) {
    SCOPED_TRACE(b.what);
    int is_new = 0;
    void *area = b.area;
    if (area == nullptr) {
      area = getcur9fr7(b.block, &is_new);
      EXPECT_EQ(area, k);
      EXPECT_EQ(is_new, 0);
    }
    const std::string sent_to_c1 = d1.sqli_hex();
    const std::string sent_to_c2 = d2.sqli_hex();
    a = -7;
    EXPECT_EQ(fetch(area, &a), SQLI_E_NOT_HELD);
    EXPECT_EQ(sqli_curs_open(1, area, nullptr, nullptr, nullptr, 0, 0), SQLI_E_NOT_HELD);
    EXPECT_EQ(sqli_curs_close(1, area), SQLI_E_NOT_HELD);
    /* FREE of a listed record works on its own connection; an area is
    ** freed by its caller. */
    if (b.area != nullptr) {
      EXPECT_EQ(sqli_curs_free(1, area), SQLI_E_NOT_HELD);
    }
    EXPECT_EQ(SQLCODE, SQLI_E_NOT_HELD);
    EXPECT_EQ(a, -7) << "nothing delivered";
    EXPECT_EQ(d1.sqli_hex(), sent_to_c1) << "nothing sent to c1";
    EXPECT_EQ(d2.sqli_hex(), sent_to_c2) << "nothing sent to c2";
    if (b.area == nullptr) updatecur7(b.block, area, is_new, tcb);
  }
  for (int32_t row : {10, 20}) {
    EXPECT_EQ(fetch(m, &a), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, row) << "m goes on where it was";
  }
  EXPECT_EQ(fetch(m, &a), 100);

  /* Back on c1, k delivers its next rows through its block and the copy,
  ** and the area passes the record check. */
  sqli_connect_set(SQLI_DISCONNECT_NAMED, "c1", nullptr);
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  int32_t row = 2;
  for (sqli_cursor7 *block : {registered, &copy}) {
    int is_new = 0;
    void *area = getcur9fr7(block, &is_new);
    ASSERT_EQ(area, k);
    EXPECT_EQ(fetch(area, &a), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, row++);
    updatecur7(block, area, is_new, tcb);
  }
  EXPECT_EQ(sqli_record_check(sqli_live_cursor(own_area), tcb), 0);
  updatecur7(&own, own_area, own_new, tcb);

  /* An area of c1 outliving c1 acts on no connection made later; the copy
  ** names k, which is gone. */
  own_area = getcur9fr7(&own, &own_new);
  ASSERT_NE(own_area, nullptr);
  int is_new = 0;
  void *copied = getcur9fr7(&copy, &is_new);
  ASSERT_EQ(copied, k);
  sqli_connect_close(SQLI_DISCONNECT_NAMED, "c1", SQLI_END_ORDERLY, 0);
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  connect(d1, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  const std::string sent_to_new_c1 = d1.sqli_hex();
  a = -7;
  EXPECT_EQ(fetch(own_area, &a), SQLI_E_NOT_HELD);
  EXPECT_EQ(sqli_curs_close(1, own_area), SQLI_E_NOT_HELD);
  EXPECT_EQ(fetch(copied, &a), SQLI_E_BADCURSOR);
  EXPECT_EQ(sqli_curs_close(1, copied), SQLI_E_BADCURSOR);
  EXPECT_EQ(a, -7);
  EXPECT_EQ(d1.sqli_hex(), sent_to_new_c1) << "nothing sent";
  updatecur7(&copy, copied, is_new, tcb);
  updatecur7(&own, own_area, own_new, tcb);
}

/* A copy the caller keeps of cursor k's version-7 block, over rows of
** varying length (VARCHAR without its padding), made right after DECLARE
** (before OPEN gave k a description and a buffer) or past the first row,
** stands for k: CLOSE through it closes k, the one owner of its
** description, which stays in place and usable (ASan sees a use or a
** second free of a block the copy freed); OPEN through it opens k again,
** and FETCH delivers k's first row from k's own buffer and row-length
** table, k going on after it. updatecur7 brings the copy up to date, and
** never frees k, even when told to free an area. */
TEST_F(KeptHandles, ACopiedVersion7BlockStandsForItsRecord) {
  struct Case {
    const char *what;
    bool past_first_row;
  };
  const Case cases[] = {{"copied before OPEN", false}, {"copied past the first row", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
    connect_named(d);
    void *k = declare("k", select_text);
    sqli_cursor7 copy = *getcur7fr9(k);
    ASSERT_EQ(sqli_curs_open(1, k, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    ASSERT_GT(sqli_live_cursor(k)->nvarlen_cols, 0) << "rows of varying length";
    int32_t a = 0;
    if (c.past_first_row) {
      ASSERT_EQ(fetch(k, &a), 0) << sqlca.sqlerrm;
      copy = *getcur7fr9(k);
    }
    const auto through_copy = [&](const std::function<int32_t(void *)> &call, int free_area) {
      int is_new = -1;
      void *h = getcur9fr7(&copy, &is_new);
      EXPECT_EQ(h, k);
      EXPECT_EQ(is_new, 0);
      const int32_t code = call(h);
      updatecur7(&copy, h, free_area, tcb);
      EXPECT_EQ(copy.nbuffered, sqli_live_cursor(k)->nbuffered) << "the copy is up to date";
      return code;
    };
    EXPECT_EQ(through_copy([](void *h) { return sqli_curs_close(1, h); }, 1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(fetch(k, &a), SQLI_E_FETCH_CLOSED) << "k itself was closed, and is still there";
    EXPECT_EQ(through_copy(
                  [](void *h) { return sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0); }, 0),
              0)
        << sqlca.sqlerrm;
    a = 0;
    EXPECT_EQ(through_copy([&](void *h) { return fetch(h, &a); }, 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(fetch(k, &a), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 2) << "k goes on after the row delivered through the copy";
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ORDERLY, 0);
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  }
}

/* A block of no record, a cursor of its own over rows of varying length
** (VARCHAR without its padding), each call through a temporary area as a
** version-7 caller makes them: DECLARE and OPEN give the block its text
** and description, but it cannot carry a row-length table, so FETCH places
** none of the rows and ends with -403, each row skipped in step, and the
** connection stays usable. Freeing an area frees the return types the
** FETCH sent for it (LSan sees them otherwise), and the block's flags do
** not claim them; CLOSE and FREE through areas end the cursor. */
TEST_F(KeptHandles, AVersion7BlockOfNoRecordRefusesRowsOfVaryingLengthCleanly) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect_named(d);
  sqli_cursor7 own {};
  own.stmt_id = -1;
  own.name = static_cast<char *>(sqli_alloc(2)); /* the block's, freed by FREE */
  ASSERT_NE(own.name, nullptr);
  own.name[0] = 'v';
  const auto through_area = [&](const std::function<int32_t(void *)> &call) {
    int is_new = 0;
    void *area = getcur9fr7(&own, &is_new);
    EXPECT_EQ(is_new, 1);
    const int32_t code = call(area);
    updatecur7(&own, area, is_new, tcb);
    return code;
  };
  const char *pieces[] = {select_text, nullptr};
  ASSERT_EQ(through_area([&](void *h) {
              return sqli_curs_decl_stat(1, h, "v", pieces, nullptr, nullptr, 0, nullptr, nullptr,
                                         2, 0, 0);
            }),
            0)
      << sqlca.sqlerrm;
  ASSERT_EQ(
      through_area([](void *h) { return sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0); }),
      0)
      << sqlca.sqlerrm;
  ASSERT_NE(own.coldesc, nullptr);
  ASSERT_NE(own.buffer, nullptr);

  int32_t a = -7;
  EXPECT_EQ(through_area([&](void *h) { return fetch(h, &a); }), SQLI_E_ROW_LENGTH);
  EXPECT_EQ(a, -7) << "nothing delivered";
  EXPECT_EQ(own.nbuffered, 0);
  EXPECT_EQ(own.flags & sqli_cur_rtypes_sent, 0) << "no return types kept for the block";

  void *m = declare("m", select_text);
  ASSERT_EQ(sqli_curs_open(1, m, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  EXPECT_EQ(fetch(m, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 1) << "the connection was kept";
  EXPECT_EQ(through_area([](void *h) { return sqli_curs_close(1, h); }), 0) << sqlca.sqlerrm;
  EXPECT_EQ(through_area([](void *h) { return sqli_curs_free(1, h); }), 0) << sqlca.sqlerrm;
}

/* FREE of cursor j, whose version-7 block was made, outside any version-7
** call, then FETCHes through k's registered block: each call brings the
** block up to date, so the next one takes k's rows on from where they are
** (the block's old position would deliver a row again, or lose the rest of
** the batch). */
TEST_F(KeptHandles, AVersion7BlockIsUpdatedAfterAnotherRecordsBlockWasFreed) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect_named(d);
  void *k = declare("k", select_text);
  ASSERT_EQ(sqli_curs_open(1, k, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  sqli_cursor7 *block = getcur7fr9(k);
  ASSERT_NE(block, nullptr);
  void *j = declare("j", select_text);
  ASSERT_NE(getcur7fr9(j), nullptr);
  ASSERT_EQ(sqli_curs_free(1, j), 0) << sqlca.sqlerrm;
  for (int32_t row : {1, 2, 3}) {
    int is_new = 0;
    void *h = getcur9fr7(block, &is_new);
    ASSERT_EQ(h, k);
    int32_t a = 0;
    EXPECT_EQ(fetch(h, &a), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, row);
    updatecur7(block, h, is_new, tcb);
    EXPECT_EQ(block->nbuffered, sqli_live_cursor(k)->nbuffered);
  }
}

/* Records of c1 used while c2 is current (c1 dormant): OPEN, FETCH (rows
** still buffered, and the older fetch form), CLOSE, EXECUTE, DESCRIBE, PUT
** and FLUSH are refused with -1812 before anything reaches either server
** or a host variable, and c2's cursor of the same statement id is
** untouched. After SET CONNECTION c1 the same calls work on c1. */
TEST_F(KeptHandles, ADormantConnectionsRecordsActOnlyOnceItIsCurrentAgain) {
  sqli_test::DoubleServer d1({"--profile", "modern"}, table_t());
  connect(d1, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *k = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_past_first_row("k", &k));
  int32_t a = 0;
  void *ins = sqli_prep(1, "i", "insert into t values (4, 'four')", nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(ins, nullptr) << sqlca.sqlcode << " " << sqlca.sqlerrm;
  void *ic = declare("ic", "insert into t values (?, ?)");
  ASSERT_EQ(sqli_curs_open(1, ic, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;

  /* The second server is named from here on: c1 stays on the first. */
  sqli_test::DoubleServer d2({"--profile", "modern"}, other_rows());
  connect(d2, "hatest", "c2");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *k2 = declare("k", select_text);
  ASSERT_NE(k2, k);
  ASSERT_EQ(sqli_curs_open(1, k2, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  const sqli_cursor before = *sqli_live_cursor(k2);
  ASSERT_EQ(before.stmt_id, sqli_live_cursor(k)->stmt_id) << "the same id on both servers";

  struct Call {
    const char *what;
    std::function<int32_t()> run;
  };
  int32_t put_a = -7;
  char put_b[11] = "unchanged";
  sqlvar_struct put_vars[2] = {host(102, 4, &put_a), host(100, sizeof put_b, put_b)};
  sqlda put_row = over(2, put_vars);
  sqlda *described = nullptr;
  a = -7;
  const Call calls[] = {
      {"FETCH", [&] { return fetch(k, &a); }},
      {"FETCH, sequential form", [&] { return _iqftch(k, nullptr, 0, 0, nullptr); }},
      {"OPEN", [&] { return sqli_curs_open(1, k, nullptr, nullptr, nullptr, 0, 0); }},
      {"CLOSE", [&] { return sqli_curs_close(1, k); }},
      {"EXECUTE",
       [&] { return sqli_exec(1, ins, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0); }},
      {"DESCRIBE", [&] { return sqli_describe_stmt(1, ins, &described, nullptr); }},
      {"PUT", [&] { return sqli_curs_put(1, ic, &put_row, nullptr); }},
      {"FLUSH", [&] { return sqli_curs_flush(1, ic); }},
  };
  const std::string sent_to_c1 = d1.sqli_hex();
  const std::string sent_to_c2 = d2.sqli_hex();
  const int32_t put_room = sqli_live_cursor(ic)->nbuffered;
  for (const Call &c : calls) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), SQLI_E_NOT_HELD);
    EXPECT_EQ(sqlca.sqlcode, SQLI_E_NOT_HELD);
    EXPECT_EQ(SQLCODE, SQLI_E_NOT_HELD);
    EXPECT_EQ(sqlca.sqlerrd[2], 0);
  }
  EXPECT_EQ(a, -7) << "nothing delivered";
  EXPECT_EQ(described, nullptr);
  EXPECT_EQ(d1.sqli_hex(), sent_to_c1) << "nothing sent to c1";
  EXPECT_EQ(d2.sqli_hex(), sent_to_c2) << "nothing sent to c2";
  EXPECT_EQ(sqli_live_cursor(ic)->nbuffered, put_room) << "no row buffered";
  const sqli_cursor &after = *sqli_live_cursor(k2);
  EXPECT_EQ(after.flags, before.flags);
  EXPECT_EQ(after.nbuffered, before.nbuffered);
  EXPECT_EQ(after.bufpos, before.bufpos);
  /* c2's own cursor reads c2's rows from their start. */
  EXPECT_EQ(fetch(k2, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 10);

  sqli_connect_set(SQLI_DISCONNECT_NAMED, "c1", nullptr);
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  EXPECT_EQ(fetch(k, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 2) << "c1's cursor goes on where it was";
  EXPECT_EQ(sqli_curs_close(1, k), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqli_curs_open(1, k, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  EXPECT_EQ(fetch(k, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(sqli_exec(1, ins, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0)
      << sqlca.sqlerrm;
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  EXPECT_EQ(sqli_describe_stmt(1, ins, &described, nullptr), 6) << sqlca.sqlerrm;
  std::free(described);
  put_a = 5;
  std::strcpy(put_b, "five");
  EXPECT_EQ(sqli_curs_put(1, ic, &put_row, nullptr), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqli_curs_flush(1, ic), 0) << sqlca.sqlerrm;
  EXPECT_EQ(d1.messages(17).size(), 1u) << "the row went to c1";
  EXPECT_EQ(d2.messages(17).size(), 0u);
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
