/*
** Fuzz target: the public statement and cursor calls answered by a
** server that chooses every reply. One reply stream (the input after four
** bytes) answers the requests of a whole script, in order, over the fake
** association layer; running out of it is a receive failure.
**
** Byte 0 picks the script:
** - 0: PREPARE a SELECT, DESCRIBE it into an sqlda, DECLARE a cursor on it,
**   OPEN, FETCH until no row is left (at most 8), CLOSE;
** - 1: the same with a scroll cursor, each FETCH in the direction and
**   position bytes 3 gives;
** - 2: the same as 0 with an array fetch of FetArrSize rows;
** - 3: EXECUTE ... INTO of the prepared SELECT;
** - 4: an insert cursor: PUT of up to 4 rows of two values, FLUSH, CLOSE;
** - 5: DESCRIBE into a named descriptor and FETCH through it;
** - 6: as 0, collection and row columns into collection host variables,
**   each collection fetched then read through a collection cursor
**   (SELECT * FROM TABLE(:c)) into a text host.
** Byte 1 holds the connection's capabilities, byte 2 the cut of the
** received buffers; byte 3 the FETCH directions and the array size, its
** top bit puts BYTE and TEXT columns into file locators (which lead to
** the jail file) instead of memory ones, and bit 0x40 has each FETCH go
** through the older descriptor layout (as a version-7 program's does).
**
** The hosts follow the description the server gave: BYTE and TEXT into
** locators, collections and rows into collection host variables (script
** 6), every other type as text into a 300-byte buffer with an indicator. Each call must leave the status as fuzz_environment checks
** it; the script stops once the connection is dropped, and every record
** and buffer is freed at the end.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fake_asf.h"
#include "fuzz_environment.h"
#include "gen_types.h"
#include "locator.h"
#include "sqli_blob.h"
#include "sqli_coll_internal.h"
#include "sqli_collection.h"
#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_descriptor.h"
#include "sqli_globals.h"
#include "sqli_prepare.h"
#include "sqli_status.h"
#include "sqli_wire.h"
#include "test_connection.h"
#include "wire_codec.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
  std::fprintf(stderr, "fuzz_statements: %s (%ld)\n", what, value);
  std::abort();
}

constexpr size_t max_input = 16384;
constexpr int text_room = 300;
constexpr int max_fetches = 8;

enum Script {
  cursor = 0,
  scroll = 1,
  array = 2,
  execute_into = 3,
  insert = 4,
  named = 5,
  collections = 6,
  scripts = 7
};

/* The host variables of a described row, and what they own: each an
** array of max_rows elements, as an array FETCH steps through them. */
constexpr int max_rows = 8;
struct Hosts {
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<std::unique_ptr<loc_t[]>> locators;
  std::vector<std::unique_ptr<int16_t[]>> indicators;
  std::vector<dvz_coll_t *> colls;
  char file_name[8] = "blob";

  void bind(sqlda *d, bool files, bool with_colls) {
    for (int i = 0; d != nullptr && i < d->sqld; ++i) {
      sqlvar_struct &v = d->sqlvar[i];
      const int type = v.sqltype & 0xFF;
      indicators.push_back(std::make_unique<int16_t[]>(max_rows));
      v.sqlind = indicators.back().get();
      const bool composite = type >= sql_type_set && type <= sql_type_row;
      if (with_colls && composite) {
        dvz_coll_t *coll = nullptr;
        if (dvz_cl_alloc(&coll, nullptr) != 0) fail("collection host", 0);
        colls.push_back(coll);
        v.sqltype = type == sql_type_row ? host_type_row : host_type_collection;
        v.sqllen = sizeof(dvz_coll_t);
        v.sqldata = reinterpret_cast<char *>(coll);
        continue;
      }
      if (type == sql_type_byte || type == sql_type_text) {
        auto locs = std::make_unique<loc_t[]>(max_rows);
        for (int r = 0; r < max_rows; ++r) {
          loc_t &loc = locs[r];
          if (files) {
            loc.kind = loc_in_file;
            loc.u.file.file_name = file_name;
            loc.u.file.file_fd = -1;
            loc.open_flags = 2;
          } else {
            loc.kind = loc_in_memory;
            loc.u.mem.buffer_size = -1;
          }
          loc.sql_type = type;
        }
        v.sqltype = host_type_locator;
        v.sqllen = sizeof(loc_t);
        v.sqldata = reinterpret_cast<char *>(locs.get());
        locators.push_back(std::move(locs));
        continue;
      }
      texts.push_back(std::make_unique<char[]>(text_room * max_rows));
      v.sqltype = host_type_char;
      v.sqllen = text_room;
      v.sqldata = texts.back().get();
    }
  }
  /* Every fetched value is text terminated within its room. */
  void check() const {
    for (const auto &t : texts)
      for (int r = 0; r < max_rows; ++r)
        if (strnlen(t.get() + r * text_room, text_room) == text_room)
          fail("text host not terminated", r);
  }
  ~Hosts() {
    for (dvz_coll_t *coll : colls) {
      coll->cl_handle = 0; /* no server copy to release: no request */
      if (dvz_cl_dealloc(&coll) != 0) fail("collection host kept", 0);
    }
    for (const auto &locs : locators)
      for (int r = 0; r < max_rows; ++r)
        if (locs[r].kind == loc_in_memory && (locs[r].u.mem.memory_flags & 1) != 0)
          std::free(locs[r].u.mem.buffer);
  }
};

struct Run {
  sqli_tcb *tcb;
  sqli_test::FakeAsf &fake;
  sqli_test::TestConnection &t;
  size_t scripted;

  /* The connection is still the test's own: the script may go on. */
  bool alive() const { return tcb->curconn == &t.conn; }
  /* After each call: the status holds, and nothing was left in progress. */
  void check() const {
    if (const char *fault = fuzz_environment::status_fault(tcb, fake)) fail(fault, sqlca.sqlcode);
    if (static_cast<size_t>(fake.calls(asf_svc_receive)) > 4 * scripted + 64)
      fail("receives beyond the reply", fake.calls(asf_svc_receive));
  }
};

/* DESCRIBE of the prepared statement into a fresh sqlda (freed by the
** caller with free), or into the named descriptor "fz". */
sqlda *describe(void *stmt, bool into_named, Run &run) {
  sqlda *d = nullptr;
  if (into_named) {
    if (sqli_desc_alloc("fz", 8) != 0) return nullptr;
    sqli_describe_stmt(1, stmt, nullptr, "fz");
    run.check();
    return nullptr;
  }
  sqli_describe_stmt(1, stmt, &d, nullptr);
  run.check();
  return d;
}

/* d in the older layout, its entries sharing d's hosts. */
struct OlderLayout {
  std::vector<sqlvar7> vars;
  sqlda7 da {};
  explicit OlderLayout(const sqlda *d) {
    for (int i = 0; d != nullptr && i < d->sqld; ++i) {
      const sqlvar_struct &v = d->sqlvar[i];
      sqlvar7 o {};
      o.sqltype = v.sqltype;
      o.sqllen = static_cast<int16_t>(v.sqllen);
      o.sqldata = v.sqldata;
      o.sqlind = v.sqlind;
      vars.push_back(o);
    }
    da.sqld = static_cast<int16_t>(vars.size());
    da.sqlvar = vars.empty() ? nullptr : vars.data();
    da.desc_occ = da.sqld;
  }
};

/* One FETCH into d, or into its older-layout copy as an older program's
** FETCH goes. */
int32_t fetch(void *c, sqlda *d, const char *descname, sqli_fetchspec *spec, bool older) {
  if (!older || d == nullptr) return sqli_curs_fetch(1, c, nullptr, d, descname, spec);
  OlderLayout layout(d);
  sqlvar_struct *slot = nullptr;
  sqlda *copy = getda9fr7(&layout.da, &slot);
  const int32_t rc = sqli_curs_fetch(1, c, nullptr, copy, descname, spec);
  updateda7(&layout.da, copy, 1, &slot);
  return rc;
}

void fetches(void *c, sqlda *d, const char *descname, uint8_t pattern, bool scrolling, Run &run,
             Hosts &hosts) {
  for (int i = 0; i < max_fetches && run.alive(); ++i) {
    sqli_fetchspec spec {};
    spec.direction = scrolling ? 1 + (pattern + i * 3) % 7 : 1;
    spec.position = scrolling ? static_cast<int8_t>(pattern ^ (i * 37)) : 0;
    const int32_t rc = fetch(c, d, descname, &spec, (pattern & 0x40) != 0);
    run.check();
    hosts.check();
    if (rc != 0 && !scrolling) break;
  }
}

/* Each collection host read through a collection cursor into text. */
void collection_cursors(Hosts &hosts, Run &run) {
  char text[text_room];
  int16_t ind = 0;
  for (dvz_coll_t *coll : hosts.colls) {
    if (!run.alive()) return;
    sqlvar_struct in {};
    in.sqltype = static_cast<int16_t>(host_type_collection | 0x8000);
    in.sqllen = sizeof(dvz_coll_t);
    in.sqldata = reinterpret_cast<char *>(coll);
    sqlvar_struct out {};
    out.sqltype = host_type_char;
    out.sqllen = text_room;
    out.sqldata = text;
    out.sqlind = &ind;
    sqli_varlist input {1, &in};
    sqli_varlist output {1, &out};
    sqli_litval end {};
    const char *pieces[] = {"select * from table(:c)", nullptr};
    void *h = sqli_curs_locate(1, "fzk", SQLI_LOCATE_KEEP_CASE);
    if (h == nullptr) continue;
    if (sqli_curs_decl_stat(1, h, "fzk", pieces, &input, &output, 0, &end, nullptr, 2, 0, 1) == 0 &&
        sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0) == 0) {
      for (int i = 0; i < max_fetches; ++i) {
        sqli_fetchspec spec {0, 1, 0};
        if (sqli_curs_fetch(1, h, nullptr, nullptr, nullptr, &spec) != 0) break;
        if (strnlen(text, text_room) == text_room) fail("element text not terminated", i);
      }
      sqli_curs_close(1, h);
    }
    run.check();
    sqli_curs_free(1, h);
  }
}

void script(int which, uint8_t options, Run &run) {
  const bool files = (options & 0x80) != 0;
  Hosts hosts;
  const char *text = which == insert ? "insert into t values (?, ?)" : "select * from t";
  void *stmt = sqli_prep(1, "fzs", text, nullptr, nullptr, 0, 0, 0);
  run.check();
  if (stmt == nullptr || !run.alive()) return;
  std::unique_ptr<sqlda, decltype(&std::free)> owned(nullptr, &std::free);
  sqlda *d = nullptr;
  const char *descname = nullptr;
  if (which == named) {
    describe(stmt, true, run);
    descname = "fz";
  } else if (which != insert) {
    d = describe(stmt, false, run);
    owned.reset(d);
    hosts.bind(d, files, which == collections);
  }
  if (!run.alive()) return;
  if (which == execute_into) {
    sqli_exec(1, stmt, nullptr, nullptr, nullptr, d, nullptr, 0, 0);
    run.check();
    hosts.check();
    return;
  }
  void *c = sqli_curs_locate(1, "fzc", SQLI_LOCATE_KEEP_CASE);
  run.check();
  if (c == nullptr || !run.alive()) return;
  sqli_curs_decl_dynm(1, c, "fzc", stmt, which == scroll ? 0x20 : 0, 0);
  run.check();
  if (!run.alive()) return;
  sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0);
  run.check();
  if (which == insert) {
    char a[16], b[32];
    for (int row = 0; row < 1 + (options & 3) && run.alive(); ++row) {
      std::snprintf(a, sizeof a, "%d", row);
      std::snprintf(b, sizeof b, "row %d of the fuzz", row);
      sqlvar_struct v[2] {};
      v[0].sqltype = host_type_char;
      v[0].sqllen = static_cast<int32_t>(std::strlen(a) + 1);
      v[0].sqldata = a;
      v[1].sqltype = host_type_char;
      v[1].sqllen = static_cast<int32_t>(std::strlen(b) + 1);
      v[1].sqldata = b;
      sqlda in {};
      in.sqld = 2;
      in.sqlvar = v;
      in.desc_occ = 2;
      sqli_curs_put(1, c, &in, nullptr);
      run.check();
    }
    if (run.alive()) sqli_curs_flush(1, c), run.check();
  } else if (run.alive()) {
    fetches(c, d, descname, options, which == scroll, run, hosts);
  }
  if (run.alive()) sqli_curs_close(1, c), run.check();
  if (which == collections) collection_cursors(hosts, run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init_runtime("fuzz_statements");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > max_input) return 0;
  const int which = data[0] % scripts;
  const int32_t caps = (data[1] & 0x7F) | ((data[1] & 0x80) != 0 ? 0x2000 | 0x100 : 0);
  const int cut = data[2] == 0 ? 1 : data[2];
  const uint8_t options = data[3];
  const sqli_test::Bytes reply(data + 4, data + size);
  sqli_tcb *tcb = sqlitcb;
  _sqclrca(tcb);
  tcb->request_active = 0;
  const int16_t saved_array = FetArrSize;
  FetArrSize = static_cast<int16_t>(which == array ? 1 + (options >> 2) % max_rows : 0);

  fuzz_environment::ScriptedConnection connection(tcb, caps, reply, cut);
  /* The connection counts as made by CONNECT: no call opens another. */
  conlist.mode = sqli_mode_explicit;
  sqli_test::TestConnection &t = connection.t;
  Run run {tcb, connection.fake, t, reply.size()};
  script(which, options, run);

  /* Whatever the script left: the records of the connection, the named
  ** descriptor, the context's file. */
  _sqfree_cursors(&t.conn);
  sqli_desc_dealloc("fz");
  sqli_file_conn_gone(&t.conn);
  conlist.mode = sqli_mode_none;
  FetArrSize = saved_array;
  return 0;
}
