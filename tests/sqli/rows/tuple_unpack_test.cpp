/*
** The row copy into host variables on a hand-built cursor: a description
** and the stored row bytes in its fetch buffer, no server. Direct
** transfers by column and host type with their NULL forms, truncation and
** indicators; the typed-value path; the count, indicator and data checks;
** rows whose fields pass their end; and the field sizes.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "coll_fixtures.h"
#include "conversion_fixture.h"
#include "double_server.h"
#include "dvz_be.h"
#include "gen_collection_stored.h"
#include "gen_datetime.h"
#include "gen_decimal.h"
#include "gen_errors.h"
#include "gen_hostvar.h"
#include "gen_int8.h"
#include "gen_types.h"
#include "runtime_session.h"
#include "sqli_coll_internal.h"
#include "sqli_context.h"
#include "sqli_dynamic.h"
#include "sqli_errors.h"
#include "sqli_hostvar.h"
#include "sqli_reply.h"
#include "sqli_rows.h"
#include "sqli_seams.h"
#include "sqli_statement.h"
#include "sqli_statements.h"
#include "temp_dir.h"
#include "updtargs_case.h"

namespace {

// A description entry as the tests write it: a column type code and its length word, which load
// copies into a dbfd of the cursor's description.
struct Column {
  int type;
  int len;
};

/* Stored bytes helpers. */
std::string be16(int16_t v) {
  // Two bytes in the stored order that the row buffer uses. For example, -258 gives the bytes 0xFE
  // 0xFE.
  char b[2];
  dvz_st_be_i16(v, b);
  return std::string(b, 2);
}
// Four bytes in the same stored order. This serves integer and date fields, and also the length
// words inside opaque and collection fields.
std::string be32(int32_t v) {
  char b[4];
  dvz_st_be_i32(v, b);
  return std::string(b, 4);
}
std::string stored_decimal(int32_t v, int len) {
  dec_t d {};
  deccvlong(v, &d);
  // The stored size comes from the length word: its high byte plus its low bit plus 3, halved. For
  // example, 0x0702 gives (7 + 0 + 3) / 2 = 5 bytes and 0x1002 gives 9, as the TupleSizes cases
  // expect.
  std::string out(static_cast<size_t>((((len >> 8) & 0xFF) + (len & 1) + 3) / 2), '\0');
  stdecimal(&d, reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(out.size()));
  return out;
}
std::string stored_double(double v) {
  uint64_t bits = 0;
  // memcpy takes the bit pattern without breaking aliasing rules. The loop then writes the most
  // significant byte first, so the eight bytes follow the same order as be32.
  std::memcpy(&bits, &v, sizeof bits);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i)
    out[static_cast<size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}
std::string stored_float(float v) {
  uint32_t bits = 0;
  // A float travels as its 32-bit pattern, so its stored form is that pattern written through
  // be32.
  std::memcpy(&bits, &v, sizeof bits);
  return be32(static_cast<int32_t>(bits));
}
/* An opaque field: flags, BE32 length, bytes. */
std::string opaque(const std::string &bytes, bool null = false) {
  // For example, opaque("abc") is 8 bytes: flag 0, a length of 3, then "abc". With null the flag
  // byte is 1, while the length still counts the bytes.
  return std::string(1, null ? '\1' : '\0') + be32(static_cast<int32_t>(bytes.size())) + bytes;
}

// Each test drives _iqupdtargs on cursor_, whose description and buffer pointers lead into cols_
// and buffer_. Reassigning either vector can move its storage, so load (or the test itself) must
// set the cursor's pointers again afterwards.
class TupleUnpack : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test uses the runtime's global thread control block, so a failed initialisation stops
    // the test here.
    ASSERT_NE(CheckGlobInit(), nullptr);
    tcb_ = sqlitcb;
    // The flags and the current connection are kept so that TearDown can put back what the tests
    // change.
    saved_flags_ = tcb_->flags;
    saved_conn_ = tcb_->curconn;
    // Clearing sqlca means warnings and codes from an earlier test cannot show up in this test's
    // comparisons.
    _sqclrca(tcb_);
    // A fresh cursor carries no return types, no row plan and no row-length table from another
    // test.
    cursor_ = sqli_cursor {};
  }
  void TearDown() override {
    /* Only the option a test sets goes back: the status bits are the
    ** runtime's own. */
    tcb_->flags = static_cast<int16_t>((tcb_->flags & ~sqli_flag_blanks_not_null) |
                                       (saved_flags_ & sqli_flag_blanks_not_null));
    tcb_->curconn = saved_conn_;
    // Allocation mode is switched off here as well because two tests turn it on. An early ASSERT
    // exit would otherwise leave it on for later tests.
    tcb_->lvar_alloc = 0;
  }

  /* The description and one fixed-length row holding bytes. */
  void load(std::initializer_list<Column> columns, const std::string &row) {
    // The description is rebuilt from scratch each time, so any pointer into the old cols_ storage
    // is stale afterwards.
    cols_.assign(columns.size(), dbfd {});
    int i = 0;
    for (const Column &c : columns) {
      cols_[static_cast<size_t>(i)].type = static_cast<int16_t>(c.type);
      cols_[static_cast<size_t>(i)].length = c.len;
      ++i;
    }
    buffer_.assign(row.begin(), row.end());
    // buffer_ holds at least one byte, so data() points at storage even for an empty row. bufsize
    // and rowsize still take the row's real size.
    buffer_.resize(std::max<size_t>(buffer_.size(), 1));
    cursor_.coldesc = cols_.data();
    cursor_.ncols = static_cast<int16_t>(cols_.size());
    cursor_.buffer = buffer_.data();
    cursor_.bufpos = buffer_.data();
    // Both sizes come from row rather than buffer_, so the padding byte for an empty row is never
    // part of the row.
    cursor_.bufsize = static_cast<int32_t>(row.size());
    cursor_.rowsize = static_cast<int16_t>(row.size());
    // One buffered row: the copy reads the row that starts at bufpos.
    cursor_.nbuffered = 1;
  }
  int unpack(std::vector<sqlvar_struct> &hosts, int options = 0) {
    // Going by the tests, the option bits are: 2 for a named descriptor, 4 to require an indicator
    // for a NULL (-467 without one), 8 for the general path that an array fetch uses, and 16 to
    // step the host pointers after the first row.
    return _iqupdtargs(&cursor_, static_cast<int>(hosts.size()), hosts.data(), options, tcb_);
  }
  /* A cleared status, then the row field of the one column col into one
  ** host: the copy's result. */
  int unpack_one(Column col, const std::string &field, int type, int len, void *data,
                 int16_t *ind) {
    // The status is cleared before the load, so the return value and sqlca reflect this one copy
    // only.
    _sqclrca(tcb_);
    load({col}, field);
    std::vector<sqlvar_struct> hosts {host(type, len, data, ind)};
    return unpack(hosts);
  }
  // A host defaults to having no indicator. sqldata is cast because the host record stores a char
  // pointer.
  static sqlvar_struct host(int type, int len, void *data, int16_t *ind = nullptr) {
    sqlvar_struct h {};
    h.sqltype = static_cast<int16_t>(type);
    h.sqllen = len;
    h.sqldata = static_cast<char *>(data);
    h.sqlind = ind;
    return h;
  }
  /* An ANSI-mode connection record without I/O. */
  void ansi_connection() {
    conn_ = sqli_conn {};
    // dbfd flags[1] set to 1 marks the connection as ANSI, which turns a host count that differs
    // from the column count into -485. TearDown restores saved_conn_, so the pointer into conn_
    // never outlives the test.
    conn_.dbflags[1] = 1;
    tcb_->curconn = &conn_;
  }

  sqli_tcb *tcb_ = nullptr;
  sqli_cursor cursor_ {};
  // cols_ and buffer_ are the storage that cursor_'s description and buffer pointers lead into.
  std::vector<dbfd> cols_;
  std::vector<char> buffer_;
  sqli_conn conn_ {};
  sqli_conn *saved_conn_ = nullptr;
  int16_t saved_flags_ = 0;
};

/* One column into one character host: the bytes the host holds after
** the copy (compared over expect.size()), indicator and warning. */
TEST_F(TupleUnpack, CharacterColumnsIntoCharacterHosts) {
  // One case: a column and its field bytes, a host type and length, the bytes expected in the
  // host, the expected indicator, and whether the truncation warnings are set.
  struct Case {
    const char *what;
    Column col;
    std::string field;
    int host;
    int hostlen;
    std::string expect;
    int ind;
    bool warned;
  };
  // Worked example: CHAR(10) "abcdefghij" into a 5-byte host 100 gives "abcd" and a NUL, with
  // indicator 10 (the full length) and both warnings. Into a fixchar host 108 of 4 bytes, "ab" is
  // padded with blanks and no NUL is written, so the following 'Z' survives.
  const Case cases[] = {
      {"CHAR cut into a 5-byte string",
       {0, 10},
       "abcdefghij",
       100,
       5,
       std::string("abcd\0", 5),
       10,
       true},
      {"CHAR padded into a string", {0, 3}, "abc", 100, 6, std::string("abc  \0", 6), 0, false},
      {"CHAR NULL", {0, 4}, std::string("\0bcd", 4), 100, 6, std::string("\0", 1), -1, false},
      {"CHAR into a 1-byte string", {0, 4}, "abcd", 100, 1, std::string("\0", 1), 4, true},
      {"CHAR into fixchar: padded, no NUL", {0, 2}, "ab", 108, 4, "ab  Z", 0, false},
      {"CHAR into fixchar cut", {0, 6}, "abcdef", 108, 4, "abcdZ", 6, true},
      {"NCHAR as CHAR", {15, 3}, "xyz", 100, 4, std::string("xyz\0", 4), 0, false},
      {"CHAR into 114 keeps its blank padding",
       {0, 6},
       "ab    ",
       114,
       10,
       std::string("ab    \0", 7),
       0,
       false},
      {"CHAR into 109 without the flag strips blanks",
       {0, 6},
       "ab    ",
       109,
       10,
       std::string("ab\0", 3),
       0,
       false},
      {"VARCHAR into 114",
       {13, 20},
       "\x05"
       "hello",
       114,
       65,
       std::string("hello\0", 6),
       0,
       false},
      {"VARCHAR NULL",
       {13, 20},
       std::string("\x01\0", 2),
       114,
       65,
       std::string("\0", 1),
       -1,
       false},
      {"VARCHAR cut",
       {13, 20},
       "\x05"
       "hello",
       114,
       4,
       std::string("hel\0", 4),
       5,
       true},
      {"VARCHAR into fixchar goes by value",
       {13, 20},
       "\x02"
       "hi",
       108,
       4,
       "hi  Z",
       0,
       false},
      {"NVARCHAR into its own type",
       {16, 9},
       "\x03"
       "abc",
       16,
       8,
       std::string("abc\0", 4),
       0,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string padded = c.field;
    // Each field is padded with zero bytes up to its described size, so the row is exactly as wide
    // as the description.
    padded.resize(static_cast<size_t>(gettupsize(c.col.type, c.col.len)), '\0');
    // Eight 'Z' bytes past the host length show any write beyond it. The max keeps at least one
    // byte for the host itself.
    std::vector<char> out(static_cast<size_t>(std::max(c.hostlen, 1)) + 8, 'Z');
    // 99 is not a value the copy writes in these cases, so an indicator the copy left alone would
    // show up.
    int16_t ind = 99;
    EXPECT_EQ(unpack_one(c.col, padded, c.host, c.hostlen, out.data(), &ind), 0);
    EXPECT_EQ(std::string(out.data(), c.expect.size()), c.expect);
    EXPECT_EQ(ind, c.ind);
    // Truncation sets both sqlwarn0 and sqlwarn1. Cases without truncation check that neither is
    // set.
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0 == 'W', c.warned);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1 == 'W', c.warned);
  }
}

TEST_F(TupleUnpack, NumericColumnsIntoTheirHostTypes) {
  dvz_int8_t big {};
  // -9000000000 lies outside the 32-bit range and is 11 characters long, so the INT8 cases test
  // the full width.
  ASSERT_EQ(dvz_int8cvasc("-9000000000", 11, &big), 0);
  char big_bytes[10];
  stint8(&big, big_bytes);
  // The zero-initialised int8 is stored the same way, and the INT8 NULL case expects that stored
  // form to give indicator -1.
  const dvz_int8_t null8 {};
  char null8_bytes[10];
  stint8(&null8, null8_bytes);
  struct Case {
    const char *what;
    Column col;
    std::string field;
    int host;
    int hostlen;
    // A single double holds every host type's value. NaN stands for the NULL forms of FLOAT and
    // SMALLFLOAT.
    double expect; /* the host's value, read by its type */
    int ind;
  };
  const Case cases[] = {
      {"SMALLINT", {1, 2}, be16(-258), 101, 2, -258, 0},
      {"SMALLINT NULL", {1, 2}, be16(INT16_MIN), 101, 2, INT16_MIN, -1},
      {"INTEGER into 102", {2, 4}, be32(70000), 102, 4, 70000, 0},
      {"INTEGER NULL keeps its NULL form", {2, 4}, be32(INT32_MIN), 102, 4, INT32_MIN, -1},
      {"SERIAL into 103", {6, 4}, be32(9), 103, 4, 9, 0},
      {"DATE into 110", {7, 4}, be32(45000), 110, 4, 45000, 0},
      {"DATE NULL", {7, 4}, be32(INT32_MIN), 110, 4, INT32_MIN, -1},
      {"FLOAT", {3, 8}, stored_double(-2.5), 105, 8, -2.5, 0},
      {"FLOAT NULL", {3, 8}, std::string(8, '\xFF'), 105, 8, NAN, -1},
      {"SMALLFLOAT", {4, 4}, stored_float(0.75f), 104, 4, 0.75, 0},
      {"DECIMAL of the host's precision",
       {5, 0x0702},
       stored_decimal(12345, 0x0702),
       107,
       0x0702,
       12345,
       0},
      {"INT8", {17, 10}, std::string(big_bytes, 10), 117, 10, -9000000000.0, 0},
      {"INT8 NULL", {17, 10}, std::string(null8_bytes, 10), 117, 10, 0, -1},
      {"SERIAL8 into its own type", {18, 10}, std::string(big_bytes, 10), 18, 10, -9000000000.0, 0},
      {"SMALLFLOAT NULL", {4, 4}, std::string(4, '\xFF'), 104, 4, NAN, -1},
      {"DECIMAL NULL", {5, 0x0702}, std::string("\0\0\0\0\0", 5), 107, 0x0702, 0, -1},
      {"MONEY into 111", {8, 0x0802}, stored_decimal(-7, 0x0802), 111, 0x0802, -7, 0},
      {"INTEGER into a SMALLINT host by value", {2, 4}, be32(12), 101, 2, 12, 0},
      {"SMALLINT into an INTEGER host by value", {1, 2}, be16(-3), 102, 4, -3, 0},
      {"DECIMAL into a double by value", {5, 0x0702}, stored_decimal(-15, 0x0702), 105, 8, -15, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The host buffer is aligned so the typed reads below are aligned. The 0xAB fill makes
    // unwritten bytes differ from any zero the copy writes.
    alignas(16) unsigned char out[64];
    std::memset(out, 0xAB, sizeof out);
    int16_t ind = 99;
    EXPECT_EQ(unpack_one(c.col, c.field, c.host, c.hostlen, out, &ind), 0);
    EXPECT_EQ(ind, c.ind);
    double got = 0;
    // The host is read back as the type it was given, so a copy into a narrower or wider host is
    // checked at that host's width.
    switch (c.host) {
      case 101:
        got = *reinterpret_cast<int16_t *>(out);
        break;
      case 102:
      case 103:
      case 110:
        got = *reinterpret_cast<int32_t *>(out);
        break;
      case 104:
        got = *reinterpret_cast<float *>(out);
        break;
      case 105:
        got = *reinterpret_cast<double *>(out);
        break;
      case 107:
      case 111: {
        int32_t v = 0;
        // The decimal is converted only when the value is not NULL. A NULL leaves got at 0, which
        // is what those cases expect.
        if (c.ind == 0) {
          ASSERT_EQ(dectolong(reinterpret_cast<dec_t *>(out), &v), 0);
        }
        got = v;
        break;
      }
      case 18:
      case 117: {
        const auto *v = reinterpret_cast<dvz_int8_t *>(out);
        // The int8 is rebuilt from sign, high word and low word. For example, -9000000000 is -(2 ×
        // 4294967296 + 410065408).
        got = (v->sign < 0 ? -1.0 : 1.0) * (v->high * 4294967296.0 + v->low);
        break;
      }
    }
    // NaN never compares equal, so the NULL forms of the floating types are checked with isnan.
    if (std::isnan(c.expect)) {
      EXPECT_TRUE(std::isnan(got)) << "the NULL form of a float or double";
    } else {
      EXPECT_EQ(got, c.expect);
    }
  }
}

TEST_F(TupleUnpack, ProbeRowFillsTheTwoHostsAndANullIntegerWithoutIndicator) {
  // The VARCHAR(64) field is the length byte 4, then "s1ok", then 60 zero bytes: 65 bytes in all.
  // The INTEGER field follows at offset 65.
  load({{13, 64}, {2, 4}},
       "\x04"
       "s1ok" +
           std::string(60, '\0') + be32(INT32_MIN));
  char name[65];
  int32_t number = 7;
  // The integer host has no indicator and option 4 is not given, so the NULL it receives is no
  // error.
  std::vector<sqlvar_struct> hosts {host(114, 65, name), host(102, 4, &number)};
  EXPECT_EQ(unpack(hosts), 0);
  EXPECT_STREQ(name, "s1ok");
  // Without an indicator, the host receives the stored NULL form INT32_MIN, read here unsigned as
  // 0x80000000.
  EXPECT_EQ(static_cast<uint32_t>(number), 0x80000000u);
}

/* A row of integer and character columns into hosts of their own kinds
** is copied without planning each column; the same row through the
** general path (an array fetch's first row, which differs only for BYTE
** and TEXT) must leave the same host bytes, indicators and status. Every
** pair is followed by an INTEGER column, so that fields after a character
** field are placed too. */
TEST_F(TupleUnpack, DirectRowCopyAgreesWithTheGeneralPath) {
  struct Field {
    Column col;
    std::string bytes;
  };
  const std::string pad60(60, '\0');
  // Each field is followed by an INTEGER 99 when loaded. The fields cover NULL forms, full and
  // partial CHAR and VARCHAR values, all-blank values, and the probe's 65-byte VARCHAR.
  const Field fields[] = {
      {{2, 4}, be32(123456)},
      {{2, 4}, be32(INT32_MIN)},
      {{6, 4}, be32(-7)},
      {{7, 4}, be32(730000)},
      {{1, 2}, be16(-300)},
      {{1, 2}, be16(INT16_MIN)},
      {{0, 6}, "abc   "},
      {{0, 6}, "abcdef"},
      {{0, 6}, std::string("\0\0\0\0\0\0", 6)},
      {{0, 6}, "      "},
      {{15, 4}, "wxyz"},
      {{13, 8},
       std::string("\x03"
                   "abc\0\0\0\0\0",
                   9)},
      {{13, 8},
       std::string("\x08"
                   "abcdefgh",
                   9)},
      {{13, 8}, std::string("\x01\0\0\0\0\0\0\0\0", 9)},
      {{13, 8}, std::string("\x02  \0\0\0\0\0\0", 9)},
      {{13, 64},
       "\x04"
       "s1ok" +
           pad60},
      {{16, 5},
       std::string("\x05"
                   "hello",
                   6)},
  };
  // Host types and lengths are crossed with every field. Length 0 and 1 test the smallest buffers,
  // and 65 is the probe's host length.
  const int hosts_of[] = {0, 1, 13, 15, 16, 100, 101, 102, 103, 108, 109, 110, 114};
  const int lengths[] = {0, 1, 3, 5, 9, 65};
  // Each half of the run sets or clears the blanks-are-not-NULL flag, since the 109 hosts depend
  // on it.
  for (bool blanks : {false, true}) {
    tcb_->flags = static_cast<int16_t>(blanks ? tcb_->flags | sqli_flag_blanks_not_null
                                              : tcb_->flags & ~sqli_flag_blanks_not_null);
    for (const Field &f : fields)
      for (int type : hosts_of)
        for (int len : lengths)
          for (int indicator : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message()
                         << "column " << f.col.type << '/' << f.col.len << " host " << type << '/'
                         << len << " indicator " << indicator << " blanks " << blanks);
            struct Result {
              std::string data, sqlca;
              int16_t ind[2];
              int32_t code;
              bool operator==(const Result &) const = default;
            };
            // Each copy reloads the row and clears status, so the direct copy leaves nothing
            // behind for the general one.
            auto copy = [&](int options) {
              _sqclrca(tcb_);
              cols_.clear();
              load({f.col, {2, 4}}, f.bytes + be32(99));
              // 80 '#' bytes exceed the largest host length of 65, so writes past the host length
              // stay inside the compared string.
              std::string data(80, '#');
              int32_t after = 5;
              Result r {};
              // 77 marks an indicator the copy did not write.
              r.ind[0] = r.ind[1] = 77;
              std::vector<sqlvar_struct> hosts {
                  host(type, len, data.data(), indicator == 1 ? &r.ind[0] : nullptr),
                  host(102, 4, &after, &r.ind[1])};
              r.code = unpack(hosts, options | (indicator == 2 ? 4 : 0));
              r.data = data + std::to_string(after);
              // The raw sqlca bytes plus SQLSTATE are compared, so the code, the warnings and the
              // state must agree byte for byte.
              r.sqlca.assign(reinterpret_cast<const char *>(&sqlca), sizeof sqlca);
              r.sqlca += SQLSTATE;
              return r;
            };
            // Option 0 takes the direct row copy; option 8 takes the general path for the same
            // row.
            const Result direct = copy(0);
            const Result general = copy(8);
            EXPECT_EQ(direct, general);
          }
  }
}

/* A cursor keeps the plan of its common rows (the probe's: VARCHAR(64)
** into host type 114 of 65 bytes, INTEGER into 102) for the rows after
** the first. Each change below, made between two rows of one cursor,
** must give for the second row what the general copy gives: the plan is
** made anew, or the row goes the general way. */
TEST_F(TupleUnpack, RowPlanIsMadeAnewWhenWhatItWasMadeFromChanges) {
  // The hosts and their targets for one cursor across two rows. rtypes are the return-type entries
  // handed to the cursor.
  struct Scene {
    std::vector<sqlvar_struct> hosts;
    std::string name = std::string(80, '#');
    int32_t value = 5;
    int16_t ind = 77;
    sqlvar_struct rtypes[2] = {};
  };
  using Change = std::function<void(Scene &)>;
  struct Case {
    const char *what;
    Change change;
  };
  // Each change touches one input of the plan between the two rows: host length or type, the
  // column description in place or replaced, connection padding, the blanks flag, an accepted
  // return type, host data, the row size, or a NULL value that needs an indicator.
  const Case cases[] = {
      {"nothing changes", [](Scene &) {}},
      {"a shorter host length", [](Scene &s) { s.hosts[0].sqllen = 4; }},
      {"another character host type", [](Scene &s) { s.hosts[0].sqltype = 108; }},
      {"a host type of no direct kind", [](Scene &s) { s.hosts[0].sqltype = 101; }},
      {"INTEGER host read as SMALLINT", [](Scene &s) { s.hosts[1].sqltype = 101; }},
      {"the column's length rewritten in place", [this](Scene &) { cols_[0].length = 3; }},
      {"the column's type rewritten in place",
       [this](Scene &) {
         cols_[1].type = sql_type_smallint;
         cols_[1].length = 2;
       }},
      {"a new description of the same count",
       [this](Scene &) {
         // The columns are swapped, so the count stays the same while the order changes. coldesc
         // is set again because the assignment can move cols_'s storage.
         cols_ = {cols_[1], cols_[0]};
         cursor_.coldesc = cols_.data();
       }},
      {"VARCHAR sent unpadded from now on",
       [this](Scene &) {
         conn_ = sqli_conn {};
         // varchar_pad is set on a fresh connection record that the runtime sees through curconn
         // from the second row on.
         conn_.varchar_pad = 1;
         tcb_->curconn = &conn_;
       }},
      {"blanks-are-not-NULL switched on with a 109 host",
       [this](Scene &s) {
         s.hosts[0].sqltype = 109;
         tcb_->flags |= sqli_flag_blanks_not_null;
       }},
      {"the server accepted a return type in the list", [](Scene &s) { s.rtypes[0].sqlitype = 1; }},
      {"the host lost its data", [](Scene &s) { s.hosts[1].sqldata = nullptr; }},
      {"the row is shorter than the plan's fields", [this](Scene &) { cursor_.rowsize = 40; }},
      {"a NULL integer without its indicator, the indicator required",
       [this](Scene &) {
         const std::string null_value = be32(INT32_MIN);
         // Offset 65 is the INTEGER field. Its host has no indicator, and option 4 requires one,
         // so the second row must fail the same way on both paths.
         std::memcpy(buffer_.data() + 65, null_value.data(), 4);
       }},
  };
  // "\x05hello" is 6 bytes; with 59 zero bytes it fills the 65-byte VARCHAR(64) field, followed by
  // the INTEGER 42.
  const std::string first_row = "\x05hello" + std::string(59, '\0') + be32(42);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    /* Two rows through one cursor and one host list, c's change between
    ** them, rtypes on as a connection with the extended capability sends
    ** them: the second row's outcome. */
    auto second_row = [&](bool plans) {
      // sqli_row_plans switches planning on or off globally, so it is saved here and restored
      // before the lambda returns.
      const int saved = sqli_row_plans;
      sqli_row_plans = plans ? 1 : 0;
      // Connection, flags and cursor are reset, so the planned and the general runs start from the
      // same state whatever the previous run changed.
      tcb_->curconn = nullptr;
      tcb_->flags = static_cast<int16_t>(tcb_->flags & ~sqli_flag_blanks_not_null);
      cursor_ = sqli_cursor {};
      load({{sql_type_varchar, 64}, {sql_type_integer, 4}}, first_row);
      Scene s;
      s.hosts = {host(114, 65, s.name.data(), &s.ind), host(102, 4, &s.value)};
      s.rtypes[0].sqltype = s.rtypes[1].sqltype = 0;
      cursor_.rtypes = s.rtypes;
      cursor_.nrtypes = 2;
      cursor_.flags |= sqli_cur_rtypes_sent;
      _sqclrca(tcb_);
      // Option 4 is given on both rows, so a NULL without its indicator is an error on either one.
      EXPECT_EQ(unpack(s.hosts, 4), 0);
      // The first row makes a plan only when plans are on. This check shows the second row could
      // actually have used one.
      EXPECT_EQ(cursor_.row_plan.valid != 0, plans) << "the first row makes the plan";
      EXPECT_EQ(s.value, 42);
      c.change(s);
      _sqclrca(tcb_);
      // The second row's outcome gathers the return code, host bytes, value, indicator, sqlca
      // bytes and SQLSTATE.
      std::string out = std::to_string(unpack(s.hosts, 4)) + '|' + s.name + '|' +
                        std::to_string(s.value) + '|' + std::to_string(s.ind) + '|';
      out.append(reinterpret_cast<const char *>(&sqlca), sizeof sqlca);
      out += SQLSTATE;
      sqli_row_plans = saved;
      return out;
    };
    // The general run comes first and serves as the reference for the planned run of the same
    // scene.
    const std::string general = second_row(false);
    EXPECT_EQ(second_row(true), general);
  }
}

/* The row copy's fuzz corpus (tests/sqli/fuzz/corpus/fuzz_updtargs), each
** input copied twice into the same hosts through the general copy and
** twice into hosts of its own through the planned one: the same status
** and host bytes after each copy. Some inputs must take the plan, or the
** comparison says nothing. */
TEST(RowPlanCorpus, PlannedCopyAgreesWithTheGeneralOneOnTheFuzzCorpus) {
  ASSERT_NE(CheckGlobInit(), nullptr);
  oslib_test::Latin1ToUtf8 to_utf8;
  oslib_test::Utf8ToLatin1 from_utf8;
  ASSERT_NE(to_utf8.get(), nullptr);
  ASSERT_NE(from_utf8.get(), nullptr);
  dvz_test::TempDir scratch;
  updtargs_case::Setting setting;
  // Converters 1 and 2 in the setting are the Latin-1 to UTF-8 and UTF-8 to Latin-1 converters,
  // whose objects live for the whole test.
  setting.converters[1] = to_utf8.get();
  setting.converters[2] = from_utf8.get();
  setting.scratch_dir = scratch.path();
  int inputs = 0;
  int planned = 0;
  for (const auto &entry : std::filesystem::directory_iterator(DVZ_UPDTARGS_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    updtargs_case::Case general;
    updtargs_case::Case plan;
    // Inputs that fail to make either case are skipped and do not count toward the total.
    if (!general.make(data, bytes.size(), setting) || !plan.make(data, bytes.size(), setting))
      continue;
    ++inputs;
    // Each case runs twice on its own hosts, so state kept from the first copy, such as a plan on
    // the cursor, must still give the general outcome on the second.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const int code = general.run(false);
      const std::string expected = general.outcome();
      // run(true) takes the planned copy; its code and outcome must equal the general run of the
      // same round.
      EXPECT_EQ(plan.run(true), code);
      EXPECT_EQ(plan.outcome(), expected);
    }
    if (plan.planned()) ++planned;
  }
  // At least 21 usable inputs and 3 that took a plan must be found, or the agreement proves too
  // little.
  EXPECT_GT(inputs, 20);
  EXPECT_GE(planned, 3);
}

TEST_F(TupleUnpack, BlanksAreNotNullKeepsOneBlankInA109Host) {
  tcb_->flags |= sqli_flag_blanks_not_null;
  struct Case {
    Column col;
    std::string field;
    const char *expect;
  };
  // All-blank CHAR and VARCHAR values keep one blank, while "ab  " is stripped to "ab" as it is
  // without the flag.
  const Case cases[] = {{{0, 4}, "    ", " "}, {{0, 4}, "ab  ", "ab"}, {{13, 8}, "\x03   ", " "}};
  for (const Case &c : cases) {
    std::string padded = c.field;
    // Padding to gettupsize gives the VARCHAR field its full described width after the three
    // blanks.
    padded.resize(static_cast<size_t>(gettupsize(c.col.type, c.col.len)), '\0');
    load({c.col}, padded);
    char out[10];
    std::vector<sqlvar_struct> hosts {host(109, sizeof out, out)};
    EXPECT_EQ(unpack(hosts), 0);
    EXPECT_STREQ(out, c.expect);
  }
}

TEST_F(TupleUnpack, IndicatorVariablesOfOtherTypesAndTheRequiredIndicator) {
  load({{2, 4}}, be32(INT32_MIN));
  int32_t value = 0;
  int32_t wide_ind = 5;
  sqlvar_struct h = host(102, 4, &value);
  // sqlidata, sqlitype and sqlilen describe an indicator variable of its own type. sqlind stays
  // null, so only this variable takes the NULL.
  h.sqlidata = reinterpret_cast<char *>(&wide_ind);
  h.sqlitype = 102;
  h.sqlilen = 4;
  std::vector<sqlvar_struct> hosts {h};
  EXPECT_EQ(unpack(hosts), 0);
  EXPECT_EQ(wide_ind, -1) << "an i32 indicator variable takes the NULL";

  // A character indicator receives "-1" as text. Only its first two bytes are checked.
  char text_ind[8] = "xxxxxxx";
  hosts[0].sqlidata = text_ind;
  hosts[0].sqlitype = 100;
  hosts[0].sqlilen = sizeof text_ind;
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(hosts), 0);
  EXPECT_EQ(std::string(text_ind, 2), "-1");

  hosts[0].sqlidata = nullptr;
  hosts[0].sqlitype = 0;
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(hosts), 0) << "no indicator is no error unless one is required";
  _sqclrca(tcb_);
  // The same NULL without any indicator fails with -467 once option 4 requires one.
  EXPECT_EQ(unpack(hosts, 4), -467);
}

TEST_F(TupleUnpack, HostCountDiffersFromTheColumns) {
  load({{2, 4}, {1, 2}}, be32(41) + be16(42));
  int32_t a = 0;
  int16_t b = 0;
  int32_t c = 77;
  // Two columns against three hosts: the third host has no column and keeps its 77.
  std::vector<sqlvar_struct> hosts {host(102, 4, &a), host(101, 2, &b), host(102, 4, &c)};
  EXPECT_EQ(unpack(hosts), 0);
  EXPECT_EQ(a, 41);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(c, 77);
  // The count mismatch is only a warning here, set in sqlwarn0 and sqlwarn3.
  EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
  EXPECT_EQ(sqlca.sqlwarn.sqlwarn3, 'W');

  ansi_connection();
  _sqclrca(tcb_);
  // a and b are reset, so the checks after the error show the columns were delivered again.
  a = b = 0;
  EXPECT_EQ(unpack(hosts), -485);
  EXPECT_EQ(a, 41) << "the columns are delivered before the error";

  _sqclrca(tcb_);
  // One host for two columns is also -485 under ANSI.
  hosts.resize(1);
  EXPECT_EQ(unpack(hosts), -485) << "fewer hosts than columns too";
}

TEST_F(TupleUnpack, RefusedHostsEndTheRow) {
  struct Case {
    const char *what;
    Column col;
    std::string field;
    int host;
    int code;
  };
  const Case cases[] = {
      {"host without data", {2, 4}, be32(1), 102, -402},
      {"BYTE into a character host", {11, 56}, std::string(56, '\0'), 100, -608},
      {"TEXT into a file host without a name", {12, 56}, std::string(56, '\0'), 116, -461},
      {"SET into an integer host", {19, 0}, be32(4) + be32(4) + "abcd", 102, -1818},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _sqclrca(tcb_);
    // Each refused field is followed by an INTEGER 5, whose host staying 0 shows the row stopped
    // there.
    load({c.col, {2, 4}}, c.field + be32(5));
    char out[64] = {};
    int32_t second = 0;
    // Only the -402 case passes a null data pointer; the other cases get a real buffer, so their
    // refusal comes from the types.
    std::vector<sqlvar_struct> hosts {host(c.host, 8, c.code == -402 ? nullptr : out),
                                      host(102, 4, &second)};
    EXPECT_EQ(unpack(hosts), c.code);
    EXPECT_EQ(second, 0) << "the columns after the failed one are not delivered";
  }
}

/* A DATETIME or INTERVAL host's length is its qualifier: one that cannot
** be a qualifier (the size of the host record, no digits, a start after
** the end) ends the row with -1268 instead of an empty value; a valid one
** converts the column into the host's units. */
TEST_F(TupleUnpack, DatetimeAndIntervalHostsTakeTheirQualifierFromTheLength) {
  const int year_to_second = TU_ENCODE(14, TU_YEAR, TU_SECOND);
  const int day_to_second = TU_ENCODE(8, TU_DAY, TU_SECOND);
  /* The stored form of a value: its digits as a DECIMAL of the column's
  ** qualifier, the point after SECOND. */
  const auto stored = [](const char *digits, int qualifier) {
    dec_t d {};
    EXPECT_EQ(deccvasc(digits, static_cast<int>(std::strlen(digits)), &d), 0);
    std::string out(static_cast<size_t>(gettupsize(sql_type_decimal, qualifier)), '\0');
    stdecimal(&d, reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(out.size()));
    return out;
  };
  struct Case {
    const char *what;
    bool interval;
    int hostlen;
    int code;
    const char *text; /* dttoasc or intoasc of the host after a good copy */
  };
  const Case cases[] = {
      {"DATETIME of the column's qualifier", false, year_to_second, 0, "2024-12-25 10:11:12"},
      {"DATETIME YEAR TO DAY", false, TU_ENCODE(8, TU_YEAR, TU_DAY), 0, "2024-12-25"},
      {"DATETIME of length sizeof(dtime_t)", false, static_cast<int>(sizeof(dtime_t)), -1268,
       nullptr},
      {"DATETIME of no digits", false, TU_ENCODE(0, TU_YEAR, TU_SECOND), -1268, nullptr},
      {"DATETIME DAY TO YEAR", false, TU_ENCODE(8, TU_DAY, TU_YEAR), -1268, nullptr},
      {"INTERVAL of the column's qualifier", true, day_to_second, 0, "  3 04:05:06"},
      {"INTERVAL of length sizeof(intrvl_t)", true, static_cast<int>(sizeof(intrvl_t)), -1268,
       nullptr},
      {"INTERVAL HOUR TO DAY", true, TU_ENCODE(4, TU_HOUR, TU_DAY), -1268, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _sqclrca(tcb_);
    const Column col = c.interval ? Column {sql_type_interval, day_to_second}
                                  : Column {sql_type_datetime, year_to_second};
    load({col, {2, 4}}, stored(c.interval ? "3040506" : "20241225101112", col.len) + be32(5));
    // One dtime_t buffer serves both host kinds. For an interval it is copied into an intrvl_t
    // before intoasc reads it.
    dtime_t value {}; /* dtime_t and intrvl_t share their layout */
    int16_t ind = 99;
    int32_t second = 0;
    std::vector<sqlvar_struct> hosts {
        host(c.interval ? host_type_interval : host_type_datetime, c.hostlen, &value, &ind),
        host(102, 4, &second)};
    EXPECT_EQ(unpack(hosts), c.code);
    // A refused qualifier sets sqlcode as well as the return value, and the INTEGER after it stays
    // 0.
    if (c.code != 0) {
      EXPECT_EQ(sqlca.sqlcode, c.code);
      EXPECT_EQ(second, 0) << "the columns after the failed one are not delivered";
      continue;
    }
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(second, 5);
    char text[81] = {};
    if (c.interval) {
      intrvl_t span {};
      std::memcpy(&span, &value, sizeof span);
      ASSERT_EQ(intoasc(&span, text), 0);
    } else {
      ASSERT_EQ(dttoasc(&value, text), 0);
    }
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(TupleUnpack, OpaqueFieldsIntoTheirHosts) {
  /* LVARCHAR into a character buffer, BOOLEAN, fixed UDT. */
  load({{43, 2048}, {45, 1}, {41, 4}}, opaque("long text") + opaque("\1") + opaque("abcd"));
  char text[6];
  char flag = 'x';
  char fixed[4];
  int16_t ind[3] = {9, 9, 9};
  std::vector<sqlvar_struct> hosts {host(100, sizeof text, text, &ind[0]),
                                    host(122, 1, &flag, &ind[1]),
                                    host(120, sizeof fixed, fixed, &ind[2])};
  EXPECT_EQ(unpack(hosts), 0);
  // Five characters and the NUL fill the 6-byte host.
  EXPECT_STREQ(text, "long ");
  EXPECT_EQ(ind[0], 9) << "an LVARCHAR read as CHAR by value";
  EXPECT_EQ(flag, '\1');
  EXPECT_EQ(std::string(fixed, 4), "abcd");

  /* A character host of length 0 takes no more than the column's length
  ** or a display text, whatever length the field claims. */
  load({{43, 10}}, opaque(std::string(200, 'x')));
  std::vector<char> unlimited(81, 'Z');
  int16_t cut = 0;
  // 81 bytes hold the 80 characters and a terminator, so the string read back stops at the copy's
  // NUL.
  std::vector<sqlvar_struct> zero_len {host(100, 0, unlimited.data(), &cut)};
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(zero_len), 0);
  EXPECT_EQ(std::string(unlimited.data()), std::string(80, 'x'));
  EXPECT_EQ(cut, 200);

  /* An opaque column into a host outside its class goes by value: a
  ** variable UDT has no text (its bytes never reach the host as a record). */
  load({{40, 10}}, opaque("abc"));
  char plain[8] = "keep";
  std::vector<sqlvar_struct> by_value {host(100, sizeof plain, plain)};
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(by_value), -1260);

  // Nine bytes do not fit a fixed host of 4, giving -1821.
  load({{41, 8}}, opaque("too long!"));
  char small[4];
  std::vector<sqlvar_struct> one {host(120, sizeof small, small)};
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(one), -1821);

  /* A growable variable-length record grows; a fixed one too small is
  ** refused; NULL sets its flag. */
  load({{40, 100}}, opaque("0123456789"));
  dvz_hostbuf_t rec {};
  // A growable record lets the copy allocate rec.data, and the test releases it with std::free.
  rec.flags = HOSTVAR_GROWABLE;
  std::vector<sqlvar_struct> var {host(121, 0, &rec)};
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(var), 0);
  ASSERT_NE(rec.data, nullptr);
  EXPECT_EQ(rec.length, 10);
  EXPECT_EQ(std::string(rec.data, 10), "0123456789");
  std::free(rec.data);

  char four[4];
  // A record over the four-byte array, without HOSTVAR_GROWABLE, cannot hold the ten-byte value.
  dvz_hostbuf_t fixed_rec {0, 0, sizeof four, four};
  // The same host entry is pointed at the fixed record, so the NULL case below writes into
  // fixed_rec.
  var[0].sqldata = reinterpret_cast<char *>(&fixed_rec);
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(var), -1821);

  load({{40, 100}}, opaque("", true));
  _sqclrca(tcb_);
  int16_t vind = 0;
  var[0].sqlind = &vind;
  EXPECT_EQ(unpack(var), 0);
  // A NULL value sets HOSTVAR_NULL in the record's flags and -1 in the indicator.
  EXPECT_NE(fixed_rec.flags & HOSTVAR_NULL, 0);
  EXPECT_EQ(vind, -1);
}

/* Under a named descriptor the runtime made each entry's buffer for the
** entry's type word, length and source type (which a server's description
** can leave at 1 byte): no write ever passes it, whatever the host type or
** the column says. The buffers are exactly their size for ASan. */
TEST_F(TupleUnpack, NamedDescriptorBuffersBoundEveryWrite) {
  // Option 2 tells the copy that the hosts belong to a named descriptor.
  constexpr int named = 2;
  struct Case {
    const char *what;
    int type, len, source; /* the entry */
    Column col;
    std::string field;
    int code; /* SQLCODE */
    std::string text; /* what a text host holds */
    int16_t ind;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"a distinct CHAR of length 0 from a variable UDT column", 0x1900, 0, 0,
       {sql_type_variable_udt, 0}, opaque("abcdef"), value_err_room, "", 0},
      {"a CHAR of length 0", sql_type_char, 0, 0,
       {sql_type_char, 10}, "abcdefghij", 0, "", 10},
      {"a VARCHAR whose length word carries a minimum", sql_type_varchar, 0x0A05, 0,
       {sql_type_varchar, 20}, "\x0c" "abcdefghijkl" + std::string(8, ' '), 0, "abcde", 12},
      {"a VARCHAR that fits", sql_type_varchar, 10, 0,
       {sql_type_varchar, 10}, "\x05" "seven     ", 0, "seven", 0},
      {"an INTEGER whose buffer is a SMALLINT", sql_type_integer | 0x800, 2, sql_type_smallint,
       {sql_type_integer, 4}, be32(7), SQLI_E_HOSTTYPE, "", 0},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _sqclrca(tcb_);
    load({c.col}, c.field);
    int16_t ind = 0;
    sqlvar_struct h = host(c.type, c.len, nullptr, &ind);
    h.sqlsourcetype = static_cast<int16_t>(c.source);
    // _sqadjustbuf allocates sqldata to exactly the entry's size, so any write past it reaches
    // memory ASan watches.
    ASSERT_EQ(_sqadjustbuf(&h.sqldata, c.type, c.len, c.source), 0);
    // With sqlvar_own_data set, dvz_free_sqldata releases the buffer at the end of each case.
    h.sqlflags = sqlvar_own_data;
    std::vector<sqlvar_struct> hosts {h};
    EXPECT_EQ(unpack(hosts, named), c.code);
    // Text and indicator are checked only when the copy succeeded.
    if (c.code == 0) {
      EXPECT_EQ(std::string(hosts[0].sqldata), c.text);
      EXPECT_EQ(ind, c.ind);
    }
    dvz_free_sqldata(&hosts[0]);
  }
}

/* Rows that do not match their description: the protocol error, and
** nothing of the row in any host. Every buffer here is exactly the row,
** so ASan sees any read beyond it. */
TEST_F(TupleUnpack, FieldsPassingTheRowEndAreAProtocolError) {
  struct Case {
    const char *what;
    std::vector<Column> cols;
    std::string row;
  };
  // For example, "description wider than the row" needs 4 + 10 = 14 bytes for INTEGER and CHAR(10)
  // while the row holds 7.
  const Case cases[] = {
      {"LVARCHAR length beyond the row",
       {{2, 4}, {43, 100}},
       be32(1) + opaque("ab").substr(0, 1) + be32(1000) + "ab"},
      {"opaque head cut", {{2, 4}, {40, 10}}, be32(1) + std::string("\0\0", 2)},
      {"negative opaque length", {{2, 4}, {41, 10}}, be32(1) + std::string(1, '\0') + be32(-5)},
      {"collection length beyond the row", {{2, 4}, {19, 0}}, be32(1) + be32(0) + be32(500)},
      {"description wider than the row", {{2, 4}, {0, 10}}, be32(1) + "abc"},
      {"FLOAT whose length word is shorter than its value", {{2, 4}, {3, 1}}, be32(1) + "12345678"},
      {"VARCHAR of no room claiming characters", {{2, 4}, {13, 0}}, be32(1) + "\x01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _sqclrca(tcb_);
    tcb_->curconn = nullptr;
    cols_.assign(c.cols.size(), dbfd {});
    for (size_t i = 0; i < c.cols.size(); ++i) {
      cols_[i].type = static_cast<int16_t>(c.cols[i].type);
      cols_[i].length = c.cols[i].len;
    }
    // Unlike load, there is no padding byte here, so the buffer ends exactly at the row.
    buffer_.assign(c.row.begin(), c.row.end());
    cursor_.coldesc = cols_.data();
    cursor_.ncols = static_cast<int16_t>(cols_.size());
    cursor_.buffer = cursor_.bufpos = buffer_.data();
    cursor_.bufsize = static_cast<int32_t>(buffer_.size());
    cursor_.rowsize = static_cast<int16_t>(buffer_.size());
    int32_t first = 0;
    char second[200] = "untouched";
    std::vector<sqlvar_struct> hosts {host(102, 4, &first), host(100, sizeof second, second)};
    // The INTEGER first field is valid, yet its host stays 0: the whole row is checked before any
    // host is written.
    EXPECT_EQ(unpack(hosts), -408);
    EXPECT_EQ(first, 0);
    EXPECT_STREQ(second, "untouched");
  }
}

TEST_F(TupleUnpack, VariableLengthRowsTakeTheirLengthFromTheTable) {
  const std::string row = opaque("abc") + be32(5);
  // The bytes after the row show that its length comes from the table and not from the buffer.
  load({{43, 100}, {2, 4}}, row + "garbage");
  // Row size 0 with one variable-length column makes the copy take this row's length from
  // rowlen_table.
  cursor_.rowsize = 0;
  cursor_.nvarlen_cols = 1;
  int32_t table[rowlen_first + 2] = {0, static_cast<int32_t>(row.size()), 1,
                                     static_cast<int32_t>(row.size()), 0};
  cursor_.rowlen_table = table;
  char text[8];
  int32_t n = 0;
  std::vector<sqlvar_struct> hosts {host(100, sizeof text, text), host(102, 4, &n)};
  EXPECT_EQ(unpack(hosts), 0);
  EXPECT_STREQ(text, "abc    ") << "an LVARCHAR into a char host is read as CHAR";
  EXPECT_EQ(n, 5);

  // The table's length two bytes short of the fields makes the row a protocol error, -408.
  table[rowlen_first] = static_cast<int32_t>(row.size()) - 2;
  _sqclrca(tcb_);
  tcb_->curconn = nullptr;
  EXPECT_EQ(unpack(hosts), -408) << "a row shorter than its fields";
  // The table is a local array, so the cursor's pointer to it is cleared before the test ends.
  cursor_.rowlen_table = nullptr;
}

TEST_F(TupleUnpack, SetColumnCutShortIsRefusedWithoutReadingPastTheRow) {
  /* The field's own length fits the row, but the stored form inside it
  ** is short. */
  const std::string field = be32(6) + be32(4) + std::string("\0\0\0\x13", 4);
  load({{19, 0}}, field);
  dvz_coll_t coll {};
  int16_t ind = 0;
  std::vector<sqlvar_struct> hosts {host(118, sizeof coll, &coll, &ind)};
  EXPECT_EQ(unpack(hosts), -1815);
}

/* A LIST(LVARCHAR) column as a server sends it: an element whose length
** word claims more than the element holds is refused when the row is
** copied (-1815), the host collection untouched; the element as stored is
** read through a collection cursor into a CHAR(100) host. */
TEST_F(TupleUnpack, CollectionElementLongerThanItsBytesIsRefusedWhenLoaded) {
  coll_test::typeinfo_ptr ti = coll_test::typeinfo_of_fields(
      {coll_test::field(0, sql_type_list, 0), coll_test::field(1, sql_type_lvarchar, 2048)});
  dvz_coll_t source {};
  ASSERT_EQ(dvz_coll_init(&source, ti.get(), 1, nullptr, 0), 0);
  // The element is a flag byte, a length of 2 and "ab", the same layout opaque("ab") builds.
  std::string element("\0\0\0\0\2ab", 7);
  ASSERT_EQ(dvz_coll_insert(&source, element.data(), 7, 0), 0);
  ASSERT_EQ(dvz_coll_tuple(&source), 0);
  std::string stored(static_cast<size_t>(dvz_stcollection_size(&source, 0)), '\0');
  stcollection(&source, stored.data(), 0);
  ASSERT_EQ(dvz_coll_free(&source), 0);
  /* Total, header, two field records, trailer; then the element. */
  const size_t length_word = 4 + 8 + 18 + 2 * (30 + 3 * 18) + 12 + 1;
  ASSERT_EQ(dvz_ld_be_i32(stored.data() + length_word), 2);
  for (const int32_t claim : {2, 1000}) {
    SCOPED_TRACE(claim);
    /* In a row the word after the total also gives the field's length. */
    std::string field = stored;
    // In a row the word at offset 4 must give the field's length, which is the total minus its own
    // first 4 bytes.
    dvz_st_be_i32(static_cast<int32_t>(stored.size() - 4), field.data() + 4);
    // A claim of 2 matches the element. A claim of 1000 passes its bytes and must be refused.
    dvz_st_be_i32(claim, field.data() + length_word);
    _sqclrca(tcb_);
    load({{sql_type_list, 0}}, field);
    dvz_coll_t coll {};
    int16_t ind = 0;
    std::vector<sqlvar_struct> hosts {host(host_type_collection, sizeof coll, &coll, &ind)};
    const int rc = unpack(hosts);
    EXPECT_EQ(rc, claim == 2 ? 0 : -1815);
    if (rc != 0) {
      // A refused element leaves the host collection with no data and no type information.
      EXPECT_EQ(coll.cl_data, nullptr);
      EXPECT_EQ(coll.cl_svr_typeinfo, nullptr);
      continue;
    }
    dvz_coll_cursor_t cursor {};
    ASSERT_EQ(dvz_coll_open(&coll, &cursor), 0);
    char *at = nullptr;
    int32_t len = 0;
    ASSERT_EQ(dvz_coll_next(&coll, &cursor, &at, &len), 0);
    char text[100] = {};
    sqlvar_struct out = host(host_type_char, sizeof text, text);
    // The element is read as stored into a CHAR(100) host: "ab" and 97 blanks, 99 characters
    // before the NUL.
    EXPECT_EQ(dvz_rc_get(&coll, &cursor, at, nullptr, 1, &out, 0, tcb_), 0);
    EXPECT_EQ(std::string(text), "ab" + std::string(97, ' ')) << "blank-padded";
    ASSERT_EQ(dvz_coll_close(&coll, &cursor), 0);
    ASSERT_EQ(dvz_coll_free(&coll), 0);
  }
}

TEST_F(TupleUnpack, ArrayFetchStepsThePointersAfterTheFirstRow) {
  load({{2, 4}, {0, 3}}, be32(8) + "xyz");
  int32_t numbers[2] = {0, 0};
  char texts[2][4] = {};
  int16_t inds[2] = {9, 9};
  std::vector<sqlvar_struct> hosts {host(102, 4, numbers, inds), host(100, 4, texts[0])};
  // Option 8 alone copies the first row into element 0 of each host array.
  EXPECT_EQ(unpack(hosts, 8), 0);
  // Adding 16 steps each host's data and indicator pointer by one element before writing. The
  // array's second slots receive the row, and sqldata stays advanced.
  EXPECT_EQ(unpack(hosts, 8 | 16), 0);
  EXPECT_EQ(numbers[1], 8);
  EXPECT_EQ(inds[1], 0);
  EXPECT_STREQ(texts[1], "xyz");
  EXPECT_EQ(hosts[0].sqldata, reinterpret_cast<char *>(&numbers[1]));
}

/* Character columns through the database-to-client converter (the
** build's generated 8859-1 and UTF-8 converters): blank padding after the
** converted text, the input left as truncation, and the two errors. */
TEST_F(TupleUnpack, CharacterColumnsThroughTheCodeSetConversion) {
  {
    oslib_test::Latin1ToUtf8 cv;
    ASSERT_NE(cv.get(), nullptr);
    // The converter is installed as the database-to-client converter only for this block's scope.
    oslib_test::EnvironmentConverter in_env {&new_gls_env::cv_db_client, cv.get()};
    struct Case {
      Column col;
      std::string field;
      int host;
      int hostlen;
      std::string expect;
      int ind;
    };
    // "été " becomes 6 bytes, padded with blanks to 11 and ended by the NUL in the 12-byte host.
    // Four é characters into 6 bytes fit only two, giving "éé ", with indicator 2 for the two
    // input bytes left.
    const Case cases[] = {
        {{0, 4}, "\xE9t\xE9 ", 100, 12, std::string("\xC3\xA9t\xC3\xA9      \0", 12), 0},
        {{0, 4}, "\xE9\xE9\xE9\xE9", 100, 6, std::string("\xC3\xA9\xC3\xA9 \0", 6), 2},
        {{0, 2},
         "\xE9"
         "a",
         108,
         4,
         "\xC3\xA9"
         "a Z",
         0},
        {{13, 10}, "\x02\xE9\xE9", 114, 4, std::string("\xC3\xA9\0", 3), 1},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.expect);
      _sqclrca(tcb_);
      std::string padded = c.field;
      padded.resize(static_cast<size_t>(gettupsize(c.col.type, c.col.len)), '\0');
      load({c.col}, padded);
      // Four 'Z' bytes past each host show any write beyond it.
      std::vector<char> out(static_cast<size_t>(c.hostlen) + 4, 'Z');
      int16_t ind = 99;
      std::vector<sqlvar_struct> hosts {host(c.host, c.hostlen, out.data(), &ind)};
      EXPECT_EQ(unpack(hosts), 0);
      EXPECT_EQ(std::string(out.data(), c.expect.size()), c.expect);
      EXPECT_EQ(ind, c.ind);
    }
  }
  // The reverse converter is installed after the first scope has ended. The euro sign and 0xFF
  // bytes have no Latin-1 form, so both fail with -23103.
  oslib_test::Utf8ToLatin1 cv;
  ASSERT_NE(cv.get(), nullptr);
  oslib_test::EnvironmentConverter in_env {&new_gls_env::cv_db_client, cv.get()};
  struct Bad {
    std::string field;
    int code;
  };
  const Bad bad[] = {{"a\xE2\x82\xAC", -23103}, {"a\xFF\xFF\xFF", -23103}};
  for (const Bad &b : bad) {
    _sqclrca(tcb_);
    load({{0, 4}, {2, 4}}, b.field + be32(3));
    char out[12];
    int32_t n = 0;
    std::vector<sqlvar_struct> hosts {host(100, sizeof out, out), host(102, 4, &n)};
    EXPECT_EQ(unpack(hosts), b.code);
    EXPECT_EQ(n, 0) << "the conversion error ends the row";

    /* An LVARCHAR host the runtime allocates for: after the error its
    ** buffer holds a text ended within it (what was converted before the
    ** bad byte), and no byte after the end that nobody wrote. */
    _sqclrca(tcb_);
    // Allocation mode lets host 119 with no data receive a runtime buffer, marked sqlvar_own_data.
    tcb_->lvar_alloc = 1;
    load({{0, 4}}, b.field);
    std::vector<sqlvar_struct> lvar {host(119, 0, nullptr)};
    EXPECT_EQ(unpack(lvar), b.code);
    tcb_->lvar_alloc = 0;
    ASSERT_NE(lvar[0].sqldata, nullptr);
    ASSERT_NE(lvar[0].sqlflags & sqlvar_own_data, 0);
    // sqllen gives the size of the runtime's buffer, so the terminator and the zero bytes after it
    // are searched within it.
    const std::string buffer(lvar[0].sqldata, static_cast<size_t>(lvar[0].sqllen));
    const size_t end = buffer.find('\0');
    ASSERT_NE(end, std::string::npos) << "no terminator in the runtime's buffer";
    // Before the terminator, the buffer holds only what was converted: a prefix of the field's
    // bytes.
    EXPECT_EQ(buffer.substr(0, end), b.field.substr(0, end));
    EXPECT_EQ(buffer.substr(end), std::string(buffer.size() - end, '\0'));
    std::free(lvar[0].sqldata);
  }
}

/* A host variable against an accepted return-type entry. */
TEST_F(TupleUnpack, HostsAgainstAcceptedReturnTypes) {
  // One growable record is shared by the cases whose host is 121.
  dvz_hostbuf_t growable {HOSTVAR_GROWABLE, 0, 0, nullptr};
  char r1[] = "r1";
  char r2[] = "r2";
  struct Case {
    const char *what;
    int host;
    int hostlen;
    int entry;
    int entrylen;
    int entryflags;
    char *host_typename;
    char *entry_typename;
    int16_t alloc;
    int result;
  };
  const Case cases[] = {
      {"same type and length", 102, 4, 2, 4, 0, nullptr, nullptr, 0, 0},
      {"another type", 102, 4, 13, 4, 0, nullptr, nullptr, 0, -1},
      {"VARCHAR host above 255 against 255", 114, 300, 13, 255, 0, nullptr, nullptr, 0, 0},
      {"VARCHAR of another length", 114, 65, 13, 255, 0, nullptr, nullptr, 0, -1},
      {"entry without the terminator", 100, 11, 0, 10, 0x100, nullptr, nullptr, 0, 0},
      {"CHAR of another length", 100, 11, 0, 10, 0, nullptr, nullptr, 0, -1},
      {"growable variable-length record", 121, 0, 44, 9, 0, nullptr, nullptr, 0, 0},
      {"row types of other names", 123, 0, 22, 0, 0, r1, r2, 0, -1},
      {"row types of one name", 123, 0, 22, 0, 0, r1, r1, 0, 0},
      {"LVARCHAR in allocation mode", 119, 10, 43, 2048, 0, nullptr, nullptr, 1, 0},
      {"LVARCHAR of another length", 119, 10, 43, 2048, 0, nullptr, nullptr, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _sqclrca(tcb_);
    tcb_->lvar_alloc = c.alloc;
    sqlvar_struct h = host(c.host, c.hostlen, c.host == 121 ? &growable : nullptr);
    h.sqltypename = c.host_typename;
    // A type name length of 2 is the length of "r1" and "r2".
    h.sqltypelen = c.host_typename != nullptr ? 2 : 0;
    sqlvar_struct rt {};
    rt.sqltype = static_cast<int16_t>(c.entry);
    rt.sqllen = c.entrylen;
    rt.sqlflags = c.entryflags;
    // sqlitype 1 marks the entry as one the server accepted, which is what chkrtype_fetch compares
    // against.
    rt.sqlitype = 1;
    rt.sqltypename = c.entry_typename;
    rt.sqltypelen = c.entry_typename != nullptr ? 2 : 0;
    const int xid = nonC_to_sql(c.host);
    // Agreement gives 0. A disagreement gives -1 and sets SQLCODE to -1820.
    EXPECT_EQ(chkrtype_fetch(&h, &rt, xid, c.host, nullptr), c.result);
    EXPECT_EQ(SQLCODE, c.result == 0 ? 0 : -1820);
  }
  tcb_->lvar_alloc = 0;

  /* In the row copy: the column with a disagreeing host is not delivered. */
  load({{2, 4}, {2, 4}}, be32(1) + be32(2));
  sqlvar_struct entries[2] = {};
  // The first entry agrees with its INTEGER host. The second, a VARCHAR entry, does not.
  entries[0].sqltype = 2;
  entries[0].sqllen = 4;
  entries[0].sqlitype = 1;
  entries[1].sqltype = 13;
  entries[1].sqllen = 4;
  entries[1].sqlitype = 1;
  cursor_.rtypes = entries;
  cursor_.nrtypes = 2;
  cursor_.flags = sqli_cur_rtypes_sent;
  int32_t a = 0;
  int32_t b = 0;
  std::vector<sqlvar_struct> hosts {host(102, 4, &a), host(102, 4, &b)};
  _sqclrca(tcb_);
  EXPECT_EQ(unpack(hosts), -1820);
  // The first column is delivered; the second, with the disagreeing host, is not.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  cursor_.rtypes = nullptr;
}

TEST_F(TupleUnpack, ClientCollectionInputsAndDroppedReturnTypes) {
  sqlvar_struct in {};
  // Input type 118 with the 0x8000 bit counts as a client collection, giving 1. A plain 102 gives
  // -1 and -1817.
  in.sqltype = static_cast<int16_t>(118 | 0x8000);
  cursor_.inlist = &in;
  cursor_.nin = 1;
  EXPECT_EQ(_sqclient_coltype(&cursor_, nullptr), 1);
  in.sqltype = 102;
  EXPECT_EQ(_sqclient_coltype(&cursor_, nullptr), -1);
  EXPECT_EQ(SQLCODE, -1817);
  sqlvar_struct row {};
  row.sqltype = 123;
  sqlda desc {};
  desc.sqld = 1;
  desc.sqlvar = &row;
  // For a prepared cursor the row type in the sqlda counts. Without the sqlda the same call gives
  // -1.
  cursor_.flags = sqli_cur_prepared;
  _sqclrca(tcb_);
  EXPECT_EQ(_sqclient_coltype(&cursor_, &desc), 1) << "a prepared record takes the sqlda's";
  EXPECT_EQ(_sqclient_coltype(&cursor_, nullptr), -1);
  cursor_.inlist = nullptr;

  // The list is allocated through sqli_alloc and flagged as sent and copied. sendrettype must then
  // clear the pointer, the count and both flags.
  cursor_.rtypes = static_cast<sqlvar_struct *>(sqli_alloc(2 * sizeof(sqlvar_struct)));
  std::memset(cursor_.rtypes, 0, 2 * sizeof(sqlvar_struct));
  cursor_.nrtypes = 2;
  cursor_.flags |= sqli_cur_rtypes_sent | sqli_cur_rtypes_copied;
  EXPECT_EQ(sendrettype(&cursor_, tcb_, 0, nullptr, 29), 0);
  EXPECT_EQ(cursor_.rtypes, nullptr);
  EXPECT_EQ(cursor_.nrtypes, 0);
  EXPECT_EQ(cursor_.flags & (sqli_cur_rtypes_sent | sqli_cur_rtypes_copied), 0u);
}

/* SELECT ... INTO of one row from the double: the row the reply left in
** the buffer reaches the hosts, a CHAR column into host type 114 with its
** blank padding. */
class SelectIntoHosts : public sqli_test::RuntimeSessionTest {};

TEST_F(SelectIntoHosts, OneRowFillsTheHostsOnBothProfiles) {
  const char *text = "SELECT name, value FROM sysprofile WHERE name = 'probe'";
  const std::string scenario = R"({"tables": {"sysprofile": {"columns": [
      {"name": "name", "type": 0, "length": 18}, {"name": "value", "type": 2, "length": 4}],
      "rows": [["probe", 42]]}}})";
  for (const char *profile : {"minimal", "modern"}) {
    SCOPED_TRACE(profile);
    // A fresh double server runs for each profile, and every profile's run ends with a disconnect.
    sqli_test::DoubleServer d({"--profile", profile}, scenario);
    char name[65];
    // Filling with 'Z' and a final NUL shows how much of the 65 bytes the copy wrote.
    std::memset(name, 'Z', sizeof name - 1);
    name[sizeof name - 1] = '\0';
    int32_t value = 0;
    int16_t ind[2] = {9, 9};
    sqlvar_struct out[2] = {};
    out[0].sqltype = 114;
    out[0].sqllen = sizeof name;
    out[0].sqldata = name;
    out[0].sqlind = &ind[0];
    out[1].sqltype = 102;
    out[1].sqllen = 4;
    out[1].sqldata = reinterpret_cast<char *>(&value);
    out[1].sqlind = &ind[1];
    sqli_cursor rec {};
    const char *pieces[] = {text, nullptr};
    EXPECT_EQ(
        sqli_slct(1, &rec, pieces, 0, nullptr, 2, out, 0, nullptr, nullptr, nullptr, nullptr, 0),
        0);
    // CHAR(18) keeps its blank padding in host 114: "probe" plus 13 blanks.
    EXPECT_STREQ(name, "probe             ");
    EXPECT_EQ(value, 42);
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(ind[1], 0);
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 0);
  }
}

TEST(TupleSizes, FieldSizesOfTheDescription) {
  struct Case {
    int type;
    int len;
    int bytes;
  };
  // The DECIMAL and MONEY sizes follow the same rule as stored_decimal. For example, 0x1002 gives
  // (16 + 0 + 3) / 2 = 9 bytes, and 0x0702 gives 5.
  const Case cases[] = {{0, 18, 18},    {13, 0x0140, 65}, {13, 255, 256},  {5, 0x1002, 9},
                        {5, 0x0702, 5}, {8, 0x1002, 9},   {10, 0x0e0a, 8}, {14, 0x0a01, 7},
                        {2, 4, 4},      {17, 10, 10}};
  for (const Case &c : cases)
    EXPECT_EQ(gettupsize(c.type, c.len), c.bytes) << c.type << " " << c.len;
  int len = -1;
  // A VARCHAR with a host length of 300 gets a field of 256 bytes and a length of 255.
  EXPECT_EQ(getfieldsize(0, 0, 13, 0, 300, 0, &len), 256);
  EXPECT_EQ(len, 255);
  EXPECT_EQ(getfieldsize(0, 0, 5, 0, 0, 0, &len), 18);
  EXPECT_EQ(len, 8447);
  EXPECT_EQ(getfieldsize(1, 5, 5, 0x0702, 0, 0, &len), 5) << "the id's own size";
  EXPECT_EQ(len, 0x0702);
  // For CHAR, both the field size and the length follow the host length of 12.
  EXPECT_EQ(getfieldsize(1, 0, 0, 7, 12, 0, &len), 12) << "CHAR follows the host length";
  EXPECT_EQ(getfieldsize(0, 0, 10, 0, 0, 0x0e0a, &len), 8);
  EXPECT_EQ(getfieldsize(0, 0, 19, 0, 0, 0, &len), 0);
}

}  // namespace
