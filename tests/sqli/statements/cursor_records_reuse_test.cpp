/*
** Handles kept after FREE while the allocator hands freed memory out again
** at once: this program runs without ASan's quarantine (tests/sqli's
** CMakeLists.txt), as a plain build's allocator would. A handle kept after
** its record was freed resolves to nothing (-404, or -414 for PUT, nothing
** sent) even when a record is declared right after it, and the new record
** is untouched; no record is ever given the handle of a freed one. Against
** the SQLI server double over loopback TCP.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "double_server.h"
#include "host_vars.h"
#include "runtime_session.h"
#include "sqli_cursor.h"
#include "sqli_errors.h"
#include "sqli_status.h"
#include "table_t.h"

namespace {

using sqli_test::host;
using sqli_test::over;
using sqli_test::table_t;

constexpr const char *select_text = "select a, b from t";

class ReusedAddresses : public sqli_test::RuntimeSessionTest {
 protected:
  /* FETCH NEXT into a and b: the sqlca code. */
  static int32_t fetch(void *cursor, int32_t *a, char (&b)[11]) {
    sqlvar_struct outs[2] = {host(102, 4, a), host(100, sizeof b, b)};
    sqlda output = over(2, outs);
    sqli_fetchspec next {0, 1, 0};
    return sqli_curs_fetch(1, cursor, nullptr, &output, nullptr, &next);
  }
};

/* FREE c1, then DECLARE and OPEN c2 at once, several times over: the
** freed c1 handle is a missing handle to FETCH, CLOSE, PUT and FREE, and
** c2 delivers its own first row afterwards. */
TEST_F(ReusedAddresses, AFreedHandleNeverReachesTheCursorDeclaredAfterIt) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect(d, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    void *old = declare("c1", select_text);
    ASSERT_EQ(sqli_curs_open(1, old, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_curs_free(1, old), 0) << sqlca.sqlerrm;
    void *now = declare("c2", select_text);
    ASSERT_EQ(sqli_curs_open(1, now, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;

    const std::string sent = d.sqli_hex();
    int32_t a = -7;
    char b[11] = "unchanged";
    EXPECT_EQ(fetch(old, &a, b), SQLI_E_BADCURSOR);
    EXPECT_EQ(sqli_curs_close(1, old), SQLI_E_BADCURSOR);
    EXPECT_EQ(sqli_curs_put(1, old, nullptr, nullptr), SQLI_E_PUT_NOCURSOR);
    EXPECT_EQ(sqli_curs_free(1, old), SQLI_E_BADCURSOR);
    EXPECT_EQ(a, -7);
    EXPECT_STREQ(b, "unchanged");
    EXPECT_EQ(d.sqli_hex(), sent) << "nothing sent";

    EXPECT_EQ(fetch(now, &a, b), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1) << "the new cursor was neither fetched nor closed";
    EXPECT_STREQ(b, "one       ");
    ASSERT_EQ(sqli_curs_free(1, now), 0) << sqlca.sqlerrm;
  }
}

/* Records made and freed many times (enough to fill and give back pages
** of record memory) never get a handle a freed record had. */
TEST_F(ReusedAddresses, NoRecordIsGivenAFreedRecordsHandle) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect(d, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *kept = sqli_curs_locate(1, "kept", 0); /* lives through the loop */
  ASSERT_NE(kept, nullptr);
  std::set<void *> freed;
  for (int i = 0; i < 3000; ++i) {
    void *h = sqli_curs_locate(1, i % 2 == 0 ? "x" : "y", 0);
    ASSERT_NE(h, nullptr) << sqlca.sqlcode;
    ASSERT_EQ(freed.count(h), 0u) << "record " << i << " got a freed record's handle";
    ASSERT_EQ(sqli_curs_free(1, h), 0) << sqlca.sqlerrm;
    freed.insert(h);
  }
  EXPECT_EQ(sqli_curs_locate(1, "kept", 0), kept);
  EXPECT_EQ(sqli_curs_free(1, kept), 0) << sqlca.sqlerrm;
}

}  // namespace
