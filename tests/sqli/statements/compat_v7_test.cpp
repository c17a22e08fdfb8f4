/*
** The version-7 conversions: cursor blocks to and from cursor records and
** their registration, descriptors, values and host-variable lists, and the
** release of what the runtime made for them. Records are built here; LSan
** finds anything left behind. Against the SQLI server double: which live
** record a block that is not registered stands for (only the one it is a
** copy of, not one that merely has its name), the registered block kept
** current by a call through a copy, a descriptor's entries told from a
** newer list at their address, and a cursor FOR a statement prepared with
** deferred PREPARE.
*/
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "double_server.h"
#include "gen_types.h"
#include "gen_value.h"
#include "host_vars.h"
#include "reusing_memory.h"
#include "runtime_fixture.h"
#include "runtime_session.h"
#include "sqli_compat7.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_errors.h"
#include "sqli_prepare.h"
#include "sqli_statement.h"
#include "table_t.h"

/* The sanitizer's count of bytes held, when the build has one. */
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

/* A version-7 descriptor of n entries at vars, as a program builds one. */
sqlda7 descriptor7(int16_t n, sqlvar7 *vars) {
  sqlda7 da {};
  da.sqld = n;
  da.sqlvar = vars;
  return da;
}

using CompatV7 = sqli_test::RuntimeTest;

/* A zeroed record as the cursor list holds it, its handle live; and its
** end. */
sqli_cursor *new_record() {
  auto *c = static_cast<sqli_cursor *>(sqli_alloc(sizeof(sqli_cursor)));
  if (c != nullptr && sqli_handle_add(c) != 0) {
    sqli_release(c);
    return nullptr;
  }
  return c;
}
void drop_record(sqli_cursor *c) {
  sqli_handle_drop(c);
  sqli_release(c);
}

TEST_F(CompatV7, CursorRoundTripKeepsEveryMappedField) {
  ASSERT_NE(start(), nullptr);
  /* Flag sets over the low word (bit 15 included), the six mapped bits and
  ** high bits the block does not carry. */
  const std::vector<uint32_t> flag_sets = {
      0x0,
      0x8000 | 0x2000 | 0x2,
      0x100000 | 0x200000 | 0x10000 | 0x20000 | 0x40000 | 0x80000,
      0x800000 | 0x400000 | 0x1FFFF,
      0x2000000 | 0x8000 | 0x40000,
  };
  for (uint32_t flags : flag_sets) {
    SCOPED_TRACE(flags);
    sqli_cursor *c = new_record();
    c->flags = flags;
    c->stmt_type = 2;
    c->stmt_id = 17;
    c->ncols = 3;
    c->nbuffered = 9;
    c->rowsize = 69;
    c->bufsize = 4096;
    c->first_row = 11;
    c->last_row = 20;
    c->deferred_open = 2;
    char name[] = "c1";
    c->name = name;
    void *handle = sqli_cursor_handle(c);

    sqli_cursor7 *block = getcur7fr9(handle);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(c->compat_block, block);
    EXPECT_EQ(cur_total, 1);
    EXPECT_EQ(static_cast<uint16_t>(block->flags), flags & 0xFFFF);
    EXPECT_EQ(block->stmt_id, 17);
    EXPECT_EQ(block->rowsize, 69);
    EXPECT_EQ(block->name, name);

    /* The registered record comes back, not a new one. */
    int is_new = -1;
    void *again = getcur9fr7(block, &is_new);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(is_new, 0);
    EXPECT_EQ(c->flags, flags);
    EXPECT_EQ(c->stmt_type, 2);
    EXPECT_EQ(c->bufsize, 4096);
    EXPECT_EQ(c->first_row, 11);
    EXPECT_EQ(c->last_row, 20);
    EXPECT_EQ(c->deferred_open, 2);
    /* Only the same block is used again. */
    EXPECT_EQ(getcur7fr9(handle), block);
    EXPECT_EQ(cur_total, 1);

    sqli_free_compat_block(c);
    EXPECT_EQ(c->compat_block, nullptr);
    EXPECT_EQ(cur_total, 0);
    drop_record(c);
  }
}

TEST_F(CompatV7, SecondFlagsWordOnlyAddsBits) {
  ASSERT_NE(start(), nullptr);
  sqli_cursor *c = new_record();
  c->flags = 0x100000 | 0x10000 | 0x1;
  sqli_cursor7 *block = getcur7fr9(sqli_cursor_handle(c));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->flags2, 0x1 | 0x4);
  /* The caller clears 0x10000's bit and sets 0x80000's; the record's
  ** 0x100000 stays though its bit is cleared too. */
  block->flags2 = 0x100;
  block->flags = 0x3;
  int is_new = 0;
  getcur9fr7(block, &is_new);
  EXPECT_EQ(c->flags, 0x100000u | 0x80000u | 0x3u);
  sqli_free_compat_block(c);
  drop_record(c);
}

TEST_F(CompatV7, UnknownBlockGetsATemporaryRecord) {
  sqli_tcb *tcb = start();
  ASSERT_NE(tcb, nullptr);
  sqli_cursor7 block {};
  block.stmt_type = 6;
  block.stmt_id = 4;
  block.flags = 0x3;
  block.flags2 = 0x8;
  int is_new = 0;
  void *handle = getcur9fr7(&block, &is_new);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(is_new, 1);
  sqli_cursor *c = sqli_handle_cursor(handle);
  EXPECT_EQ(c->stmt_type, 6);
  EXPECT_EQ(c->flags, 0x20003u);
  EXPECT_EQ(cur_total, 0); /* temporary areas are not registered */
  c->nbuffered = 5;
  updatecur7(&block, handle, 1, tcb);
  EXPECT_EQ(block.nbuffered, 5);
}

/* updatecur7 after a call that freed another record with a version-7 block
** (runtime flag 0x20 set, as when a lost connection's records are freed
** as the call begins) copies the call's record back all the same, and
** clears the flag; after a call that freed the call's own record (its
** handle no longer resolves) it leaves the block as it was. */
TEST_F(CompatV7, OnlyTheCallsOwnRecordGoneKeepsItsBlockAsItWas) {
  sqli_tcb *tcb = start();
  ASSERT_NE(tcb, nullptr);
  sqli_cursor *c = new_record();
  sqli_cursor7 *block = getcur7fr9(sqli_cursor_handle(c));
  ASSERT_NE(block, nullptr);
  c->nbuffered = 8;
  tcb->flags = static_cast<int16_t>(tcb->flags | sqli_flag_v7_gone);
  updatecur7(block, sqli_cursor_handle(c), 0, tcb);
  EXPECT_EQ(block->nbuffered, 8);
  EXPECT_EQ(tcb->flags & sqli_flag_v7_gone, 0);
  sqli_cursor7 copy = *block;
  c->nbuffered = 9;
  sqli_handle_drop(c);
  updatecur7(&copy, sqli_cursor_handle(c), 0, tcb);
  EXPECT_EQ(copy.nbuffered, 8) << "the record no longer resolves";
  sqli_free_compat_block(c);
  sqli_release(c);
}

TEST_F(CompatV7, DescriptorRoundTrip) {
  ASSERT_NE(start(), nullptr);
  char data0[8] = "abc";
  int32_t data1 = 7;
  int16_t ind1 = 0;
  char name0[] = "col0";
  sqlvar7 vars[2] = {};
  vars[0] = {sql_type_char, 8, data0, nullptr, name0, nullptr, 0, 0, nullptr};
  vars[1] = {sql_type_integer, 4, reinterpret_cast<char *>(&data1), &ind1, nullptr, nullptr, 0, 0,
             nullptr};
  sqlda7 da = descriptor7(2, vars);
  std::strcpy(da.desc_name, "old");
  da.desc_occ = 2;

  sqlvar_struct *slot = nullptr;
  sqlda *copy = getda9fr7(&da, &slot);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(slot, copy->sqlvar);
  ASSERT_EQ(copy->sqld, 2);
  EXPECT_STREQ(copy->desc_name, "old");
  EXPECT_EQ(copy->sqlvar[0].sqldata, data0);
  EXPECT_EQ(copy->sqlvar[0].sqllen, 8);
  EXPECT_EQ(copy->sqlvar[1].sqlind, &ind1);
  EXPECT_NE(copy->sqlvar[0].sqlflags & sqlvar_array_runtime, 0);

  /* A change made through the copy reaches the caller's records. */
  copy->sqlvar[1].sqltype = sql_type_smallint;
  copy->sqlvar[1].sqllen = 2;
  updateda7(&da, copy, 1, &slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(vars[1].sqltype, sql_type_smallint);
  EXPECT_EQ(vars[1].sqllen, 2);
  EXPECT_EQ(vars[0].sqlname, name0);
}

/* An entry array the runtime made is freed by the last of its holders: a
** cursor that took it (DECLARE marks it in use), or else the program's
** updateda7 or freesqlvar. A call of the program never frees an array a
** cursor holds, and one the cursor freed (as at the end of a lost
** connection, the slot still naming it) is not touched again: ASan sees
** any read of a freed array, LSan any array left. */
TEST_F(CompatV7, AnArrayIsFreedByItsLastHolder) {
  ASSERT_NE(start(), nullptr);
  sqlvar7 vars[1] = {};
  vars[0].sqltype = sql_type_integer;
  sqlda7 da = descriptor7(1, vars);
  sqlvar_struct *slot = nullptr;

  /* Taken by a cursor: updateda7 and freesqlvar leave it, in use. */
  sqlda *copy = getda9fr7(&da, &slot);
  ASSERT_NE(copy, nullptr);
  sqlvar_struct *entries = copy->sqlvar;
  sqli_take_varlist(entries);
  updateda7(&da, copy, 1, &slot);
  EXPECT_EQ(slot, nullptr);
  freesqlvar(entries, &slot);
  EXPECT_NE(entries[0].sqlflags & sqlvar_array_in_use, 0) << "still there, in use";
  /* The cursor gives it up and frees it; what still names it is inert. */
  sqli_release_varlist(entries, 1);
  slot = entries;
  freesqlvar(entries, &slot);
  freesqlvar(entries, nullptr);
  sqli_release_varlist(entries, 1);

  /* Taken, then the cursor freed it before the program's updateda7: the
  ** descriptor is copied back but for the freed entries. */
  copy = getda9fr7(&da, &slot);
  ASSERT_NE(copy, nullptr);
  sqli_take_varlist(copy->sqlvar);
  sqli_release_varlist(copy->sqlvar, 1);
  copy->sqld = 1;
  updateda7(&da, copy, 1, &slot);
  EXPECT_EQ(da.sqlvar, vars);

  /* Not taken: the slot's current one stays for updateda7; another goes. */
  sqlvar_struct *current = getvar9fr7(1, vars, &slot);
  ASSERT_NE(current, nullptr);
  freesqlvar(current, &slot);
  EXPECT_NE(current[0].sqlflags & sqlvar_array_runtime, 0) << "still there";
  sqlvar_struct *other_slot = nullptr;
  sqlvar_struct *other = getvar9fr7(1, vars, &other_slot);
  ASSERT_NE(other, nullptr);
  freesqlvar(other, &slot);
  freesqlvar(current, nullptr);

  /* A caller's own list is never freed. */
  sqlvar_struct mine[1] = {};
  sqli_take_varlist(mine);
  sqli_release_varlist(mine, 1);
  freesqlvar(mine, nullptr);
  EXPECT_EQ(mine[0].sqlflags, 0);
}

TEST_F(CompatV7, ValuesMoveByTypeBothWays) {
  ASSERT_NE(start(), nullptr);
  char text[] = "text";
  std::vector<value7> in(6);
  std::memset(in.data(), 0, sizeof(value7) * in.size());
  in[0].v_type = sql_type_char;
  in[0].v.v_charp = text;
  in[1].v_type = sql_type_integer;
  in[1].v.v_int = -123456;
  in[2].v_type = sql_type_smallfloat;
  in[2].v.v_float = 1.5f;
  in[3].v_type = sql_type_float;
  in[3].v.v_double = -2.25;
  in[4].v_type = sql_type_decimal;
  in[4].v_prec = 0x0A02;
  in[4].v.v_dec.exponent = 3;
  in[4].v.v_dec.sign = 1;
  in[4].v.v_dec.npairs = 2;
  in[4].v.v_dec.pairs[0] = 12;
  in[4].v.v_dec.pairs[1] = 34;
  in[5].v_type = sql_type_text;
  in[5].v_ind = -1;
  in[5].v.v_blob.tb_flags = 1;
  in[5].v.v_blob.tb_words[6] = 99;

  value_t *out = getval9fr7(static_cast<int>(in.size()), in.data());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0].vptr, text);
  /* A character value's length is its text's, whatever the character type. */
  for (int type : {sql_type_char, sql_type_varchar, sql_type_nchar, sql_type_nvarchar}) {
    value7 one;
    std::memset(&one, 0, sizeof one);
    one.v_type = static_cast<int16_t>(type);
    one.v.v_charp = text;
    value_t *v = getval9fr7(1, &one);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vlen, 4) << "type " << type;
    sqli_release(v);
  }
  EXPECT_EQ(out[1].vint, -123456);
  EXPECT_EQ(out[2].vfloat, 1.5f);
  EXPECT_EQ(out[3].vdouble, -2.25);
  EXPECT_EQ(out[4].vprec, 0x0A02);
  EXPECT_EQ(std::memcmp(&out[4].vdec, &in[4].v.v_dec, sizeof(dec_t)), 0);
  EXPECT_EQ(out[5].vind, -1);
  EXPECT_EQ(out[5].vblob.tb_words[6], 99);

  std::vector<value7> back(in.size());
  std::memset(back.data(), 0, sizeof(value7) * back.size());
  copyval9to7(static_cast<int>(in.size()), out, back.data());
  EXPECT_EQ(std::memcmp(back.data(), in.data(), sizeof(value7) * in.size()), 0);
  sqli_release(out);
}

/* A NULL value (indicator -1) of each character type is copied without
** a read of what its pointer points at, both ways: a null pointer, a
** 4-byte buffer with no terminator (ASan sees a read past it) and an
** address that points nowhere. */
TEST_F(CompatV7, ANullCharacterValueIsNeverRead) {
  ASSERT_NE(start(), nullptr);
  auto *unterminated = static_cast<char *>(std::malloc(4));
  ASSERT_NE(unterminated, nullptr);
  std::memcpy(unterminated, "abcd", 4);
  char *const nowhere = reinterpret_cast<char *>(uintptr_t {16});
  for (int type : {sql_type_char, sql_type_varchar, sql_type_nchar, sql_type_nvarchar})
    for (char *text : {static_cast<char *>(nullptr), unterminated, nowhere}) {
      SCOPED_TRACE(testing::Message()
                   << "type " << type << ", pointer " << static_cast<void *>(text));
      value7 in;
      std::memset(&in, 0, sizeof in);
      in.v_type = static_cast<int16_t>(type);
      in.v_ind = -1;
      in.v.v_charp = text;
      value_t *out = getval9fr7(1, &in);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->vind, -1);
      EXPECT_EQ(out->vptr, text);
      EXPECT_EQ(out->vlen, 0);
      value7 back;
      std::memset(&back, 0, sizeof back);
      copyval9to7(1, out, &back);
      EXPECT_EQ(std::memcmp(&back, &in, sizeof in), 0);
      sqli_release(out);
    }
  std::free(unterminated);
}

/* updateda7 given a descriptor getda9fr7 did not make, on the runtime's
** heap and no larger than a descriptor: without entries, and with entries
** the runtime made (getvar9fr7). It copies back and frees what it was
** given, and reads nothing past the descriptor (ASan sees a read beyond
** the block). */
TEST_F(CompatV7, Updateda7ReadsNoFurtherThanTheDescriptorItIsGiven) {
  ASSERT_NE(start(), nullptr);
  sqlvar7 vars[1] = {};
  vars[0].sqltype = sql_type_integer;
  for (const bool with_entries : {false, true}) {
    SCOPED_TRACE(with_entries ? "runtime-made entries" : "no entries");
    sqlvar_struct *slot = nullptr;
    auto *built = static_cast<sqlda *>(sqli_alloc(sizeof(sqlda)));
    ASSERT_NE(built, nullptr);
    if (with_entries) {
      built->sqld = 1;
      built->sqlvar = getvar9fr7(1, vars, &slot);
      ASSERT_NE(built->sqlvar, nullptr);
    }
    sqlda7 da = descriptor7(0, vars);
    updateda7(&da, built, 1, &slot);
    EXPECT_EQ(da.sqld, with_entries ? 1 : 0);
    EXPECT_EQ(slot, nullptr);
  }
}

/* A freed runtime-made list waits before its memory goes back: while it
** waits, a read or write of it is still a use after free, which ASan must
** see (as it sees one of any freed block), through freesqlvar and through
** updateda7 alike. */
#if defined(__SANITIZE_ADDRESS__)
TEST_F(CompatV7, AFreedListWaitingForReleaseIsStillSeenAsFreed) {
  ASSERT_NE(start(), nullptr);
  sqlvar7 vars[2] = {};
  sqlvar_struct *list = getvar9fr7(2, vars, nullptr);
  ASSERT_NE(list, nullptr);
  freesqlvar(list, nullptr);
  EXPECT_TRUE(__asan_address_is_poisoned(&list[0].sqlflags)) << "freesqlvar";
  EXPECT_TRUE(__asan_address_is_poisoned(&list[1].sqldata)) << "freesqlvar";
  sqlda7 da = descriptor7(2, vars);
  sqlvar_struct *slot = nullptr;
  sqlda *copy = getda9fr7(&da, &slot);
  ASSERT_NE(copy, nullptr);
  sqlvar_struct *const entries = copy->sqlvar;
  updateda7(&da, copy, 1, &slot);
  EXPECT_TRUE(__asan_address_is_poisoned(entries)) << "updateda7";
}
#endif

TEST_F(CompatV7, HostVariableListEndsAtItsEmptyEntry) {
  ASSERT_NE(start(), nullptr);
  int32_t a = 1;
  char b[10] = "x";
  int16_t ind = 0;
  /* A type of 0 with data is still an entry; the empty one ends the list. */
  hostvar7 list[] = {{host_type_long, 4, reinterpret_cast<char *>(&a), nullptr},
                     {host_type_char, 10, b, &ind},
                     {0, 0, b, nullptr},
                     {0, 0, nullptr, nullptr},
                     {host_type_long, 4, reinterpret_cast<char *>(&a), nullptr}};
  int count = -1;
  sqlvar_struct *vars = copyhvar7to9(list, &count);
  ASSERT_NE(vars, nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(vars[1].sqltype, host_type_char);
  EXPECT_EQ(vars[1].sqllen, 10);
  EXPECT_EQ(vars[1].sqlind, &ind);
  EXPECT_EQ(vars[3].sqldata, nullptr);
  EXPECT_NE(vars[0].sqlflags & sqlvar_array_runtime, 0);
  sqli_release_varlist(vars, count);
}

/* A record's bytes, to see that a call left it as it was. */
std::vector<unsigned char> bytes_of(const sqli_cursor &r) {
  const auto *p = reinterpret_cast<const unsigned char *>(&r);
  return {p, p + sizeof r};
}

/* Bytes the heap holds for the program: the sanitizer's count when the
** build has one, else the C library's. */
size_t heap_held() {
  if (__sanitizer_get_current_allocated_bytes != nullptr)
    return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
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
** k its hosts; FREE k frees the entries, their last holder, and a new list
** of other hosts is made. The program lets go of the old entries,
** freesqlvar with its slot and updateda7 with its copy, at two moments
** (the new list is kept at the same slot, as every conversion's is):
** - after FREE k, with the copy kept past the freed lists' quarantine (cut
**   to nothing), so the allocator hands the entries' address out at once
**   for the new list: the slot and the copy's serial tell them apart, and
**   the slot keeps naming the new list;
** - updateda7 right after the DECLARE, as a version-7 statement ends, so
**   the slot no longer names the entries when freesqlvar gets their
**   address: they wait in the quarantine, and the new list is elsewhere.
** Either way nothing is copied from the new list nor is it freed (a third
** list takes another address), and a cursor DECLAREd on it FETCHes into
** its hosts. */
TEST_F(Version7Blocks, ANewListAtAFreedListsAddressIsNotTakenForIt) {
  for (const bool update_at_declare : {false, true}) {
    SCOPED_TRACE(update_at_declare ? "updateda7 at the DECLARE" : "past the quarantine");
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
    if (update_at_declare)
      EXPECT_NE(new_list, old_list) << "a freed list's address waits in the quarantine";
    else
      ASSERT_EQ(new_list, old_list) << "the freed entries' address handed out again";
    freesqlvar(old_list, &slot);
    if (!update_at_declare) {
      updateda7(&da, copy, 1, &slot);
      EXPECT_EQ(slot, new_list) << "the slot keeps the new list";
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
      for (int32_t want : {1, 2, 3}) {
        int32_t a = 0;
        EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), 0)
            << want << ": " << sqlca.sqlerrm;
        EXPECT_EQ(a, want);
      }
      int32_t a = 0;
      EXPECT_EQ(call(r, p, [&](void *h) { return fetch(h, &a); }), 100) << sqlca.sqlerrm;
      EXPECT_EQ(d.messages(2).size(), 1u) << "prepared once";
      EXPECT_EQ(d.messages(9).size(), 2u) << "the rows, then their end";
      EXPECT_EQ(call(r, p, close), 0) << sqlca.sqlerrm;
      EXPECT_EQ(call(r, p, free_it), 0) << sqlca.sqlerrm;
      EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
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
