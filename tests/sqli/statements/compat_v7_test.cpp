/*
** The version-7 conversions on records built here: cursor blocks to and
** from cursor records and their registration, descriptors, values and
** host-variable lists, and the release of what the runtime made for them,
** with the table of descriptor copies and its bound, address reuse forced
** where it matters. LSan finds anything left behind. The blocks of live
** cursors against the SQLI server double are version7_routes_test.cpp's.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fresh_memory.h"
#include "gen_types.h"
#include "gen_value.h"
#include "heap_held.h"
#include "host_vars.h"
#include "reusing_memory.h"
#include "runtime_fixture.h"
#include "sqli_compat7.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_errors.h"

namespace {

using sqli_test::descriptor7;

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
** cursor that took it (DECLARE marks it in use), the descriptor copy made
** with it until updateda7 takes the copy back, or else freesqlvar. A call
** of the program never frees an array a cursor holds, and one the cursor
** freed (as at the end of a lost connection, the slot still naming it) is
** not touched again: ASan sees any read of a freed array, LSan any array
** left. */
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

  /* Taken, then given up by the cursor before the program's updateda7:
  ** the copy still holds the entries, which are copied back and freed. */
  copy = getda9fr7(&da, &slot);
  ASSERT_NE(copy, nullptr);
  sqli_take_varlist(copy->sqlvar);
  sqli_release_varlist(copy->sqlvar, 1);
  copy->sqld = 1;
  copy->sqlvar[0].sqltype = sql_type_smallint;
  updateda7(&da, copy, 1, &slot);
  EXPECT_EQ(da.sqlvar, vars);
  EXPECT_EQ(vars[0].sqltype, sql_type_smallint);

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

/* A getda9fr7 copy the program frees itself, not through updateda7: the
** copy alone, its entries still listed; or with its entries let go first
** (freesqlvar). The allocator hands its address out again at once for a
** descriptor the program builds over a new list (from getvar9fr7, into the
** same slot; with the entries freed and their quarantine cut to nothing,
** at their address too). updateda7 takes it as the program's, as any
** descriptor: the entries are copied back, the new list freed, the slot
** cleared; and the freed copy's entries are freed, not left listed. */
TEST_F(CompatV7, ADescriptorBuiltAtAFreedCopysAddressIsTheProgramsOwn) {
  ASSERT_NE(start(), nullptr);
  for (const bool entries_let_go : {false, true}) {
    SCOPED_TRACE(entries_let_go ? "the copy and its entries freed" : "the copy freed alone");
    sqli_test::ReusingMemory reuse;
    const size_t quarantine = sqli_varlist_quarantine(0);
    sqlvar7 old_vars[2] = {};
    sqlvar7 new_vars[2] = {};
    for (sqlvar7 *v : {old_vars, new_vars}) {
      v[0].sqltype = sql_type_integer;
      v[1].sqltype = sql_type_char;
      v[1].sqllen = 8;
    }
    sqlda7 old_da = descriptor7(2, old_vars);
    sqlvar_struct *slot = nullptr;
    sqlda *copy = getda9fr7(&old_da, &slot);
    ASSERT_NE(copy, nullptr);
    sqlvar_struct *const old_entries = copy->sqlvar;
    if (entries_let_go) freesqlvar(old_entries, nullptr);
    sqli_release(copy);

    auto *built = static_cast<sqlda *>(sqli_alloc(sizeof(sqlda)));
    ASSERT_EQ(built, copy) << "the freed copy's address handed out again";
    built->sqld = 2;
    built->sqlvar = getvar9fr7(2, new_vars, &slot);
    ASSERT_NE(built->sqlvar, nullptr);
    sqlvar_struct *const new_list = built->sqlvar;
    if (entries_let_go) {
      EXPECT_EQ(new_list, old_entries) << "the freed entries' address too";
    }
    new_list[1].sqltype = sql_type_varchar;
    new_list[1].sqllen = 5;
    sqlda7 new_da = descriptor7(0, new_vars);
    updateda7(&new_da, built, 1, &slot);
    EXPECT_EQ(new_da.sqld, 2);
    EXPECT_EQ(new_vars[1].sqltype, sql_type_varchar) << "the entries copied back";
    EXPECT_EQ(new_vars[1].sqllen, 5);
    EXPECT_EQ(slot, nullptr) << "the slot cleared";
    EXPECT_EQ(sqli_listed_copies(), 0u);
    /* Both lists were freed: the next two lists take their addresses. */
    std::vector<sqlvar_struct *> next;
    for (int i = 0; i < 2; ++i)
      next.push_back(getvar9fr7(2, new_vars, nullptr));
    EXPECT_NE(std::find(next.begin(), next.end(), new_list), next.end()) << "the new list freed";
    if (!entries_let_go) {
      EXPECT_NE(std::find(next.begin(), next.end(), old_entries), next.end())
          << "the freed copy's entries freed";
    }
    for (sqlvar_struct *list : next)
      freesqlvar(list, nullptr);
    sqli_varlist_quarantine(quarantine);
  }
}

/* A million copies the program frees itself, each at an address of its
** own (the allocator reuses none), its entries left to the runtime; and a
** hundred thousand whose entries it lets go first. The table of copies
** stays within its bound (8,192), and its oldest copies' entries are freed
** as they leave it: once the table and the freed lists' quarantine are
** full, the heap holds no more. */
TEST_F(CompatV7, CopiesTheProgramFreesItselfStayWithinTheTablesBound) {
  ASSERT_NE(start(), nullptr);
  constexpr size_t bound = 8192, warm = 3 * bound;
  for (const bool entries_let_go : {false, true}) {
    SCOPED_TRACE(entries_let_go ? "the copy and its entries freed" : "the copy freed alone");
    const size_t total = entries_let_go ? 100000 : 1000000;
    sqli_test::FreshMemory fresh(sizeof(sqlda), total + 1);
    ASSERT_TRUE(sqli_test::FreshMemory::ready());
    sqlvar7 vars[2] = {};
    sqlda7 da = descriptor7(2, vars);
    sqlvar_struct *slot = nullptr;
    size_t most = 0, failed = 0, held_after_warm = 0;
    for (size_t i = 0; i < total; ++i) {
      sqlda *copy = getda9fr7(&da, &slot);
      if (copy == nullptr) {
        ++failed;
        continue;
      }
      if (entries_let_go) freesqlvar(copy->sqlvar, nullptr);
      sqli_release(copy);
      most = std::max(most, sqli_listed_copies());
      if (i + 1 == warm) held_after_warm = sqli_test::heap_held();
    }
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(sqli_test::FreshMemory::handed_out(), total) << "every copy at a new address";
    EXPECT_LE(most, bound) << "copies listed at most";
    EXPECT_EQ(sqli_listed_copies(), entries_let_go ? 0u : bound);
    EXPECT_LT(sqli_test::heap_held(), held_after_warm + 64 * 1024) << "bytes held after " << total;
  }
}

/* A getda9fr7 copy the program still holds, its entry edited, while it
** makes further copies it also holds: fifteen of 32,767 entries (more
** than 56 MiB of entries), or 8,191 of one (8,192 listed): within the
** table's bounds. The program freed
** nothing, so the oldest copy is still its own: its entries stay live
** memory, and updateda7 copies them back. */
TEST_F(CompatV7, ACopyStillHeldBesideLargeCopiesKeepsItsEntries) {
  ASSERT_NE(start(), nullptr);
  struct Case {
    const char *what;
    int copies;
    int16_t entries;
  };
  const Case cases[] = {{"fifteen copies of 32,767 entries", 15, 32767},
                        {"8,191 copies of one entry", 8191, 1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    sqlvar7 vars[1] = {};
    vars[0].sqltype = sql_type_integer;
    vars[0].sqllen = 4;
    sqlda7 da = descriptor7(1, vars);
    sqlda *held = getda9fr7(&da, nullptr);
    ASSERT_NE(held, nullptr);
    held->sqlvar[0].sqllen = 7;
    std::vector<sqlvar7> more_vars(static_cast<size_t>(k.entries));
    sqlda7 more_da = descriptor7(k.entries, more_vars.data());
    std::vector<sqlda *> more;
    for (int i = 0; i < k.copies; ++i)
      more.push_back(getda9fr7(&more_da, nullptr));
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_FALSE(__asan_address_is_poisoned(held->sqlvar)) << "the held copy's entries freed";
#endif
    updateda7(&da, held, 1, nullptr);
    EXPECT_EQ(vars[0].sqllen, 7) << "the held copy's entries copied back";
    for (sqlda *copy : more)
      updateda7(nullptr, copy, 0, nullptr);
    EXPECT_EQ(sqli_listed_copies(), 0u);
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

}  // namespace
