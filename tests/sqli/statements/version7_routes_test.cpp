/*
** Version-7 blocks and descriptors of live cursors against the SQLI server
** double: which record a block that is not registered stands for (only
** the one it is a copy of, not one that merely has its name), the
** registered block kept current by a call through a copy, the routes of a
** program's calls (the handle, the registered block, a copy) across
** COMMIT, a lost server and a statement prepared again, a descriptor's
** entries told from a newer list, and cursors whose open carries their
** statement (deferred PREPARE, OPTOFC).
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "double_server.h"
#include "gen_types.h"
#include "gen_value.h"
#include "heap_held.h"
#include "host_vars.h"
#include "reusing_memory.h"
#include "runtime_session.h"
#include "scoped_env.h"
#include "sqli_compat7.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_errors.h"
#include "sqli_prepare.h"
#include "sqli_statement.h"
#include "table_t.h"

namespace {

using sqli_test::descriptor7;
using sqli_test::heap_held;

/* A record's bytes, to see that a call left it as it was. */
std::vector<unsigned char> bytes_of(const sqli_cursor &r) {
  const auto *p = reinterpret_cast<const unsigned char *>(&r);
  return {p, p + sizeof r};
}

/* Version-7 blocks of live cursors over the double's table t. */
class Version7Blocks : public sqli_test::RuntimeSessionTest {
 protected:
  static constexpr const char *select_text = "select a, b from t";

  /* The hosts of a version-7 list: an INTEGER and a 10-character text. */
  struct Hosts {
    int32_t a = 0;
    char b[11] = {};
    sqlvar7 vars[2] = {};
    Hosts() {
      vars[0].sqltype = 102;
      vars[0].sqllen = 4;
      vars[0].sqldata = reinterpret_cast<char *>(&a);
      vars[1].sqltype = 100;
      vars[1].sqllen = sizeof b;
      vars[1].sqldata = b;
    }
    Hosts(const Hosts &) = delete;
    Hosts &operator=(const Hosts &) = delete;
  };

  /* CONNECT to d, DECLARE c on select_text, OPEN and FETCH its first row. */
  void *open_past_first_row(const sqli_test::DoubleServer &d) {
    connect(d, "hatest", "c1");
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    void *c = declare("c", select_text);
    EXPECT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    int32_t a = 0;
    EXPECT_EQ(fetch(c, &a), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    return c;
  }
  /* FETCH NEXT into a (and b, when the rows have a second column). */
  static int32_t fetch(void *cursor, int32_t *a, int columns = 2) {
    char b[11] = {};
    sqlvar_struct outs[2] = {sqli_test::host(102, 4, a), sqli_test::host(100, sizeof b, b)};
    sqlda output = sqli_test::over(columns, outs);
    sqli_fetchspec next {0, 1, 0};
    return sqli_curs_fetch(1, cursor, nullptr, &output, nullptr, &next);
  }
  /* OPEN of a cursor on text given values (freed then), on a connection
  ** to d: the bind lists d read. */
  std::vector<testbed::SqliJournalEntry> opened_with(const sqli_test::DoubleServer &d,
                                                     const char *text, value_t *values) {
    connect(d, "hatest", "c1");
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    void *c = declare("c", text);
    EXPECT_NE(values, nullptr);
    EXPECT_EQ(sqli_curs_open(1, c, nullptr, nullptr, values, 0, 0), 0) << sqlca.sqlerrm;
    sqli_release(values);
    return d.messages(5);
  }
  /* A call through block as a version-7 caller makes it: the handle
  ** getcur9fr7 gives, the call, updatecur7 (freeing a temporary area). */
  int32_t through(sqli_cursor7 *block, const std::function<int32_t(void *)> &call,
                  void **used = nullptr) {
    int is_new = 0;
    void *h = getcur9fr7(block, &is_new);
    if (used != nullptr) *used = h;
    const int32_t code = call(h);
    updatecur7(block, h, is_new, tcb);
    return code;
  }
};

/* Blocks that hold cursor c's name (its address), beside c's registered
** block: a copy stands for c whatever else it holds, as a handle does: an
** exact one, one whose position lags, one made before OPEN, one without
** the text, one that missed a new description, buffer or statement id. c
** acts, nothing is taken from the copy (c's bytes stay as they were), and
** updatecur7 brings the copy up to date. A block without a name, or whose
** name is no record's, gets a temporary area of its own. */
TEST_F(Version7Blocks, ABlockStandsForTheCursorWhoseNameItHolds) {
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  void *c = open_past_first_row(d);
  const sqli_cursor &r = *sqli_live_cursor(c);
  ASSERT_NE(getcur7fr9(c), nullptr);
  const sqli_cursor7 registered = *getcur7fr9(c);
  char elsewhere[16] = {};
  char *own_name = static_cast<char *>(sqli_alloc(2));
  ASSERT_NE(own_name, nullptr);
  own_name[0] = 'c';
  own_name[1] = '\0';

  struct Case {
    const char *what;
    std::function<void(sqli_cursor7 &)> edit;
    bool copy;
  };
  const Case cases[] = {
      {"an exact copy", [](sqli_cursor7 &) {}, true},
      {"a copy whose position lags", [&](sqli_cursor7 &b) { b.bufpos = r.buffer; }, true},
      {"a copy made before OPEN",
       [](sqli_cursor7 &b) {
         b.coldesc = nullptr;
         b.colname_pool = b.conv_colname_pool = b.buffer = b.bufpos = nullptr;
         b.stmt_id = -1;
         b.flags = sqli_cur_declared;
       },
       true},
      {"a copy without the text", [](sqli_cursor7 &b) { b.stmt_text = nullptr; }, true},
      {"a copy that missed a new description and buffer",
       [&](sqli_cursor7 &b) {
         b.coldesc = b.colname_pool = b.buffer = elsewhere;
         b.bufpos = elsewhere + 4;
       },
       true},
      {"a copy that missed a new statement id",
       [&](sqli_cursor7 &b) { b.stmt_id = static_cast<int16_t>(r.stmt_id + 1); }, true},
      {"a block without a name", [](sqli_cursor7 &b) { b = {}; }, false},
      {"a block whose name is no record's",
       [&](sqli_cursor7 &b) {
         b = {};
         b.name = own_name;
       },
       false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    sqli_cursor7 block = registered;
    k.edit(block);
    const std::vector<unsigned char> before = bytes_of(r);
    int is_new = -1;
    void *h = getcur9fr7(&block, &is_new);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(bytes_of(r), before) << "nothing taken from the block";
    EXPECT_EQ(is_new, k.copy ? 0 : 1);
    EXPECT_EQ(h == c, k.copy);
    updatecur7(&block, h, is_new, tcb);
    if (k.copy) {
      EXPECT_EQ(block.bufpos, r.bufpos) << "the copy is brought up to date";
      EXPECT_EQ(block.coldesc, r.coldesc);
      EXPECT_EQ(block.stmt_id, r.stmt_id);
    }
  }
  sqli_release(own_name);
  int32_t a = 0;
  EXPECT_EQ(fetch(c, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 2);
}

/* Cursor k's registered block and a copy of it, kept after k's FREE, while
** a newer cursor of the same name is open and 8,191 more records are
** declared and freed: every call through either finds no cursor (-404),
** nothing is sent, and the newer cursor goes on at its next row. */
TEST_F(Version7Blocks, ABlockKeptAfterFreeNeverActsOnANewerCursor) {
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  void *k = open_past_first_row(d);
  sqli_cursor7 *registered = getcur7fr9(k);
  ASSERT_NE(registered, nullptr);
  sqli_cursor7 copy = *registered;
  ASSERT_EQ(sqli_curs_free(1, k), 0) << sqlca.sqlerrm;
  void *c = declare("c", select_text);
  ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  int32_t a = 0;
  ASSERT_EQ(fetch(c, &a), 0) << sqlca.sqlerrm;
  int failed = 0;
  for (int i = 0; i < 8191; ++i) {
    void *h = sqli_curs_locate(1, "x", 0);
    if (h == nullptr || sqli_curs_free(1, h) != 0) ++failed;
  }
  ASSERT_EQ(failed, 0) << sqlca.sqlcode;
  const std::string sent = d.sqli_hex();
  for (sqli_cursor7 *block : {registered, &copy}) {
    SCOPED_TRACE(block == registered ? "the registered block" : "the copy");
    a = -7;
    EXPECT_EQ(through(block, [&](void *h) { return fetch(h, &a); }), SQLI_E_BADCURSOR);
    EXPECT_EQ(through(block, [](void *h) { return sqli_curs_close(1, h); }), SQLI_E_BADCURSOR);
    EXPECT_EQ(
        through(block,
                [](void *h) { return sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0); }),
        SQLI_E_BADCURSOR);
    EXPECT_EQ(through(block, [](void *h) { return sqli_curs_free(1, h); }), SQLI_E_BADCURSOR);
    EXPECT_EQ(a, -7) << "nothing delivered";
  }
  EXPECT_EQ(d.sqli_hex(), sent) << "nothing sent";
  EXPECT_EQ(fetch(c, &a), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 2) << "c goes on at its next row";
}

/* A program's cursor c over the double's table t, and how it reaches it:
** through the handle, as a current program does, through the registered
** block, or through a copy of that block the program keeps. Every call
** through a block goes as the version-7 entry points make it. */
enum class Route { handle, registered, copy };
const char *route_name(Route r) {
  return r == Route::handle       ? "the handle"
         : r == Route::registered ? "the registered block"
                                  : "a copy";
}

class Version7Routes : public Version7Blocks {
 protected:
  struct Program {
    void *handle = nullptr;
    sqli_cursor7 *registered = nullptr;
    sqli_cursor7 copy {};
  };
  /* DECLARE name on text (or FOR the statement stmt), its block registered
  ** and a copy of it taken before OPEN. */
  Program declared(const char *name, const char *text, void *stmt = nullptr) {
    Program p;
    if (stmt == nullptr) {
      p.handle = declare(name, text);
    } else {
      p.handle = sqli_curs_locate(1, name, SQLI_LOCATE_KEEP_CASE);
      EXPECT_EQ(sqli_curs_decl_dynm(1, p.handle, name, stmt, 0, 0), 0) << sqlca.sqlerrm;
    }
    p.registered = getcur7fr9(p.handle);
    EXPECT_NE(p.registered, nullptr);
    if (p.registered != nullptr) p.copy = *p.registered;
    return p;
  }
  int32_t call(Route r, Program &p, const std::function<int32_t(void *)> &fn) {
    if (r == Route::handle) return fn(p.handle);
    return through(r == Route::registered ? p.registered : &p.copy, fn);
  }
  /* CONNECT to d, DECLARE c on select_text (its copy taken then), OPEN and
  ** FETCH of its first row through route r. */
  Program opened_through(Route r, const sqli_test::DoubleServer &d) {
    connect(d, "hatest", "c1");
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    Program p = declared("c", select_text);
    int32_t a = 0;
    EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
    EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    return p;
  }
  /* Under OPTOFC, body(defprep, r) with deferred PREPARE off and on and
  ** through each route, each time connected to a new double of scenario. */
  void under_optofc(const std::string &what, const std::string &scenario,
                    const std::function<void(bool, Route)> &body) {
    dvz_test::ScopedEnv env("OPTOFC", std::optional<std::string>("1"));
    for (const bool defprep : {false, true})
      for (Route r : {Route::handle, Route::registered, Route::copy}) {
        SCOPED_TRACE(what + (defprep ? ", deferred PREPARE" : "") + ", through " + route_name(r));
        sqli_test::DoubleServer d({"--profile", "modern"}, scenario);
        connect(d, "hatest", "c1");
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
        ASSERT_EQ(sqli_defprep_set(defprep ? 1 : 0), 0);
        body(defprep, r);
        sqli_defprep_set(0);
        sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
      }
  }
  /* Cursor c on select_text, or declared FOR statement s on it: after
  ** another cursor, "first", was; or before s is prepared again. The other
  ** records made go to also_declared. */
  Program on_its_text() { return declared("c", select_text); }
  Program second_for_statement() {
    void *s = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
    EXPECT_NE(s, nullptr) << sqlca.sqlerrm;
    void *first = sqli_curs_locate(1, "first", SQLI_LOCATE_KEEP_CASE);
    EXPECT_EQ(sqli_curs_decl_dynm(1, first, "first", s, 0, 0), 0) << sqlca.sqlerrm;
    also_declared = {first, s};
    return declared("c", nullptr, s);
  }
  Program for_statement_prepared_again() {
    void *s = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
    EXPECT_NE(s, nullptr) << sqlca.sqlerrm;
    Program p = declared("c", nullptr, s);
    EXPECT_EQ(sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0), s) << sqlca.sqlerrm;
    also_declared = {s};
    return p;
  }
  std::vector<void *> also_declared;
  /* FETCHes through route r give rows 1, 2 and 3 of t, then 100. */
  void fetch_rows_then_their_end(Route r, Program &p) {
    for (int32_t want : {1, 2, 3}) {
      int32_t a = 0;
      EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), 0)
          << want << ": " << sqlca.sqlerrm;
      EXPECT_EQ(a, want);
    }
    int32_t a = 0;
    EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), 100) << sqlca.sqlerrm;
  }
  static int32_t open(void *h) { return sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0); }
  static int32_t close(void *h) { return sqli_curs_close(1, h); }
  static int32_t free_it(void *h) { return sqli_curs_free(1, h); }
};

/* OPEN, FETCH, the end of the transaction (which closes the cursor and,
** the connection parsing statements again, drops its description and
** buffer), OPEN and FETCH again: row 1 each time, then CLOSE and FREE 0,
** through every route, the copy taken before the first OPEN. A block
** that missed the transaction's end gives the record none of what it
** dropped (the sanitizers see a freed description read or freed twice). */
TEST_F(Version7Routes, ACursorOpensAgainAfterCommitOrRollback) {
  struct End {
    const char *what;
    int32_t (*run)();
  };
  const End ends[] = {{"COMMIT", sqli_trans_commit}, {"ROLLBACK", sqli_trans_rollback}};
  for (const End &end : ends)
    for (Route r : {Route::handle, Route::registered, Route::copy}) {
      SCOPED_TRACE(std::string(end.what) + " through " + route_name(r));
      sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
      Program p = opened_through(r, d);
      EXPECT_EQ(end.run(), 0) << sqlca.sqlerrm;
      EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
      int32_t a = 0;
      EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), 0) << sqlca.sqlerrm;
      EXPECT_EQ(a, 1);
      EXPECT_EQ(call(r, p, close), 0) << sqlca.sqlerrm;
      EXPECT_EQ(call(r, p, free_it), 0) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_live_cursor(p.handle), nullptr) << "the cursor was freed";
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
}

/* The server goes away during CLOSE of an open cursor: CLOSE reports it
** (-25582), and FREE, with nothing between or after a ROLLBACK, DISCONNECT
** or CLOSE DATABASE (each of which frees the lost connection's records),
** finds no cursor (-404), through every route alike; nothing freed is read
** or freed again, and the registered block the program still holds stays
** readable. */
TEST_F(Version7Routes, ACursorWhoseServerWasLostEndsCleanly) {
  struct Between {
    const char *what;
    void (*run)();
  };
  const Between betweens[] = {
      {"nothing", [] {}},
      {"ROLLBACK", [] { sqli_trans_rollback(); }},
      {"DISCONNECT",
       [] { sqli_connect_close(SQLI_DISCONNECT_CURRENT, nullptr, SQLI_END_ORDERLY, 0); }},
      {"CLOSE DATABASE", [] { sqli_db_close(); }},
  };
  for (const Between &between : betweens)
    for (Route r : {Route::handle, Route::registered, Route::copy}) {
      SCOPED_TRACE(std::string(between.what) + " between, through " + route_name(r));
      sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
      Program p = opened_through(r, d);
      p.copy = *getcur7fr9(p.handle);
      d.set_scenario(sqli_test::table_t(R"([{"code": 10, "exit_at": 0}])"));
      EXPECT_EQ(call(r, p, close), -25582);
      between.run();
      EXPECT_EQ(call(r, p, free_it), SQLI_E_BADCURSOR);
      EXPECT_EQ(call(r, p, open), SQLI_E_BADCURSOR);
      EXPECT_EQ(p.registered->name, p.copy.name) << "the registered block is still there";
    }
}

/* A copy taken after OPEN; CLOSE and OPEN through the registered block
** give the cursor a new description and buffer. FETCH, CLOSE and FREE
** through the copy act on the cursor all the same: its first row again,
** 0, 0, and the cursor is gone. */
TEST_F(Version7Routes, ACopyFollowsItsCursorThroughAnotherRoutesCalls) {
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  Program p = opened_through(Route::registered, d);
  p.copy = *p.registered;
  ASSERT_EQ(call(Route::registered, p, close), 0) << sqlca.sqlerrm;
  ASSERT_EQ(call(Route::registered, p, open), 0) << sqlca.sqlerrm;
  ASSERT_NE(p.registered->coldesc, p.copy.coldesc) << "a new description";
  int32_t a = 0;
  EXPECT_EQ(call(Route::copy, p, [&](void *h) { return fetch(h, &a); }), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(call(Route::copy, p, close), 0) << sqlca.sqlerrm;
  EXPECT_EQ(fetch(p.handle, &a), SQLI_E_FETCH_CLOSED) << "the cursor itself was closed";
  EXPECT_EQ(call(Route::copy, p, free_it), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqli_live_cursor(p.handle), nullptr) << "the cursor itself was freed";
}

/* A cursor declared FOR the prepared statement s, opened and closed; s is
** then prepared again on another table's text. The cursor keeps the text
** it was declared on: OPEN and FETCH give the same row through the
** handle, the registered block and a copy. */
TEST_F(Version7Routes, AStatementPreparedAgainGivesTheSameRowThroughEveryRoute) {
  const std::string scenario = R"({"capabilities": 65213, "tables": {
      "t": {"columns": [{"name": "a", "type": 2, "length": 4}], "rows": [[1], [2]]},
      "u": {"columns": [{"name": "a", "type": 2, "length": 4}], "rows": [[100]]}}})";
  for (Route r : {Route::handle, Route::registered, Route::copy}) {
    SCOPED_TRACE(route_name(r));
    sqli_test::DoubleServer d({"--profile", "modern"}, scenario);
    connect(d, "hatest", "c1");
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    void *s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
    Program p = declared("c", nullptr, s);
    int32_t a = 0;
    EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
    EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a, 1); }), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(call(r, p, close), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_prep(1, "s", "select a from u", nullptr, nullptr, 0, 0, 0), s) << sqlca.sqlerrm;
    EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
    a = 0;
    EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a, 1); }), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1) << "the text the cursor was declared on";
    EXPECT_EQ(call(r, p, close), 0) << sqlca.sqlerrm;
    EXPECT_EQ(call(r, p, free_it), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
  }
}

/* The version-7 values {INTEGER n, CHAR text} converted (getval9fr7). */
value_t *number_and_text(int32_t n, char *text) {
  value7 in[2];
  std::memset(in, 0, sizeof in);
  in[0].v_type = sql_type_integer;
  in[0].v.v_int = n;
  in[1].v_type = sql_type_char;
  in[1].v.v_charp = text;
  return getval9fr7(2, in);
}

/* EXECUTE of a prepared INSERT with the version-7 values {INTEGER 3000,
** CHAR "val7"} stores the text: the row reads back as 3000 "val7". */
TEST_F(Version7Blocks, AVersion7CharacterValueIsStoredWithItsText) {
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  connect(d, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *ins = sqli_prep(1, "ins", "insert into t values (?, ?)", nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(ins, nullptr) << sqlca.sqlerrm;
  char text[] = "val7";
  value_t *values = number_and_text(3000, text);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(sqli_exec(1, ins, nullptr, nullptr, values, nullptr, nullptr, 0, 0), 0)
      << sqlca.sqlerrm;
  sqli_release(values);
  void *c = declare("c", select_text);
  ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  std::string found = "no row 3000";
  for (int i = 0; i < 10; ++i) {
    int32_t a = 0;
    char b[11] = {};
    sqlvar_struct outs[2] = {sqli_test::host(102, 4, &a), sqli_test::host(100, sizeof b, b)};
    sqlda output = sqli_test::over(2, outs);
    sqli_fetchspec next {0, 1, 0};
    if (sqli_curs_fetch(1, c, nullptr, &output, nullptr, &next) != 0) break;
    if (a == 3000) found = std::string(b, strnlen(b, sizeof b));
  }
  EXPECT_EQ(found.substr(0, found.find_last_not_of(' ') + 1), "val7");
}

/* OPEN of a cursor on a text with placeholders, given version-7 values
** (getval9fr7) in place of a descriptor: the values go with the OPEN, one
** per placeholder, the character value with its text. */
TEST_F(Version7Blocks, AnOpenSendsTheValuesItIsGiven) {
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  char text[] = "two";
  const auto binds =
      opened_with(d, "select a, b from t where a = ? and b = ?", number_and_text(2, text));
  ASSERT_EQ(binds.size(), 1u) << "one list of values";
  EXPECT_EQ(binds[0].get("v1.value"), "2");
  EXPECT_EQ(binds[0].get("v2.value"), "two");
}

/* OPEN given version-7 values that are NULL, one of each character type,
** each pointing nowhere: the values go with the OPEN as NULLs, nothing of
** theirs read. */
TEST_F(Version7Blocks, AnOpenSendsNullCharacterValuesUnread) {
  const int types[] = {sql_type_char, sql_type_varchar, sql_type_nchar, sql_type_nvarchar};
  value7 in[4];
  std::memset(in, 0, sizeof in);
  for (int i = 0; i < 4; ++i) {
    in[i].v_type = static_cast<int16_t>(types[i]);
    in[i].v_ind = -1;
    in[i].v.v_charp = reinterpret_cast<char *>(uintptr_t {16});
  }
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  const auto binds =
      opened_with(d, "select a from t where b = ? or b = ? or b = ? or b = ?", getval9fr7(4, in));
  ASSERT_EQ(binds.size(), 1u) << "one list of values";
  for (int i = 0; i < 4; ++i) {
    const std::string v = "v" + std::to_string(i + 1);
    EXPECT_EQ(binds[0].get(v + ".type"), std::to_string(types[i]));
    EXPECT_EQ(binds[0].get(v + ".ind"), "-1");
    EXPECT_FALSE(binds[0].has(v + ".value")) << v << " is NULL";
  }
}

/* A cursor DECLAREd 2,000 times over on a list converted from version-7
** entries (getvar9fr7, the program's slot naming the newest), DECLAREd
** again on another such list and then FOR a prepared statement: each list
** the cursor gives up is freed then, so the heap stays flat, and FREE
** leaves nothing for the leak check. */
TEST_F(Version7Blocks, AListTheCursorGivesUpIsFreed) {
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  connect(d, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *s = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
  Hosts hosts;
  const char *pieces[] = {select_text, nullptr};
  sqlvar_struct *slot = nullptr;
  /* DECLARE c on the text into a new converted list, as the program's
  ** version-7 DECLARE does; the program lets go of the list. */
  const auto declare_on_list = [&] {
    void *c = relocate("c");
    sqlvar_struct *list = getvar9fr7(2, hosts.vars, &slot);
    sqli_varlist output {2, list};
    const int32_t code =
        sqli_curs_decl_stat(1, c, "c", pieces, nullptr, &output, 0, nullptr, nullptr, 2, 0, 0);
    freesqlvar(list, &slot);
    return code;
  };
  /* Each DECLARE after the one FOR s frees the record and makes another,
  ** whose freed name waits in the quarantine, as the freed lists wait in
  ** theirs: both shortened here, what is kept stops growing within the
  ** warm-up. */
  const size_t quarantine = sqli_record_quarantine(64);
  const size_t list_quarantine = sqli_varlist_quarantine(64);
  constexpr int warm = 100, total = 2000;
  size_t held_after_warm = 0;
  for (int i = 0; i < total; ++i) {
    ASSERT_EQ(declare_on_list(), 0) << i << ": " << sqlca.sqlerrm;
    ASSERT_EQ(declare_on_list(), 0) << i << ": " << sqlca.sqlerrm;
    ASSERT_EQ(sqli_curs_decl_dynm(1, relocate("c"), "c", s, 0, 0), 0) << sqlca.sqlerrm;
    if (i + 1 == warm) held_after_warm = heap_held();
  }
  EXPECT_LT(heap_held(), held_after_warm + 64 * 1024) << "bytes held after " << total;
  sqli_record_quarantine(quarantine);
  sqli_varlist_quarantine(list_quarantine);
  ASSERT_EQ(declare_on_list(), 0) << sqlca.sqlerrm;
  void *c = relocate("c");
  ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  sqli_fetchspec next {0, 1, 0};
  EXPECT_EQ(sqli_curs_fetch(1, c, nullptr, nullptr, nullptr, &next), 0) << sqlca.sqlerrm;
  EXPECT_EQ(hosts.a, 1) << "the newest list took the row";
  EXPECT_EQ(sqli_curs_free(1, c), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
}

/* A descriptor converted from version-7 entries (getda9fr7) gives cursor
** k its hosts; FREE k gives them up, and a new list of other hosts is
** made. The program lets go of the old entries, freesqlvar with its slot
** and updateda7 with its copy, at two moments (the new list is kept at the
** same slot, as every conversion's is):
** - after FREE k, with the freed lists' quarantine cut to nothing and the
**   allocator handing a freed block out again at once: the copy still
**   holds the entries (FREE k leaves them to it), so the new list takes
**   another address; freesqlvar frees them, the slot naming the new list,
**   and updateda7 of the copy finds none to copy back;
** - updateda7 right after the DECLARE, as a version-7 statement ends, so
**   that FREE k frees the entries, their last holder, and the slot no
**   longer names them when freesqlvar gets their address: they wait in the
**   quarantine, and the new list is elsewhere.
** Either way nothing is copied from the new list nor is it freed (a third
** list takes another address), and a cursor DECLAREd on it FETCHes into
** its hosts. */
TEST_F(Version7Blocks, ANewListAtAFreedListsAddressIsNotTakenForIt) {
  for (const bool update_at_declare : {false, true}) {
    SCOPED_TRACE(update_at_declare ? "updateda7 at the DECLARE" : "updateda7 after FREE");
    sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
    connect(d, "hatest", "c1");
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    Hosts old_hosts, new_hosts, third_hosts;
    sqlda7 da = descriptor7(2, old_hosts.vars);
    const char *pieces[] = {select_text, nullptr};
    sqli_test::ReusingMemory reuse;
    const size_t quarantine = sqli_varlist_quarantine(0);
    if (update_at_declare) sqli_varlist_quarantine(quarantine);

    sqlvar_struct *slot = nullptr;
    sqlda *copy = getda9fr7(&da, &slot);
    ASSERT_NE(copy, nullptr);
    sqlvar_struct *const old_list = copy->sqlvar;
    sqli_varlist old_output {2, old_list};
    void *k = sqli_curs_locate(1, "k", SQLI_LOCATE_KEEP_CASE);
    ASSERT_EQ(
        sqli_curs_decl_stat(1, k, "k", pieces, nullptr, &old_output, 0, nullptr, nullptr, 2, 0, 0),
        0)
        << sqlca.sqlerrm;
    if (update_at_declare) {
      updateda7(&da, copy, 1, &slot);
      ASSERT_EQ(slot, nullptr);
    }
    ASSERT_EQ(sqli_curs_free(1, k), 0) << sqlca.sqlerrm;

    /* The new list is kept at the program's one slot, as each conversion's is. */
    sqlvar_struct *new_list = getvar9fr7(2, new_hosts.vars, &slot);
    EXPECT_NE(new_list, old_list) << (update_at_declare
                                          ? "a freed list's address waits in the quarantine"
                                          : "the copy holds its entries past FREE k");
    freesqlvar(old_list, &slot);
    if (!update_at_declare) {
      updateda7(&da, copy, 1, &slot);
      EXPECT_EQ(slot, nullptr);
    }
    EXPECT_EQ(old_hosts.vars[0].sqldata, reinterpret_cast<char *>(&old_hosts.a))
        << "nothing copied from the new list";
    EXPECT_EQ(new_list[0].sqldata, reinterpret_cast<char *>(&new_hosts.a))
        << "the new list is intact";
    sqlvar_struct *third_slot = nullptr;
    sqlvar_struct *third = getvar9fr7(2, third_hosts.vars, &third_slot);
    EXPECT_NE(third, new_list) << "the new list was freed under its owner";

    sqli_varlist new_output {2, new_list};
    void *c = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
    ASSERT_EQ(
        sqli_curs_decl_stat(1, c, "c", pieces, nullptr, &new_output, 0, nullptr, nullptr, 2, 0, 0),
        0)
        << sqlca.sqlerrm;
    freesqlvar(new_list, &slot);
    ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    sqli_fetchspec next {0, 1, 0};
    for (int32_t want : {1, 2}) {
      ASSERT_EQ(sqli_curs_fetch(1, c, nullptr, nullptr, nullptr, &next), 0) << sqlca.sqlerrm;
      EXPECT_EQ(new_hosts.a, want);
    }
    EXPECT_EQ(std::string(new_hosts.b, 3), "two");
    EXPECT_EQ(old_hosts.a, 0) << "the old hosts took no row";
    EXPECT_EQ(third_hosts.a, 0) << "the third list's hosts took no row";
    EXPECT_EQ(sqli_curs_free(1, c), 0) << sqlca.sqlerrm;
    if (third != new_list) freesqlvar(third, nullptr);
    sqli_varlist_quarantine(quarantine);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* FETCH through a copy of c's registered block, then through the
** registered block: each delivers the next row. The registered block is
** copied into c at each call through it, so the call through the copy
** brings it up to date too (else c's position would go back, a row
** delivered twice). */
TEST_F(Version7Blocks, ACallThroughACopyKeepsTheRegisteredBlockCurrent) {
  sqli_test::DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  void *c = open_past_first_row(d);
  sqli_cursor7 *registered = getcur7fr9(c);
  ASSERT_NE(registered, nullptr);
  sqli_cursor7 copy = *registered;
  int32_t a = 0;
  EXPECT_EQ(through(&copy, [&](void *h) { return fetch(h, &a); }), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 2);
  EXPECT_EQ(through(registered, [&](void *h) { return fetch(h, &a); }), 0) << sqlca.sqlerrm;
  EXPECT_EQ(a, 3);
  EXPECT_EQ(through(&copy, [&](void *h) { return fetch(h, &a); }), 100);
}

/* Table t of three rows, whose end comes only to a FETCH that finds none;
** with rules, the scenario's answers to given requests. */
std::string rows_of_t(const std::string &rules = "") {
  return std::string(R"({"capabilities": 65213, "tables": {"t": {"early_done": false,
      "columns": [{"name": "a", "type": 2, "length": 4}, {"name": "b", "type": 13, "length": 10}],
      "rows": [[1, "one"], [2, "two"], [3, "three"]]}})") +
         (rules.empty() ? "" : ", \"rules\": " + rules) + "}";
}

/* Deferred PREPARE, with OPTOFC and without: cursor c declared FOR s,
** prepared on a SELECT of t, whose rows come without the end of the rows
** until a FETCH finds none. Under OPTOFC OPEN sends nothing and the first
** FETCH carries the PREPARE, its describe, the open and the fetch in one
** request; without it OPEN carries the PREPARE with the open. Either way
** the FETCHes give rows 1, 2 and 3, then 100 (which asks the server again,
** by the statement id its describe gave), through the handle, the
** registered block and a copy alike. */
TEST_F(Version7Routes, DeferredPrepareGivesTheRowsFromTheFirstFetch) {
  const std::string scenario = rows_of_t();
  for (const bool optofc : {true, false})
    for (Route r : {Route::handle, Route::registered, Route::copy}) {
      SCOPED_TRACE(std::string(optofc ? "OPTOFC, " : "") + route_name(r));
      dvz_test::ScopedEnv env("OPTOFC", optofc ? std::optional<std::string>("1") : std::nullopt);
      sqli_test::DoubleServer d({"--profile", "modern"}, scenario);
      connect(d, "hatest", "c1");
      ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
      ASSERT_EQ(sqli_defprep_set(1), 0);
      void *s = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
      ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
      Program p = declared("c", nullptr, s);
      EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
      EXPECT_EQ(d.messages(6).size(), optofc ? 0u : 1u) << "the open waits for FETCH under OPTOFC";
      fetch_rows_then_their_end(r, p);
      EXPECT_EQ(d.messages(2).size(), 1u) << "prepared once";
      EXPECT_EQ(d.messages(9).size(), 2u) << "the rows, then their end";
      EXPECT_EQ(call(r, p, close), 0) << sqlca.sqlerrm;
      EXPECT_EQ(call(r, p, free_it), 0) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
      sqli_defprep_set(0);
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
}

/* Deferred PREPARE without OPTOFC: OPEN of a cursor whose statement the
** server does not know yet sends the statement's text, its describe, the
** cursor's name and the open in one request. Three such cursors: c on its
** own text; c declared FOR s after another cursor was (s is that one's, c
** takes its text); c FOR s, which is prepared again on its text before c's
** first OPEN. Each gives rows 1, 2 and 3, then 100, through the handle, the
** registered block and a copy alike; CLOSE and FREE are 0. */
TEST_F(Version7Routes, DeferredPrepareWithoutOptofcOpensEveryCursorInOneRequest) {
  struct Form {
    const char *what;
    std::function<Program()> declare;
  };
  const Form forms[] = {
      {"on its own text", [this] { return on_its_text(); }},
      {"a second cursor FOR a statement", [this] { return second_for_statement(); }},
      {"FOR a statement prepared again", [this] { return for_statement_prepared_again(); }},
  };
  const std::string scenario = rows_of_t();
  dvz_test::ScopedEnv env("OPTOFC", std::nullopt);
  for (const Form &form : forms)
    for (Route r : {Route::handle, Route::registered, Route::copy}) {
      SCOPED_TRACE(std::string(form.what) + ", through " + route_name(r));
      sqli_test::DoubleServer d({"--profile", "modern"}, scenario);
      connect(d, "hatest", "c1");
      ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
      ASSERT_EQ(sqli_defprep_set(1), 0);
      Program p = form.declare();
      EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
      EXPECT_EQ(d.messages(6).size(), 1u) << "the open sent with the OPEN";
      fetch_rows_then_their_end(r, p);
      EXPECT_EQ(call(r, p, close), 0) << sqlca.sqlerrm;
      EXPECT_EQ(call(r, p, free_it), 0) << sqlca.sqlerrm;
      for (void *h : also_declared) {
        EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
      }
      also_declared.clear();
      sqli_defprep_set(0);
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
}

/* Under OPTOFC the first FETCH carries the OPEN (and, with deferred
** PREPARE, the PREPARE too); the server refuses one of them: the
** statement (no such table) or the open. That FETCH reports the refusal,
** and the cursor was never opened: the next FETCH is -400, with
** deferred PREPARE as without it, through every route. */
TEST_F(Version7Routes, ARefusedFirstFetchUnderOptofcLeavesTheCursorClosed) {
  for (const sqli_test::first_fetch_refusal &k : sqli_test::first_fetch_refusals)
    under_optofc(k.what, rows_of_t(k.rules), [&](bool, Route r) {
      void *s = sqli_prep(1, "s", k.text, nullptr, nullptr, 0, 0, 0);
      if (s == nullptr) {
        EXPECT_EQ(sqlca.sqlcode, k.refusal) << "refused at PREPARE without deferral";
        return;
      }
      Program p = declared("c", nullptr, s);
      EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
      int32_t a = 0;
      EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), k.refusal) << sqlca.sqlerrm;
      EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), -400) << "never opened";
      EXPECT_EQ(call(r, p, free_it), 0) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
    });
}

/* Under OPTOFC, cursor c FOR statement s is OPENed (nothing sent yet);
** before the first FETCH s is freed, or prepared again on another text.
** FREE of the statement only cuts the link, and c keeps the text it was
** declared on: the FETCHes give rows 1 and 2, with deferred PREPARE as
** without it, through every route. */
TEST_F(Version7Routes, ADeferredOpenKeepsItsRowsWhenItsStatementChangesFirst) {
  for (const sqli_test::statement_change &k : sqli_test::statement_changes)
    under_optofc(k.what, rows_of_t(), [&](bool, Route r) {
      void *s = sqli_prep(1, "s", select_text, nullptr, nullptr, 0, 0, 0);
      ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
      Program p = declared("c", nullptr, s);
      EXPECT_EQ(call(r, p, open), 0) << sqlca.sqlerrm;
      k.change(s);
      for (int32_t want : {1, 2}) {
        int32_t a = 0;
        EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), 0)
            << want << ": " << sqlca.sqlerrm;
        EXPECT_EQ(a, want);
      }
      EXPECT_EQ(call(r, p, free_it), 0) << sqlca.sqlerrm;
      if (s != nullptr) {
        EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
      }
    });
}

}  // namespace
