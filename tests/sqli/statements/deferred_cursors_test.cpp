/*
** Cursors whose open travels with more than itself, against the SQLI
** server double: under OPTOFC the first FETCH carries the OPEN, and with
** deferred PREPARE the OPEN (or that FETCH) carries the statement's
** PREPARE or text. The server refuses such a request before or after
** describing the statement; the cursor is then one never opened, and what
** the server kept is released once. Requests are read back from the
** double's journal. Each test aborts every connection at its end.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "double_server.h"
#include "gen_types.h"
#include "host_vars.h"
#include "journal_hex.h"
#include "runtime_session.h"
#include "scoped_env.h"
#include "sqli_conn.h"
#include "sqli_connect.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_descriptor.h"
#include "sqli_globals.h"
#include "sqli_prepare.h"
#include "sqli_statement.h"
#include "sqli_status.h"
#include "table_t.h"

namespace {

using sqli_test::cursor_requests;
using sqli_test::DoubleServer;
using sqli_test::hex16;
using sqli_test::name_hex;

/* What both fixtures' tests share: FETCH NEXT into host a, the rows 1
** and 2 it gives next, and FREE of a cursor and of its statement (if any). */
class CursorSession : public sqli_test::RuntimeSessionTest {
 protected:
  int32_t fetch(void *c) {
    sqlvar_struct out = sqli_test::host(102, 4, &a);
    sqlda output = sqli_test::over(1, &out);
    sqli_fetchspec next {0, 1, 0};
    return sqli_curs_fetch(1, c, nullptr, &output, nullptr, &next);
  }
  void expect_rows_1_and_2(void *c) {
    for (int32_t want : {1, 2}) {
      a = -1;
      EXPECT_EQ(fetch(c), 0) << want << ": " << sqlca.sqlerrm;
      EXPECT_EQ(a, want);
    }
  }
  static void free_both(void *c, void *s) {
    EXPECT_EQ(sqli_curs_free(1, c), 0) << sqlca.sqlerrm;
    if (s != nullptr) {
      EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
    }
  }
  int32_t a = 0;
};

/* Deferred PREPARE under OPTOFC: cursor c FOR statement s sends nothing
** at OPEN, and its first FETCH carries the PREPARE, the open and the
** fetch in one request. */
class DeferredCursors : public CursorSession {
 protected:
  void SetUp() override {
    CursorSession::SetUp();
    ASSERT_EQ(sqli_defprep_set(1), 0);
  }
  void TearDown() override {
    sqli_defprep_set(0);
    CursorSession::TearDown();
  }
  /* s prepared (deferred) on text, c declared FOR it and OPENed. */
  void *opened_for(const char *text, void **s) {
    *s = sqli_prep(1, "s", text, nullptr, nullptr, 0, 0, 0);
    EXPECT_NE(*s, nullptr) << sqlca.sqlerrm;
    void *c = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
    EXPECT_EQ(sqli_curs_decl_dynm(1, c, "c", *s, 0, 0), 0) << sqlca.sqlerrm;
    EXPECT_NE(tcb->curconn->optofc, 0);
    EXPECT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_handle_cursor(c)->deferred_open, 1) << "nothing sent yet";
    return c;
  }
};

/* The server refuses the first FETCH's request: the statement (no such
** table) or the open. No describe gave the statement an id: the cursor
** was never opened, so the next FETCH is -400 and sends nothing (no fetch
** for the placeholder id 0). */
TEST_F(DeferredCursors, ARefusedFirstFetchLeavesTheCursorNeverOpened) {
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  for (const sqli_test::first_fetch_refusal &k : sqli_test::first_fetch_refusals) {
    SCOPED_TRACE(k.what);
    DoubleServer d({"--profile", "modern"}, sqli_test::table_t(k.rules));
    void *s = nullptr;
    void *h = opened_for(k.text, &s);
    EXPECT_EQ(fetch(h), k.refusal) << sqlca.sqlerrm;
    const sqli_cursor *c = sqli_handle_cursor(h);
    EXPECT_EQ(c->flags & (sqli_cur_open | sqli_cur_done), 0u);
    EXPECT_EQ(c->deferred_open, 0);
    const std::string sent = cursor_requests(d);
    EXPECT_EQ(fetch(h), -400);
    EXPECT_EQ(cursor_requests(d), sent) << "nothing sent";
    EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* The server refuses the first FETCH's request once: the statement (the
** PREPARE it carries) or the open; the statement is one a later request
** may prepare. */
const sqli_test::first_fetch_refusal refused_once[] = {
    {"statement refused once", R"([{"code": 2, "error": -206, "times": 1}])", "select a, b from t",
     -206},
    {"open refused once", R"([{"code": 6, "error": -908, "times": 1}])", "select a, b from t",
     -908},
};

/* After a first FETCH refused once, the cursor is OPENed again, with s as
** it was, freed, or prepared again on its text: its first FETCH carries a
** PREPARE again (of s, or of c's own text) and gives rows 1 and 2, never
** a request that names the placeholder id alone. */
TEST_F(DeferredCursors, AnOpenAfterARefusedFirstFetchPreparesAgain) {
  struct Change {
    const char *what;
    void (*change)(void *&s);
  };
  const Change changes[] = {
      {"s as it was", [](void *&) {}},
      {"s freed", sqli_test::statement_changes[0].change},
      {"s prepared again",
       [](void *&s) {
         EXPECT_EQ(sqli_prep(1, "s", "select a, b from t", nullptr, nullptr, 0, 0, 0), s)
             << sqlca.sqlerrm;
       }},
  };
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  for (const sqli_test::first_fetch_refusal &r : refused_once)
    for (const Change &k : changes) {
      SCOPED_TRACE(std::string(r.what) + ", " + k.what);
      DoubleServer d({"--profile", "modern"}, sqli_test::table_t(r.rules));
      void *s = nullptr;
      void *h = opened_for(r.text, &s);
      EXPECT_EQ(fetch(h), r.refusal) << sqlca.sqlerrm;
      EXPECT_EQ(fetch(h), -400);
      k.change(s);
      EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
      expect_rows_1_and_2(h);
      EXPECT_GT(sqli_handle_cursor(h)->stmt_id, 0);
      free_both(h, s);
      EXPECT_EQ(cursor_requests(d).find("0004" + hex16(0) + "000b"), std::string::npos)
          << "no release of the placeholder id: " << cursor_requests(d);
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
}

/* After a refused first FETCH (or none) and an OPEN again that gives row
** 1, CLOSE of c sends the close alone: s's statement stays prepared at
** the server, and a cursor c2 declared FOR s afterwards gives its rows. */
TEST_F(DeferredCursors, ACloseAfterARefusedFirstFetchKeepsItsStatement) {
  std::vector<sqli_test::first_fetch_refusal> refusals {{"not refused", "[]", "", 0}};
  refusals.insert(refusals.end(), std::begin(refused_once), std::end(refused_once));
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  for (const sqli_test::first_fetch_refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    DoubleServer d({"--profile", "modern"}, sqli_test::table_t(r.rules));
    void *s = nullptr;
    void *h = opened_for("select a, b from t", &s);
    if (r.refusal != 0) {
      EXPECT_EQ(fetch(h), r.refusal) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    }
    a = -1;
    EXPECT_EQ(fetch(h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    const int id = sqli_handle_cursor(h)->stmt_id;
    const std::string before = cursor_requests(d);
    EXPECT_EQ(sqli_curs_close(1, h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(cursor_requests(d).substr(before.size()), "0004" + hex16(id) + "000a" + "000c")
        << "the close alone, no release of s's statement";
    void *h2 = sqli_curs_locate(1, "c2", SQLI_LOCATE_KEEP_CASE);
    EXPECT_EQ(sqli_curs_decl_dynm(1, h2, "c2", s, 0, 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_open(1, h2, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    a = -1;
    EXPECT_EQ(fetch(h2), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(sqli_curs_free(1, h2), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* s is freed, or prepared again on another text, after c's OPEN and
** before its first FETCH: c prepares its own text then, and its open
** (a request of its own, after the describe's reply) names the id that
** describe gave. The FETCHes give rows 1 and 2. */
TEST_F(DeferredCursors, AFirstFetchAfterItsStatementChangedOpensByItsOwnText) {
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  for (const sqli_test::statement_change &k : sqli_test::statement_changes) {
    SCOPED_TRACE(k.what);
    DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
    void *s = nullptr;
    void *h = opened_for("select a, b from t", &s);
    k.change(s);
    expect_rows_1_and_2(h);
    const int id = sqli_handle_cursor(h)->stmt_id;
    EXPECT_GT(id, 0);
    EXPECT_NE(cursor_requests(d).find("0004" + hex16(id) + name_hex("c") + "0006"),
              std::string::npos)
        << cursor_requests(d);
    free_both(h, s);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* s is freed, or prepared again, after c's OPEN; the first FETCH prepares
** c's own text (its describe gives an id) and the server refuses the open
** that follows, once. The cursor was never opened: the next FETCH is -400,
** and an OPEN again gives the rows from row 1. */
TEST_F(DeferredCursors, AnOpenRefusedAfterItsStatementChangedCanBeOpenedAgain) {
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  for (const sqli_test::statement_change &k : sqli_test::statement_changes) {
    SCOPED_TRACE(k.what);
    DoubleServer d({"--profile", "modern"},
                   sqli_test::table_t(R"([{"code": 6, "error": -908, "times": 1}])"));
    void *s = nullptr;
    void *h = opened_for("select a, b from t", &s);
    k.change(s);
    EXPECT_EQ(fetch(h), -908) << sqlca.sqlerrm;
    EXPECT_EQ(fetch(h), -400) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    expect_rows_1_and_2(h);
    free_both(h, s);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* Under OPTOFC with deferred PREPARE, cursor c FOR s is OPENed twice
** before its first FETCH, and another statement's request (BEGIN WORK)
** goes out between: the second OPEN sends nothing either, and leaves
** nothing in the buffer for that request to carry, so that s's PREPARE
** goes with c's first FETCH, whose describe gives s its id: rows 1 and 2,
** where the PREPARE went with BEGIN WORK, its describe was lost there, and
** the FETCH named the placeholder id (-410). */
TEST_F(DeferredCursors, AnOpenAgainBeforeTheFirstFetchLeavesNothingForAnotherRequest) {
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  void *s = nullptr;
  void *h = opened_for("select a, b from t", &s);
  EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  EXPECT_EQ(cursor_requests(d), "") << "nothing sent";
  EXPECT_EQ(sqli_trans_begin(), 0) << sqlca.sqlerrm;
  EXPECT_EQ(d.messages(2).size(), 0u) << "the PREPARE waits for the FETCH";
  expect_rows_1_and_2(h);
  EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
}

/* Under OPTOFC with deferred PREPARE, EXECUTE of statement s, which
** cursor c is declared FOR, is refused (-765) before s's PREPARE is
** written: nothing is left in the buffer for the next request (BEGIN
** WORK) to carry, and c's first FETCH prepares s and gives rows 1 and 2,
** where that request carried the PREPARE, its describe was lost there and
** the FETCH named no statement (-410). */
TEST_F(DeferredCursors, AnExecuteRefusedForItsCursorLeavesNothingForAnotherRequest) {
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
  void *s = nullptr;
  void *h = opened_for("select a, b from t", &s);
  EXPECT_EQ(sqli_exec(1, s, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), -765);
  EXPECT_EQ(sqli_trans_begin(), 0) << sqlca.sqlerrm;
  EXPECT_EQ(d.messages(2).size(), 0u) << "the PREPARE waits for the FETCH";
  expect_rows_1_and_2(h);
  EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
}

/* How the server refuses the request that carries a cursor's open: after
** describing its statement, which it keeps under the id it gave, or the
** statement itself, with nothing described. */
struct OpenRefusal {
  const char *what;
  const char *rules;
  int32_t code;
  bool describes;
};
const OpenRefusal open_refusals[] = {
    {"the open refused after the describe",
     R"([{"code": 6, "error": -908, "after_describe": true, "times": 1}])", -908, true},
    {"the statement refused", R"([{"text": "select a, b from t", "error": -206, "times": 1}])",
     -206, false},
};

/* Cursor c on its own text or FOR statement s (its SELECT of t), under
** OPTOFC and deferred PREPARE, each on and off. The server refuses the
** request that carries c's open once: OPEN reports it, or under OPTOFC the
** first FETCH. The cursor is then one never opened, whatever came before
** the refusal: the next FETCH is -400 and sends nothing, and OPEN again
** gives rows 1 and 2. CLOSE and FREE of c and s release each statement id
** the server gave once, none that it did not give (the placeholder 0), and
** the one it kept at the refusal among them. */
class RefusedOpens : public CursorSession {
 protected:
  /* The statement ids c and s hold now, when positive, into ids. */
  static void note_ids(void *c, void *s, std::set<int> *ids) {
    for (void *h : {c, s})
      if (const sqli_cursor *r = h != nullptr ? sqli_live_cursor(h) : nullptr;
          r != nullptr && r->stmt_id > 0)
        ids->insert(r->stmt_id);
  }
};

TEST_F(RefusedOpens, ACursorWhoseOpenWasRefusedIsOneNeverOpened) {
  for (const OpenRefusal &r : open_refusals)
    for (const bool optofc : {true, false})
      for (const bool defprep : {true, false})
        for (const bool on_statement : {false, true}) {
          /* Without deferral the statement is refused at its PREPARE. */
          if (on_statement && !defprep && !r.describes) continue;
          SCOPED_TRACE(std::string(r.what) + (optofc ? ", OPTOFC" : "") +
                       (defprep ? ", deferred PREPARE" : "") +
                       (on_statement ? ", FOR a statement" : ", on its text"));
          dvz_test::ScopedEnv env("OPTOFC",
                                  optofc ? std::optional<std::string>("1") : std::nullopt);
          DoubleServer d({"--profile", "modern"}, sqli_test::table_t(r.rules));
          ASSERT_EQ(sqli_defprep_set(defprep ? 1 : 0), 0);
          void *s = nullptr;
          void *h = nullptr;
          if (on_statement) {
            s = sqli_prep(1, "s", "select a, b from t", nullptr, nullptr, 0, 0, 0);
            ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
            h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
            ASSERT_EQ(sqli_curs_decl_dynm(1, h, "c", s, 0, 0), 0) << sqlca.sqlerrm;
          } else {
            h = declare("c", "select a, b from t");
          }
          /* OPEN sends a cursor's own text with its describe first. */
          const bool open_refused = !optofc || (!on_statement && !r.describes);
          EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0),
                    open_refused ? r.code : 0)
              << sqlca.sqlerrm;
          if (!open_refused) {
            EXPECT_EQ(fetch(h), r.code) << sqlca.sqlerrm;
          }
          const sqli_cursor *c = sqli_handle_cursor(h);
          EXPECT_EQ(c->flags & (sqli_cur_open | sqli_cur_done), 0u);
          EXPECT_EQ(c->deferred_open, 0);
          std::set<int> ids;
          note_ids(h, s, &ids);
          const std::set<int> kept = ids;
          const std::string sent = cursor_requests(d);
          EXPECT_EQ(fetch(h), -400);
          EXPECT_EQ(cursor_requests(d), sent) << "nothing sent";

          EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
          expect_rows_1_and_2(h);
          note_ids(h, s, &ids);
          EXPECT_EQ(sqli_curs_close(1, h), 0) << sqlca.sqlerrm;
          free_both(h, s);
          const std::vector<int> released = sqli_test::released_ids(d);
          for (int id : ids)
            EXPECT_EQ(std::count(released.begin(), released.end(), id), 1)
                << "id " << id << (kept.count(id) != 0 ? ", kept at the refusal, " : ", ")
                << "released once: " << cursor_requests(d);
          EXPECT_EQ(released.size(), ids.size()) << "no id the server did not give";
          sqli_defprep_set(0);
          sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
        }
}

/* With AUTOFREE on, cursor c FOR statement s, under OPTOFC and deferred
** PREPARE, each on and off. The server refuses the request that carries
** c's open (and its AUTOFREE request) after describing the statement: c
** was never opened and the server freed nothing. CLOSE of c is then the
** CLOSE of a cursor never opened: c and s stay (their handles live), and
** OPEN again gives row 1. That OPEN's AUTOFREE is granted: its CLOSE frees
** c and s. Taking the refused request's AUTOFREE as granted freed c and s
** at the first CLOSE, and the statement the server kept was never
** released. */
TEST_F(RefusedOpens, ACloseAfterARefusedOpenAskingAutofreeKeepsTheCursorAndItsStatement) {
  for (const bool optofc : {false, true})
    for (const bool defprep : {false, true}) {
      SCOPED_TRACE(std::string(optofc ? "OPTOFC, " : "") + (defprep ? "deferred PREPARE" : ""));
      dvz_test::ScopedEnv env("OPTOFC", optofc ? std::optional<std::string>("1") : std::nullopt);
      DoubleServer d({"--profile", "modern"}, sqli_test::table_t(open_refusals[0].rules));
      ASSERT_EQ(sqli_defprep_set(defprep ? 1 : 0), 0);
      ASSERT_EQ(sqli_autofree_set(1, nullptr, 2), 0);
      void *s = sqli_prep(1, "s", "select a, b from t", nullptr, nullptr, 0, 0, 0);
      ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
      void *h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
      ASSERT_EQ(sqli_curs_decl_dynm(1, h, "c", s, 0, 0), 0) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), optofc ? 0 : -908)
          << sqlca.sqlerrm;
      if (optofc) {
        EXPECT_EQ(fetch(h), -908) << sqlca.sqlerrm;
      }
      EXPECT_EQ(sqli_curs_close(1, h), 0) << sqlca.sqlerrm;
      EXPECT_NE(sqli_live_cursor(h), nullptr) << "c still declared";
      EXPECT_NE(sqli_live_cursor(s), nullptr) << "s still prepared";
      EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
      a = -1;
      EXPECT_EQ(fetch(h), 0) << sqlca.sqlerrm;
      EXPECT_EQ(a, 1);
      EXPECT_EQ(sqli_curs_close(1, h), 0) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_live_cursor(h), nullptr) << "c freed as AUTOFREE asks";
      EXPECT_EQ(sqli_live_cursor(s), nullptr) << "s freed with it";
      sqli_autofree_set(1, nullptr, 3);
      sqli_defprep_set(0);
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
}

/* Under OPTOFC, the first FETCH of a scroll cursor in a direction that
** needs a row it has not got (CURRENT, ABSOLUTE 0) fails on its own before
** any fetch is sent; the open it carries goes out all the same, and the
** server refuses it. The FETCH reports the refusal, as OPEN would have
** without OPTOFC, and the cursor is one never opened: the next FETCH is
** -400, and OPEN again gives row 1. */
TEST_F(RefusedOpens, AFirstFetchThatFailsOnItsOwnReportsTheRefusedOpen) {
  struct Direction {
    const char *what;
    int32_t direction, position;
  };
  const Direction directions[] = {{"FETCH CURRENT", 5, 0}, {"FETCH ABSOLUTE 0", 6, 0}};
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  for (const Direction &k : directions) {
    SCOPED_TRACE(k.what);
    DoubleServer d({"--profile", "modern"},
                   sqli_test::table_t(R"([{"code": 6, "error": -908, "times": 1}])"));
    void *h = declare("c", "select a, b from t", sqli_cur_scroll);
    ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    sqlvar_struct out = sqli_test::host(102, 4, &a);
    sqlda output = sqli_test::over(1, &out);
    sqli_fetchspec spec {k.position, k.direction, 0};
    EXPECT_EQ(sqli_curs_fetch(1, h, nullptr, &output, nullptr, &spec), -908) << sqlca.sqlerrm;
    EXPECT_EQ(d.messages(6).size(), 1u) << "the open went out";
    const std::string sent = cursor_requests(d);
    sqli_fetchspec first {1, 6, 0};
    EXPECT_EQ(sqli_curs_fetch(1, h, nullptr, &output, nullptr, &first), -400);
    EXPECT_EQ(cursor_requests(d), sent) << "nothing sent";
    ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    a = -1;
    EXPECT_EQ(sqli_curs_fetch(1, h, nullptr, &output, nullptr, &first), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* Under OPTOFC, with deferred PREPARE and without it, cursor c is OPENed
** (the open waits for its first FETCH) and then DECLAREd again, FOR the
** statement s or on its text as before. A cursor declared again is not
** open: the FETCH is -400 and sends nothing, where the waiting open went
** out with it and gave rows; OPEN then gives row 1. */
TEST_F(RefusedOpens, ADeclareAgainEndsAnOpenWaitingForItsFirstFetch) {
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  for (const bool defprep : {false, true})
    for (const bool on_statement : {true, false}) {
      SCOPED_TRACE(std::string(defprep ? "deferred PREPARE, " : "") +
                   (on_statement ? "FOR a statement" : "on its text"));
      DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
      ASSERT_EQ(sqli_defprep_set(defprep ? 1 : 0), 0);
      void *s = on_statement ? sqli_prep(1, "s", "select a, b from t", nullptr, nullptr, 0, 0, 0)
                             : nullptr;
      const auto declare_c = [&] {
        if (!on_statement) return declare("c", "select a, b from t");
        void *h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
        EXPECT_EQ(sqli_curs_decl_dynm(1, h, "c", s, 0, 0), 0) << sqlca.sqlerrm;
        return h;
      };
      void *h = declare_c();
      ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
      ASSERT_EQ(declare_c(), h);
      EXPECT_EQ(sqli_handle_cursor(h)->deferred_open, 0);
      const std::string sent = cursor_requests(d);
      EXPECT_EQ(fetch(h), -400);
      EXPECT_EQ(cursor_requests(d), sent) << "nothing sent";
      ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
      a = -1;
      EXPECT_EQ(fetch(h), 0) << sqlca.sqlerrm;
      EXPECT_EQ(a, 1);
      free_both(h, s);
      sqli_defprep_set(0);
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
}

/* Cursor c is DECLAREd FOR statement s, a SELECT of t, while s's
** preparation is deferred; deferred PREPARE is turned off and s PREPAREd
** again on a SELECT of u. As when a prepared statement is prepared again,
** c keeps the text it was declared on: OPEN and FETCH give t's rows 1 and
** 2, with OPTOFC and without, where c borrowed s's new statement with no
** description of its own and met a protocol error (-408). */
/* Tables t of rows 1, 2, 3 and u of rows 7, 8, each of one INTEGER a. */
const char *const tables_t_and_u = R"({"capabilities": 65213, "tables": {
    "t": {"columns": [{"name": "a", "type": 2, "length": 4}], "rows": [[1], [2], [3]]},
    "u": {"columns": [{"name": "a", "type": 2, "length": 4}], "rows": [[7], [8]]}}})";

TEST_F(RefusedOpens, ACursorDeclaredWhileItsStatementWaitedKeepsItsText) {
  const std::string scenario = tables_t_and_u;
  for (const bool optofc : {false, true}) {
    SCOPED_TRACE(optofc ? "OPTOFC" : "without OPTOFC");
    dvz_test::ScopedEnv env("OPTOFC", optofc ? std::optional<std::string>("1") : std::nullopt);
    DoubleServer d({"--profile", "modern"}, scenario);
    ASSERT_EQ(sqli_defprep_set(1), 0);
    void *s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
    void *h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
    ASSERT_EQ(sqli_curs_decl_dynm(1, h, "c", s, 0, 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_defprep_set(0), 0);
    ASSERT_EQ(sqli_prep(1, "s", "select a from u", nullptr, nullptr, 0, 0, 0), s) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    expect_rows_1_and_2(h);
    EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* Under deferred PREPARE, with OPTOFC and without, cursor c is declared
** FOR statement s, a SELECT of t whose preparation waits, and then
** declared again: on its own text, a SELECT of u, or FOR statement s2 on
** that text. c is s's no more: OPEN and FETCH give u's rows 7 and 8, s has
** no cursor declared on it, and a cursor c2 declared FOR s afterwards
** gives t's row 1; where c kept s's link with no id yet, its OPEN
** prepared s on c's text, and c2 got u's rows. */
TEST_F(RefusedOpens, ADeclareAgainCutsTheLinkToAStatementThatWaits) {
  for (const bool optofc : {false, true})
    for (const bool for_s2 : {false, true}) {
      SCOPED_TRACE(std::string(optofc ? "OPTOFC, " : "") +
                   (for_s2 ? "FOR another statement" : "on its own text"));
      dvz_test::ScopedEnv env("OPTOFC", optofc ? std::optional<std::string>("1") : std::nullopt);
      DoubleServer d({"--profile", "modern"}, tables_t_and_u);
      ASSERT_EQ(sqli_defprep_set(1), 0);
      void *s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
      void *s2 = sqli_prep(1, "s2", "select a from u", nullptr, nullptr, 0, 0, 0);
      ASSERT_TRUE(s != nullptr && s2 != nullptr) << sqlca.sqlerrm;
      void *h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
      ASSERT_EQ(sqli_curs_decl_dynm(1, h, "c", s, 0, 0), 0) << sqlca.sqlerrm;
      if (for_s2) {
        ASSERT_EQ(sqli_curs_decl_dynm(1, h, "c", s2, 0, 0), 0) << sqlca.sqlerrm;
      } else {
        h = declare("c", "select a from u");
      }
      EXPECT_EQ(sqli_handle_cursor(s)->flags & sqli_cur_has_cursor, 0u) << "s is no cursor's";
      h = relocate("c");
      EXPECT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
      for (int32_t want : {7, 8}) {
        a = -1;
        EXPECT_EQ(fetch(h), 0) << want << ": " << sqlca.sqlerrm;
        EXPECT_EQ(a, want);
      }
      EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
      void *h2 = sqli_curs_locate(1, "c2", SQLI_LOCATE_KEEP_CASE);
      ASSERT_EQ(sqli_curs_decl_dynm(1, h2, "c2", s, 0, 0), 0) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_curs_open(1, h2, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
      a = -1;
      EXPECT_EQ(fetch(h2), 0) << sqlca.sqlerrm;
      EXPECT_EQ(a, 1) << "s's own text";
      EXPECT_EQ(sqli_curs_free(1, h2), 0) << sqlca.sqlerrm;
      for (void *st : {s, s2}) {
        EXPECT_EQ(sqli_curs_free(1, st), 0) << sqlca.sqlerrm;
      }
      sqli_defprep_set(0);
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
}

/* Under OPTOFC with deferred PREPARE, scroll cursor c FOR statement s, a
** SELECT of t's one INTEGER (rows of one fixed length): its first FETCH
** carries s's PREPARE and is answered with the describe, which makes the
** buffer for the rows, and then no row (FETCH PREVIOUS before the first),
** or the fetch refused (the cursor then one never opened, OPENed again).
** Likewise after rows fetched, s PREPAREd again and c DECLAREd again FOR
** it, which frees the old buffer. The next FETCH gives row 1, where the
** buffer made for the describe was thrown away for the one set aside
** before it (none): the row had nowhere to go (-408, the connection
** dropped). */
TEST_F(DeferredCursors, AScrollFetchThatDescribedItsStatementKeepsTheBufferMadeForIt) {
  struct Case {
    const char *what;
    const char *fault; /* the scenario's fetch_error, or "" */
    bool fetched_before; /* rows fetched, then s prepared and c declared again */
    int32_t first; /* the result of the FETCH that carries the PREPARE */
  };
  const Case cases[] = {
      {"no row", "", false, 100},
      {"the fetch refused", R"(, "fetch_error": {"at": 1, "code": -244})", false, -244},
      {"no row after s prepared again", "", true, 100},
  };
  dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
  sqlvar_struct out = sqli_test::host(102, 4, &a);
  sqlda output = sqli_test::over(1, &out);
  const auto scroll = [&](void *h, int32_t direction, int32_t position) {
    sqli_fetchspec spec {position, direction, 0};
    return sqli_curs_fetch(1, h, nullptr, &output, nullptr, &spec);
  };
  constexpr int32_t next = 1, previous = 2, absolute = 6;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string scenario = tables_t_and_u;
    scenario.insert(scenario.rfind('}'), k.fault);
    DoubleServer d({"--profile", "modern"}, scenario);
    void *s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
    ASSERT_NE(s, nullptr) << sqlca.sqlerrm;
    void *h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
    ASSERT_EQ(sqli_curs_decl_dynm(1, h, "c", s, sqli_cur_scroll, 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    if (k.fetched_before) {
      a = -1;
      EXPECT_EQ(scroll(h, absolute, 2), 0) << sqlca.sqlerrm;
      EXPECT_EQ(a, 2);
      EXPECT_EQ(sqli_curs_close(1, h), 0) << sqlca.sqlerrm;
      ASSERT_EQ(sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0), s)
          << sqlca.sqlerrm;
      ASSERT_EQ(sqli_curs_decl_dynm(1, h, "c", s, sqli_cur_scroll, 0), 0) << sqlca.sqlerrm;
      ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    }
    EXPECT_EQ(scroll(h, k.first == 100 ? previous : next, 0), k.first) << sqlca.sqlerrm;
    if (k.first < 0) {
      EXPECT_EQ(scroll(h, next, 0), -400);
      ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    }
    a = -1;
    EXPECT_EQ(scroll(h, next, 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1);
    if (tcb->curconn == nullptr) {
      ADD_FAILURE() << "the connection dropped";
      continue;
    }
    EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

/* A program turns deferred PREPARE, or the AUTOFREE default, between its
** calls on cursor c: c is FOR statement s (a SELECT of t's rows 1, 2, 3)
** or declared on that text, and is fetched by one route. What OPTOFC and
** deferred PREPARE carry (the PREPARE, the OPEN, the describe) says what
** its own call would have said: the requests, the codes and the rows are
** those of the same program whose switch stays as it was at that call
** (s's PREPARE, or c's OPEN for c's own text). Where the first FETCH read
** the switch as it stood then, it named the placeholder id 0 and fetched
** 0 bytes, left a named descriptor undescribed (-402) or described it
** again over the type the program set, and asked for AUTOFREE that OPEN
** did not ask for (or left it out). */
class SwitchedCursors : public CursorSession {
 protected:
  enum class Route { next, scroll, array, descriptor };
  /* When the program turns the switch: after PREPARE (before DECLARE),
  ** after DECLARE, after OPEN (before the first FETCH); never. */
  enum Turn { after_prepare, after_declare, after_open, never };
  struct Program {
    bool on_statement;
    bool optofc;
    bool on; /* the switch at the start */
    Turn turn;
  };
  /* What a run shows: each call with its code and what it delivered, and
  ** the requests the server received. */
  struct Outcome {
    std::vector<std::string> calls;
    std::string requests;
  };

  static std::string describe(const Program &p) {
    static const char *const turns[] = {"after PREPARE", "after DECLARE", "after OPEN", "never"};
    return std::string(p.on_statement ? "FOR a statement" : "on its text") +
           (p.optofc ? ", OPTOFC" : "") + ", on at the start: " + (p.on ? "yes" : "no") +
           ", turned " + turns[p.turn];
  }

  /* The same program with the switch as it stood at the call that
  ** decides, never turned. */
  static Program unturned(const Program &p, bool decided_at_open) {
    Program q = p;
    q.turn = never;
    if (decided_at_open && p.turn != after_open && p.turn != never) q.on = !p.on;
    return q;
  }

  /* The ids of statement messages and the sizes of fetch requests in the
  ** requests the double received: none names no statement (0 or below),
  ** none asks for 0 bytes. */
  static void expect_sound_requests(const DoubleServer &d) {
    for (const auto &e : d.messages(4)) {
      EXPECT_GT(std::stoi(e.get("id")), 0) << "an id that names no statement";
    }
    for (int code : {9, 23})
      for (const auto &e : d.messages(code)) {
        EXPECT_GT(std::stoi(e.get("size")), 0) << "a fetch of 0 bytes";
      }
  }

  /* One run of the deferred-PREPARE program p on route r. */
  Outcome run_defprep(const Program &p, Route r, bool check_requests) {
    Outcome out;
    const auto note = [&](const std::string &what, int32_t code) {
      out.calls.push_back(what + " " + std::to_string(code));
    };
    dvz_test::ScopedEnv env("OPTOFC", p.optofc ? std::optional<std::string>("1") : std::nullopt);
    DoubleServer d({"--profile", "modern"}, tables_t_and_u);
    EXPECT_EQ(sqli_defprep_set(p.on ? 1 : 0), 0);
    const auto turn = [&](Turn at) {
      if (at == p.turn) {
        EXPECT_EQ(sqli_defprep_set(p.on ? 0 : 1), 0);
      }
    };
    const int options = r == Route::scroll ? sqli_cur_scroll : 0;
    const bool named = r == Route::descriptor;
    bool typed = false; /* the program set entry 1 of d to CHAR(10) */
    const auto describe_into_d = [&](void *h) {
      const int32_t code = sqli_describe_stmt(1, h, nullptr, "d");
      note("DESCRIBE", code);
      if (code != 0) return;
      int32_t type = sql_type_char, len = 10;
      sqli_desc_item items[] = {{reinterpret_cast<char *>(&type), SQLI_DI_TYPE, host_type_int, 4},
                                {reinterpret_cast<char *>(&len), SQLI_DI_LENGTH, host_type_int, 4},
                                {nullptr, 0, 0, 0}};
      EXPECT_EQ(sqli_desc_set(1, "d", 1, items, 0), 0) << sqlca.sqlerrm;
      typed = true;
    };
    if (named) {
      EXPECT_EQ(sqli_desc_alloc("d", 1), 0);
    }
    void *s = nullptr;
    if (p.on_statement) {
      s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
      EXPECT_NE(s, nullptr) << sqlca.sqlerrm;
      if (named) describe_into_d(s);
    }
    turn(after_prepare);
    void *h = nullptr;
    if (p.on_statement) {
      h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
      note("DECLARE", sqli_curs_decl_dynm(1, h, "c", s, options, 0));
    } else {
      h = declare("c", "select a from t", options);
    }
    turn(after_declare);
    note("OPEN", sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    if (named && !p.on_statement) describe_into_d(h);
    turn(after_open);

    int32_t a[2] = {-1, -1};
    sqlvar_struct host = sqli_test::host(102, 4, a);
    sqlda output = sqli_test::over(1, &host);
    const auto fetch_one = [&](int32_t direction, int32_t position) {
      a[0] = a[1] = -1;
      sqli_fetchspec spec {position, direction, 0};
      const int32_t code = named ? sqli_curs_fetch(1, h, nullptr, nullptr, "d", &spec)
                                 : sqli_curs_fetch(1, h, nullptr, &output, nullptr, &spec);
      std::string got = "FETCH";
      if (code == 0 && named) {
        int32_t type = -1;
        char data[16] = {};
        sqli_desc_item items[] = {{reinterpret_cast<char *>(&type), SQLI_DI_TYPE, host_type_int, 4},
                                  {data, SQLI_DI_DATA, host_type_string, sizeof data},
                                  {nullptr, 0, 0, 0}};
        EXPECT_EQ(sqli_desc_get(1, "d", 1, items, 0), 0) << sqlca.sqlerrm;
        got += " type " + std::to_string(type) + " '" + data + "'";
        if (typed) {
          EXPECT_EQ(type, sql_type_char) << "the type the program set";
        }
      } else if (code == 0) {
        got += " rows " + std::to_string(sqlca.sqlerrd[2]) + ": " + std::to_string(a[0]);
        if (r == Route::array) got += ", " + std::to_string(a[1]);
      }
      note(got, code);
    };
    if (r == Route::array) FetArrSize = 2;
    if (r == Route::scroll) {
      constexpr int32_t next = 1, absolute = 6;
      for (const auto &[direction, position] :
           {std::pair {next, 0}, {next, 0}, {absolute, 3}, {next, 0}, {absolute, 1}})
        fetch_one(direction, position);
    } else {
      for (int i = 0; i < 4; ++i)
        fetch_one(1, 0);
    }
    FetArrSize = 0;
    note("CLOSE", sqli_curs_close(1, h));
    note("FREE", sqli_curs_free(1, h));
    if (s != nullptr) note("FREE s", sqli_curs_free(1, s));
    if (named) {
      EXPECT_EQ(sqli_desc_dealloc("d"), 0);
    }
    out.requests = cursor_requests(d);
    if (check_requests) expect_sound_requests(d);
    sqli_defprep_set(0);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    return out;
  }

  /* Every program on route r against its unturned twin. */
  void check_route(Route r) {
    for (const bool on_statement : {true, false})
      for (const bool optofc : {true, false})
        for (const bool on : {true, false})
          for (const Turn turn : {after_prepare, after_declare, after_open}) {
            const Program p {on_statement, optofc, on, turn};
            SCOPED_TRACE(describe(p));
            const Outcome turned = run_defprep(p, r, true);
            const Outcome same = run_defprep(unturned(p, !on_statement), r, false);
            EXPECT_EQ(turned.calls, same.calls);
            EXPECT_EQ(turned.requests, same.requests);
          }
  }
};

TEST_F(SwitchedCursors, DeferredPrepareTurnedBeforeASequentialFetch) { check_route(Route::next); }
TEST_F(SwitchedCursors, DeferredPrepareTurnedBeforeAScrollFetch) { check_route(Route::scroll); }
TEST_F(SwitchedCursors, DeferredPrepareTurnedBeforeAnArrayFetch) { check_route(Route::array); }
TEST_F(SwitchedCursors, DeferredPrepareTurnedBeforeAFetchIntoANamedDescriptor) {
  check_route(Route::descriptor);
}

/* Under OPTOFC, cursor c is OPENed FOR statement s, s is freed or
** prepared again, and deferred PREPARE is turned: the first FETCH sends
** c's own text with the describe its OPEN would have sent, and the rest
** as the program whose switch stayed gets it. */
TEST_F(SwitchedCursors, DeferredPrepareTurnedAfterTheStatementOfAWaitingOpenChanged) {
  struct Run {
    std::vector<int32_t> codes;
    std::string requests;
  };
  const auto run = [&](const sqli_test::statement_change &k, bool on, bool turned) {
    Run out;
    dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
    DoubleServer d({"--profile", "modern"}, sqli_test::table_t());
    EXPECT_EQ(sqli_defprep_set(on ? 1 : 0), 0);
    void *s = sqli_prep(1, "s", "select a, b from t", nullptr, nullptr, 0, 0, 0);
    void *h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
    out.codes.push_back(sqli_curs_decl_dynm(1, h, "c", s, 0, 0));
    out.codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    k.change(s);
    if (turned) {
      EXPECT_EQ(sqli_defprep_set(on ? 0 : 1), 0);
    }
    for (int i = 0; i < 3; ++i) {
      a = -1;
      out.codes.push_back(fetch(h));
      out.codes.push_back(a);
    }
    out.codes.push_back(sqli_curs_free(1, h));
    if (s != nullptr) out.codes.push_back(sqli_curs_free(1, s));
    out.requests = cursor_requests(d);
    sqli_defprep_set(0);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    return out;
  };
  for (const sqli_test::statement_change &k : sqli_test::statement_changes)
    for (const bool on : {true, false}) {
      SCOPED_TRACE(std::string(k.what) + ", on at OPEN: " + (on ? "yes" : "no"));
      const Run turned = run(k, on, true);
      const Run same = run(k, on, false);
      EXPECT_EQ(turned.codes, same.codes);
      EXPECT_EQ(turned.requests, same.requests);
    }
}

/* Under OPTOFC, c's first OPEN asks for AUTOFREE (by the default or c's
** own mode) or not, and its first FETCH brings every row and the end; the
** program turns the setting and OPENs c again without CLOSE. Whether the
** server freed c with its last row is what that first OPEN asked: the
** second OPEN and the FETCH after it are those of the program that never
** turned it (-404 and no handle for a cursor freed; row 1 again else). */
TEST_F(SwitchedCursors, AnOpenAgainAfterTheLastRowFollowsWhatTheOpenBeforeAsked) {
  for (const bool per_cursor : {false, true})
    for (const bool on : {true, false}) {
      const auto run = [&](bool turned) {
        std::vector<int32_t> codes;
        dvz_test::ScopedEnv optofc("OPTOFC", std::string("1"));
        DoubleServer d({"--profile", "modern"}, tables_t_and_u);
        void *h = declare("c", "select a from t");
        const auto set = [&](bool value) {
          EXPECT_EQ(per_cursor ? sqli_autofree_set(1, h, value ? 0 : 1)
                               : sqli_autofree_set(1, nullptr, value ? 2 : 3),
                    0);
        };
        set(on);
        codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
        a = -1;
        codes.push_back(fetch(h));
        codes.push_back(a);
        EXPECT_NE(sqli_handle_cursor(h)->flags & sqli_cur_done, 0u) << "every row came";
        if (turned) set(!on);
        codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
        codes.push_back(sqli_live_cursor(h) != nullptr ? 1 : 0);
        if (sqli_live_cursor(h) != nullptr) {
          a = -1;
          codes.push_back(fetch(h));
          codes.push_back(a);
          EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
        }
        sqli_autofree_set(1, nullptr, 3);
        sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
        return codes;
      };
      SCOPED_TRACE(std::string(per_cursor ? "c's own mode" : "the default") +
                   " at the first OPEN: " + (on ? "on" : "off"));
      const std::vector<int32_t> turned = run(true);
      EXPECT_EQ(turned, run(false));
      EXPECT_EQ(turned[4], on ? 0 : 1) << "c freed with its last row as its OPEN asked";
    }
}

/* Deferred PREPARE on, c FOR s fetched into named descriptors, with OPTOFC
** and without: OPEN, FETCH into d, CLOSE, OPEN again, DESCRIBE s into d2,
** FETCH into d2 twice. Under OPTOFC the DESCRIBEs of s wait for c's first
** FETCH (-1826), so each first FETCH describes the descriptor it fills;
** the program without OPTOFC DESCRIBEs after OPEN. Rows 1, then 1 and 2,
** either way, where a second cycle that left d2 undescribed gave -402. */
TEST_F(SwitchedCursors, EachCycleOfACursorWhoseStatementWaitsDescribesItsDescriptor) {
  const auto run = [&](bool optofc) {
    std::vector<std::string> calls;
    dvz_test::ScopedEnv env("OPTOFC", optofc ? std::optional<std::string>("1") : std::nullopt);
    DoubleServer d({"--profile", "modern"}, tables_t_and_u);
    EXPECT_EQ(sqli_defprep_set(1), 0);
    for (const char *name : {"d", "d2"}) {
      EXPECT_EQ(sqli_desc_alloc(name, 1), 0);
    }
    void *s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
    void *h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
    EXPECT_EQ(sqli_curs_decl_dynm(1, h, "c", s, 0, 0), 0) << sqlca.sqlerrm;
    const auto open_and_describe = [&](const char *desc) {
      calls.push_back("OPEN " +
                      std::to_string(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0)));
      const int32_t code = sqli_describe_stmt(1, s, nullptr, desc);
      EXPECT_EQ(code, optofc ? -1826 : 0) << desc;
    };
    const auto into = [&](const char *desc) {
      sqli_fetchspec next {0, 1, 0};
      const int32_t code = sqli_curs_fetch(1, h, nullptr, nullptr, desc, &next);
      int32_t v = -1;
      sqli_desc_item items[] = {{reinterpret_cast<char *>(&v), SQLI_DI_DATA, host_type_int, 4},
                                {nullptr, 0, 0, 0}};
      if (code == 0) {
        EXPECT_EQ(sqli_desc_get(1, desc, 1, items, 0), 0) << sqlca.sqlerrm;
      }
      calls.push_back("FETCH " + std::string(desc) + " " + std::to_string(code) + " " +
                      std::to_string(v));
    };
    open_and_describe("d");
    into("d");
    calls.push_back("CLOSE " + std::to_string(sqli_curs_close(1, h)));
    open_and_describe("d2");
    into("d2");
    into("d2");
    free_both(h, s);
    for (const char *name : {"d", "d2"}) {
      EXPECT_EQ(sqli_desc_dealloc(name), 0);
    }
    sqli_defprep_set(0);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    return calls;
  };
  const std::vector<std::string> optofc = run(true);
  EXPECT_EQ(optofc, run(false));
  EXPECT_EQ(optofc.back(), "FETCH d2 0 2");
}

/* The AUTOFREE default turned between OPEN and the first FETCH of c (on
** its text, or FOR statement s): under OPTOFC the open that FETCH carries
** asks for AUTOFREE as the default stood at OPEN, so the codes are those
** without OPTOFC: CLOSE frees c (and s) or keeps it, and the OPEN after
** it gives row 1 again, or -404 for a cursor freed. */
TEST_F(SwitchedCursors, TheAutofreeDefaultTurnedBeforeTheFirstFetch) {
  const auto run = [&](bool on_statement, bool optofc, bool on) {
    std::vector<int32_t> codes;
    dvz_test::ScopedEnv env("OPTOFC", optofc ? std::optional<std::string>("1") : std::nullopt);
    DoubleServer d({"--profile", "modern"}, tables_t_and_u);
    EXPECT_EQ(sqli_autofree_set(1, nullptr, on ? 2 : 3), 0);
    void *s = nullptr;
    void *h = nullptr;
    if (on_statement) {
      s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
      h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
      EXPECT_EQ(sqli_curs_decl_dynm(1, h, "c", s, 0, 0), 0) << sqlca.sqlerrm;
    } else {
      h = declare("c", "select a from t");
    }
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(sqli_autofree_set(1, nullptr, on ? 3 : 2), 0);
    for (int i = 0; i < 4; ++i)
      codes.push_back(fetch(h));
    codes.push_back(sqli_curs_close(1, h));
    codes.push_back(sqli_live_cursor(h) != nullptr ? 1 : 0);
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    codes.push_back(fetch(h));
    codes.push_back(a);
    if (sqli_live_cursor(h) != nullptr) {
      EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    }
    if (sqli_live_cursor(s) != nullptr) {
      EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
    }
    sqli_autofree_set(1, nullptr, 3);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    return codes;
  };
  for (const bool on_statement : {false, true})
    for (const bool on : {true, false}) {
      SCOPED_TRACE(std::string(on_statement ? "FOR a statement" : "on its text") +
                   ", AUTOFREE at OPEN: " + (on ? "on" : "off"));
      const std::vector<int32_t> optofc = run(on_statement, true, on);
      const std::vector<int32_t> without = run(on_statement, false, on);
      EXPECT_EQ(optofc, without);
      EXPECT_EQ(optofc[6], on ? 0 : 1) << "c freed at CLOSE as AUTOFREE at OPEN asks";
    }
}

/* Table g of 2,000 rows: a first batch does not hold the last row. */
const char *const table_g = R"({"capabilities": 65213, "tables": {
    "g": {"columns": [{"name": "a", "type": 2, "length": 4}], "generate": 2000, "rows": []}}})";

/* c's first OPEN asks AUTOFREE (the default on), its first FETCH gives row
** 1; the default is turned off and c OPENed again without CLOSE; every row
** is fetched to the end; then c is OPENed again (or CLOSEd and OPENed).
** The open that the end belongs to asked no AUTOFREE: c stays, as for
** the program whose default was off at both OPENs. */
TEST_F(SwitchedCursors, AnOpenAgainWithoutAutofreeIsNotFreedAtItsEnd) {
  struct Case {
    const char *what;
    bool optofc;
    bool close_first;
  };
  const Case cases[] = {{"OPTOFC, OPEN again", true, false},
                        {"OPTOFC, CLOSE and OPEN", true, true},
                        {"without OPTOFC, CLOSE and OPEN", false, true}};
  const auto run = [&](const Case &k, bool first_asked) {
    std::vector<int32_t> codes;
    dvz_test::ScopedEnv env("OPTOFC", k.optofc ? std::optional<std::string>("1") : std::nullopt);
    DoubleServer d({"--profile", "modern"}, table_g);
    EXPECT_EQ(sqli_autofree_set(1, nullptr, first_asked ? 2 : 3), 0);
    void *h = declare("c", "select a from g");
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    a = -1;
    codes.push_back(fetch(h));
    codes.push_back(a);
    EXPECT_EQ(sqli_autofree_set(1, nullptr, 3), 0);
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    int rows = 0;
    while (fetch(h) == 0 && rows < 3000)
      ++rows;
    codes.push_back(rows);
    codes.push_back(sqlca.sqlcode);
    if (k.close_first) codes.push_back(sqli_curs_close(1, h));
    codes.push_back(sqli_live_cursor(h) != nullptr ? 1 : 0);
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    codes.push_back(sqli_live_cursor(h) != nullptr ? 1 : 0);
    if (sqli_live_cursor(h) != nullptr) {
      a = -1;
      codes.push_back(fetch(h));
      codes.push_back(a);
      EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    }
    sqli_autofree_set(1, nullptr, 3);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    return codes;
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<int32_t> turned = run(k, true);
    const std::vector<int32_t> off = run(k, false);
    EXPECT_EQ(turned, off);
    EXPECT_EQ(off.back(), 1) << "row 1 again";
  }
}

/* Under OPTOFC on connection c1, c (on its text, or FOR statement s) is
** OPENed; SET CONNECTION to c2, where the switches are turned and FETCH of
** c is refused; back on c1, the FETCHes, CLOSE and OPEN again give what the
** program that never turned them gets, and the same requests reach c1. */
TEST_F(SwitchedCursors, SwitchesTurnedOnAnotherConnectionChangeNothing) {
  const auto run = [&](bool on_statement, bool turned) {
    std::vector<int32_t> codes;
    dvz_test::ScopedEnv env("OPTOFC", std::string("1"));
    DoubleServer d1({"--profile", "modern"}, tables_t_and_u);
    DoubleServer d2({"--profile", "modern"}, tables_t_and_u);
    connect(d1, "hatest", "c1");
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_defprep_set(1), 0);
    EXPECT_EQ(sqli_autofree_set(1, nullptr, 3), 0);
    void *s = nullptr;
    void *h = nullptr;
    if (on_statement) {
      s = sqli_prep(1, "s", "select a from t", nullptr, nullptr, 0, 0, 0);
      h = sqli_curs_locate(1, "c", SQLI_LOCATE_KEEP_CASE);
      codes.push_back(sqli_curs_decl_dynm(1, h, "c", s, 0, 0));
    } else {
      h = declare("c", "select a from t");
    }
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    connect(d2, "hatest", "c2");
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    if (turned) {
      EXPECT_EQ(sqli_defprep_set(0), 0);
      EXPECT_EQ(sqli_autofree_set(1, nullptr, 2), 0);
    }
    codes.push_back(fetch(h));
    sqli_connect_set(SQLI_DISCONNECT_NAMED, "c1", nullptr);
    EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    for (int i = 0; i < 4; ++i) {
      a = -1;
      codes.push_back(fetch(h));
      codes.push_back(a);
    }
    codes.push_back(sqli_curs_close(1, h));
    codes.push_back(sqli_live_cursor(h) != nullptr ? 1 : 0);
    const std::string requests = cursor_requests(d1);
    if (sqli_live_cursor(h) != nullptr) codes.push_back(sqli_curs_free(1, h));
    if (sqli_live_cursor(s) != nullptr) codes.push_back(sqli_curs_free(1, s));
    sqli_defprep_set(0);
    sqli_autofree_set(1, nullptr, 3);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    return std::pair {codes, requests};
  };
  for (const bool on_statement : {false, true}) {
    SCOPED_TRACE(on_statement ? "FOR a statement" : "on its text");
    const auto turned = run(on_statement, true);
    const auto same = run(on_statement, false);
    EXPECT_EQ(turned.first, same.first);
    EXPECT_EQ(turned.second, same.second);
  }
}

/* A SCROLL cursor under AUTOFREE is not closed by the server at its last
** row: fetched to the end (by NEXT, or to the last position) and OPENed
** again without CLOSE, it gives row 1 again, with OPTOFC as without. */
TEST_F(SwitchedCursors, AScrollCursorOpenedAgainAfterItsEndStays) {
  struct Case {
    const char *what;
    int32_t direction;
    int32_t position;
  };
  const Case cases[] = {{"NEXT to the end", 1, 0}, {"ABSOLUTE 3 then NEXT", 6, 3}};
  const auto run = [&](const Case &k, bool optofc) {
    std::vector<int32_t> codes;
    dvz_test::ScopedEnv env("OPTOFC", optofc ? std::optional<std::string>("1") : std::nullopt);
    DoubleServer d({"--profile", "modern"}, tables_t_and_u);
    EXPECT_EQ(sqli_autofree_set(1, nullptr, 2), 0);
    void *h = declare("c", "select a from t", sqli_cur_scroll);
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    sqlvar_struct out = sqli_test::host(102, 4, &a);
    sqlda output = sqli_test::over(1, &out);
    for (int i = 0; i < 4; ++i) {
      sqli_fetchspec spec {i == 0 ? 0 : k.position, i == 0 ? 1 : k.direction, 0};
      if (i == 3) spec = {0, 1, 0};
      a = -1;
      codes.push_back(sqli_curs_fetch(1, h, nullptr, &output, nullptr, &spec));
      codes.push_back(a);
    }
    codes.push_back(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0));
    codes.push_back(sqli_live_cursor(h) != nullptr ? 1 : 0);
    if (sqli_live_cursor(h) != nullptr) {
      sqli_fetchspec next {0, 1, 0};
      a = -1;
      codes.push_back(sqli_curs_fetch(1, h, nullptr, &output, nullptr, &next));
      codes.push_back(a);
      EXPECT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    }
    sqli_autofree_set(1, nullptr, 3);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    return codes;
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<int32_t> optofc = run(k, true);
    const std::vector<int32_t> without = run(k, false);
    EXPECT_EQ(optofc, without);
  }
}

}  // namespace
