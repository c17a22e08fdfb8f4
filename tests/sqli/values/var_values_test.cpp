/*
** The dvz_var calls on variable-length host values: buffers owned by the
** runtime grow, a program's buffer refuses a longer value, the NULL mark,
** the codes of a null record pointer per call, memory failures that leave
** the record as it was, and the record the row copy makes for a record
** host that comes without one.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gen_types.h"
#include "runtime_fixture.h"
#include "sqli_coll_internal.h"
#include "sqli_collection.h"
#include "sqli_descriptors.h"
#include "sqli_dynamic.h"
#include "sqli_reply.h"
#include "sqli_runtime_records.h"
#include "sqli_statements.h"
#include "sqli_status.h"

namespace {

using sqli_test::FailingMemory;

// Each test works on rec; TearDown frees whatever record it ends with, and freevar also accepts a
// null rec.
class VarValues : public sqli_test::StartedRuntimeTest {
 protected:
  void TearDown() override {
    dvz_var_freevar(&rec);
    StartedRuntimeTest::TearDown();
  }
  // Reads exactly length bytes of data; only valid while rec points to a record with data.
  std::string bytes() const { return std::string(rec->data, static_cast<size_t>(rec->length)); }
  dvz_var_rec *rec = nullptr;
};

TEST_F(VarValues, NullRecordPointerCodesPerCall) {
  struct row {
    const char *call;
    std::function<int(dvz_var_rec **)> run;
    int code;
  };
  // Calls that read or change an existing record need one: dealloc, isnull and setnull give -1822,
  // while setlen, getlen and getdata give -1820.
  const row rows[] = {
      {"dealloc", [](dvz_var_rec **p) { return dvz_var_dealloc(p); }, -1822},
      {"isnull", [](dvz_var_rec **p) { return dvz_var_isnull(p); }, -1822},
      {"setnull", [](dvz_var_rec **p) { return dvz_var_setnull(p, 1); }, -1822},
      {"setlen", [](dvz_var_rec **p) { return dvz_var_setlen(p, 1); }, -1820},
      {"getlen", [](dvz_var_rec **p) { return dvz_var_getlen(p); }, -1820},
      {"getdata", [](dvz_var_rec **p) { return dvz_var_getdata(p) == nullptr ? sqlca.sqlcode : 1; },
       -1820},
  };
  for (const row &r : rows) {
    dvz_var_rec *none = nullptr;
    // The code is given both as the return value and in sqlca.sqlcode and SQLCODE.
    EXPECT_EQ(r.run(&none), r.code) << r.call;
    EXPECT_EQ(sqlca.sqlcode, r.code) << r.call;
    EXPECT_EQ(SQLCODE, r.code) << r.call;
    // A null address of the pointer must give the same code as a pointer to no record.
    EXPECT_EQ(r.run(nullptr), r.code) << r.call << " without an address";
  }
  /* The calls that make a record take a null pointer. */
  EXPECT_EQ(dvz_var_freevar(&rec), 0);
  // Flag 1 on a null pointer makes a new record owned by the runtime.
  EXPECT_EQ(dvz_var_flag(&rec, 1), 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->flags & DVZ_VAR_RUNTIME, DVZ_VAR_RUNTIME);
  EXPECT_EQ(sqlca.sqlcode, 0) << "a call clears the previous error";
}

TEST_F(VarValues, ProgramBufferRefusesALongerValueRuntimeBufferGrows) {
  // Flag 0 makes the record program-owned, so its buffer keeps the size alloc gives it.
  ASSERT_EQ(dvz_var_flag(&rec, 0), 0);
  ASSERT_EQ(dvz_var_alloc(&rec, 4), 0);
  EXPECT_EQ(rec->flags & DVZ_VAR_RUNTIME, 0);
  ASSERT_EQ(dvz_var_setdata(&rec, "abcd", 4), 0);
  // Five bytes into a program buffer of four: -1823, and the buffer is neither grown nor changed.
  EXPECT_EQ(dvz_var_setdata(&rec, "vwxyz", 5), -1823);
  EXPECT_EQ(sqlca.sqlcode, -1823);
  EXPECT_EQ(bytes(), "abcd") << "a refused value leaves the old one";
  EXPECT_EQ(rec->size, 4);

  // Switching to runtime ownership lets the buffer grow, from 4 to 5 here.
  ASSERT_EQ(dvz_var_flag(&rec, 1), 0);
  ASSERT_EQ(dvz_var_setnull(&rec, 1), 0);
  ASSERT_EQ(dvz_var_setdata(&rec, "vwxyz", 5), 0);
  EXPECT_EQ(bytes(), "vwxyz");
  EXPECT_EQ(rec->size, 5);
  EXPECT_EQ(dvz_var_getlen(&rec), 5);
  EXPECT_EQ(dvz_var_isnull(&rec), 0) << "setdata clears the NULL mark";

  /* A program-owned record without a buffer refuses any value. */
  ASSERT_EQ(dvz_var_flag(&rec, 0), 0);
  // Back to program ownership the record holds no buffer, so any non-empty value is refused with
  // -1823.
  EXPECT_EQ(rec->data, nullptr);
  EXPECT_EQ(dvz_var_setdata(&rec, "a", 1), -1823);
  // An empty length or a null source is an argument error (-1822), not a size error.
  EXPECT_EQ(dvz_var_setdata(&rec, "a", 0), -1822);
  EXPECT_EQ(dvz_var_setdata(&rec, nullptr, 1), -1822);
}

TEST_F(VarValues, SetdataOnANullPointerMakesARecordOfThatLength) {
  // rec is null here: setdata makes the record and owns a buffer of exactly five bytes.
  ASSERT_EQ(dvz_var_setdata(&rec, "hello", 5), 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(bytes(), "hello");
  EXPECT_EQ(rec->size, 5);
  EXPECT_EQ(rec->flags, DVZ_VAR_RUNTIME);
}

TEST_F(VarValues, NullMarkHidesTheData) {
  ASSERT_EQ(dvz_var_setdata(&rec, "abc", 3), 0);
  ASSERT_EQ(dvz_var_setnull(&rec, 1), 0);
  EXPECT_EQ(dvz_var_isnull(&rec), 1);
  // While the mark is set getdata gives nullptr, but sqlca stays at 0 because a NULL is not an
  // error.
  EXPECT_EQ(dvz_var_getdata(&rec), nullptr);
  EXPECT_EQ(sqlca.sqlcode, 0);
  ASSERT_EQ(dvz_var_setnull(&rec, 0), 0);
  EXPECT_EQ(dvz_var_isnull(&rec), 0);
  ASSERT_NE(dvz_var_getdata(&rec), nullptr);
  EXPECT_EQ(std::string(dvz_var_getdata(&rec), 3), "abc");
  // Only 0 and 1 are valid marks; 2 is refused both as a mark and as an ownership flag.
  EXPECT_EQ(dvz_var_setnull(&rec, 2), -1822);
  EXPECT_EQ(dvz_var_flag(&rec, 2), -1822);
}

TEST_F(VarValues, AllocZeroesAndSetlenStaysWithinTheBuffer) {
  ASSERT_EQ(dvz_var_setdata(&rec, "abcdefgh", 8), 0);
  char *const first = rec->data;
  // The 8-byte buffer is big enough for 3, so it is kept and only its first 3 bytes are zeroed;
  // "defgh" stays.
  ASSERT_EQ(dvz_var_alloc(&rec, 3), 0);
  EXPECT_EQ(rec->data, first) << "a large enough buffer is kept";
  EXPECT_EQ(std::string(rec->data, 8), std::string("\0\0\0defgh", 8));
  EXPECT_EQ(rec->length, 3);
  // 16 does not fit: a new buffer is taken, all zeroed, with length and size both 16.
  ASSERT_EQ(dvz_var_alloc(&rec, 16), 0);
  EXPECT_EQ(std::string(rec->data, 16), std::string(16, '\0'));
  EXPECT_EQ(rec->length, 16);
  EXPECT_EQ(rec->size, 16);
  EXPECT_EQ(dvz_var_alloc(&rec, 0), -1822);

  // setlen may not go past size (16): 17 gives -1823, and a negative length gives -1822.
  EXPECT_EQ(dvz_var_setlen(&rec, 17), -1823);
  EXPECT_EQ(dvz_var_setlen(&rec, -1), -1822);
  ASSERT_EQ(dvz_var_setlen(&rec, 2), 0);
  EXPECT_EQ(dvz_var_getlen(&rec), 2);

  // dealloc releases the buffer but keeps the record; freevar then releases the record and nulls
  // rec.
  ASSERT_EQ(dvz_var_dealloc(&rec), 0);
  ASSERT_NE(rec, nullptr) << "dealloc keeps the record";
  EXPECT_EQ(rec->data, nullptr);
  EXPECT_EQ(rec->size, 0);
  EXPECT_EQ(rec->length, 0);
  ASSERT_EQ(dvz_var_freevar(&rec), 0);
  EXPECT_EQ(rec, nullptr);
}

TEST_F(VarValues, MemoryFailuresLeaveTheRecordAsItWas) {
  {
    // Each FailingMemory lives only within its braces, so the calls after each block run with
    // normal memory.
    FailingMemory fail(1);
    // A failed init leaves rec null rather than half made.
    EXPECT_EQ(dvz_var_init(&rec), -406);
    EXPECT_EQ(rec, nullptr);
  }
  ASSERT_EQ(dvz_var_init(&rec), 0);
  ASSERT_EQ(dvz_var_setdata(&rec, "ab", 2), 0);
  {
    FailingMemory fail(1);
    // Growing "ab" to six bytes fails, and the two-byte value must survive it.
    EXPECT_EQ(dvz_var_setdata(&rec, "abcdef", 6), -406);
  }
  {
    FailingMemory fail(1);
    EXPECT_EQ(dvz_var_alloc(&rec, 64), -406);
  }
  // After both failures the record still holds "ab" with size 2, as before them.
  EXPECT_EQ(bytes(), "ab");
  EXPECT_EQ(rec->size, 2);
}

TEST_F(VarValues, PrivateCallsRefuseANullAddress) {
  EXPECT_EQ(sqli_private_var_init(nullptr), -1822);
  EXPECT_EQ(sqli_private_var_dealloc(nullptr), -1822);
  void *made = nullptr;
  // made is null, so init makes a record; calling it again on that record keeps it.
  ASSERT_EQ(sqli_private_var_init(&made), 0);
  void *again = made;
  ASSERT_EQ(sqli_private_var_init(&again), 0);
  EXPECT_EQ(again, made) << "an existing record is kept";
  // Handing the record to rec lets TearDown free it.
  rec = static_cast<dvz_var_rec *>(made);
}

/* A fetched LVARCHAR column into a record host (124) of length 0 without
** data: with the allocation mode on the runtime makes the record and owns
** it; without it the host is refused. */
TEST_F(VarValues, RowCopyMakesTheRecordOfAHostWithoutOne) {
  const std::string row = std::string("\0\0\0\0\3abc", 8);
  // One buffered row of one LVARCHAR column; the cursor reads it from buffer's start.
  std::vector<char> buffer(row.begin(), row.end());
  dbfd col {};
  col.type = sql_type_lvarchar;
  col.length = 100;
  sqli_cursor cursor {};
  cursor.coldesc = &col;
  cursor.ncols = 1;
  cursor.buffer = buffer.data();
  cursor.bufpos = buffer.data();
  cursor.bufsize = static_cast<int32_t>(buffer.size());
  cursor.rowsize = static_cast<int16_t>(buffer.size());
  cursor.nbuffered = 1;
  sqlvar_struct host {};
  // A record host with length 0 and no sqldata: the runtime must make the record or refuse the
  // host.
  host.sqltype = host_type_lvarchar_ptr;

  // With the allocation mode off (its starting value) the host is refused with -402 and nothing is
  // allocated.
  EXPECT_EQ(_iqupdtargs(&cursor, 1, &host, 0, tcb), -402);
  EXPECT_EQ(host.sqldata, nullptr);

  // The error of the first copy is cleared before the second one.
  _sqclrca(tcb);
  tcb->lvar_alloc = 1;
  // Both are reset so the second copy reads the same row from its start.
  cursor.bufpos = buffer.data();
  cursor.nbuffered = 1;
  EXPECT_EQ(_iqupdtargs(&cursor, 1, &host, 0, tcb), 0);
  // Turned off again at once so that no later call on tcb allocates records.
  tcb->lvar_alloc = 0;
  ASSERT_NE(host.sqldata, nullptr);
  // The runtime marks the host's data as its own, which is what lets dvz_free_sqldata release it.
  EXPECT_NE(host.sqlflags & sqlvar_own_data, 0);
  auto *made = reinterpret_cast<dvz_var_rec *>(host.sqldata);
  EXPECT_EQ(made->flags & DVZ_VAR_RUNTIME, DVZ_VAR_RUNTIME);
  ASSERT_EQ(made->length, 3);
  EXPECT_EQ(std::string(made->data, 3), "abc");
  // Frees the record the runtime made and nulls the host's sqldata.
  dvz_free_sqldata(&host);
  EXPECT_EQ(host.sqldata, nullptr);
}

}  // namespace
