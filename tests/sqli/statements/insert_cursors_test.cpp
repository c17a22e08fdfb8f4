/*
** Insert cursors against the SQLI server double over loopback TCP: PUT
** buffering fixed-size rows and sending them as one message 17 when the
** buffer is full or on FLUSH, the i32 row size, a conversion failure after
** buffered rows, text cut to its column, NULL forms, ROLLBACK and COMMIT,
** rows of variable length sent one message each from a buffer growing in
** 1028-byte steps, an allocation failure, and PUT's refusals. The rows are
** read back from the double's journal, where it decodes each row against
** the table's description.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion_fixture.h"
#include "double_server.h"
#include "gen_decimal.h"
#include "generated_locales.h"
#include "locale_env.h"
#include "locator.h"
#include "runtime_session.h"
#include "sqli_conn.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_globals.h"
#include "sqli_seams.h"
#include "sqli_statement.h"
#include "sqli_status.h"

namespace {

using sqli_test::DoubleServer;

/* One host variable of type and length over data. */
sqlvar_struct host(int type, int len, void *data, int16_t *ind = nullptr) {
  // The brace initialiser zeroes every field the helper does not set, so a variable built without
  // ind has a null sqlind.
  sqlvar_struct v {};
  v.sqltype = static_cast<int16_t>(type);
  v.sqllen = len;
  v.sqldata = static_cast<char *>(data);
  v.sqlind = ind;
  return v;
}
// sqld and desc_occ both take n, so one array of n variables serves as a complete description of n
// values.
sqlda over(int n, sqlvar_struct *vars) {
  sqlda d {};
  d.sqld = static_cast<int16_t>(n);
  d.sqlvar = vars;
  d.desc_occ = static_cast<int16_t>(n);
  return d;
}

/* A scenario with the table name (columns as JSON) and extra keys. */
std::string table(const std::string &name, const std::string &columns,
                  const std::string &extra = "") {
  // extra is pasted after the tables object and before the closing brace, so it must begin with a
  // comma, as the put_error scenario's does; an empty extra leaves tables as the only key.
  return R"({"tables": {")" + name + R"(": {"columns": )" + columns + R"(, "rows": []}})" + extra +
         "}";
}
/* t (a INTEGER, b CHAR(96)): rows of 100 bytes. */
const std::string t100 = table(
    "t", R"([{"name": "a", "type": 2, "length": 4}, {"name": "b", "type": 0, "length": 96}])");

// Tests here change the global FetBufSize, which sets the buffer size an insert cursor gets at
// OPEN. The fixture records the value when it is built and restores it in TearDown, so one test's
// size does not carry into the next.
class InsertCursors : public sqli_test::RuntimeSessionTest {
 protected:
  void TearDown() override {
    FetBufSize = saved_fetbufsize;
    RuntimeSessionTest::TearDown();
  }
  /* DECLARE name CURSOR FOR text, and OPEN it. */
  void *open_insert(const char *name, const char *text) {
    // declare comes from the session fixture. relocate(name) is called again after OPEN and its
    // result returned, and that handle is what PUT, FLUSH and CLOSE take.
    declare(name, text);
    EXPECT_EQ(sqli_curs_open(1, relocate(name), nullptr, nullptr, nullptr, 0, 0), 0)
        << sqlca.sqlerrm;
    return relocate(name);
  }
  /* PUT of a (INTEGER) and b (terminated text). */
  int32_t put_int_text(void *h, int32_t a, const char *b) {
    std::string text = b;
    // Type 102 goes with length 4 for the INTEGER, and type 100 with the text's size plus one, so
    // the terminator is counted. The string copy gives data() a writable buffer for sqldata.
    sqlvar_struct v[2] = {host(102, 4, &a),
                          host(100, static_cast<int>(text.size()) + 1, text.data())};
    sqlda in = over(2, v);
    return sqli_curs_put(1, h, &in, nullptr);
  }
  /* FLUSH, then the raw hex of the one PUT message the double received. */
  static std::string flush_one(const DoubleServer &d, void *h) {
    // FLUSH runs first, so the code-17 messages in the journal include any rows still buffered.
    // When no message arrived, an empty string is returned instead of indexing an empty list.
    EXPECT_EQ(sqli_curs_flush(1, h), 0) << sqlca.sqlerrm;
    const auto puts = d.messages(17);
    EXPECT_EQ(puts.size(), 1u);
    return puts.empty() ? std::string() : puts[0].get("raw");
  }
  int saved_fetbufsize = FetBufSize;
};

/* The rows the double decoded from every PUT message, in order, as JSON. */
std::vector<std::string> put_values(const DoubleServer &d) {
  // One message 17 can carry several rows, and each row has its own value entry. Joining the
  // entries across messages gives every inserted row in the order it was sent.
  std::vector<std::string> out;
  for (const auto &m : d.messages(17))
    for (const auto &v : m.all("value"))
      out.push_back(v);
  return out;
}

TEST_F(InsertCursors, FixedRowsGoAsOneBatchWhenTheBufferIsFullOrOnFlush) {
  struct Case {
    const char *version; /* 9.03 settles on capability 0x10, and 0x4 with it */
    const char *row_size_hex; /* the row size field of message 17 */
  };
  // For 8.00 the row size field is 2 bytes (0064, which is 100); for 9.03 it is 4 bytes
  // (00000064). raw begins with the 2-byte code, so substr(4) skips its four hex digits.
  const Case cases[] = {{"8.00", "0064"}, {"9.03", "00000064"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.row_size_hex);
    DoubleServer d({"--profile", "minimal", "--server-version", k.version}, t100);
    FetBufSize = 4096;
    void *h = open_insert("ic", "insert into t values (?, ?)");
    // A row of t is 4 + 96 = 100 bytes, so 4096 bytes hold 40 rows. nbuffered reads 40 while
    // nothing is buffered, which the ROLLBACK test also checks.
    ASSERT_EQ(sqli_handle_cursor(h)->bufsize, 4096);
    ASSERT_EQ(sqli_handle_cursor(h)->nbuffered, 40);

    /* Three rows, then FLUSH: one message with the three. */
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(put_int_text(h, i, "r"), 0) << sqlca.sqlerrm;
    EXPECT_TRUE(d.messages(17).empty()) << "rows wait in the buffer";
    ASSERT_EQ(sqli_curs_flush(1, h), 0) << sqlca.sqlerrm;
    auto puts = d.messages(17);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].number("rows"), 3);
    EXPECT_EQ(puts[0].get("raw").substr(4, std::strlen(k.row_size_hex)), k.row_size_hex);

    /* 40 rows fill the buffer: the 40th PUT sends them. */
    for (int i = 1; i <= 39; ++i)
      ASSERT_EQ(put_int_text(h, 100 + i, "x"), 0) << sqlca.sqlerrm;
    // The FLUSH above emptied the buffer, so these 39 rows leave it one short of full and nothing
    // new is sent. Only the 40th PUT below triggers the second message.
    EXPECT_EQ(d.messages(17).size(), 1u);
    ASSERT_EQ(put_int_text(h, 140, "last"), 0) << sqlca.sqlerrm;
    puts = d.messages(17);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[1].number("rows"), 40);
    const auto values = put_values(d);
    // 3 rows from the flushed message and 40 from the full one make 43. values[0] is the first PUT
    // and values[42] is the 40th row of the batch.
    ASSERT_EQ(values.size(), 43u);
    EXPECT_EQ(values[0], R"([1,"r"])");
    EXPECT_EQ(values[42], R"([140,"last"])");
    EXPECT_EQ(sqli_curs_close(1, h), 0) << sqlca.sqlerrm;
    EXPECT_EQ(d.messages(17).size(), 2u) << "nothing left to send at CLOSE";
    // Each case ends its connection before the loop builds the next double with the other server
    // version.
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

TEST_F(InsertCursors, AValueThatCannotBeConvertedSendsTheRowsBeforeIt) {
  // Column d has length 2562, which is 0x0A02: precision 10 in the high byte and scale 2 in the
  // low byte, the DECIMAL(10,2) named below.
  DoubleServer d({"--profile", "minimal"}, table("m", R"([{"name": "n", "type": 2, "length": 4},
                                {"name": "d", "type": 5, "length": 2562}])"));
  void *h = open_insert("ic", "insert into m values (?, ?)");
  int32_t n = 0;
  dec_t value {};
  ASSERT_EQ(deccvint(125, &value), 0);
  sqlvar_struct v[2] = {host(102, 4, &n), host(107, sizeof value, &value)};
  sqlda in = over(2, v);
  // Both PUTs store the value 125 in the buffer, and nothing is sent yet.
  for (n = 1; n <= 2; ++n)
    ASSERT_EQ(sqli_curs_put(1, h, &in, nullptr), 0) << sqlca.sqlerrm;
  value.npairs = 17; /* more digit pairs than a DECIMAL holds */
  // The third PUT fails in conversion. The two rows buffered earlier are sent before -415 is
  // reported, and sqlerrd[2] counts those 2 rows.
  EXPECT_EQ(sqli_curs_put(1, h, &in, nullptr), -415);
  EXPECT_EQ(sqlca.sqlerrd[2], 2);
  EXPECT_EQ(put_values(d), (std::vector<std::string> {R"([1,"125"])", R"([2,"125"])"}));

  /* Too many integer digits for DECIMAL(10,2): -1226, nothing buffered. */
  ASSERT_EQ(deccvint(0, &value), 0);
  // The earlier failure emptied the buffer by sending it, so this -1226 refusal has nothing to
  // send. sqlerrd[2] is 0 and no second message 17 appears.
  ASSERT_EQ(decload(&value, 1, 9, reinterpret_cast<const unsigned char *>("\x01"), 1), 0);
  EXPECT_EQ(sqli_curs_put(1, h, &in, nullptr), -1226);
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  EXPECT_EQ(d.messages(17).size(), 1u);
}

TEST_F(InsertCursors, TextLongerThanItsColumnIsCutOrRefusedInAnAnsiDatabase) {
  DoubleServer d({"--profile", "minimal"},
                 table("c", R"([{"name": "s", "type": 0, "length": 5}])"));
  void *h = open_insert("ic", "insert into c values (?)");
  // Seven characters go into a CHAR(5) column. Outside an ANSI database the value is cut to abcde,
  // as the journal shows.
  char seven[] = "abcdefg";
  sqlvar_struct v = host(100, sizeof seven, seven);
  sqlda in = over(1, &v);
  ASSERT_EQ(sqli_curs_put(1, h, &in, nullptr), 0) << sqlca.sqlerrm;
  // With the connection flag set directly, the same PUT is refused with -1279. The row buffered by
  // the first PUT is sent before that error, so sqlerrd[2] is 1.
  tcb->curconn->dbflags[1] = 1; /* the database is in ANSI mode */
  EXPECT_EQ(sqli_curs_put(1, h, &in, nullptr), -1279);
  EXPECT_EQ(sqlca.sqlerrd[2], 1) << "the row before was sent";
  // The flag is cleared so the later steps run against a non-ANSI connection.
  tcb->curconn->dbflags[1] = 0;
  EXPECT_EQ(put_values(d), std::vector<std::string> {R"(["abcde"])"});
}

TEST_F(InsertCursors, NullValuesTakeTheirStoredNullForms) {
  DoubleServer d({"--profile", "minimal"}, table("n", R"([{"name": "s", "type": 1, "length": 2},
                                {"name": "v", "type": 13, "length": 4},
                                {"name": "i", "type": 2, "length": 4},
                                {"name": "c", "type": 0, "length": 3}])"));
  void *h = open_insert("ic", "insert into n values (?, ?, ?, ?)");
  int16_t s = 5;
  char text[] = "ab";
  int32_t i = 9;
  // All four host variables share one indicator of -1, so every column is NULL whatever its data
  // points at.
  int16_t null_ind = -1;
  sqlvar_struct v[4] = {host(101, 2, &s, &null_ind), host(100, 3, text, &null_ind),
                        host(102, 4, &i, &null_ind), host(100, 3, text, &null_ind)};
  sqlda in = over(4, v);
  ASSERT_EQ(sqli_curs_put(1, h, &in, nullptr), 0) << sqlca.sqlerrm;
  /* 17, size 14, one row: SMALLINT 8000, VARCHAR 01 00 and zeros to its
  ** width, INTEGER 80000000, CHAR 00 and blanks. */
  EXPECT_EQ(flush_one(d, h),
            "0011000e0001" + std::string("8000") + "0100000000" + "80000000" + "002020");
  EXPECT_EQ(put_values(d), std::vector<std::string> {"[null,null,null,null]"});
}

TEST_F(InsertCursors, RollbackDiscardsBufferedRowsAndCommitSendsThemFirst) {
  DoubleServer d({"--profile", "minimal"}, t100);
  FetBufSize = 4096;
  void *h = open_insert("ic", "insert into t values (?, ?)");
  // Two rows sit in the buffer when ROLLBACK comes. Neither reaches the double, and the buffer
  // counts as empty again.
  ASSERT_EQ(put_int_text(h, 1, "gone"), 0);
  ASSERT_EQ(put_int_text(h, 2, "gone"), 0);
  ASSERT_EQ(sqli_trans_rollback(), 0) << sqlca.sqlerrm;
  EXPECT_TRUE(d.messages(17).empty());
  EXPECT_EQ(sqli_handle_cursor(h)->nbuffered, 40) << "the buffer is empty again";

  /* The transaction's end closed the cursor. */
  ASSERT_EQ(sqli_curs_open(1, relocate("ic"), nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  ASSERT_EQ(put_int_text(h, 3, "kept"), 0);
  // COMMIT sends the buffered row 3 before its own message. The order is read from the double's
  // journal, taking code 19 as the commit.
  ASSERT_EQ(sqli_trans_commit(), 0) << sqlca.sqlerrm;
  EXPECT_EQ(put_values(d), std::vector<std::string> {R"([3,"kept"])"});
  /* The rows go before the commit message. */
  long put_at = -1, commit_at = -1, at = 0;
  for (const auto &e : d.entries("sqli")) {
    if (e.number("code") == 17) put_at = at;
    if (e.number("code") == 19) commit_at = at;
    ++at;
  }
  EXPECT_GE(put_at, 0);
  EXPECT_LT(put_at, commit_at);
}

/* u (a INTEGER, b..e VARCHAR(255)): with capability 0x1000 (the modern
** profile) its rows vary. */
const std::string u_table = table("u", R"([{"name": "a", "type": 2, "length": 4},
    {"name": "b", "type": 13, "length": 255}, {"name": "c", "type": 13, "length": 255},
    {"name": "d", "type": 13, "length": 255}, {"name": "e", "type": 13, "length": 255}])",
                                  "");

/* PUT of a and four texts into u. */
int32_t put_u(void *h, int32_t a, const char *b, const char *rest) {
  // Columns c, d and e share one string, so they always get the same text. Each length counts the
  // terminator.
  std::string tb = b;
  std::string tr = rest;
  sqlvar_struct v[5] = {host(102, 4, &a), host(100, static_cast<int>(tb.size()) + 1, tb.data()),
                        host(100, static_cast<int>(tr.size()) + 1, tr.data()),
                        host(100, static_cast<int>(tr.size()) + 1, tr.data()),
                        host(100, static_cast<int>(tr.size()) + 1, tr.data())};
  sqlda in = over(5, v);
  return sqli_curs_put(1, h, &in, nullptr);
}

TEST_F(InsertCursors, VariableRowsTravelOneMessageEachFromABufferGrowingIn1028ByteSteps) {
  DoubleServer d({"--profile", "modern"}, u_table);
  // A 1024-byte buffer is smaller than the largest row u can have, 1032 bytes, so the first PUT
  // grows it. 2056 is two steps of 1028, which holds 1032.
  FetBufSize = 1024;
  void *h = open_insert("iv", "insert into u values (?, ?, ?, ?, ?)");
  sqli_cursor *c = sqli_handle_cursor(h);
  ASSERT_GT(c->nvarlen_cols, 0);
  ASSERT_EQ(put_u(h, 7, "xyz", "p"), 0) << sqlca.sqlerrm;
  /* The row may take 4 + 4 * 257 bytes: the 1024-byte buffer grows to 2056. */
  EXPECT_EQ(c->bufsize, 2056);
  // The second row fits the kept 2056-byte buffer. Rows of variable length still wait for FLUSH,
  // which then sends one message per row.
  ASSERT_EQ(put_u(h, 8, "xy", "q"), 0) << sqlca.sqlerrm;
  EXPECT_EQ(c->bufsize, 2056) << "a buffer that holds the row is kept";
  EXPECT_TRUE(d.messages(17).empty());
  ASSERT_EQ(sqli_curs_flush(1, h), 0) << sqlca.sqlerrm;
  EXPECT_EQ(sqlca.sqlerrd[2], 2) << "one done per row";
  const auto puts = d.messages(17);
  ASSERT_EQ(puts.size(), 2u);
  /* [17][len][00 01][row][pad] (the length i32 with capability 0x10):
  ** 4 + 4 + 3 * 2 = 14 bytes; 13 and a pad. */
  EXPECT_EQ(puts[0].get("raw"),
            "00110000000e0001" + std::string("00000007") + "0378797a" + "0170" + "0170" + "0170");
  EXPECT_EQ(puts[1].get("raw"), "00110000000d0001" + std::string("00000008") + "027879" + "0171" +
                                    "0171" + "0171" + "00");
  EXPECT_EQ(put_values(d),
            (std::vector<std::string> {R"([7,"xyz","p","p","p"])", R"([8,"xy","q","q","q"])"}));
  // Row 9 waits in the kept buffer until CLOSE sends it as a third message.
  ASSERT_EQ(put_u(h, 9, "z", "r"), 0) << sqlca.sqlerrm;
  EXPECT_EQ(c->bufsize, 2056);
  EXPECT_EQ(sqli_curs_close(1, h), 0) << sqlca.sqlerrm;
  EXPECT_EQ(d.messages(17).size(), 3u) << "CLOSE sends the last row";
}

/* Memory whose growth to 2056 bytes fails. */
void *refuse_2056(void *block, size_t size) {
  // Only a growth to exactly 2056 bytes fails. Every other size goes to system memory, so the
  // cursor's other allocations succeed and the failure lands on the row buffer.
  return size == 2056 ? nullptr : sqli_system_memory.grow(block, size);
}
// The seam keeps the system alloc and release and replaces only grow.
const sqli_memory_seam short_memory = {sqli_system_memory.alloc, refuse_2056,
                                       sqli_system_memory.release};

TEST_F(InsertCursors, AFailedAllocationOfTheRowBufferIsReportedAndLeavesNoBuffer) {
  DoubleServer d({"--profile", "modern"}, u_table);
  FetBufSize = 1024;
  void *h = open_insert("iv", "insert into u values (?, ?, ?, ?, ?)");
  sqli_cursor *c = sqli_handle_cursor(h);
  const sqli_memory_seam *saved = sqli_memory;
  // sqli_memory is global, so it is restored right after the one PUT, before any assertion that
  // could end the test early.
  sqli_memory = &short_memory;
  const int32_t code = put_u(h, 1, "a", "a");
  sqli_memory = saved;
  EXPECT_EQ(code, -406);
  // After the -406 failure the cursor is left with size 0 and no buffer, not with its old
  // 1024-byte one.
  EXPECT_EQ(c->bufsize, 0);
  EXPECT_EQ(c->buffer, nullptr);
  /* The next PUT gets a buffer again. */
  ASSERT_EQ(put_u(h, 2, "b", "c"), 0) << sqlca.sqlerrm;
  ASSERT_EQ(sqli_curs_flush(1, h), 0) << sqlca.sqlerrm;
  EXPECT_EQ(put_values(d), std::vector<std::string> {R"([2,"b","c","c","c"])"});
}

TEST_F(InsertCursors, WithCapability4TheValuesMustMatchTheColumns) {
  DoubleServer d({"--profile", "modern"}, t100);
  void *h = open_insert("ic", "insert into t values (?, ?)");
  int32_t a = 1;
  sqlvar_struct v = host(102, 4, &a);
  sqlda one = over(1, &v);
  // Under the modern profile, one value for a two-column statement is refused with -254. The
  // refusal leaves the cursor usable, and the next PUT with two values succeeds.
  EXPECT_EQ(sqli_curs_put(1, h, &one, nullptr), -254);
  EXPECT_EQ(put_int_text(h, 2, "ok"), 0) << sqlca.sqlerrm;
  ASSERT_EQ(sqli_curs_flush(1, h), 0) << sqlca.sqlerrm;
  EXPECT_EQ(put_values(d), std::vector<std::string> {R"([2,"ok"])"});
}

TEST_F(InsertCursors, PutIsRefusedWithoutAnOpenInsertCursorOrValues) {
  DoubleServer d({"--profile", "minimal"}, t100);
  void *h = open_insert("ic", "insert into t values (?, ?)");
  // cl is declared but never opened, and sel is a SELECT cursor, so each gives PUT a different
  // reason to refuse.
  void *closed = declare("cl", "insert into t values (?, ?)");
  void *select = declare("sel", "select a from t");
  ASSERT_EQ(sqli_curs_open(1, relocate("sel"), nullptr, nullptr, nullptr, 0, 0), 0)
      << sqlca.sqlerrm;
  int32_t a = 1;
  // The second host variable has no data pointer; that is the case -419 reports.
  sqlvar_struct no_data[2] = {host(102, 4, &a), host(100, 4, nullptr)};
  sqlda nodata = over(2, no_data);
  struct Case {
    void *handle;
    sqlda *input;
    const char *descname;
    int32_t code;
  };
  // Codes by case: no handle gives -414, a cursor never opened -413, a SELECT cursor -488, no
  // values -418, a value without data -419, and an unknown descriptor name -469.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, -414}, {closed, nullptr, nullptr, -413},
      {select, nullptr, nullptr, -488},  {h, nullptr, nullptr, -418},
      {h, &nodata, nullptr, -419},       {h, nullptr, "no_such_descriptor", -469},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    EXPECT_EQ(sqli_curs_put(1, k.handle, k.input, k.descname), k.code);
  }
  EXPECT_TRUE(d.messages(17).empty());
}

TEST_F(InsertCursors, ARowWithAByteValueIsSentAtOnceWithTheValueAfterIt) {
  DoubleServer d({"--profile", "minimal"}, table("b", R"([{"name": "n", "type": 2, "length": 4},
                                {"name": "v", "type": 11, "length": 56}])"));
  FetBufSize = 4096;
  void *h = open_insert("ib", "insert into b values (?, ?)");
  int32_t n = 1;
  char bytes[] = "abc";
  loc_t loc {};
  // The locator describes 3 bytes in memory, and its sql_type 11 matches the column's type 11.
  loc.kind = loc_in_memory;
  loc.u.mem.buffer = bytes;
  loc.u.mem.buffer_size = 3;
  loc.size = 3;
  loc.sql_type = 11;
  sqlvar_struct v[2] = {host(102, 4, &n), host(113, sizeof loc, &loc)};
  sqlda in = over(2, v);
  ASSERT_EQ(sqli_curs_put(1, h, &in, nullptr), 0) << sqlca.sqlerrm;
  // A row carrying a BYTE value is sent at once, without waiting for FLUSH or a full buffer.
  ASSERT_EQ(d.messages(17).size(), 1u) << "sent without a FLUSH";
  /* The row, then the value's chunks: 3 bytes and the empty end. */
  std::vector<long> codes;
  for (const auto &e : d.entries("sqli"))
    codes.push_back(e.number("code"));
  // at points to the first message 17 among all journal entries. at[1] is the entry right after
  // it, which is checked below to be 39.
  const auto at = std::find(codes.begin(), codes.end(), 17);
  ASSERT_NE(at, codes.end());
  const auto chunks = d.messages(39);
  ASSERT_EQ(chunks.size(), 2u);
  // Each chunk message starts with 0027 (39) and a 2-byte length. The first carries 3 bytes plus a
  // 00 pad, since 2 + 2 + 3 is odd; the second has length 0 and ends the value.
  EXPECT_EQ(chunks[0].get("raw"),
            "00270003616263"
            "00");
  EXPECT_EQ(chunks[1].get("raw"), "00270000");
  EXPECT_EQ(at[1], 39);

  /* A NULL value: flag 1 in the row's descriptor, no chunks. */
  loc.indicator = -1;
  n = 2;
  ASSERT_EQ(sqli_curs_put(1, h, &in, nullptr), 0) << sqlca.sqlerrm;
  const auto puts = d.messages(17);
  ASSERT_EQ(puts.size(), 2u);
  // substr(12) skips the code, the 2-byte row size and the 2-byte row count. The next 8 hex digits
  // are n, and 2 * 38 more skip 38 of the BYTE column's 56 bytes to reach the flag word.
  const std::string row = puts[1].get("raw").substr(12);
  EXPECT_EQ(row.substr(0, 8), "00000002");
  EXPECT_EQ(row.substr(8 + 2 * 38, 4), "0001");
  // A NULL value sends no chunk messages, so the count of message 39 stays at 2.
  EXPECT_EQ(d.messages(39).size(), 2u);

  /* A locator for a column that is not BYTE or TEXT. */
  sqlvar_struct wrong[2] = {host(113, sizeof loc, &loc), host(113, sizeof loc, &loc)};
  sqlda bad = over(2, wrong);
  // A locator type of 113 on the INTEGER column n is refused with -608.
  EXPECT_EQ(sqli_curs_put(1, h, &bad, nullptr), -608);
}

TEST(InsertText, TextIsCutToWholeCharactersOrRefusedInAnAnsiDatabase) {
  sqli_conn ansi_conn {};
  ansi_conn.dbflags[1] = 1;
  sqli_tcb plain {};
  sqli_tcb ansi {};
  // plain has no current connection. ansi points at a connection whose dbflags[1] is 1, the same
  // flag the PUT test sets for ANSI mode.
  ansi.curconn = &ansi_conn;
  // mixed is 6 bytes: a (1 byte), then a 2-byte character and a 3-byte character.
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC"; /* a, 2 bytes, 3 bytes */
  struct Case {
    bool utf8;
    sqli_tcb *tcb;
    std::string text;
    int room;
    int code;
    int length;
  };
  // Traces: room 4 keeps a and the 2-byte character (3 bytes), since the 3-byte one does not fit.
  // Room 2 keeps only a rather than half a character, and room 6 keeps all 6 bytes. Without UTF-8
  // the cut is by bytes, giving 5 of abcdefg. In ANSI mode the result is -1279 and length reports
  // the room.
  const Case cases[] = {
      {false, &plain, "abcdefg", 5, 0, 5},    {false, &plain, "abc", 5, 0, 3},
      {true, &plain, mixed, 4, 0, 3},         {true, &plain, mixed, 3, 0, 3},
      {true, &plain, mixed, 2, 0, 1},         {true, &plain, mixed, 6, 0, 6},
      {false, &ansi, "abcdefg", 5, -1279, 5}, {true, &ansi, mixed, 4, -1279, 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.room);
    std::unique_ptr<oslib_test::CurrentLocale> current;
    // A UTF-8 locale is made current only for the cases that need it, and the unique_ptr ends it
    // at the end of each iteration.
    if (k.utf8) current = std::make_unique<oslib_test::CurrentLocale>(oslib_test::utf8_locale());
    int length = -1;
    EXPECT_EQ(truncchar(k.text.data(), static_cast<int>(k.text.size()), k.room, &length, k.tcb),
              k.code);
    EXPECT_EQ(length, k.length);
  }
}

TEST_F(InsertCursors, MultibyteTextGoesAsWholeCharacters) {
  DoubleServer d({"--profile", "minimal"},
                 table("c", R"([{"name": "s", "type": 0, "length": 4}])"));
  void *h = open_insert("ic", "insert into c values (?)");
  oslib_test::CurrentLocale current(oslib_test::utf8_locale());
  /* Cut at the character that does not fit; an incomplete last character
  ** is blanked. */
  char cut[] = "a\xC3\xA9\xE2\x82\xAC";
  char broken[] = "ab\xC3";
  for (char *text : {cut, broken}) {
    sqlvar_struct v = host(100, static_cast<int>(std::strlen(text)) + 1, text);
    sqlda in = over(1, &v);
    ASSERT_EQ(sqli_curs_put(1, h, &in, nullptr), 0) << sqlca.sqlerrm;
  }
  // One message: 17, row size 4, 2 rows. Row 1 is a, the 2-byte character, and a blank where the
  // 3-byte character was cut. Row 2 is ab and two blanks, the incomplete byte among them blanked.
  EXPECT_EQ(flush_one(d, h), "001100040002" + std::string("61c3a920") + "61622020");
}

TEST_F(InsertCursors, ADescriptionWhoseFieldsPassItsRowSizeRefusesTheValueUnwritten) {
  /* A 4-byte row for an INTEGER and a CHAR(96): the CHAR has no room. */
  DoubleServer d({"--profile", "minimal"}, R"json({"rules": [
      {"text": "insert into t values (?, ?)", "reply": [
        {"kind": "describe", "stmt_type": 6, "stmt_id": 5, "row_size": 4, "columns": [
          {"name": "a", "type": 2, "length": 4, "start": 0},
          {"name": "b", "type": 0, "length": 96, "start": 4}]},
        {"kind": "done"}, {"kind": "end"}]},
      {"code": 6, "reply": [{"kind": "end"}]}]})json");
  // The double's rule replies with its own description, row size 4, rather than one built from a
  // table.
  void *h = open_insert("ic", "insert into t values (?, ?)");
  ASSERT_EQ(sqli_handle_cursor(h)->rowsize, 4);
  // The CHAR field starts at 4, at the end of a 4-byte row, so PUT refuses with -415 and buffers
  // nothing to send.
  EXPECT_EQ(put_int_text(h, 1, "never written"), -415);
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  EXPECT_TRUE(d.messages(17).empty());
}

TEST_F(InsertCursors, AStatementWithoutColumnsCountsItsRows) {
  DoubleServer d({"--profile", "minimal"}, R"json({"rules": [
      {"text": "insert into t values (?)", "reply": [
        {"kind": "describe", "stmt_type": 6, "stmt_id": 5, "columns": []},
        {"kind": "done"}, {"kind": "end"}]},
      {"code": 6, "reply": [{"kind": "end"}]}]})json");
  // With an empty column list each PUT still counts as one row, which the count field below
  // records.
  void *h = open_insert("ic", "insert into t values (?)");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(put_int_text(h, i, "ignored"), 0) << sqlca.sqlerrm;
  /* 17, row size 0, the count of rows and nothing more. */
  EXPECT_EQ(flush_one(d, h), "001100000003");
}

TEST_F(InsertCursors, TextIsConvertedToTheDatabaseCodeSet) {
  DoubleServer d({"--profile", "minimal"},
                 table("c", R"([{"name": "s", "type": 0, "length": 4}])"));
  void *h = open_insert("ic", "insert into c values (?)");
  oslib_test::Utf8ToLatin1 cv;
  ASSERT_NE(cv.get(), nullptr);
  // The converter maps UTF-8 to Latin-1 and is installed as the client-to-database conversion for
  // the test's scope.
  oslib_test::EnvironmentConverter in_env {&new_gls_env::cv_client_db, cv.get()};
  char good[] = "\xC3\xA9t\xC3\xA9";
  char euro[] = "\xE2\x82\xAC"; /* not in the database's code set */
  sqlvar_struct v = host(100, sizeof good, good);
  sqlda in = over(1, &v);
  ASSERT_EQ(sqli_curs_put(1, h, &in, nullptr), 0) << sqlca.sqlerrm;
  v = host(100, sizeof euro, euro);
  // -23103 marks a character the conversion cannot map. The first row was sent before the error,
  // so sqlerrd[2] is 1.
  EXPECT_EQ(sqli_curs_put(1, h, &in, nullptr), -23103);
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  const auto puts = d.messages(17);
  ASSERT_EQ(puts.size(), 1u);
  // The first row as sent: code 17, row size 4, one row, then the converted bytes e9 74 e9 and one
  // blank to fill CHAR(4).
  EXPECT_EQ(puts[0].get("raw"), "001100040001e974e920");
}

TEST_F(InsertCursors, AnErrorOnTheServersNthRowIsReported) {
  // put_error makes the double fail the second row of a PUT message with -239.
  DoubleServer d({"--profile", "minimal"}, table("t", R"([{"name": "a", "type": 2, "length": 4},
                   {"name": "b", "type": 0, "length": 96}])",
                                                 R"(, "put_error": {"row": 2, "code": -239})"));
  void *h = open_insert("ic", "insert into t values (?, ?)");
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(put_int_text(h, i, "r"), 0) << sqlca.sqlerrm;
  // All three rows travel in one message, and FLUSH returns the server's -239.
  EXPECT_EQ(sqli_curs_flush(1, h), -239);
  EXPECT_EQ(d.messages(17).size(), 1u);
}

}  // namespace
