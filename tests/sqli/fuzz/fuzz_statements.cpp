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
**   each collection fetched then worked on the client alone: read through
**   a collection cursor (SELECT * FROM TABLE(:c)) into two text hosts,
**   the cursor described, the same SELECT prepared, described and
**   fetched through a cursor declared on it, an element PUT through an
**   insert cursor and inserted by EXECUTE of a prepared INSERT, every
**   element updated, one selected INTO and every one deleted;
** - 7: as 0 with hosts of differing types (each column the next kind of
**   a table from an offset bytes 3 gives), so that a connection with the
**   extended capability asks for return types; then SELECT ... INTO the
**   same hosts and an UPDATE with one input, without a cursor.
** The high bits of byte 0: 0x08 makes a second connection "c2" beside
** the script's "c1" (both listed, answered from the one reply stream),
** and the script goes on with SET CONNECTION to the other one after each
** call whose number (counted from 0) has its bit, modulo 3, set in bits
** 0x30 (0x30 clear: after every call); 0x40 installs code-set converters
** (the database's code set UTF-8 against the client's 8859-1) for the
** run, so that text goes out converted and fields are read converted;
** 0x80 has the script begin with records freed and declared again past
** the quarantine of freed slots (which this target shortens to 16) and
** with calls on stale handles: those of the records just freed and those
** the last runs' scripts held. A stale handle is refused (-404, -414 for
** PUT) with nothing sent, and no record gets a handle that was freed
** fewer than 16 frees before.
** Byte 1 holds the connection's capabilities, byte 2 the cut of the
** received buffers; byte 3 the FETCH directions and the array size, its
** top bit puts BYTE and TEXT columns into file locators (which lead to
** the jail file) instead of memory ones, and bit 0x40 has each FETCH go
** through the older descriptor layout (as a version-7 program's does). In
** script 7 the top bit gives file hosts (host type 116, the jail file
** too), bit 0x20 adds the VARCHAR capability (VARCHAR hosts then need
** return types as well) and the low five bits choose the first kind.
**
** The hosts follow the description the server gave: BYTE and TEXT into
** locators, collections and rows into collection host variables (scripts
** 6 and 7), every other type as text into a 300-byte buffer with an
** indicator (in script 7 the next kind). Each call must leave the status
** as fuzz_environment checks it and every text host terminated; an insert
** into a collection may not shrink it, nor a delete leave elements; after
** each FETCH the cursor's buffered rows must lie inside its buffer. A
** server's file request may open no file but the one the hosts name
** ("blob"), and that only for writing. The script stops once the current
** connection is dropped, and every record and buffer is freed at the end.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>

#include "asf_call.h"
#include "fake_asf.h"
#include "fuzz_environment.h"
#include "gen_types.h"
#include "gl_conv.h"
#include "locator.h"
#include "os_glsenv.h"
#include "sqli_blob.h"
#include "sqli_capabilities.h"
#include "sqli_coll_internal.h"
#include "sqli_collection.h"
#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_descriptor.h"
#include "sqli_errors.h"
#include "sqli_globals.h"
#include "sqli_prepare.h"
#include "sqli_statement.h"
#include "sqli_status.h"
#include "sqli_stmt_types.h"
#include "sqli_wire.h"
#include "value_types.h"
#include "wire_codec.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
  std::fprintf(stderr, "fuzz_statements: %s (%ld)\n", what, value);
  std::abort();
}

constexpr size_t max_input = 16384;
/* Slots of the record quarantine in this target: small, so that a run
** frees and declares records past it. */
constexpr size_t quarantine = 16;
constexpr int text_room = 300;
constexpr int max_fetches = 8;
/* The name of the file every file host and file locator names. */
constexpr char host_file[] = "blob";

enum Script {
  cursor = 0,
  scroll = 1,
  array = 2,
  execute_into = 3,
  insert = 4,
  named = 5,
  collections = 6,
  typed = 7,
  scripts = 8
};

/* The host kinds of script 7: a type and the length the host declares
** (0: the room of a text host); text kinds are terminated. */
struct Kind {
  int16_t type;
  int32_t len;
  bool text;
};
constexpr Kind kinds[] = {{host_type_char, 0, true},
                          {host_type_varchar, 0, true},
                          {host_type_string, 0, true},
                          {host_type_fixchar, 16, false},
                          {host_type_short, 2, false},
                          {host_type_int, 4, false},
                          {host_type_long, 4, false},
                          {host_type_float, 4, false},
                          {host_type_double, 8, false},
                          {host_type_decimal, sizeof(dec_t), false},
                          {host_type_money, sizeof(dec_t), false},
                          {host_type_int8, sizeof(dvz_int8_t), false},
                          {host_type_date, 4, false},
                          {host_type_boolean, 1, false},
                          {host_type_char, 8, true}, /* a short text: truncation */
                          {host_type_varchar, 256, true}};
constexpr int nkinds = sizeof kinds / sizeof kinds[0];

/* The host variables of a described row, and what they own: each an
** array of max_rows elements, as an array FETCH steps through them. */
constexpr int max_rows = 8;
struct Hosts {
  std::vector<std::unique_ptr<char[]>> texts; /* terminated within text_room */
  std::vector<std::unique_ptr<char[]>> others;
  std::vector<std::unique_ptr<loc_t[]>> locators;
  std::vector<std::unique_ptr<int16_t[]>> indicators;
  std::vector<dvz_coll_t *> colls;
  std::vector<bool> rows; /* colls[i] is a row host */
  char file_name[sizeof host_file] = {'b', 'l', 'o', 'b', '\0'};

  /* The hosts of d's columns; with kind at 0 or more, the other columns
  ** take the kinds from that one on. */
  void bind(sqlda *d, bool files, bool with_colls, int kind = -1) {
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
        rows.push_back(type == sql_type_row);
        v.sqltype = type == sql_type_row ? host_type_row : host_type_collection;
        v.sqllen = sizeof(dvz_coll_t);
        v.sqldata = reinterpret_cast<char *>(coll);
        continue;
      }
      if ((type == sql_type_byte || type == sql_type_text) && files && kind >= 0) {
        /* A file host: the value goes to the file it names (the jail). */
        v.sqltype = host_type_file;
        v.sqllen = static_cast<int32_t>(std::strlen(file_name));
        v.sqldata = file_name;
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
      auto room = std::make_unique<char[]>(text_room * max_rows);
      v.sqltype = host_type_char;
      v.sqllen = text_room;
      v.sqldata = room.get();
      if (kind >= 0) {
        const Kind &k = kinds[kind++ % nkinds];
        v.sqltype = k.type;
        v.sqllen = k.len != 0 ? k.len : text_room;
        if (!k.text) {
          others.push_back(std::move(room));
          continue;
        }
      }
      texts.push_back(std::move(room));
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

/* The file calls of the jail, with the check that a server's file request
** (the seam's open; the runtime's own files go through open_client and
** create_client) reaches only the file the hosts name, for writing. */
int checked_open(const char *name, int flags, mode_t mode) {
  if (std::strcmp(name, host_file) != 0) fail("the server opened a file no host names", 0);
  if ((flags & O_ACCMODE) != O_WRONLY) fail("the server opened an output not for writing", flags);
  return fuzz_environment::jail_open(name, flags, mode);
}
const sqli_file_seam checked_files = {checked_open,
                                      fuzz_environment::jail_open_client,
                                      fuzz_environment::jail_create_client,
                                      fuzz_environment::jail_close,
                                      fuzz_environment::jail_read,
                                      fuzz_environment::jail_write,
                                      fuzz_environment::jail_lseek,
                                      fuzz_environment::jail_fstat};

struct Run {
  sqli_tcb *tcb;
  sqli_test::FakeAsf &fake;
  sqli_conn *conns[2]; /* "c1", and "c2" or null */
  size_t scripted;
  int switches; /* bits 0-2: SET CONNECTION after calls of those numbers modulo 3 */
  int calls = 0;
  std::vector<void *> held; /* the handles the script was given */

  /* The current connection is one of the script's, alive: it may go on. */
  bool alive() const {
    const sqli_conn *c = tcb->curconn;
    return c != nullptr && (c == conns[0] || c == conns[1]) && !sqli_conn_is_dead(c);
  }
  /* After each call: the status holds, and nothing was left in progress;
  ** then, with two connections, the other one may become current. */
  void check() {
    if (const char *fault = fuzz_environment::status_fault(tcb, fake)) fail(fault, sqlca.sqlcode);
    if (static_cast<size_t>(fake.calls(asf_svc_receive)) > 4 * scripted + 64)
      fail("receives beyond the reply", fake.calls(asf_svc_receive));
    if (conns[1] == nullptr || !alive() || ((switches >> (calls++ % 3)) & 1) == 0) return;
    sqli_connect_set(SQLI_DISCONNECT_NAMED, tcb->curconn == conns[0] ? "c2" : "c1", nullptr);
    if (const char *fault = fuzz_environment::status_fault(tcb, fake)) fail(fault, sqlca.sqlcode);
  }
};

/* The buffered rows of the cursor behind handle lie inside its buffer. */
void check_buffer(void *handle, const Run &run) {
  if (!run.alive()) return;
  const sqli_cursor *c = sqli_live_cursor(handle);
  if (c == nullptr || c->nbuffered <= 0) return;
  if (c->buffer == nullptr || c->bufpos == nullptr || c->bufpos < c->buffer ||
      c->bufpos > c->buffer + c->bufsize)
    fail("buffered rows outside the buffer", c->nbuffered);
  if (c->nvarlen_cols > 0 && c->rowlen_table != nullptr) {
    if (c->rowlen_table[rowlen_total] > c->bufsize)
      fail("row-length table beyond the buffer", c->rowlen_table[rowlen_total]);
  } else if (int64_t {c->nbuffered} * c->rowsize > c->buffer + c->bufsize - c->bufpos) {
    fail("buffered rows beyond the buffer", c->nbuffered);
  }
}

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
    check_buffer(c, run);
    run.check();
    hosts.check();
    if (rc != 0 && !scrolling) break;
  }
}

/* Host variables of the collection statements. */
sqlvar_struct coll_var(dvz_coll_t *coll, bool row) {
  sqlvar_struct v {};
  v.sqltype = static_cast<int16_t>((row ? host_type_row : host_type_collection) | 0x8000);
  v.sqllen = sizeof(dvz_coll_t);
  v.sqldata = reinterpret_cast<char *>(coll);
  return v;
}
sqlvar_struct text_var(char *text, int16_t *ind) {
  sqlvar_struct v {};
  v.sqltype = host_type_char;
  v.sqllen = text_room;
  v.sqldata = text;
  v.sqlind = ind;
  return v;
}

/* Two text hosts that an element (or a row element's first two fields)
** is read into; each must come back terminated. */
struct ElementTexts {
  char text[2][text_room] = {};
  int16_t ind[2] = {};
  sqlvar_struct vars[2] = {text_var(text[0], &ind[0]), text_var(text[1], &ind[1])};
  void check(int step) const {
    for (const auto &t : text)
      if (strnlen(t, text_room) == text_room) fail("element text not terminated", step);
  }
};

int cardinality(dvz_coll_t *coll) {
  int isnull = 0;
  return dvz_cl_card(coll, &isnull);
}

/* FETCHes of a collection cursor until the end, into its declared hosts
** or the sqlda given. */
void element_fetches(void *h, sqlda *output, const ElementTexts &out) {
  for (int i = 0; i < max_fetches; ++i) {
    sqli_fetchspec spec {0, 1, 0};
    if (sqli_curs_fetch(1, h, nullptr, output, nullptr, &spec) != 0) break;
    out.check(i);
  }
}

/* SELECT * FROM TABLE(:c) through a declared cursor (described once
** open), then prepared, described and fetched through a cursor declared
** on it. */
void collection_selects(dvz_coll_t *coll, bool row, Run &run) {
  sqlvar_struct in = coll_var(coll, row);
  ElementTexts out;
  sqli_varlist input {1, &in};
  sqli_varlist output {2, out.vars};
  sqli_litval end {};
  const char *text = "select * from table(:c)";
  const char *pieces[] = {text, nullptr};
  void *h = sqli_curs_locate(1, "fzk", SQLI_LOCATE_KEEP_CASE);
  if (h == nullptr) return;
  if (sqli_curs_decl_stat(1, h, "fzk", pieces, &input, &output, 0, &end, nullptr, sqli_stmt_select,
                          0, 1) == 0 &&
      sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0) == 0) {
    sqlda *d = nullptr;
    if (sqli_describe_stmt(1, h, &d, nullptr) == 0 && d != nullptr && d->sqld < 0)
      fail("collection described with a bad count", d->sqld);
    std::free(d);
    element_fetches(h, nullptr, out);
    sqli_curs_close(1, h);
  }
  run.check();
  sqli_curs_free(1, h);

  void *stmt = sqli_prep(1, "fzq", text, &end, nullptr, sqli_stmt_select, 0, 1);
  void *c = sqli_curs_locate(1, "fzr", SQLI_LOCATE_KEEP_CASE);
  if (stmt != nullptr && c != nullptr && sqli_curs_decl_dynm(1, c, "fzr", stmt, 0, 1) == 0) {
    sqlda args {};
    args.sqld = 1;
    args.sqlvar = &in;
    args.desc_occ = 1;
    if (sqli_curs_open(1, c, &args, nullptr, nullptr, 0, 0) == 0) {
      sqlda *d = nullptr;
      if (sqli_describe_stmt(1, c, &d, nullptr) == 0 && d != nullptr && d->sqld > 0) {
        /* The described fields into the two texts, as far as they go. */
        const int n = d->sqld < 2 ? d->sqld : 2;
        for (int i = 0; i < n; ++i)
          d->sqlvar[i] = out.vars[i];
        d->sqld = static_cast<int16_t>(n);
        element_fetches(c, d, out);
      }
      std::free(d);
      sqli_curs_close(1, c);
    }
  }
  run.check();
  if (c != nullptr) sqli_curs_free(1, c);
  if (stmt != nullptr) sqli_curs_free(1, stmt);
  run.check();
}

/* An element put through an insert cursor, one inserted by EXECUTE of a
** prepared INSERT (its value a placeholder), every element updated, one
** selected INTO and every one deleted. */
void collection_changes(dvz_coll_t *coll, bool row, Run &run) {
  sqlvar_struct in[2] = {coll_var(coll, row), {}};
  char seven[] = "7", eight[] = "8", five[] = "5";
  int16_t ind = 0;
  in[1] = text_var(eight, &ind);
  in[1].sqllen = sizeof eight;
  sqli_litval put_lits[] = {{seven, sql_type_char, 1, 0, 0}, {}};
  sqli_litval placeholder[] = {{nullptr, sqli_lit_placeholder, 0, 0, 0}, {}};
  sqli_litval set_lits[] = {{five, sql_type_char, 1, 0, 0}, {}};
  const char *insert_text = "insert into table(:c) values (?)";
  const char *pieces[] = {insert_text, nullptr};
  sqli_varlist input {1, in};

  int before = cardinality(coll);
  void *h = sqli_curs_locate(1, "fzi", SQLI_LOCATE_KEEP_CASE);
  if (h != nullptr) {
    if (sqli_curs_decl_stat(1, h, "fzi", pieces, &input, nullptr, 0, put_lits, nullptr,
                            sqli_stmt_insert, 0, 1) == 0 &&
        sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0) == 0) {
      if (sqli_curs_put(1, h, nullptr, nullptr) == 0 && cardinality(coll) < before)
        fail("PUT shrank the collection", before);
      sqli_curs_flush(1, h);
      sqli_curs_close(1, h);
    }
    run.check();
    sqli_curs_free(1, h);
  }

  before = cardinality(coll);
  void *stmt = sqli_prep(1, "fzj", insert_text, placeholder, nullptr, sqli_stmt_insert, 0, 1);
  if (stmt != nullptr) {
    sqlda args {};
    args.sqld = 2;
    args.sqlvar = in;
    args.desc_occ = 2;
    if (sqli_exec(1, stmt, &args, nullptr, nullptr, nullptr, nullptr, 0, 0) == 0 &&
        cardinality(coll) < before)
      fail("EXECUTE of an INSERT shrank the collection", before);
    sqli_curs_free(1, stmt);
  }
  run.check();

  sqli_stmtrec rec {};
  sqli_stmt(1, &rec, nullptr, 1, in, nullptr, set_lits, nullptr, nullptr, sqli_stmt_update_all, 0,
            1);
  run.check();
  ElementTexts out;
  sqli_slct(1, nullptr, nullptr, 1, in, 2, out.vars, 0, nullptr, nullptr, nullptr, nullptr, 1);
  out.check(0);
  run.check();
  sqli_litval end {};
  if (sqli_stmt(1, &rec, nullptr, 1, in, nullptr, &end, nullptr, nullptr, sqli_stmt_delete_all, 0,
                1) == 0 &&
      cardinality(coll) != 0)
    fail("elements left after DELETE", cardinality(coll));
  run.check();
}

/* Each collection host worked on through the collection statements. */
void collection_cursors(Hosts &hosts, Run &run) {
  for (size_t i = 0; i < hosts.colls.size() && run.alive(); ++i) {
    collection_selects(hosts.colls[i], hosts.rows[i], run);
    collection_changes(hosts.colls[i], hosts.rows[i], run);
  }
}

/* SELECT ... INTO the hosts of d, then an UPDATE with one text input,
** both without a cursor. */
void single_statements(sqlda *d, Run &run, Hosts &hosts) {
  sqli_cursor rec {};
  const char *select[] = {"select * from t where id = 1", nullptr};
  const int n = d != nullptr ? d->sqld : 0;
  sqli_slct(1, &rec, select, 0, nullptr, n, n > 0 ? d->sqlvar : nullptr, 0, nullptr, nullptr,
            nullptr, nullptr, 0);
  run.check();
  hosts.check();
  _sqfrcmem(&rec);
  if (!run.alive()) return;
  char value[] = "fuzz";
  int16_t ind = 0;
  sqlvar_struct in = text_var(value, &ind);
  in.sqllen = sizeof value;
  sqli_stmtrec update {};
  const char *pieces[] = {"update t set nm = ?", nullptr};
  sqli_stmt(1, &update, pieces, 1, &in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
  run.check();
}

void script(int which, uint8_t options, Run &run) {
  const bool files = (options & 0x80) != 0;
  Hosts hosts;
  const char *text = which == insert ? "insert into t values (?, ?)" : "select * from t";
  void *stmt = sqli_prep(1, "fzs", text, nullptr, nullptr, 0, 0, 0);
  run.held.push_back(stmt);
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
    hosts.bind(d, files, which == collections || which == typed,
               which == typed ? options % 32 : -1);
  }
  if (!run.alive()) return;
  if (which == execute_into) {
    sqli_exec(1, stmt, nullptr, nullptr, nullptr, d, nullptr, 0, 0);
    run.check();
    hosts.check();
    return;
  }
  void *c = sqli_curs_locate(1, "fzc", SQLI_LOCATE_KEEP_CASE);
  run.held.push_back(c);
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
  if (which == typed && run.alive()) single_statements(d, run, hosts);
}

/* The handles the last runs' scripts held, all freed by now. */
std::vector<void *> earlier_handles;

/* Every call that takes a handle, on h, a handle of no live record: each
** refuses it as a missing handle, and nothing is sent. */
void expect_stale(void *h, const Run &run) {
  if (sqli_live_cursor(h) != nullptr) fail("a freed record's handle resolves", 0);
  const int sent = run.fake.calls(asf_svc_send);
  sqli_fetchspec next {0, 1, 0};
  if (sqli_curs_fetch(1, h, nullptr, nullptr, nullptr, &next) != SQLI_E_BADCURSOR ||
      sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0) != SQLI_E_BADCURSOR ||
      sqli_curs_close(1, h) != SQLI_E_BADCURSOR || sqli_curs_flush(1, h) != SQLI_E_BADCURSOR ||
      sqli_curs_put(1, h, nullptr, nullptr) != SQLI_E_PUT_NOCURSOR ||
      sqli_curs_decl_dynm(1, h, "fzd", h, 0, 0) != SQLI_E_BADCURSOR ||
      sqli_exec(1, h, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0) != SQLI_E_BADCURSOR ||
      sqli_curs_free(1, h) != SQLI_E_BADCURSOR || getcur7fr9(h) != nullptr)
    fail("a stale handle not refused", sqlca.sqlcode);
  if (run.fake.calls(asf_svc_send) != sent) fail("a stale handle sent a request", sent);
  if (const char *fault = fuzz_environment::status_fault(run.tcb, run.fake))
    fail(fault, sqlca.sqlcode);
}

/* Records located, some declared, and freed, past the quarantine: no
** handle comes back within the quarantine's frees of its own; then the
** handles freed, and those of the last runs, are stale. */
void churn(const Run &run) {
  const char *pieces[] = {"select * from t", nullptr};
  std::vector<void *> seen;
  for (size_t i = 0; i < 2 * quarantine + 3; ++i) {
    void *h = sqli_curs_locate(1, "fzx", SQLI_LOCATE_KEEP_CASE);
    if (h == nullptr) fail("locate", sqlca.sqlcode);
    for (size_t k = seen.size() > quarantine ? seen.size() - quarantine : 0; k < seen.size(); ++k)
      if (seen[k] == h) fail("a handle handed out again within the quarantine", seen.size() - k);
    seen.push_back(h);
    if (i % 2 == 0 && sqli_curs_decl_stat(1, h, "fzx", pieces, nullptr, nullptr, 0, nullptr,
                                          nullptr, sqli_stmt_select, 0, 0) != 0)
      fail("DECLARE", sqlca.sqlcode);
    if (sqli_curs_free(1, h) != 0) fail("FREE", sqlca.sqlcode);
  }
  for (void *h : seen)
    expect_stale(h, run);
  for (void *h : earlier_handles)
    expect_stale(h, run);
}

/* The converters of the 0x40 option: the database's text in UTF-8, the
** client's in 8859-1. */
gl_cv_desc *db_to_client = nullptr;
gl_cv_desc *client_to_db = nullptr;

/* A connection made as CONNECT makes it: listed under name, current, open,
** over association n of the fake. */
sqli_conn *listed_connection(const char *name, int32_t caps, sqli_test::FakeAsf &fake, int n,
                             sqli_tcb *tcb) {
  sqli_conn *conn = alloc_connp("db@srv", name, nullptr, 0);
  if (conn == nullptr) fail("alloc_connp", 0);
  conn->capabilities = caps;
  conn->next = conlist.head;
  conlist.head = conn;
  /* Before the I/O record is set up: the fake lends each association a
  ** send buffer of its own. */
  conn->io->svcctl.ascid = fake.association(n);
  if (set_conn_globals(conn, tcb) != 0) fail("set_conn_globals", sqlca.sqlcode);
  conn->state = sqli_conn_open;
  return conn;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init_runtime("fuzz_statements");
  sqli_record_quarantine(quarantine);
  sqli_files = &checked_files;
  if (gl_cv_load(&db_to_client, "en_US.utf8", "en_US.8859-1", nullptr, nullptr) != 1 ||
      gl_cv_load(&client_to_db, "en_US.8859-1", "en_US.utf8", nullptr, nullptr) != 1)
    fail("converters", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > max_input) return 0;
  const int which = data[0] % scripts;
  const bool two = (data[0] & 0x08) != 0;
  const int switches = (data[0] & 0x30) != 0 ? (data[0] >> 4) & 3 : 7;
  const bool converting = (data[0] & 0x40) != 0;
  const int cut = data[2] == 0 ? 1 : data[2];
  const uint8_t options = data[3];
  int32_t caps = (data[1] & 0x7F) | ((data[1] & 0x80) != 0 ? 0x2000 | 0x100 : 0);
  if (which == typed && (options & 0x20) != 0) caps |= sqli_cap_varchar_pad;
  const sqli_test::Bytes reply(data + 4, data + size);
  sqli_tcb *tcb = sqlitcb;
  tcb->request_active = 0;
  _sqclrca(tcb); /* frees what the last run left dead */
  const int16_t saved_array = FetArrSize;
  FetArrSize = static_cast<int16_t>(which == array ? 1 + (options >> 2) % max_rows : 0);
  new_gls_env *env = CheckGlsEnv()->state;
  gl_cv_desc *const saved_in = env->cv_db_client;
  gl_cv_desc *const saved_out = env->cv_client_db;
  if (converting) {
    env->cv_db_client = db_to_client;
    env->cv_client_db = client_to_db;
  }

  sqli_test::FakeAsf fake;
  /* The connections count as made by CONNECT: no call opens another. */
  conlist.mode = sqli_mode_explicit;
  sqli_conn *second = two ? listed_connection("c2", caps, fake, 1, tcb) : nullptr;
  sqli_conn *first = listed_connection("c1", caps, fake, 0, tcb);
  fake.script_reply(reply, {cut});
  fake.fail_after(reply.size(), -25580, 0, "end of the scripted reply");
  Run run {tcb, fake, {first, second}, reply.size(), switches};
  if ((data[0] & 0x80) != 0) churn(run);
  script(which, options, run);

  /* Whatever the script left: the named descriptor, the context's file,
  ** the connections still alive with their records (a dead one is out of
  ** the list already and freed by the next run's first call). */
  sqli_desc_dealloc("fz");
  sqli_file_conn_gone(first);
  if (second != nullptr) sqli_file_conn_gone(second);
  /* The default connection is listed apart: an implicit one a call made
  ** once both named ones were gone is ended too. */
  if (conlist.head != nullptr || conlist.deflt != nullptr)
    sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 1);
  if (tcb->curconn != nullptr || conlist.head != nullptr || conlist.deflt != nullptr)
    fail("a connection left behind", 0);
  conlist.mode = sqli_mode_none;
  for (void *h : run.held)
    if (h != nullptr) earlier_handles.push_back(h);
  if (earlier_handles.size() > 8)
    earlier_handles.erase(earlier_handles.begin(),
                          earlier_handles.end() - static_cast<ptrdiff_t>(8));
  env->cv_db_client = saved_in;
  env->cv_client_db = saved_out;
  FetArrSize = saved_array;
  return 0;
}
