/*
** Handles kept after FREE while the allocator hands freed memory out again
** at once: this program runs without ASan's quarantine (tests/sqli's
** CMakeLists.txt), as a plain build's allocator would. A handle kept after
** its record was freed resolves to nothing (-404, or -414 for PUT, nothing
** sent) even when a record is declared right after it, and the new record
** is untouched; no record is given the handle of a freed one until 8,192
** later frees have passed, and a program that DECLAREs and FREEs for ever
** stays in bounded space and, once it has gone round, faults no page in.
** Against the SQLI server double over loopback TCP.
*/
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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
  /* FETCH, CLOSE, PUT and FREE on the handle of a freed record: each a
  ** missing handle, nothing delivered or sent. */
  static void expect_missing(const sqli_test::DoubleServer &d, void *old) {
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
  }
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

    expect_missing(d, old);
    int32_t a = -7;
    char b[11] = "";
    EXPECT_EQ(fetch(now, &a, b), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a, 1) << "the new cursor was neither fetched nor closed";
    EXPECT_STREQ(b, "one       ");
    ASSERT_EQ(sqli_curs_free(1, now), 0) << sqlca.sqlerrm;
  }
}

/* Records made and freed many times (enough to fill and give back pages
** of record memory, fewer than the quarantine holds) never get a handle a
** freed record had. */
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

/* A handle freed waits out the quarantine: through the next 8,192 frees
** no record gets its address, and FETCH, CLOSE, PUT and FREE on it are
** missing handles (-404, -414 for PUT) with nothing sent; the record made
** after them takes the oldest freed slot, which is its. */
TEST_F(ReusedAddresses, AFreedHandleWaitsOutTheQuarantine) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect(d, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  void *old = declare("c1", select_text);
  ASSERT_EQ(sqli_curs_open(1, old, nullptr, nullptr, nullptr, 0, 0), 0) << sqlca.sqlerrm;
  ASSERT_EQ(sqli_curs_free(1, old), 0) << sqlca.sqlerrm;
  int given_old = 0;
  int failed = 0;
  for (int i = 0; i < 8192; ++i) {
    void *h = sqli_curs_locate(1, "x", 0);
    if (h == old) ++given_old;
    if (h == nullptr || sqli_curs_free(1, h) != 0) ++failed;
  }
  ASSERT_EQ(failed, 0) << sqlca.sqlcode;
  EXPECT_EQ(given_old, 0);

  expect_missing(d, old);

  void *next = sqli_curs_locate(1, "y", 0);
  EXPECT_EQ(next, old) << "the slot freed first is the next handed out";
  EXPECT_EQ(sqli_curs_free(1, next), 0) << sqlca.sqlerrm;
}

/* A field of /proc/self/status in kB ("VmSize", "VmPTE"), or -1. */
long status_kb(const std::string &field) {
  std::ifstream in("/proc/self/status");
  const std::string key = field + ":";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

/* Minor page faults of this process so far. */
long minor_faults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

/* The system's page size, and the page a handle lies on. */
const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
uintptr_t page_of(const void *handle) {
  return reinterpret_cast<uintptr_t>(handle) & ~(page_size - 1);
}

/* Bytes of the given pages that are resident. */
size_t resident_bytes(const std::set<uintptr_t> &pages) {
  size_t resident = 0;
  for (const uintptr_t p : pages) {
    unsigned char in_core = 0;
    if (mincore(reinterpret_cast<void *>(p), page_size, &in_core) != 0) {
      ADD_FAILURE() << "mincore: " << std::strerror(errno);
      return SIZE_MAX;
    }
    if ((in_core & 1) != 0) resident += page_size;
  }
  return resident;
}

/* A program that DECLAREs and FREEs a cursor for ever stays in bounded
** space and, once it has gone round the quarantine, costs no page fault:
** 1,000,000 pairs grow the address space by at most 64 MiB, by nothing
** more once the quarantine is full, and the page tables with it; they
** take at most 20,000 minor page faults (a page given back when its last
** record was freed and faulted in again for the next would cost one every
** five pairs), and the record pages they leave resident with no live
** record on them take at most 8 MiB. What grows here is the record space:
** this program runs without ASan's quarantine of freed heap blocks
** (above), so the texts and names freed are handed out again at once, and
** ASan's heap lies in address space reserved at its start. */
TEST_F(ReusedAddresses, DeclareAndFreeForEverStayInBoundedSpace) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect(d, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  const char *pieces[] = {select_text, nullptr};
  std::set<uintptr_t> pages; /* the pages the records were on */
  /* n DECLARE/FREE pairs: the number that failed. */
  auto pairs = [&](int n) {
    int failed = 0;
    for (int i = 0; i < n; ++i) {
      void *h = sqli_curs_locate(1, "c", 0);
      if (h != nullptr) pages.insert(page_of(h));
      if (h == nullptr ||
          sqli_curs_decl_stat(1, h, "c", pieces, nullptr, nullptr, 0, nullptr, nullptr, 2, 0, 0) !=
              0 ||
          sqli_curs_free(1, h) != 0)
        ++failed;
    }
    return failed;
  };
  constexpr int total = 1000000;
  constexpr int past_quarantine = 2 * 8192;
  const long size0 = status_kb("VmSize"), pte0 = status_kb("VmPTE");
  ASSERT_GT(size0, 0);
  ASSERT_GE(pte0, 0);
  const long faults0 = minor_faults();
  ASSERT_EQ(pairs(past_quarantine), 0) << sqlca.sqlcode;
  const long size1 = status_kb("VmSize"), pte1 = status_kb("VmPTE");
  ASSERT_EQ(pairs(total - past_quarantine), 0) << sqlca.sqlcode;
  const long faults = minor_faults() - faults0;
  const long size2 = status_kb("VmSize"), pte2 = status_kb("VmPTE");
  EXPECT_LE(size2 - size0, 64 * 1024) << "kB of address space for " << total << " pairs";
  EXPECT_LE(size2 - size1, 1024) << "kB more once the quarantine was full";
  EXPECT_LE(pte2 - pte0, 1024) << "kB of page tables";
  EXPECT_LE(pte2 - pte1, 64) << "kB of page tables more once the quarantine was full";
  EXPECT_LE(faults, 20000) << "minor page faults for " << total << " pairs";

  /* Every record is freed now: what is resident of their pages is kept
  ** for freed records only. */
  EXPECT_LE(resident_bytes(pages), size_t {8} << 20)
      << "bytes resident for freed records, on " << pages.size() << " pages";
}

/* Records freed many at once keep at most 8 MiB of their pages resident,
** the rest given back; a DECLARE/FREE loop afterwards turns over slots of
** pages still resident, not the ones given back, and so costs no page
** fault after its first round. */
TEST_F(ReusedAddresses, ManyRecordsFreedAtOnceKeepABoundedReserve) {
  sqli_test::DoubleServer d({"--profile", "modern"}, table_t());
  connect(d, "hatest", "c1");
  ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  /* 12,000 live records take 2,400 pages, 9.4 MiB. */
  constexpr int many = 12000;
  std::vector<void *> live;
  std::set<uintptr_t> pages;
  for (int i = 0; i < many; ++i) {
    const std::string name = "m" + std::to_string(i);
    void *h = sqli_curs_locate(1, name.c_str(), 0);
    ASSERT_NE(h, nullptr) << sqlca.sqlcode;
    live.push_back(h);
    pages.insert(page_of(h));
  }
  ASSERT_GT(pages.size() * page_size, size_t {8} << 20);
  for (auto it = live.rbegin(); it != live.rend(); ++it)
    ASSERT_EQ(sqli_curs_free(1, *it), 0) << sqlca.sqlerrm;
  EXPECT_LE(resident_bytes(pages), size_t {8} << 20) << "bytes resident once all were freed";

  int failed = 0;
  auto pairs = [&](int n) {
    for (int i = 0; i < n; ++i) {
      void *h = sqli_curs_locate(1, "c", 0);
      if (h == nullptr || sqli_curs_free(1, h) != 0) ++failed;
      if (h != nullptr) pages.insert(page_of(h));
    }
  };
  pairs(2 * 8192);
  const long faults0 = minor_faults();
  pairs(50000);
  const long faults = minor_faults() - faults0;
  ASSERT_EQ(failed, 0) << sqlca.sqlcode;
  EXPECT_LE(faults, 200) << "minor page faults for 50,000 pairs after the first round";
  EXPECT_LE(resident_bytes(pages), size_t {8} << 20) << "bytes resident for freed records";
}

}  // namespace
