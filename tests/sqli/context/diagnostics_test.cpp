/*
** The diagnostics area and GET DIAGNOSTICS: the records an operation
** leaves (success, errors, warnings, a routine's own state and text), the
** growth past eight records, the statement and record items handed to
** host variables, SQLSTATE after two error replies, the refusals (-489, and -498 from a broken map), and
** the catalog message with its parameter (geterrmsg) from a catalog made
** by the test in the reader's file layout.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "current_connection.h"
#include "locale_env.h"
#include "runtime_fixture.h"
#include "sqli_diag.h"
#include "sqli_errors.h"
#include "sqli_reply.h"
#include "wire_codec.h"

namespace {

using sqli_test::RuntimeTest;

/* Host types of the item values the tests read. */
enum { host_string = 109, host_int = 102, host_long = 103 };

/* A narrow catalog (magic 0xFE68, 8-byte index entries) of texts. */
std::string catalog_bytes(const std::map<int16_t, std::string> &texts) {
  // The index is a 4-byte header (magic, then text count) plus one 8-byte entry per text, and the
  // texts follow the whole index in the map's ascending-number order; with two texts the index is
  // 4 + 16 = 20 bytes, so the first text starts at offset 20.
  std::string index(4 + 8 * texts.size(), '\0');
  dvz_st_be_u16(0xFE68, index.data());
  dvz_st_be_u16(static_cast<uint16_t>(texts.size()), index.data() + 2);
  std::string body;
  size_t entry = 4;
  for (const auto &[number, text] : texts) {
    // Each entry holds the message number, the text's byte length with no terminator, and the
    // text's absolute offset from the start of the file. That offset is the index size plus the
    // bytes of the texts before it: with texts of 5 and 7 bytes, the offsets are 20 and 25.
    dvz_st_be_i16(number, index.data() + entry);
    dvz_st_be_i16(static_cast<int16_t>(text.size()), index.data() + entry + 2);
    dvz_st_be_u32(static_cast<uint32_t>(index.size() + body.size()), index.data() + entry + 4);
    body += text;
    entry += 8;
  }
  // The body goes after the full index, which is what makes the offsets computed above line up.
  return index + body;
}

class Diagnostics : public RuntimeTest {
 protected:
  // The catalog is written before rclosemsg and start, so the context made here exists only after
  // the file is in place.
  void SetUp() override {
    RuntimeTest::SetUp();
    // Each text checks one behaviour. -206 ends in a newline that the record text must lack. -909
    // has extra %d and %x directives. -910 has a 100-byte prefix for truncation. -911 is a bare
    // parameter slot. -912 ends with a lone %.
    sqli_test::put_message_file(
        "csql.iem", catalog_bytes({{-206, "The table (%s) is not in the database.\n"},
                                   {-217, "Column (%s) not found in any table."},
                                   {-908, "Attempt to connect to database server (%s) failed."},
                                   {-909, "A %s and %d then %x end."},
                                   {-910, std::string(100, 'a') + "%s tail"},
                                   {-911, "[%s]"},
                                   {-912, "ends with %"}}));
    rclosemsg();
    tcb = start();
    ASSERT_NE(tcb, nullptr);
  }

  /* Record exception's items into strings and numbers. */
  struct record {
    // Each array size is passed as that item's host buffer length. The 8192-byte text matches the
    // record limit checked in the routine test.
    char state[6];
    char class_origin[20];
    char subclass_origin[20];
    char text[8192];
    int32_t length;
    char server[256];
    char connection[256];
    int32_t code;
  };
  int get_record(int exception, record &r) {
    // Filling with 0x55 makes any field the call leaves unwritten show up as garbage rather than
    // as zeros or an empty string.
    std::memset(&r, 0x55, sizeof r);
    // Each entry gives a destination, an item id, a host type and a destination size. The list
    // ends at the entry with a null destination.
    sqli_diag_item items[] = {
        {r.state, sqli_diag_returned_sqlstate, host_string, sizeof r.state, {}},
        {r.class_origin, sqli_diag_class_origin, host_string, sizeof r.class_origin, {}},
        {r.subclass_origin, sqli_diag_subclass_origin, host_string, sizeof r.subclass_origin, {}},
        {r.text, sqli_diag_message_text, host_string, sizeof r.text, {}},
        {&r.length, sqli_diag_message_length, host_int, 4, {}},
        {r.server, sqli_diag_server_name, host_string, sizeof r.server, {}},
        {r.connection, sqli_diag_connection_name, host_string, sizeof r.connection, {}},
        {&r.code, sqli_diag_dvz_sqlcode, host_long, 4, {}},
        {nullptr, 0, 0, 0, {}},
    };
    // The first argument is 1. The result is the chosen record's code (for example -1009 or -206),
    // or -1 when the request is refused.
    return sqli_diag_get(1, items, exception);
  }

  sqli_tcb *tcb = nullptr;
};

// The entry layout is fixed at 32 bytes, so item arrays built here match what sqli_diag_get walks.
TEST(DiagnosticsItem, EntriesAre32Bytes) { EXPECT_EQ(sizeof(sqli_diag_item), 32u); }

TEST_F(Diagnostics, SuccessLeavesOneRecordWithCodeZero) {
  // On success the area holds a single record with code 0, and a second _sqsetCODE does not add
  // another.
  _sqsetCODE(tcb);
  ASSERT_EQ(tcb->diag->count, 1);
  EXPECT_EQ(tcb->diag->recs[0].code, 0);
  EXPECT_STREQ(SQLSTATE, "00000");
  _sqsetCODE(tcb);
  EXPECT_EQ(tcb->diag->count, 1);
}

TEST_F(Diagnostics, TenErrorsGrowTheAreaPastEight) {
  // Ten errors exceed the first eight slots, and the capacity checked afterwards is 16.
  for (int i = 0; i < 10; ++i)
    _iqseterr(-1000 - i);
  ASSERT_EQ(tcb->diag->count, 10);
  EXPECT_EQ(tcb->diag_capacity, 16);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(tcb->diag->recs[i].code, -1000 - i);
  int32_t count = 0;
  sqli_diag_item items[] = {{&count, sqli_diag_number, host_int, 4, {}}, {nullptr, 0, 0, 0, {}}};
  // Exception -1 asks for statement items only. The return value is still the last record's code.
  EXPECT_EQ(sqli_diag_get(1, items, -1), -1009);
  EXPECT_EQ(count, 10);
  record r;
  // Exception 10 is the last of the ten records.
  EXPECT_EQ(get_record(10, r), -1009);
  EXPECT_EQ(r.code, -1009);
  /* A failed growth records -406 and keeps the records. */
  for (int i = 10; i < 16; ++i)
    _iqseterr(-1000 - i);
  {
    // FailingMemory is set up with 1 while _sqsetCODE runs. The area is already full at 16, and
    // the test expects -1, SQLCODE SQLI_E_NOMEM, and all 16 records unchanged.
    sqli_test::FailingMemory failing(1);
    EXPECT_EQ(_sqsetCODE(tcb), -1);
  }
  EXPECT_EQ(SQLCODE, SQLI_E_NOMEM);
  EXPECT_EQ(tcb->diag->count, 16);
  EXPECT_EQ(tcb->diag->recs[15].code, -1015);
}

/* Two error replies in one reply: sqlca shows the first again at the end,
** and SQLSTATE is that error's state; both records stay, in order. */
TEST_F(Diagnostics, SqlstateFollowsTheErrorSqlcaShowsAfterTwoErrorReplies) {
  {
    sqli_test::CurrentConnection s(tcb, 0);
    s.t.conn.dbopen = 1;
    // The script holds two records tagged 13, each with an SQL code, its ISAM code, a zero and a
    // parameter buffer, followed by a closing 12.
    s.fake.script_reply(
        sqli_test::parse_script("i16(13) i16(-239) i16(-100) i16(0) lbuf(\"pk\") "
                                "i16(13) i16(-206) i16(-111) i16(0) lbuf(\"t9\") i16(12)"));
    // sqlca is cleared first so that only the records from this reply are counted.
    _sqclrca(tcb);
    sqli_cursor none {};
    _sqr_messages(&none, 0, tcb);
  }
  EXPECT_EQ(SQLCODE, -239);
  EXPECT_STREQ(sqlca.sqlerrm, "pk");
  EXPECT_STREQ(SQLSTATE, "23000");
  /* Each error with its ISAM error after it. */
  const struct {
    int32_t code;
    const char *state;
  } expected[] = {{-239, "23000"}, {-100, "IX000"}, {-206, "42000"}, {-111, "IX000"}};
  // Four records: each SQL error is followed by its ISAM error, in reply order.
  ASSERT_EQ(tcb->diag->count, 4);
  for (int i = 0; i < 4; ++i) {
    record r;
    get_record(i + 1, r);
    EXPECT_EQ(r.code, expected[i].code) << i;
    EXPECT_STREQ(r.state, expected[i].state) << i;
  }
}

TEST_F(Diagnostics, DoneReplyWarningsDependOnTheStatement) {
  struct row {
    const char *what;
    void (*flag)(sqli_tcb *);
    int flags;
    std::vector<std::string> states;
  };
  // Each row has an optional statement-kind setter, a warning bit mask and the states expected in
  // order. Bit 0x1 maps to a different state for database, ordinary and revoke statements, and
  // 0x3F on an ordinary statement yields six states.
  const row rows[] = {
      {"database", _iqdbflag, 0x1, {"01I01"}},
      {"ordinary", nullptr, 0x1, {"01004"}},
      {"revoke", _iqrevokeflag, 0x1, {"01006"}},
      {"connect", setconnstmt, 0x6, {"01I03", "01I04"}},
      {"ordinary, all", nullptr, 0x3F, {"01004", "01003", "01007", "01I05", "01I06", "01I11"}},
  };
  for (const row &r : rows) {
    _sqclrca(tcb);
    if (r.flag != nullptr) r.flag(tcb);
    _sqbeWARN(r.flags, tcb);
    _sqbeWARN(r.flags, tcb); /* the same warning twice is recorded once */
    // The records are only checked after _sqsetCODE has run.
    _sqsetCODE(tcb);
    ASSERT_EQ(tcb->diag->count, static_cast<int>(r.states.size())) << r.what;
    for (size_t i = 0; i < r.states.size(); ++i)
      EXPECT_STREQ(tcb->diag->recs[i].sqlstate, r.states[i].c_str()) << r.what;
    // SQLSTATE takes the first record's state, while SQLCODE stays 0 because these are warnings.
    EXPECT_STREQ(SQLSTATE, r.states[0].c_str()) << r.what;
    EXPECT_EQ(SQLCODE, 0) << r.what;
  }
}

TEST_F(Diagnostics, FrontEndWarningsAddTheirStates) {
  const struct {
    int number;
    const char *state;
  } rows[] = {{1, "01004"}, {3, "01I09"}, {4, "01I07"}, {5, "01I08"}, {2, nullptr}, {6, nullptr}};
  for (const auto &r : rows) {
    _sqclrca(tcb);
    _sqfeWARN(r.number);
    if (r.state == nullptr) {
      EXPECT_STREQ(SQLSTATE, "00000") << r.number;
      continue;
    }
    EXPECT_STREQ(SQLSTATE, r.state) << r.number;
    _sqsetCODE(tcb);
    ASSERT_EQ(tcb->diag->count, 1) << r.number;
    EXPECT_STREQ(tcb->diag->recs[0].sqlstate, r.state) << r.number;
  }
}

TEST_F(Diagnostics, ErrorAfterWarningsLeavesOnlyTheError) {
  _iqdbflag(tcb);
  _sqbeWARN(0x3, tcb);
  // The record's parameter is taken from sqlca.sqlerrm as it stands when _iqseterr runs. The
  // earlier warnings are not kept.
  std::strcpy(sqlca.sqlerrm, "orders");
  _iqseterr(-206);
  ASSERT_EQ(tcb->diag->count, 1);
  EXPECT_EQ(tcb->diag->recs[0].code, -206);
  EXPECT_STREQ(tcb->diag->recs[0].param, "orders");
  EXPECT_STREQ(SQLSTATE, "42000");
}

TEST_F(Diagnostics, StatementItems) {
  _iqseterr(-206);
  _iqseterr(-217);
  sqlca.sqlerrd[2] = 7;
  int32_t count = 0, rows = 0;
  char more[2] = {'?', '?'};
  // more gets "N" plus its terminator in two bytes, and the row count comes from sqlerrd[2].
  sqli_diag_item items[] = {{&count, sqli_diag_number, host_int, 4, {}},
                            {more, sqli_diag_more, host_string, 2, {}},
                            {&rows, sqli_diag_rowcount, host_int, 4, {}},
                            {nullptr, 0, 0, 0, {}}};
  EXPECT_EQ(sqli_diag_get(1, items, -1), -217);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(more, "N");
  EXPECT_EQ(rows, 7);
}

TEST_F(Diagnostics, RecordItemsOfAnErrorWithItsParameter) {
  // The names are cleared after the error to show that the record keeps the server and connection
  // it had when it was made.
  _sqsetconnsrvrnm("srv1", "con1", tcb);
  std::strcpy(sqlca.sqlerrm, "orders");
  _iqseterr(-206);
  _sqsetconnsrvrnm(nullptr, nullptr, tcb);
  record r;
  EXPECT_EQ(get_record(1, r), -206);
  EXPECT_STREQ(r.state, "42000");
  EXPECT_STREQ(r.class_origin, "IX");
  EXPECT_STREQ(r.subclass_origin, "IX000");
  // The parameter replaces %s, and the catalog text's trailing newline is gone.
  EXPECT_STREQ(r.text, "The table (orders) is not in the database.");
  EXPECT_EQ(r.length, static_cast<int32_t>(std::strlen(r.text)));
  EXPECT_STREQ(r.server, "srv1");
  EXPECT_STREQ(r.connection, "con1");
  EXPECT_EQ(r.code, -206);
  /* Without a parameter the bare catalog text; a code missing from the
  ** map has IX000. */
  _sqclrca(tcb);
  // After _sqclrca nothing sets sqlerrm, so %s is left in the text as it stands.
  _iqseterr(-908);
  EXPECT_EQ(get_record(1, r), -908);
  EXPECT_STREQ(r.text, "Attempt to connect to database server (%s) failed.");
  EXPECT_STREQ(r.state, "08001");
  _sqclrca(tcb);
  _iqseterr(-912);
  EXPECT_EQ(get_record(1, r), -912);
  EXPECT_STREQ(r.state, "IX000");
}

TEST_F(Diagnostics, WarningRecordsHaveTheirStandardTexts) {
  struct row {
    const char *state;
    const char *text; /* null: no standard text */
  };
  const row rows[] = {
      {"01I06", "The statement uses an extension to the ANSI standard."},
      {"01I07", "An UPDATE or DELETE statement has no WHERE clause."},
      {"01004", "String data, right truncation."},
      {"01007", "Privilege not granted."},
      {"01I10", nullptr},
  };
  // CpyWarn puts a warning state in place, and _sqsetCODE records it. States with a standard text
  // report ISO 9075 origins, while 01I10 gets an empty text and class origin U0001.
  for (const row &w : rows) {
    _sqclrca(tcb);
    CpyWarn(w.state, tcb);
    _sqsetCODE(tcb);
    record r;
    EXPECT_EQ(get_record(1, r), 0) << w.state;
    EXPECT_STREQ(r.state, w.state);
    EXPECT_EQ(r.code, 0);
    if (w.text != nullptr) {
      EXPECT_STREQ(r.text, w.text) << w.state;
      EXPECT_STREQ(r.class_origin, "ISO 9075") << w.state;
      EXPECT_STREQ(r.subclass_origin, "ISO 9075") << w.state;
    } else {
      EXPECT_STREQ(r.text, "") << w.state;
      EXPECT_STREQ(r.class_origin, "U0001") << w.state;
    }
  }
  // srchWARN gives a warning state's message number, and 0 for a state that is not a warning.
  EXPECT_EQ(srchWARN("01I06"), 36112);
  EXPECT_EQ(srchWARN("01I07"), 36111);
  EXPECT_EQ(srchWARN("01007"), 36117);
  EXPECT_EQ(srchWARN("42000"), 0);
}

TEST_F(Diagnostics, RoutineErrorTakesTheRoutinesStateAndText) {
  _iqseterr(SQLI_E_ROUTINE);
  // "*****" stands until _sq_udr_sqlstate supplies the routine's own state and text.
  EXPECT_STREQ(SQLSTATE, "*****");
  const char text[] = "balance too low\n";
  _sq_udr_sqlstate("U0042", static_cast<int>(std::strlen(text)), text);
  EXPECT_STREQ(SQLSTATE, "U0042");
  ASSERT_EQ(tcb->diag->count, 1);
  record r;
  EXPECT_EQ(get_record(1, r), SQLI_E_ROUTINE);
  EXPECT_STREQ(r.state, "U0042");
  EXPECT_STREQ(r.text, "balance too low");
  // 16 bytes of text less the trailing newline give 15.
  EXPECT_EQ(r.length, 15);
  EXPECT_STREQ(r.class_origin, "U0001");
  EXPECT_STREQ(r.subclass_origin, "U0001");
  EXPECT_EQ(r.code, SQLI_E_ROUTINE);

  /* A text longer than a record's is cut to it. */
  _sqclrca(tcb);
  _iqseterr(SQLI_E_ROUTINE);
  const std::string huge(9000, 'h');
  // The 9000 bytes are stored as 8192. Reading them back into an 8192-byte buffer leaves 8191
  // characters plus the terminator.
  _sq_udr_sqlstate("U0043", static_cast<int>(huge.size()), huge.c_str());
  EXPECT_EQ(tcb->diag->recs[0].textlen, 8192);
  EXPECT_EQ(get_record(1, r), SQLI_E_ROUTINE);
  EXPECT_EQ(r.length, 8191);
}

TEST_F(Diagnostics, BadExceptionNumbersAndItemsRecordMinus489) {
  _iqseterr(-206);
  record r;
  // With one record present, 0, 2, -2 and 100 are all out of range. Each gives -1, SQLCODE -489 in
  // both places, and SQLSTATE IX001.
  for (int exception : {0, 2, -2, 100}) {
    EXPECT_EQ(get_record(exception, r), -1) << exception;
    EXPECT_EQ(SQLCODE, SQLI_E_DIAGITEM) << exception;
    EXPECT_EQ(sqlca.sqlcode, SQLI_E_DIAGITEM) << exception;
    EXPECT_STREQ(SQLSTATE, "IX001") << exception;
  }
  int32_t value = 0;
  // Message text asked for as an int is refused the same way.
  sqli_diag_item items[] = {{&value, sqli_diag_message_text, host_int, 4, {}},
                            {nullptr, 0, 0, 0, {}}};
  EXPECT_EQ(sqli_diag_get(1, items, -1), -1);
  EXPECT_EQ(SQLCODE, SQLI_E_DIAGITEM);
  /* Record items it does not know are passed over. */
  _sqclrca(tcb);
  _iqseterr(-206);
  sqli_diag_item unknown[] = {{&value, 99, host_int, 4, {}},
                              {&value, sqli_diag_dvz_sqlcode, host_long, 4, {}},
                              {nullptr, 0, 0, 0, {}}};
  // Item 99 is skipped, and the item after it is still filled.
  EXPECT_EQ(sqli_diag_get(1, unknown, 1), -206);
  EXPECT_EQ(value, -206);
}

TEST_F(Diagnostics, CountExceedingTheMapsRecordsGivesMinus498) {
  // The map claims 9 records but holds 2. freextbl drops the loaded table so the next look-up
  // reads this file.
  sqli_test::put_message_file("citoxmsg.pam",
                              sqli_test::map_bytes({{0, 0, "00000"}, {-206, 0, "42000"}}, 9));
  freextbl();
  _iqseterr(-206);
  // _iqseterr keeps -206 but gets IX001, and the later GET DIAGNOSTICS fails with SQLI_E_MAPMAGIC.
  EXPECT_EQ(SQLCODE, -206);
  EXPECT_STREQ(SQLSTATE, "IX001");
  record r;
  EXPECT_EQ(get_record(1, r), -1);
  EXPECT_EQ(SQLCODE, SQLI_E_MAPMAGIC);
  EXPECT_STREQ(SQLSTATE, "IX001");
}

TEST_F(Diagnostics, GeterrmsgPutsTheParameterInPlaceOfTheFirstDirectiveOnly) {
  struct row {
    int code;
    std::string param;
    std::string expected;
  };
  // Only the first directive takes the parameter; later %d and %x come out empty, and a lone
  // trailing % takes it too. Output stops at 359 bytes: 100 'a' + 259 'p' = 359, and "[" + 358 'p'
  // = 359.
  const row rows[] = {
      {-908, "srv", "Attempt to connect to database server (srv) failed."},
      {-909, "P", "A P and  then  end."},
      {-911, "", "[]"},
      {-912, "x", "ends with x"},
      {-910, std::string(300, 'p'), std::string(100, 'a') + std::string(259, 'p')},
      {-911, std::string(500, 'p'), "[" + std::string(358, 'p')},
  };
  for (const row &r : rows) {
    char buf[400];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(geterrmsg(r.code, buf, r.param.c_str()), 0);
    EXPECT_EQ(std::string(buf), r.expected) << r.code;
    // Byte 360 of the '#'-filled buffer must stay untouched.
    EXPECT_EQ(buf[360], '#') << "stays within 360 bytes";
  }
}

/* In a multibyte locale a character is copied whole or not at all: the
** locale is initialised once per process, so the case runs in a child. */
TEST_F(Diagnostics, GeterrmsgKeepsMultibyteCharactersWhole) {
  // The lambda runs in a child process and returns a report, where an empty string means pass.
  const std::string report = oslib_test::in_child([] {
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    oslib_test::forget_locale_initialisation();
    sqli_test::reset_runtime();
    if (CheckGlobInit() == nullptr) return std::string("no context in the UTF-8 locale");
    std::string euros;
    for (int i = 0; i < 200; ++i)
      euros += "\xE2\x82\xAC";
    char buf[400];
    std::memset(buf, '#', sizeof buf);
    geterrmsg(-911, buf, euros.c_str());
    // Each euro sign is 3 bytes. "[" plus 119 of them is 358 bytes, and a 120th would reach 361,
    // past the 359-byte limit, so it is left out whole.
    const std::string expected = "[" + euros.substr(0, 3 * 119);
    if (std::string(buf) != expected)
      return "got " + std::to_string(std::strlen(buf)) + " bytes, expected " +
             std::to_string(expected.size());
    return std::string();
  });
  EXPECT_EQ(report, "");
}

TEST_F(Diagnostics, MessageParameterBufferBelongsToTheContext) {
  // The parameter buffer is the context's msgtext, and after reset_runtime there is none.
  EXPECT_EQ(dvz_get_msg_param(), tcb->msgtext);
  sqli_test::reset_runtime();
  EXPECT_EQ(dvz_get_msg_param(), nullptr);
}

}  // namespace
