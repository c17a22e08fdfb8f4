/*
** Statements without a cursor and transactions against the SQLI server
** double over loopback TCP: the requests a statement text, SELECT ... INTO,
** DATABASE and BEGIN/COMMIT/ROLLBACK WORK send (read back from the
** double's journal), what the caller's statement record keeps, server
** errors, a lost connection during a statement, and the implicit
** connection that follows it. Each test aborts every connection at its end.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "double_server.h"
#include "runtime_session.h"
#include "sqli_conn.h"
#include "sqli_connect.h"
#include "sqli_context.h"
#include "sqli_cursors.h"
#include "sqli_statement.h"
#include "sqli_statements.h"
#include "sqli_status.h"
#include "temp_dir.h"
#include "wire_codec.h"

/* The sanitizer's count of bytes held, when the build has one. */
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using sqli_test::Bytes;
using sqli_test::DoubleServer;
using sqli_test::hex;

/* Message 1 with no inputs: code, count 0, length, the text, its pad. */
std::string command_hex(const std::string &text) {
  // The head is code 0001, an input count of 0000 and the text length in four hex digits, 12
  // characters plus the NUL that 13 leaves room for. For "DROP TABLE hatab" (16 bytes) it is
  // "000100000010" with no pad. For the 23-byte "UPDATE hatab SET a = 23" the length is "0017" and
  // a trailing "00" pads the text to an even byte count.
  char head[13];
  std::snprintf(head, sizeof head, "00010000%04zx", text.size());
  return head + hex(Bytes(text.begin(), text.end())) + (text.size() % 2 != 0 ? "00" : "");
}

// Counts matches of needle in a hex dump that start at even offsets, that is, on a byte boundary.
// A hit that straddles two bytes is not counted. Restarting two characters on lets matches that
// overlap by a byte still be found.
size_t count_of(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 2))
    if (at % 2 == 0) ++n;
  return n;
}

/* A scenario answering text with a describe of type and id, a done and
** the end. */
std::string answer(const std::string &text, int type, int id = 5) {
  // Builds one rule for the double: when the statement text equals text, it replies with a
  // describe of the given type and id, a done reporting one row, and an end.
  return R"({"text": ")" + text + R"(", "reply": [{"kind": "describe", "stmt_type": )" +
         std::to_string(type) + R"(, "stmt_id": )" + std::to_string(id) +
         R"(}, {"kind": "done", "rows": 1}, {"kind": "end"}]})";
}

/* Runs text through sqli_stmt with no inputs. */
int run(sqli_stmtrec &rec, const char *text) {
  // The statement text goes as a one-entry list ended by nullptr.
  const char *pieces[] = {text, nullptr};
  return sqli_stmt(1, &rec, pieces, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
}

/* Runs the SELECT text through sqli_slct into one INTEGER host variable. */
int select_into(sqli_cursor &rec, const char *text, int32_t &host) {
  // Zero-initialised so every field that is not set here stays empty.
  sqlvar_struct out {};
  out.sqltype = 102;
  out.sqllen = 4;
  // The fetched value is written straight into the caller's variable, so a run that delivers no
  // row leaves it unchanged.
  out.sqldata = reinterpret_cast<char *>(&host);
  const char *pieces[] = {text, nullptr};
  return sqli_slct(1, &rec, pieces, 0, nullptr, 1, &out, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

class Statements : public sqli_test::RuntimeSessionTest {};

TEST_F(Statements, ProbeStatementsSendTextDescribeExecuteReleaseAndKeepTheServerType) {
  struct Case {
    const char *text;
    int type;
  } cases[] = {
      {"DROP TABLE hatab", 28},  // even length
      {"CREATE TABLE hatab (a INTEGER)", 8},
      {"INSERT INTO hatab VALUES (1)", 6},
      {"UPDATE hatab SET a = 2", 4},
      {"UPDATE hatab SET a = 23", 4},  // odd length: padded
  };
  // All cases are joined, comma-separated, into one rules array so a single double answers every
  // text.
  std::string rules;
  for (const Case &c : cases)
    rules += (rules.empty() ? "" : ", ") + answer(c.text, c.type);
  // The minimal profile is used throughout, with the rules above as the scenario.
  DoubleServer d({"--profile", "minimal"}, R"({"rules": [)" + rules + "]}");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh record for each case, so the type checked below comes only from this run's describe.
    sqli_stmtrec rec {};
    EXPECT_EQ(run(rec, c.text), 0) << sqlca.sqlerrm;
    EXPECT_EQ(rec.stmt_type, c.type);
    EXPECT_EQ(rec.stmt_id, -1) << "the reparse flag keeps no id";
    // The done in each reply reports one row, and that count shows up in sqlerrd[2].
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    // After the command message come the remaining request codes, in the order the test name lists
    // them. The count of 1 below shows each text was sent once, with that exact sequence.
    const std::string whole = command_hex(c.text) + "0016" + "0007" + "000b" + "000c";
    EXPECT_EQ(count_of(d.sqli_hex(), whole), 1u) << d.sqli_hex();
  }
}

TEST_F(Statements, TheSameInsertRunTwiceSendsItsTextTwice) {
  const char *text = "INSERT INTO hatab VALUES (7)";
  DoubleServer d({"--profile", "minimal"}, R"({"rules": [)" + answer(text, 6, 9) + "]}");
  sqli_stmtrec rec {};
  ASSERT_EQ(run(rec, text), 0) << sqlca.sqlerrm;
  // The same record is used again. Because stmt_id stays -1, nothing can be reused from the first
  // run.
  ASSERT_EQ(run(rec, text), 0) << sqlca.sqlerrm;
  EXPECT_EQ(rec.stmt_type, 6);
  EXPECT_EQ(rec.stmt_id, -1);
  // The pattern stops one byte into whatever follows the execute code, so it matches both runs
  // whatever comes next. The count of 2 shows the text itself went out again.
  EXPECT_EQ(count_of(d.sqli_hex(), command_hex(text) + "0016000700"), 2u);
}

TEST_F(Statements, ServerErrorKeepsTheReportedType) {
  const char *text = "DROP TABLE nosuch";
  DoubleServer d({"--profile", "minimal"},
                 std::string(R"({"rules": [{"text": ")") + text +
                     R"(", "reply": [{"kind": "describe", "stmt_type": 28, "stmt_id": 3},
                      {"kind": "error", "code": -206, "isam": -111, "param": "nosuch"},
                      {"kind": "end"}]}]})");
  sqli_stmtrec rec {};
  EXPECT_EQ(run(rec, text), -206);
  EXPECT_EQ(SQLCODE, -206);
  // The ISAM code from the error reply lands in sqlerrd[1].
  EXPECT_EQ(sqlca.sqlerrd[1], -111);
  EXPECT_EQ(rec.stmt_type, 28);
  EXPECT_EQ(rec.stmt_id, -1);
  EXPECT_NE(tcb->curconn, nullptr) << "a server error keeps the connection";
}

TEST_F(Statements, TableRegistryOfTheDoubleAnswersTheProbeSequence) {
  // No rules are given, so these replies come from the double itself; the test name calls this its
  // table registry.
  DoubleServer d({"--profile", "minimal"});
  struct Step {
    const char *text;
    int code;
  } steps[] = {
      {"DROP TABLE hareg", -206},  // absent: the probe's first step
      {"CREATE TABLE hareg (a INTEGER)", 0},
      {"INSERT INTO hareg VALUES (1)", 0},
      {"UPDATE hareg SET a = 2", 0},
      {"DROP TABLE hareg", 0},
      {"DROP TABLE hareg", -206},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.text);
    sqli_stmtrec rec {};
    EXPECT_EQ(run(rec, s.text), s.code) << sqlca.sqlerrm;
    EXPECT_NE(rec.stmt_type, 0) << "the record keeps the type the server described";
    EXPECT_EQ(rec.stmt_id, -1);
  }
  // The sequence ends with a commit, and it must succeed after the earlier -206 errors.
  EXPECT_EQ(sqli_trans_commit(), 0) << sqlca.sqlerrm;
}

TEST_F(Statements, NoTextAndNoIdIsRefusedBeforeAnyRequest) {
  DoubleServer d({"--profile", "minimal"});
  sqli_stmtrec rec {};
  // Both the text list and stmt_id are empty, because the zero-initialised record has id 0. The
  // call returns -410.
  EXPECT_EQ(sqli_stmt(1, &rec, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0),
            -410);
  // An empty connect journal shows the refusal came before even the implicit connection was made.
  EXPECT_TRUE(d.entries("connect").empty());
}

TEST_F(Statements, TransactionRequestsAreTheirCodesAlone) {
  struct Case {
    const char *what;
    int32_t (*call)();
    const char *hex;
  } cases[] = {
      {"begin", sqli_trans_begin, "0023000c"},
      {"commit", sqli_trans_commit, "0013000c"},
      {"rollback", sqli_trans_rollback, "00140000000c"},
  };
  DoubleServer d({"--profile", "minimal"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), 0) << sqlca.sqlerrm;
    const std::string hex = d.sqli_hex();
    // This guard stops the subtraction below from wrapping. If it wrapped, substr would throw
    // instead of reporting a failure.
    ASSERT_GE(hex.size(), std::strlen(c.hex));
    EXPECT_EQ(hex.substr(hex.size() - std::strlen(c.hex)), c.hex) << hex;
  }
}

TEST_F(Statements, ServerErrorOfCommitStaysInSqlcode) {
  // The rule is keyed on request code 19, which is 0x13, the code commit sends in the table above.
  DoubleServer d({"--profile", "minimal"}, R"({"rules": [{"code": 19, "error": -255}]})");
  EXPECT_EQ(sqli_trans_commit(), -255);
  EXPECT_EQ(SQLCODE, -255);
  // The server's error does not cost the connection.
  EXPECT_NE(tcb->curconn, nullptr);
}

/* A describe answering BEGIN, COMMIT or ROLLBACK lands on the call's own
** record, which keeps nothing after the call (LSan sees a leak). */
TEST_F(Statements, ADescribeAnsweringATransactionRequestLeavesNothingHeld) {
  const char *describe = R"({"kind": "describe", "stmt_type": 33, "stmt_id": 1,
      "columns": [{"name": "a", "type": 2, "length": 4}]}, {"kind": "end"})";
  // Codes 35, 19 and 20 are 0x23, 0x13 and 0x14, so each transaction request is answered by the
  // same unexpected describe carrying one column.
  DoubleServer d({"--profile", "minimal"}, std::string(R"({"rules": [{"code": 35, "reply": [)") +
                                               describe + R"(]}, {"code": 19, "reply": [)" +
                                               describe + R"(]}, {"code": 20, "reply": [)" +
                                               describe + "]}]}");
  for (int32_t (*call)() : {sqli_trans_begin, sqli_trans_commit, sqli_trans_rollback})
    EXPECT_EQ(call(), 0) << sqlca.sqlerrm;
  // The commit went out exactly once, so the describe did not trigger a retry.
  EXPECT_EQ(d.messages(19).size(), 1u);
}

TEST_F(Statements, BeginWithoutReplicationNeedsTheServerCapability) {
  DoubleServer d({"--profile", "minimal"});
  // Without the capability, the minimal profile gets -1 back and SQLCODE -1830.
  EXPECT_EQ(sqli_trans_begin2(0), -1);
  EXPECT_EQ(SQLCODE, -1830);
  // The count of zero shows the refusal happens on the client side.
  EXPECT_EQ(count_of(d.sqli_hex(), "0073"), 0u) << "nothing was sent";
}

/* SELECT ... INTO answered with no row gives 100 and leaves the host as it
** was; with one row, the row; with more than one, -284 and the first row
** delivered. */
TEST_F(Statements, SelectIntoGivesItsRowOr100OrTooManyRows) {
  const char *text = "SELECT value FROM sysprofile WHERE name = 'none'";
  struct Case {
    const char *what;
    const char *tuples;
    int rows;
    int32_t code;
    int32_t host;
  };
  // The no-row case expects the sentinel back unchanged. The two-row case expects 7, the first
  // tuple, together with -284.
  const Case cases[] = {
      {"no row", "", 0, 100, 0x5a5a5a5a},
      {"one row", R"({"kind": "tuple", "hex": "00000007"}, )", 1, 0, 7},
      {"two rows",
       R"({"kind": "tuple", "hex": "00000007"}, {"kind": "tuple", "hex": "00000008"}, )", 2, -284,
       7},
  };
  for (const char *profile : {"minimal", "modern"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(profile) + ", " + c.what);
      DoubleServer d({"--profile", profile},
                     std::string(R"({"rules": [{"text": ")") + text +
                         R"(", "reply": [{"kind": "describe", "stmt_type": 2, "stmt_id": 4,
                      "columns": [{"name": "value", "type": 2, "length": 4}]}, )" +
                         c.tuples + R"({"kind": "done", "rows": )" + std::to_string(c.rows) +
                         R"(}, {"kind": "end"}]}]})");
      int32_t host = 0x5a5a5a5a;
      sqli_cursor rec {};
      EXPECT_EQ(select_into(rec, text, host), c.code);
      EXPECT_EQ(SQLCODE, c.code);
      EXPECT_EQ(host, c.host);
      // Even when the rows are correct, the column description must not outlive the call.
      EXPECT_EQ(rec.coldesc, nullptr) << "the description is dropped after the run";
      const std::string hex_all = d.sqli_hex();
      EXPECT_EQ(count_of(hex_all, command_hex(text) + "0016"), 1u) << hex_all;
      // The statement code for a select, 0010, is followed by the same trailing codes exactly once
      // in every case, including the -284 one.
      EXPECT_EQ(count_of(hex_all, "0010000b000c"), 1u) << hex_all;
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
    }
  }
}

TEST_F(Statements, ReturnTypesOfSingleRowStatementsAskFullStringsOnlyForADescriptor) {
  const char *select = "SELECT name, value FROM sysprofile WHERE name = 'x'";
  const char *proc = "EXECUTE PROCEDURE hastats()";
  std::string rules;
  for (const char *text : {select, proc})
    rules += std::string(rules.empty() ? "" : ", ") + R"({"text": ")" + text +
             R"(", "reply": [{"kind": "describe", "stmt_type": 2, "stmt_id": 4,
               "columns": [{"name": "name", "type": 13, "length": 21},
                           {"name": "value", "type": 2, "length": 4}]},
               {"kind": "done", "rows": 0}, {"kind": "end"}]})";
  // One double and one journal serve all four cases, so the messages recorded under number 100
  // pile up from case to case.
  DoubleServer d({"--profile", "modern"}, R"({"rules": [)" + rules + "]}");
  struct Case {
    const char *what;
    bool procedure;
    int desc_flag;
    long varchar_length; /* 21 declared: the terminator counts only for a descriptor */
  } cases[] = {
      {"SELECT INTO host variables", false, 0, 20},
      {"SELECT INTO a descriptor", false, 1, 21},
      {"EXECUTE PROCEDURE INTO host variables", true, 0, 20},
      {"EXECUTE PROCEDURE INTO a descriptor", true, 1, 21},
  };
  size_t seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // With zero rows the call returns 100, and the buffer must keep this text.
    char name[21] = "untouched";
    int32_t value = 0;
    sqlvar_struct out[2] {};
    out[0].sqltype = 114; /* VARCHAR: the server needs the message on this profile */
    // A declared length of 21 becomes 20 on the wire for host variables and 21 for a descriptor,
    // as the table above shows.
    out[0].sqllen = sizeof name;
    out[0].sqldata = name;
    out[1].sqltype = 102;
    out[1].sqllen = 4;
    out[1].sqldata = reinterpret_cast<char *>(&value);
    const char *pieces[] = {c.procedure ? proc : select, nullptr};
    sqli_cursor rec {};
    // The two calls take their arguments in different orders. In both, desc_flag is the only thing
    // that differs between the paired cases.
    const int rc = c.procedure ? sqli_proc_exec_2(&rec, pieces, 0, nullptr, 2, out, nullptr, 0, 1,
                                                  nullptr, c.desc_flag, nullptr, 0)
                               : sqli_slct(1, &rec, pieces, 0, nullptr, 2, out, c.desc_flag,
                                           nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(rc, 100) << sqlca.sqlerrm;
    EXPECT_STREQ(name, "untouched");
    const auto sent = d.messages(100);
    ASSERT_EQ(sent.size(), seen + 1);
    // seen picks out the message this case just added. The ASSERT above shows exactly one new
    // message per case.
    const testbed::SqliJournalEntry &m = sent[seen++];
    EXPECT_EQ(m.number("first"), 1);
    EXPECT_EQ(m.number("count"), 2);
    EXPECT_EQ(m.number("v1.type"), 13);
    EXPECT_EQ(m.number("v1.length"), c.varchar_length);
    EXPECT_EQ(m.number("v2.type"), 2);
    EXPECT_EQ(m.number("v2.length"), 4);
    /* The types go between the describe request and the statement. */
    const std::string code = c.procedure ? "003b" : "0010";
    // The raw type message must sit directly between the describe code and the statement code,
    // 003b for a procedure and 0010 for a select.
    EXPECT_NE(d.sqli_hex().find("0016" + m.get("raw") + code), std::string::npos) << d.sqli_hex();
  }
}

TEST_F(Statements, DatabaseStatementFreesCursorsAndOpensTheDatabase) {
  DoubleServer d({"--profile", "minimal"},
                 R"({"rules": [)" + answer("DATABASE hatest", 1, 0) + "]}");
  _sqclrca(tcb);
  // This leaves a current connection, which the cursor list below is hung on.
  ASSERT_EQ(_sqs_(0, tcb), 0) << sqlca.sqlerrm;
  sqli_conn *conn = tcb->curconn;
  ASSERT_NE(conn, nullptr);
  // The flag is cleared first so that the 1 checked later can only have come from the DATABASE
  // statement.
  conn->dbopen = 0;
  // The only cursor on the list is zeroed apart from stmt_id -1. The DATABASE statement has to
  // empty the list.
  auto *cursor = static_cast<sqli_cursor *>(std::calloc(1, sizeof(sqli_cursor)));
  ASSERT_NE(cursor, nullptr);
  cursor->stmt_id = -1;
  conn->cursors = cursor;
  sqli_stmtrec rec {};
  EXPECT_EQ(run(rec, "DATABASE hatest"), 0) << sqlca.sqlerrm;
  EXPECT_EQ(rec.stmt_type, 1);
  EXPECT_EQ(conn->cursors, nullptr) << "the cursor records were freed";
  EXPECT_EQ(conn->dbopen, 1);
}

TEST_F(Statements, DatabaseOpenAndCloseSetTheDatabaseWord) {
  DoubleServer d({"--profile", "minimal"});
  _sqclrca(tcb);
  ASSERT_EQ(_sqs_(0, tcb), 0) << sqlca.sqlerrm;
  sqli_conn *conn = tcb->curconn;
  conn->dbopen = 0;
  auto *cursor = static_cast<sqli_cursor *>(std::calloc(1, sizeof(sqli_cursor)));
  ASSERT_NE(cursor, nullptr);
  cursor->stmt_id = -1;
  conn->cursors = cursor;
  EXPECT_EQ(sqli_db_open("hatest", 1), 0) << sqlca.sqlerrm;
  std::string hex_all = d.sqli_hex();
  // The request is code 0024, the name's length (6) and its bytes (even, so no pad), then 0001 and
  // 000c. The trailing 0001 is the second argument passed to sqli_db_open.
  const std::string open_hex = "00240006" + hex(Bytes {'h', 'a', 't', 'e', 's', 't'}) + "0001000c";
  EXPECT_EQ(count_of(hex_all, open_hex), 1u) << hex_all;
  EXPECT_EQ(conn->dbopen, 1);
  EXPECT_EQ(conn->cursors, nullptr) << "the cursor records were freed";

  EXPECT_EQ(sqli_db_close(), 0) << sqlca.sqlerrm;
  hex_all = d.sqli_hex();
  // The close must be the last thing sent, code 0025 followed by 000c, and it clears dbopen again.
  EXPECT_EQ(hex_all.substr(hex_all.size() - 8), "0025000c") << hex_all;
  EXPECT_EQ(conn->dbopen, 0);
}

TEST_F(Statements, CreateProcedureFromAFileSendsItsText) {
  const std::string text = "CREATE PROCEDURE hap() END PROCEDURE";
  DoubleServer d({"--profile", "minimal"}, R"({"rules": [)" + answer(text, 47) + "]}");
  dvz_test::TempDir dir;
  // The procedure text is read from a file, not passed in.
  const std::string file = dir.write("hap.sql", text);
  EXPECT_EQ(sqli_proc_create(file.c_str()), 0) << sqlca.sqlerrm;
  const std::string hex_all = d.sqli_hex();
  EXPECT_EQ(count_of(hex_all, command_hex(text) + "0016" + "0007" + "000c"), 1u) << hex_all;
  // A file that cannot be opened gives -461.
  EXPECT_EQ(sqli_proc_create("/nonexistent/dir/hap.sql"), -461);
}

TEST_F(Statements, SelectTextRunManyTimesLeaksNothing) {
  const char *text = "SELECT name, value FROM sysprofile";
  DoubleServer d({"--profile", "minimal"},
                 std::string(R"({"rules": [{"text": ")") + text +
                     R"(", "reply": [{"kind": "describe", "stmt_type": 2, "stmt_id": 4,
                      "columns": [{"name": "name", "type": 13, "length": 64},
                                  {"name": "value", "type": 2, "length": 4, "start": 65}]},
                      {"kind": "end"}]}]})");
  constexpr int runs = 10000;
  // The baseline is taken after 100 runs, so any allocation made only on the first runs is not
  // counted as growth.
  constexpr int warm = 100;
  sqli_stmtrec rec {};
  size_t held_after_warm = 0;
  for (int i = 0; i < runs; ++i) {
    ASSERT_EQ(run(rec, text), 0) << "run " << i << ": " << sqlca.sqlerrm;
    // The weak symbol is null when there is no sanitizer. In that case only the request count is
    // checked.
    if (i + 1 == warm && __sanitizer_get_current_allocated_bytes != nullptr)
      held_after_warm = __sanitizer_get_current_allocated_bytes();
  }
  EXPECT_EQ(rec.stmt_type, 2);
  /* Still-reachable growth is invisible to the leak check: the heap stays flat. */
  if (__sanitizer_get_current_allocated_bytes != nullptr) {
    const size_t held = __sanitizer_get_current_allocated_bytes();
    // Over the remaining 9,900 runs the heap may grow by less than 64 KiB.
    EXPECT_LT(held, held_after_warm + 64 * 1024) << held_after_warm << " -> " << held;
  }
  // Every run sends the text again. Nothing is reused between runs.
  EXPECT_EQ(count_of(d.sqli_hex(), command_hex(text) + "0016000700"), size_t {runs});
}

TEST_F(Statements, ServerExitDuringAStatementThenTheImplicitConnectionOpensAgain) {
  const char *text = "INSERT INTO hatab VALUES (3)";
  DoubleServer d({"--profile", "minimal"},
                 std::string(R"({"rules": [{"text": ")") + text + R"(", "exit_at": 0}]})");
  sqli_stmtrec rec {};
  EXPECT_EQ(run(rec, text), -25582);
  // The statement fails with -25582 and drops the current connection.
  EXPECT_EQ(tcb->curconn, nullptr) << "the connection was dropped";
  // The same double takes a new scenario. The next statement must bring up a second connection by
  // itself, with no explicit connect.
  d.set_scenario(R"({"rules": [)" + answer("UPDATE hatab SET a = 1", 4) + "]}");
  EXPECT_EQ(run(rec, "UPDATE hatab SET a = 1"), 0) << sqlca.sqlerrm;
  const auto connects = d.entries("connect");
  ASSERT_EQ(connects.size(), 2u);
  // The second connect is logged with kind "6".
  EXPECT_EQ(connects[1].get("kind"), "6");
}

TEST_F(Statements, ServerExitDuringSelectIntoEndsItAtOnce) {
  const char *text = "SELECT value FROM sysprofile";
  DoubleServer d({"--profile", "minimal"},
                 std::string(R"({"rules": [{"text": ")") + text + R"(", "exit_at": 0}]})");
  int32_t host = 7;
  sqli_cursor rec {};
  EXPECT_EQ(select_into(rec, text, host), -25582);
  // The host keeps its value, so the select stopped before anything was delivered.
  EXPECT_EQ(host, 7);
  EXPECT_EQ(tcb->curconn, nullptr);
}

TEST_F(Statements, SocketClosedInsideTheReplyDropsTheConnection) {
  const char *text = "UPDATE hatab SET a = 4";
  // The socket is closed at several different points inside the reply. Every one must give a
  // negative result and drop the connection.
  for (int k : {0, 1, 3, 7}) {
    SCOPED_TRACE(k);
    DoubleServer d({"--profile", "minimal"},
                   std::string(R"({"rules": [{"text": ")") + text + R"(", "close_at": )" +
                       std::to_string(k) +
                       R"(, "reply": [{"kind": "describe", "stmt_type": 4},
                        {"kind": "done", "rows": 1}, {"kind": "end"}]}]})");
    sqli_stmtrec rec {};
    EXPECT_LT(run(rec, text), 0);
    EXPECT_NE(SQLCODE, 0);
    EXPECT_EQ(tcb->curconn, nullptr) << "the connection was dropped";
    // The connections are aborted before the next iteration starts its own double.
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

TEST_F(Statements, AnsiDatabaseRefusesCharacterInputsWithoutTheirNul) {
  const char *text = "UPDATE hatab SET b = ?";
  DoubleServer d({"--profile", "minimal"}, R"({"rules": [)" + answer(text, 4) + "]}");
  _sqclrca(tcb);
  ASSERT_EQ(_sqs_(0, tcb), 0) << sqlca.sqlerrm;
  // Setting dbflags[1] puts the connection into the ANSI database mode the test name describes.
  tcb->curconn->dbflags[1] = 1;
  char full[4] = {'a', 'b', 'c', 'd'};
  // ended holds a NUL at index 2, inside its four-byte length. full has none.
  char ended[4] = {'a', 'b', '\0', 'x'};
  struct Case {
    const char *what;
    char *data;
    int16_t ind;
    int code;
  } cases[] = {
      {"no NUL within the length", full, 0, -766},
      {"NUL within the length", ended, 0, 0},
      {"NULL indicator ends the check", full, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int16_t ind = c.ind;
    sqlvar_struct in {};
    in.sqltype = 100;
    in.sqllen = 4;
    in.sqldata = c.data;
    in.sqlind = &ind;
    // The number of command-code words before the call shows whether the refused case sent
    // anything.
    const size_t before = count_of(d.sqli_hex(), "0001");
    const char *pieces[] = {text, nullptr};
    sqli_stmtrec rec {};
    const int rc = sqli_stmt(1, &rec, pieces, 1, &in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    if (c.code != 0) {
      EXPECT_EQ(rc, c.code);
      EXPECT_EQ(count_of(d.sqli_hex(), "0001"), before) << "nothing was sent";
    } else {
      // Only the -766 check is asserted here, since the double gives no reply meant for an input.
      EXPECT_NE(rc, -766) << sqlca.sqlerrm;
    }
  }
}

TEST(StringTerm, FindsTheNulWithinTheLength) {
  // The global state must be initialised before str_term can set SQLCODE.
  ASSERT_NE(CheckGlobInit(), nullptr);
  // The NUL at index 2 lies inside the 5 bytes checked, so the result is 0.
  EXPECT_EQ(str_term("ab\0cd", 5), 0);
  EXPECT_EQ(str_term("abcd\0", 4), -1) << "the NUL past the length does not count";
  EXPECT_EQ(SQLCODE, -766);
}

}  // namespace
