/*
** The reply side over the fake association layer, from the byte scripts
** of scripts/replies.txt and scripts/reply_failures.txt: describe replies
** in both column forms, tuples, done, every error shape, cost, row
** position, insert done, transaction state, database lists, server exits
** and unknown codes; malformed lengths and offsets; every valid script at
** every split size and cut at every byte.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asf_call.h"
#include "current_connection.h"
#include "fake_asf.h"
#include "reply_record.h"
#include "runtime_fixture.h"
#include "sqli_errors.h"
#include "sqli_globals.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_status.h"
#include "sqli_wire.h"
#include "test_connection.h"
#include "wire_codec.h"

namespace {

using sqli_test::free_record;

using sqli_test::Bytes;
using sqli_test::FakeAsf;
using sqli_test::TestConnection;
using sqli_test::Wire;

/* A transport failure code no reader records on its own. */
constexpr int32_t transport_code = -25580;

// Reads the named scripts from a file under the DVZ_SQLI_SCRIPTS directory into a map keyed by
// script name. If a name appears twice, the later bytes replace the earlier ones, because
// operator[] overwrites.
std::map<std::string, Bytes> load(const char *leaf) {
  std::map<std::string, Bytes> out;
  for (auto &[name, bytes] : sqli_test::load_scripts(std::string(DVZ_SQLI_SCRIPTS "/") + leaf))
    out[name] = bytes;
  return out;
}
const std::map<std::string, Bytes> &replies() {
  // A function-local static, so the file is parsed once, on the first call, and every test then
  // shares the same map.
  static const auto scripts = load("replies.txt");
  return scripts;
}
const std::map<std::string, Bytes> &failures() {
  static const auto scripts = load("reply_failures.txt");
  return scripts;
}
// Scripts whose names end in "_c4" run with capability 0x4 and all others with 0. For example,
// "describe_wide_c4" gives 0x4, while a name that is just "_c4" gives 0 because the size must
// exceed 3.
int32_t caps_of(const std::string &name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, "_c4") == 0 ? 0x4 : 0;
}

/* What a reply sequence leaves behind, comparable between runs. */
struct Outcome {
  // The whole sqlca struct is copied byte for byte, so two outcomes match only if every byte of it
  // matches.
  std::string sqlca; /* the 116 bytes */
  std::string sqlstate;
  std::string record;
  // The bytes the fake association layer saw the runtime send during the reply loop.
  Bytes sent;
  // True when the context's current connection was cleared by the time the loop returned.
  bool dropped = false;
  // How many times the abort service was called on the fake.
  int aborts = 0;
  // The defaulted comparison checks every member, which lets the split-size loop compare a whole
  // run with a split run in one assertion.
  bool operator==(const Outcome &) const = default;
};

// Renders the cursor record as a single line of text, so runs can be compared as strings. It
// covers the header counters, each described column, the filled part of the row buffer and the
// row-length table.
std::string describe_record(const sqli_cursor &c) {
  std::ostringstream o;
  o << "type " << c.stmt_type << " id " << c.stmt_id << " cols " << c.ncols << " row " << c.rowsize
    << " buffered " << c.nbuffered << " bufsize " << c.bufsize << " flags " << c.flags << " rows "
    << c.first_row << '-' << c.last_row << " varlen " << c.nvarlen_cols << " done " << c.done_count;
  // coldesc is read as an array of dbfd. The null check means a record that has no description
  // prints only its header.
  const auto *cols = static_cast<const dbfd *>(c.coldesc);
  for (int i = 0; cols != nullptr && i < c.ncols; ++i)
    o << " [" << (c.colname_pool + cols[i].name_offset) << ' ' << cols[i].type << ' '
      << cols[i].start << ' ' << cols[i].length << ' ' << cols[i].flags << ' '
      << (cols[i].owner_name ? cols[i].owner_name : "-") << ' '
      << (cols[i].type_name ? cols[i].type_name : "-") << ']';
  // Only the bytes from the buffer start up to bufpos are printed, which is the part the reader
  // has filled so far.
  if (c.buffer != nullptr && c.bufpos != nullptr)
    o << " data " << sqli_test::hex(Bytes(c.buffer, c.bufpos));
  // Prints the slots before rowlen_first and the row lengths up to the stored index. In the
  // eleven-row case the index is 10, so the loop reaches rowlen_first plus 10.
  if (c.rowlen_table != nullptr)
    for (int i = 0; i <= c.rowlen_table[rowlen_index] + rowlen_first; ++i)
      o << ' ' << c.rowlen_table[i];
  return o.str();
}

class Replies : public sqli_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Both variables are cleared so that values inherited from the environment cannot change the
    // buffer sizes or warnings these cases expect.
    unsetenv("FET_BUF_SIZE");
    unsetenv("DBANSIWARN");
    tcb = start();
    ASSERT_NE(tcb, nullptr);
  }
  void TearDown() override {
    // curconn may still point at a connection owned by a Session that has already gone out of
    // scope. It is cleared before the base teardown runs.
    free_record(&record);
    tcb->curconn = nullptr;
    RuntimeTest::TearDown();
  }

  /* One connection over a fresh fake: the context's current one. */
  using Session = sqli_test::CurrentConnection;

  /* Runs the reply loop over bytes, received in pieces of cuts, failing
  ** with transport_code once fail_at bytes are delivered (when >= 0). */
  Outcome run(const Bytes &bytes, int32_t caps, std::vector<int> cuts = {}, long fail_at = -1) {
    // Each run starts from an empty record, a cleared sqlca and a cleared request flag. That way
    // the final check on the flag and the captured outcome reflect only this run.
    free_record(&record);
    _sqclrca(tcb);
    tcb->request_active = 0;
    // Session installs a connection over a fresh fake with the given capabilities and makes it the
    // context's current one. The connection lives only until this function returns.
    Session s(tcb, caps);
    // The open word is set to 1 so that dbopen_after shows whether the reply loop cleared it.
    s.t.conn.dbopen = 1;
    // With fail_at set, only the first fail_at bytes are scripted and the fake fails after
    // delivering them. For example, at 0 the very first read fails with transport_code.
    if (fail_at >= 0) {
      s.fake.script_reply(Bytes(bytes.begin(), bytes.begin() + fail_at), cuts);
      s.fake.fail_after(static_cast<size_t>(fail_at), transport_code, 0, "cut");
    } else {
      s.fake.script_reply(bytes, cuts);
    }
    // The reply loop under test. It reads replies into record until it reaches the end code, a
    // failure or a dropped connection.
    _sqr_messages(&record, 0, tcb);
    Outcome out;
    out.sqlca.assign(reinterpret_cast<const char *>(&sqlca), sizeof sqlca);
    out.sqlstate = SQLSTATE;
    out.record = describe_record(record);
    out.sent = s.fake.sent_bytes();
    out.dropped = tcb->curconn == nullptr;
    out.aborts = s.fake.calls(asf_svc_abort);
    // The open word is captured here, while the Session, and with it the connection, still exists.
    dbopen_after = s.t.conn.dbopen;
    EXPECT_EQ(tcb->request_active, 0) << "the flag never outlives a reply";
    return out;
  }
  Outcome run(const std::string &name) {
    // The name is looked up in the valid scripts first and then in the failure scripts. A name in
    // neither makes at() throw.
    const auto &all = replies().count(name) != 0 ? replies() : failures();
    return run(all.at(name), caps_of(name));
  }

  // Indexes the column descriptions directly. Callers assert ncols first, so i stays below it.
  const dbfd &column(int i) const { return static_cast<const dbfd *>(record.coldesc)[i]; }
  // The eight sqlwarn flag bytes as a string, such as "WW W    ", so all eight can be checked in
  // one comparison.
  std::string warnings() const {
    return std::string(reinterpret_cast<const char *>(&sqlca.sqlwarn), 8);
  }

  sqli_tcb *tcb = nullptr;
  // Reused across runs within a test. Each run frees it first, and the teardown frees what the
  // last run left.
  sqli_cursor record {};
  int32_t dbopen_after = 0;
};

/* A describe of one wide-form column with the given type word, extended id
** and length, ended with the end code. */
Bytes one_column(int word, int32_t xid, int32_t length, int rowsize = 4) {
  // The header declares one column and the given row size, followed by a single column entry that
  // carries word, xid and length, then the name "c". Every caller runs it with capability 0x4.
  return Wire()
      .i16(8)
      .i16(2)
      .i16(1)
      .i32(0)
      .i16(rowsize)
      .i16(1)
      .u16(2)
      .u16(0)
      .i32(0)
      .i16(word)
      .i32(xid)
      .i16(0)
      .i16(0)
      .i16(0)
      .i16(0)
      .i32(0)
      .i32(length)
      .raw(std::string_view("c\0", 2))
      .i16(12);
}

TEST_F(Replies, DescribeInBothColumnFormsFillsTheRecordAndBuffersRows) {
  Outcome narrow = run("describe_narrow");
  EXPECT_EQ(SQLCODE, 0);
  EXPECT_FALSE(narrow.dropped);
  EXPECT_EQ(sqli_test::hex(narrow.sent), "000c");
  EXPECT_EQ(record.stmt_type, 2);
  EXPECT_EQ(record.stmt_id, 5);
  EXPECT_EQ(sqlca.sqlerrd[3], 7);
  ASSERT_EQ(record.ncols, 2);
  EXPECT_STREQ(record.colname_pool + column(0).name_offset, "id");
  EXPECT_STREQ(record.colname_pool + column(1).name_offset, "nm");
  EXPECT_EQ(column(0).type, 2);
  EXPECT_EQ(column(0).flags, dbfd_nullable);
  EXPECT_EQ(column(1).type, 0);
  EXPECT_EQ(column(1).flags, 0) << "NOT NULL";
  EXPECT_EQ(column(1).start, 4);
  EXPECT_EQ(column(1).length, 6);
  EXPECT_EQ(record.rowsize, 10);
  EXPECT_EQ(record.bufsize, 4096) << "1024 raised to FetBufSize";
  EXPECT_EQ(record.nbuffered, 2);
  EXPECT_EQ(std::string(record.buffer, 20), std::string("\0\0\0\1abcdef\0\0\0\2ghijkl", 20));
  EXPECT_EQ(record.first_row, 40);
  EXPECT_EQ(record.last_row, 41);
  EXPECT_EQ(sqlca.sqlerrd[2], 2);
  EXPECT_NE(record.flags & sqli_cur_done, 0u);

  // The second run frees the narrow record first, so the checks below see only the wide-form
  // description.
  run("describe_wide_c4");
  EXPECT_EQ(SQLCODE, 0);
  ASSERT_EQ(record.ncols, 2);
  EXPECT_STREQ(record.colname_pool + column(1).name_offset, "nam");
  EXPECT_STREQ(column(1).owner_name, "owner");
  EXPECT_STREQ(column(1).type_name, "char");
  EXPECT_EQ(column(1).words[0], 1);
  EXPECT_EQ(column(1).words[1], 2);
  EXPECT_EQ(column(0).owner_name, nullptr);
  EXPECT_EQ(record.nbuffered, 1);
  EXPECT_EQ(std::string(record.buffer, 10), std::string("\0\0\0\1abcdef", 10));
}

TEST_F(Replies, ADescriptionNotKeptIsSkippedInStep) {
  // The database-statement flag is cleared first, so finding it set after the run can only come
  // from the reply.
  tcb->flags = static_cast<int16_t>(tcb->flags & ~sqli_flag_dbstmt);
  Outcome out = run("describe_skipped");
  EXPECT_EQ(SQLCODE, 0);
  EXPECT_FALSE(out.dropped);
  EXPECT_EQ(record.ncols, 0);
  EXPECT_EQ(record.coldesc, nullptr);
  EXPECT_NE(tcb->flags & sqli_flag_dbstmt, 0) << "statement type 1 is a database statement";
}

TEST_F(Replies, AnInsertDescriptionIsKeptUnlessTheStatementPathAsked) {
  /* Statement type 4 in the narrow form, one INTEGER column. */
  const Bytes insert = Wire()
                           .i16(8)
                           .i16(4)
                           .i16(3)
                           .i32(0)
                           .i16(4)
                           .i16(1)
                           .u16(2)
                           .u16(0)
                           .i16(0)
                           .i16(2)
                           .i16(4)
                           .raw(std::string_view("c\0", 2))
                           .i16(12);
  // With no flags the insert description is kept, giving one column. With the statement-path flag
  // it is skipped, giving no columns. In both cases the connection stays current.
  for (const uint32_t flags : {0u, static_cast<uint32_t>(sqli_cur_statement_path)}) {
    SCOPED_TRACE(flags);
    Session s(tcb, 0);
    s.fake.script_reply(insert);
    _sqclrca(tcb);
    free_record(&record);
    // The flag is set after free_record, so the value the reader sees is the one under test.
    record.flags = flags;
    _sqr_messages(&record, 0, tcb);
    EXPECT_EQ(SQLCODE, 0);
    EXPECT_EQ(record.ncols, flags == 0 ? 1 : 0);
    EXPECT_EQ(tcb->curconn, &s.t.conn) << "skipped in step";
  }
}

TEST_F(Replies, ErrorRepliesFillSqlcaAsTheirShapeSays) {
  struct Row {
    const char *script;
    int32_t code, isam, position, rows;
    const char *errm;
  };
  // err_619 shows an error reply that leaves sqlca all zero with an empty message.
  const Row rows[] = {
      {"err_206", -206, -111, 0, 0, "ha_dbms_loc"},
      {"err_619", 0, 0, 0, 0, ""},
      {"err_368", -368, -100, 3, 0, ""},
      {"err_with_count", -239, -100, 7, 3, "pk"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.script);
    Outcome out = run(r.script);
    EXPECT_FALSE(out.dropped);
    EXPECT_EQ(sqlca.sqlcode, r.code);
    EXPECT_EQ(SQLCODE, r.code);
    EXPECT_EQ(sqlca.sqlerrd[1], r.isam);
    EXPECT_EQ(sqlca.sqlerrd[4], r.position);
    EXPECT_EQ(sqlca.sqlerrd[2], r.rows);
    EXPECT_STREQ(sqlca.sqlerrm, r.errm);
  }
}

// sqlca keeps the first error's code, message and ISAM code. The diagnostics hold both codes, and
// their order is not checked.
TEST_F(Replies, TwoErrorsEndShowingTheFirstWithBothInTheDiagnostics) {
  run("err_two");
  EXPECT_EQ(SQLCODE, -206);
  EXPECT_STREQ(sqlca.sqlerrm, "ha_dbms_loc");
  EXPECT_EQ(sqlca.sqlerrd[1], -111);
  ASSERT_NE(tcb->diag, nullptr);
  std::vector<int32_t> codes;
  for (int i = 0; i < tcb->diag->count; ++i)
    codes.push_back(tcb->diag->recs[i].code);
  EXPECT_NE(std::find(codes.begin(), codes.end(), -206), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), -201), codes.end());
}

TEST_F(Replies, ARoutineTailReplacesTheStateAndIsReadAfterAnEarlierError) {
  run("err_937_tail");
  EXPECT_EQ(SQLCODE, -937);
  EXPECT_STREQ(SQLSTATE, "U0001");
  ASSERT_GT(tcb->diag->count, 0);
  const sqli_diag_rec &last = tcb->diag->recs[tcb->diag->count - 1];
  EXPECT_EQ(std::string(last.text, static_cast<size_t>(last.textlen)), "routine text");

  /* Code 0 on a capability-0x4 server carries a tail whatever was
  ** recorded before: the stream stays in step to the end code. */
  Outcome out = run("err_zero_tail_c4");
  EXPECT_FALSE(out.dropped);
  EXPECT_EQ(SQLCODE, -206);
  bool tail_seen = false;
  for (int i = 0; i < tcb->diag->count; ++i)
    tail_seen |= std::strcmp(tcb->diag->recs[i].sqlstate, "01X01") == 0;
  EXPECT_TRUE(tail_seen);

  /* Without capability 0x4 a zero code is -407 and has no tail. */
  run(Wire().i16(13).i16(0).i16(0).i16(0).lbuf("").i16(12), 0);
  EXPECT_EQ(SQLCODE, -407);
}

TEST_F(Replies, ALongParameterKeeps499BytesAndTheNextReplyIsReadInStep) {
  const std::string parameter(600, 'p');
  // A 600-byte parameter, followed by a cost reply whose values must not show once the loop ends.
  Outcome out =
      run(Wire().i16(13).i16(-206).i16(0).i16(0).lbuf(parameter).i16(55).i32(5).i32(6).i16(12), 0);
  EXPECT_FALSE(out.dropped);
  EXPECT_EQ(SQLCODE, -206);
  // sqlerrm keeps 71 characters of the parameter, while msgtext keeps 499.
  EXPECT_EQ(std::strlen(sqlca.sqlerrm), 71u);
  EXPECT_EQ(std::string(tcb->msgtext), parameter.substr(0, 499));
  EXPECT_EQ(sqlca.sqlerrd[0], 0) << "the first sqlca comes back at the end";
  /* The cost reply was read in step: without the restore it shows. */
  tcb->first_saved = 0;
  // A 601-byte parameter has an odd length. The connection staying up shows that the length and
  // its padding were skipped correctly.
  out = run(
      Wire().i16(13).i16(-206).i16(0).i16(0).lbuf(parameter + "q").i16(55).i32(5).i32(6).i16(12),
      0);
  EXPECT_FALSE(out.dropped) << "odd length and its pad skipped";
}

TEST_F(Replies, CountersAndStateReplies) {
  run("cost");
  EXPECT_EQ(sqlca.sqlerrd[0], 17);
  EXPECT_EQ(sqlca.sqlerrd[3], 42);
  run("insert_done");
  EXPECT_EQ(tcb->last_serial8.sign, 1);
  EXPECT_EQ(tcb->last_serial8.low, 5u);
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  run("cursor_closed");
  EXPECT_NE(record.flags & sqli_cur_server_closed, 0u);
  // Transaction state is read over a hand-built connection instead of a Session. Its pipe shares
  // the context's request flag, and initpipevbles must succeed before any reply is read.
  sqli_test::FakeAsf fake;
  TestConnection t;
  t.pipe.request_active = &tcb->request_active;
  tcb->curconn = &t.conn;
  ASSERT_EQ(initpipevbles(&t.pipe), 0);
  fake.script_reply(replies().at("transaction_state"));
  _sqclrca(tcb);
  _sqr_messages(&record, 0, tcb);
  // The three transaction event slots take the values 1, 2 and 3 carried by the script.
  EXPECT_EQ(t.conn.xact_event[0], 1);
  EXPECT_EQ(t.conn.xact_event[1], 2);
  EXPECT_EQ(t.conn.xact_event[2], 3);
  // t goes out of scope at the end of the test, so the pointer to it is cleared first.
  tcb->curconn = nullptr;
}

TEST_F(Replies, DoneAndTupleFlagsSetTheirWarnings) {
  run("done_warnings");
  EXPECT_EQ(warnings(), "WW W    ");
  EXPECT_EQ(sqlca.sqlerrd[2], 4);
  EXPECT_EQ(sqlca.sqlerrd[5], 6);
  EXPECT_EQ(sqlca.sqlerrd[1], 9);

  // The pending ANSI warning is armed before each done_ansi run. Without DBANSIWARN the flag sets
  // no warning; with it, sqlwarn0 and sqlwarn5 are set.
  tcb->ansiwarn_pending = 1;
  run("done_ansi");
  EXPECT_EQ(warnings(), "        ") << "0x10 without DBANSIWARN";
  setenv("DBANSIWARN", "1", 1);
  tcb->ansiwarn_pending = 1;
  run("done_ansi");
  EXPECT_EQ(warnings(), "W    W  ");
  unsetenv("DBANSIWARN");
  // The pending flag is armed again, with DBANSIWARN unset, before the tuple run below.
  tcb->ansiwarn_pending = 1;

  /* The describe of describe_narrow, then a tuple with flags 0x3. */
  const Bytes describe_only(replies().at("describe_narrow").begin(),
                            replies().at("describe_narrow").begin() + 38);
  Bytes script = describe_only;
  // A tuple with flags 0x3 and a 10-byte row, matching the described row size of 10.
  for (uint8_t b : Bytes(Wire().i16(14).i16(3).i16(10).raw("0123456789").i16(12)))
    script.push_back(b);
  run(script, 0);
  EXPECT_EQ(warnings(), "WWW     ");
  EXPECT_EQ(record.nbuffered, 1);
}

TEST_F(Replies, AMarkedRowWithoutAStoreWarnsOrFails) {
  /* A described select with no marked-row store sets the no-store flag;
  ** a marked row then only warns (sqlwarn0 and sqlwarn4). */
  const Bytes &narrow = replies().at("describe_narrow");
  Bytes script(narrow.begin(), narrow.begin() + 38);
  for (uint8_t b : Bytes(Wire().i16(14).i16(0x100).i16(10).raw("0123456789").i16(12)))
    script.push_back(b);
  // The flag is cleared first so that finding it set shows the describe set it.
  tcb->flags = static_cast<int16_t>(tcb->flags & ~sqli_flag_no_marked_store);
  run(script, 0);
  EXPECT_NE(tcb->flags & sqli_flag_no_marked_store, 0);
  EXPECT_EQ(SQLCODE, 0);
  EXPECT_EQ(warnings(), "W   W   ");
  EXPECT_EQ(record.nbuffered, 1);

  /* Without the flag the row is -1812 and not counted. */
  Bytes tuple_only = Wire().i16(14).i16(0x100).i16(10).raw("0123456789").i16(12);
  // Describing again gives a buffer to read into. The tuple is then read through its own Session,
  // bypassing run(), so the record is not freed before it.
  run(script, 0); /* describe again: a buffer to read into */
  tcb->flags = static_cast<int16_t>(tcb->flags & ~sqli_flag_no_marked_store);
  const int before = record.nbuffered;
  {
    Session s(tcb, 0);
    s.fake.script_reply(tuple_only);
    _sqclrca(tcb);
    _sqr_messages(&record, 0, tcb);
  }
  EXPECT_EQ(SQLCODE, -1812);
  EXPECT_EQ(record.nbuffered, before) << "a row ending in -1812 is not counted";
}

// Two done replies, each counting one row, are read for a record given statement type 6 and one
// variable-length column without any describe. sqlerrd[2] ends at 2.
TEST_F(Replies, DoneRepliesOfAVariableLengthInsertAreCountedToTheEnd) {
  Session s(tcb, 0);
  s.fake.script_reply(
      Wire().i16(15).i16(0).i32(1).i32(0).i32(0).i16(15).i16(0).i32(1).i32(0).i32(0).i16(12));
  _sqclrca(tcb);
  record.stmt_type = 6;
  record.nvarlen_cols = 1;
  _sqr_messages(&record, 0, tcb);
  EXPECT_EQ(SQLCODE, 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 2);
  EXPECT_EQ(record.done_count, 0) << "handed over at the end";
}

TEST_F(Replies, TheFetchBufferFollowsRowSizeFetBufSizeAndTheEnvironment) {
  struct Row {
    const char *env;
    int rowsize;
    int16_t fetbufsize;
    int expected;
  };
  // With FET_BUF_SIZE at 8192 that value wins, while 1000 leaves 4096. When FetBufSize is 0, a row
  // size of 600 gives 2048, 100 gives 1024 and 3000 gives 3000.
  const Row rows[] = {{nullptr, 600, 4096, 4096}, {"8192", 600, 4096, 8192},
                      {"1000", 600, 4096, 4096},  {nullptr, 600, 0, 2048},
                      {nullptr, 100, 0, 1024},    {nullptr, 3000, 0, 3000}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.rowsize);
    if (r.env != nullptr)
      setenv("FET_BUF_SIZE", r.env, 1);
    else
      unsetenv("FET_BUF_SIZE");
    FetBufSize = r.fetbufsize;
    run(one_column(0, 0, r.rowsize, r.rowsize), 0x4);
    // FetBufSize is restored right after the run, before the expectation, so a failing row cannot
    // leave it changed for later cases.
    FetBufSize = 4096;
    EXPECT_EQ(record.bufsize, r.expected);
  }
  unsetenv("FET_BUF_SIZE");
}

TEST_F(Replies, DescribeTypeRules) {
  struct Row {
    int word;
    int32_t xid;
    int16_t type, flags;
    int32_t source, distinct_length;
  };
  // Each row pairs a type word and extended id with the type, flags, source and distinct length
  // the reader is expected to give the column.
  const Row rows[] = {
      {2 | 0x800, 0, 40, dbfd_nullable | dbfd_distinct | dbfd_distinct_builtin, 2, 4},
      {42 | 0x800, 0, 40, dbfd_nullable | dbfd_distinct | dbfd_distinct_builtin, 42, 4},
      {40, 1, 43, dbfd_nullable, 0, 0},
      {41, 1, 43, dbfd_nullable, 0, 0},
      {40 | 0x2000, 1, 40, dbfd_nullable | dbfd_udt_not_lvarchar, 0, 0},
      {40, 5, 45, dbfd_nullable, 0, 0},
      {41 | 0x4000, 5, 41, dbfd_nullable | dbfd_udt_not_boolean, 0, 0},
      {40 | 0x1000 | 0x100, 0, 40, dbfd_udt_named | dbfd_named, 0, 0},
      {0 | 0x100, 0, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.word);
    Outcome out = run(one_column(r.word, r.xid, 4), 0x4);
    EXPECT_EQ(SQLCODE, 0);
    ASSERT_EQ(record.ncols, 1);
    EXPECT_EQ(column(0).type, r.type);
    EXPECT_EQ(column(0).flags, r.flags);
    EXPECT_EQ(column(0).source, r.source);
    EXPECT_EQ(column(0).distinct_length, r.distinct_length);
  }
}

TEST_F(Replies, AWrongRowLengthIsSkippedInStepWithMinus403) {
  const Bytes &narrow = replies().at("describe_narrow");
  Bytes script(narrow.begin(), narrow.begin() + 38);
  // The first tuple declares 3 bytes against the row size of 10. It is skipped in step with -403,
  // so only the second row is buffered, at the start of the buffer.
  for (uint8_t b : Bytes(Wire()
                             .i16(14)
                             .i16(0)
                             .i16(3)
                             .pbuf("xyz")
                             .i16(14)
                             .i16(0)
                             .i16(10)
                             .raw("0123456789")
                             .i16(12)))
    script.push_back(b);
  Outcome out = run(script, 0);
  EXPECT_FALSE(out.dropped);
  EXPECT_EQ(SQLCODE, -403);
  EXPECT_EQ(record.nbuffered, 1);
  EXPECT_EQ(std::string(record.buffer, 10), "0123456789");
}

TEST_F(Replies, MalformedRepliesAreProtocolErrorsThatDropTheConnection) {
  // Each of these failure scripts must set the protocol error, drop the connection, abort exactly
  // once and send nothing beyond the request.
  for (const char *name :
       {"unknown_code", "unknown_negative", "pool_offset_outside", "bad_state_tail",
        "pool_unterminated", "negative_columns", "negative_error_text", "tuple_without_buffer",
        "negative_row_length_c4"}) {
    SCOPED_TRACE(name);
    Outcome out = run(name);
    /* A routine's error recorded before its malformed tail stands. */
    const int expected = std::strcmp(name, "bad_state_tail") == 0 ? -937 : SQLI_E_PROTOCOL;
    EXPECT_EQ(SQLCODE, expected);
    EXPECT_TRUE(out.dropped);
    EXPECT_EQ(out.aborts, 1);
    EXPECT_EQ(sqli_test::hex(out.sent), "000c") << "nothing after the request";
  }
  /* sqlca is kept: the done read before the unknown code stands. */
  run("unknown_code");
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  EXPECT_EQ(SQLCODE, SQLI_E_PROTOCOL) << "the close keeps the error that caused it";
}

TEST_F(Replies, ATupleBeyondTheBufferIsAProtocolError) {
  const Bytes &narrow = replies().at("describe_narrow");
  Wire w;
  w.raw(Bytes(narrow.begin(), narrow.begin() + 38));
  // 410 rows of 10 bytes go into a 4096-byte buffer. 409 rows fill 4090 bytes, and the 410th would
  // need 4100, so it is the protocol error.
  for (int i = 0; i < 410; ++i)
    w.i16(14).i16(0).i16(10).raw("0123456789");
  w.i16(12);
  Outcome out = run(w, 0);
  EXPECT_EQ(record.bufsize, 4096);
  EXPECT_EQ(record.nbuffered, 409);
  EXPECT_EQ(SQLCODE, SQLI_E_PROTOCOL);
  EXPECT_TRUE(out.dropped);
}

TEST_F(Replies, AServerExitIsAnsweredAndNothingFollows) {
  Outcome out = run("server_exit_mid");
  // The sent bytes grow by two, showing the exit was answered. The code is -25582, the connection
  // is dropped and sqlca keeps its earlier row count.
  EXPECT_EQ(sqli_test::hex(out.sent), "000c0038");
  EXPECT_EQ(SQLCODE, -25582);
  EXPECT_EQ(sqlca.sqlerrd[2], 1) << "sqlca kept";
  EXPECT_TRUE(out.dropped);
  EXPECT_EQ(out.aborts, 1);
  EXPECT_EQ(dbopen_after, 0) << "no capability 0x1: the open word is cleared";
  // Called with the failures map directly so that capability 0x1 can be passed. With it, the open
  // word stays 1.
  run(failures().at("server_exit_mid"), 0x1);
  EXPECT_EQ(dbopen_after, 1);
}

TEST_F(Replies, TheEleventhVariableLengthRowGrowsTheTable) {
  /* One SET column: rows vary in length. */
  Wire w;
  // The narrow describe of one column with type word 19 and a declared length of 8, named "s".
  // Rows of this column carry their own lengths.
  w.i16(8).i16(2).i16(1).i32(0).i16(8).i16(1).u16(2).u16(0).i16(0).i16(19).i16(8).raw(
      std::string_view("s\0", 2));
  std::string expected;
  // Row i holds i bytes, so the lengths run from 1 to 11 and total 66. The eleventh row forces the
  // length table past a capacity of 10.
  for (int i = 1; i <= 11; ++i) {
    const std::string row(static_cast<size_t>(i), static_cast<char>('a' + i));
    w.i16(14).i16(0).i16(i).pbuf(row);
    expected += row;
  }
  w.i16(12);
  Outcome out = run(w, 0);
  EXPECT_EQ(SQLCODE, 0);
  EXPECT_FALSE(out.dropped);
  ASSERT_NE(record.rowlen_table, nullptr);
  // The index is 10, the zero-based position of the last row, and the total is 66 bytes.
  EXPECT_EQ(record.rowlen_table[rowlen_index], 10);
  EXPECT_EQ(record.rowlen_table[rowlen_total], 66);
  EXPECT_GT(record.rowlen_table[rowlen_capacity], 10);
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(record.rowlen_table[rowlen_first + i], i + 1);
  EXPECT_EQ(std::string(record.buffer, 66), expected);
  EXPECT_EQ(record.nbuffered, 11);
}

TEST_F(Replies, VariableRowBufferKeepsItsRowsAndLimitsWhatAPeerCanAsk) {
  sqli_cursor c {};
  // A first request for 10 bytes yields a buffer of 1028.
  EXPECT_EQ(allocate_var_tuple_buffer(&c, 10, tcb), 0);
  EXPECT_EQ(c.bufsize, 1028);
  std::memcpy(c.bufpos, "0123456789", 10);
  // This simulates one 10-byte row already stored, so the next allocation has to keep it.
  c.rowlen_table[rowlen_total] = 10;
  c.rowlen_table[rowlen_index] = 0;
  EXPECT_EQ(allocate_var_tuple_buffer(&c, 2000, tcb), 0);
  // 10 bytes already stored plus 2000 asked for is 2010, and the next multiple of 1028 is 2056.
  EXPECT_EQ(c.bufsize, 2056) << "10 + 2000 rounded up to 1028s";
  EXPECT_EQ(std::string(c.buffer, 10), "0123456789");
  EXPECT_EQ(c.bufpos, c.buffer + 10);
  free_record(&c);

  /* An i32 row length far beyond any row is refused before allocating. */
  Wire w;
  // The same one-column description in the wide form, followed by a tuple whose i32 length is
  // 0x7FFFFFF0.
  w.i16(8)
      .i16(2)
      .i16(1)
      .i32(0)
      .i16(8)
      .i16(1)
      .u16(2)
      .u16(0)
      .i32(0)
      .i16(19)
      .i32(0)
      .i16(0)
      .i16(0)
      .i16(0)
      .i16(0)
      .i32(0)
      .i32(8)
      .raw(std::string_view("s\0", 2))
      .i16(14)
      .i16(0)
      .i32(0x7FFFFFF0)
      .i16(12);
  Outcome out = run(w, 0x4);
  EXPECT_EQ(SQLCODE, SQLI_E_PROTOCOL);
  EXPECT_TRUE(out.dropped);
}

TEST_F(Replies, EndOfTransmissionAndNotDoneReaders) {
  {
    Session s(tcb, 0);
    // _sqr_ndone reads an int8 reply, a done reply counting 2, an error -100, a cost reply and an
    // error -201, then the end code.
    s.fake.script_reply(Wire()
                            .i16(94)
                            .int8(1, 9, 0)
                            .i16(18)
                            .i32(2)
                            .i16(-100)
                            .i16(0)
                            .i16(0)
                            .lbuf("")
                            .i16(55)
                            .i32(3)
                            .i32(4)
                            .i16(13)
                            .i16(-201)
                            .i16(0)
                            .i16(0)
                            .lbuf("")
                            .i16(12));
    _sqclrca(tcb);
    // It returns 0 with the connection kept. The serial low word is 9, the last error read (-201)
    // is what SQLCODE shows, and the done and cost counts stand.
    EXPECT_EQ(_sqr_ndone(tcb), 0);
    EXPECT_EQ(tcb->last_serial8.low, 9u);
    EXPECT_EQ(SQLCODE, -201) << "the error before the end is read last";
    EXPECT_EQ(sqlca.sqlerrd[2], 2);
    EXPECT_EQ(sqlca.sqlerrd[0], 3);
    EXPECT_EQ(tcb->curconn, &s.t.conn);
  }
  {
    Session s(tcb, 0);
    // Reply code 56 alone makes _sqr_eot answer, fail with -25582 and drop the connection.
    s.fake.script_reply(Wire().i16(56));
    _sqclrca(tcb);
    EXPECT_EQ(_sqr_eot(tcb), -1);
    EXPECT_EQ(SQLCODE, -25582);
    EXPECT_EQ(sqli_test::hex(s.fake.sent_bytes()), "000c0038");
    EXPECT_EQ(tcb->curconn, nullptr);
  }
}

TEST_F(Replies, DatabaseLists) {
  char area[64];
  char *names[4];
  // Builds a list with no names yet, the given maximum count, the names array, the shared
  // character area and the room left in it.
  auto list_of = [&](int max, int room) { return sqli_dblist {0, max, names, area, room}; };
  {
    Session s(tcb, 0);
    s.fake.script_reply(Wire().i16(26).lbuf("db1").lbuf("db22").lbuf("x").u16(0).i16(12));
    _sqclrca(tcb);
    sqli_dblist list = list_of(2, sizeof area);
    EXPECT_EQ(_sqr_dblist(&list, "@srv", tcb), 0);
    ASSERT_EQ(list.count, 2) << "the third name finds the array full";
    EXPECT_STREQ(names[0], "db1@srv");
    EXPECT_STREQ(names[1], "db22@srv");
    // Room drops by 8 for "db1@srv" and by 9 for "db22@srv", each counted with its terminating
    // NUL.
    EXPECT_EQ(list.room, static_cast<int>(sizeof area) - 8 - 9);
  }
  {
    Session s(tcb, 0);
    s.fake.script_reply(Wire().i16(26).lbuf("longname").lbuf("ab").u16(0).i16(12));
    _sqclrca(tcb);
    // Six bytes of room. "longname@s" needs 11 and is passed over, while "ab@s" needs 5 and fits.
    sqli_dblist list = list_of(4, 6);
    EXPECT_EQ(_sqr_dblist(&list, "@s", tcb), 0);
    ASSERT_EQ(list.count, 1) << "no room for the first name";
    EXPECT_STREQ(names[0], "ab@s");
  }
  {
    Session s(tcb, 0);
    s.fake.script_reply(
        Wire().i16(57).lbuf("db1").u16(0).i16(15).i16(0).i32(0).i32(0).i32(0).i16(12));
    _sqclrca(tcb);
    sqli_dblist list = list_of(4, sizeof area);
    EXPECT_EQ(_sqr_dblist(&list, "", tcb), 0);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(sqli_test::hex(s.fake.sent_bytes()), "000c0038") << "57 is answered with 56";
    EXPECT_EQ(tcb->curconn, &s.t.conn);
  }
  {
    Session s(tcb, 0);
    // A name length of 65535 is a protocol error. The reader returns -1 and drops the connection.
    s.fake.script_reply(Wire().i16(26).u16(65535).i16(12));
    _sqclrca(tcb);
    sqli_dblist list = list_of(4, sizeof area);
    EXPECT_EQ(_sqr_dblist(&list, "", tcb), -1);
    EXPECT_EQ(SQLCODE, SQLI_E_PROTOCOL);
    EXPECT_EQ(tcb->curconn, nullptr);
  }
  {
    Session s(tcb, 0);
    // An error reply makes the reader return -1 with the server's code, but the connection stays
    // current.
    s.fake.script_reply(Wire().i16(13).i16(-329).i16(-111).i16(0).lbuf("db").i16(12));
    _sqclrca(tcb);
    sqli_dblist list = list_of(4, sizeof area);
    EXPECT_EQ(_sqr_dblist(&list, "", tcb), -1);
    EXPECT_EQ(SQLCODE, -329);
    EXPECT_EQ(tcb->curconn, &s.t.conn);
  }
}

/* Every valid script gives the same outcome whatever the received
** buffers' size. */
TEST_F(Replies, EveryScriptAtEverySplitSizeGivesTheSameOutcome) {
  // Each valid script is run whole and then received in pieces of every size from 1 to one byte
  // short of its length. ASSERT stops at the first split that differs.
  for (const auto &[name, bytes] : replies()) {
    SCOPED_TRACE(name);
    const Outcome whole = run(bytes, caps_of(name));
    EXPECT_FALSE(whole.dropped);
    for (int size = 1; size < static_cast<int>(bytes.size()); ++size) {
      const Outcome split = run(bytes, caps_of(name), {size});
      ASSERT_EQ(split, whole) << "split size " << size;
    }
  }
}

/* A transport failure at any byte keeps its own code and drops the
** connection; nothing leaks (LeakSanitizer) and nothing waits forever. */
TEST_F(Replies, EveryScriptCutAtEveryByteKeepsTheTransportCode) {
  // Cutting at every byte from 0 to the last means the end code is never delivered. Each run must
  // report transport_code, drop the connection and abort once.
  for (const auto &[name, bytes] : replies()) {
    SCOPED_TRACE(name);
    for (long at = 0; at < static_cast<long>(bytes.size()); ++at) {
      const Outcome cut = run(bytes, caps_of(name), {}, at);
      ASSERT_EQ(SQLCODE, transport_code) << "cut at " << at;
      ASSERT_TRUE(cut.dropped) << "cut at " << at;
      ASSERT_EQ(cut.aborts, 1);
    }
  }
}

}  // namespace
