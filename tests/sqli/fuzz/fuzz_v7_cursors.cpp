/*
** Fuzz target: the cursor calls of a version-7 program, made through its
** cursor's version-7 blocks on a live connection and answered by a server
** that chooses every reply: one reply stream (the input after five bytes)
** answers the requests of the whole script, in order, over the fake
** association layer; running out of it is a receive failure.
**
** A cursor "fzk" is declared, on its text or on a prepared statement, and
** its block registered (getcur7fr9). The script is OPEN, three FETCHes
** (for an insert cursor two PUTs and FLUSH), CLOSE, OPEN, FETCH (PUT) and
** FREE. Each call goes by a route, two bits of bytes 3 and 4 for each
** call: 0 the cursor's handle, as a current program calls; 1 the
** registered block; 2 a copy of it that the program keeps; 3 a block of no
** record with a text and a statement id of its own but the cursor's
** name's address (as a copy kept after its cursor's FREE, whose name's
** address the allocator gave to a newer cursor). A call through a block
** goes as the version-7 entry points make it: getcur9fr7, the call,
** updatecur7.
**
** Byte 0: bits 0-1 the cursor: 0 a SELECT, 1 a scroll SELECT (each FETCH
** in the direction its route's bits and the call's number give), 2 an
** INSERT, 3 a SELECT WITH HOLD; 0x04 AUTOFREE on for the cursor; 0x08 the
** kept copy lags: taken at DECLARE, and taken again only when its record
** has since got a new description, buffer or statement id (its position
** and the fields it had not taken yet lag behind); 0x10 the cursor is
** declared on a prepared statement; 0x20 OPTOFC on the connection (with
** capability bit 1, OPEN is deferred to the first FETCH). Byte 1 holds the
** connection's capabilities, byte 2 the cut of the received buffers.
**
** Checks: through the registered block and through the kept copy the call
** acts on the cursor (getcur9fr7 gives its handle, never a temporary
** area), and afterwards both blocks are the cursor's current copy; through
** the block of no record it acts on a temporary area that holds nothing of
** the cursor's, and the cursor is left as it was, byte for byte; every
** call leaves the status as fuzz_environment checks it, an open cursor's
** buffered rows inside its buffer and every text host terminated. The
** script stops once the connection is dropped or the cursor is freed
** (FREE, AUTOFREE): no block of the cursor is used after its FREE, which
** would be the program's fault. What is left is freed at the end; the
** block of no record, which owns what its areas made, through a FREE of
** its own, or by hand when that is refused.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asf_call.h"
#include "fake_asf.h"
#include "fuzz_environment.h"
#include "gen_types.h"
#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_globals.h"
#include "sqli_prepare.h"
#include "sqli_status.h"
#include "sqli_stmt_types.h"
#include "wire_codec.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
  std::fprintf(stderr, "fuzz_v7_cursors: %s (%ld)\n", what, value);
  std::abort();
}

constexpr size_t max_input = 16384;
constexpr int text_room = 300;
/* The statement id of the block of no record: its own, whatever the
** server gives the cursor (an equal one is left out of its areas). */
constexpr int16_t own_id = 0x55;

enum Route { by_handle = 0, by_registered = 1, by_copy = 2, by_namesake = 3 };
enum Kind { select_cursor = 0, scroll_cursor = 1, insert_cursor = 2, hold_cursor = 3 };
enum Call { open_call, fetch_call, put_call, flush_call, close_call, free_call };

constexpr Call select_script[] = {open_call,  fetch_call, fetch_call, fetch_call,
                                  close_call, open_call,  fetch_call, free_call};
constexpr Call insert_script[] = {open_call,  put_call,  put_call, flush_call,
                                  close_call, open_call, put_call, free_call};
constexpr int script_calls = sizeof select_script / sizeof select_script[0];
static_assert(sizeof insert_script / sizeof insert_script[0] == script_calls);

/* A record's bytes, to see that a call left it as it was. */
std::vector<unsigned char> bytes_of(const sqli_cursor *c) {
  const auto *p = reinterpret_cast<const unsigned char *>(c);
  return {p, p + sizeof *c};
}

/* A statement text of one fragment, from the runtime's memory, as a
** DECLARE through a temporary area leaves it in a block. */
char **own_text(const char *text) {
  auto **pieces = static_cast<char **>(sqli_alloc(2 * sizeof(char *)));
  if (pieces == nullptr) fail("memory", 0);
  pieces[0] = static_cast<char *>(sqli_alloc(std::strlen(text) + 1));
  if (pieces[0] == nullptr) fail("memory", 0);
  std::strcpy(pieces[0], text);
  pieces[1] = nullptr;
  return pieces;
}

struct Run {
  sqli_tcb *tcb;
  sqli_test::FakeAsf &fake;
  sqli_conn *conn;
  size_t scripted;
  int kind;
  bool lagging;
  void *k = nullptr;
  sqli_cursor7 *registered = nullptr;
  sqli_cursor7 copy {};
  sqli_cursor7 namesake {};
  char text[2][text_room] = {};
  int16_t ind[2] = {};

  /* A block of no record, declared and open with a text and a statement
  ** id of its own; its name is set to the cursor's at each call. */
  void new_namesake() {
    namesake = {};
    namesake.stmt_type =
        static_cast<int16_t>(kind == insert_cursor ? sqli_stmt_insert : sqli_stmt_select);
    namesake.stmt_id = own_id;
    namesake.flags = static_cast<int16_t>(sqli_cur_declared | sqli_cur_open);
    namesake.stmt_text = own_text("select * from n");
  }

  /* The connection can go on. */
  bool alive() const { return tcb->curconn == conn && !sqli_conn_is_dead(conn); }
  /* The cursor, while it exists on a live connection. */
  sqli_cursor *cursor() const { return alive() ? sqli_live_cursor(k) : nullptr; }

  /* After each call: the status holds, nothing is left in progress, the
  ** texts are terminated and an open cursor's rows lie inside its buffer. */
  void check() const {
    if (const char *fault = fuzz_environment::status_fault(tcb, fake)) fail(fault, sqlca.sqlcode);
    if (static_cast<size_t>(fake.calls(asf_svc_receive)) > 4 * scripted + 64)
      fail("receives beyond the reply", fake.calls(asf_svc_receive));
    for (const auto &t : text)
      if (strnlen(t, text_room) == text_room) fail("text host not terminated", 0);
    const sqli_cursor *c = cursor();
    if (c == nullptr || (c->flags & sqli_cur_open) == 0 || c->nbuffered <= 0 ||
        kind == insert_cursor)
      return;
    if (c->buffer == nullptr || c->bufpos == nullptr || c->bufpos < c->buffer ||
        c->bufpos > c->buffer + c->bufsize)
      fail("buffered rows outside the buffer", c->nbuffered);
  }

  /* One call of the script on the handle h. */
  int32_t call(Call what, void *h, int step, int route) {
    sqlvar_struct hosts[2] {};
    for (int i = 0; i < 2; ++i) {
      hosts[i].sqltype = host_type_char;
      hosts[i].sqllen = text_room;
      hosts[i].sqldata = text[i];
      hosts[i].sqlind = &ind[i];
    }
    sqlda d {};
    d.sqld = 2;
    d.sqlvar = hosts;
    d.desc_occ = 2;
    switch (what) {
      case open_call:
        return sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0);
      case fetch_call: {
        sqli_fetchspec spec {0, 1, 0};
        if (kind == scroll_cursor) {
          spec.direction = 1 + (route + step * 3) % 7;
          spec.position = step - 2;
        }
        return sqli_curs_fetch(1, h, nullptr, &d, nullptr, &spec);
      }
      case put_call: {
        std::snprintf(text[0], text_room, "%d", step);
        std::snprintf(text[1], text_room, "row %d through route %d", step, route);
        hosts[0].sqllen = static_cast<int32_t>(std::strlen(text[0]) + 1);
        hosts[1].sqllen = static_cast<int32_t>(std::strlen(text[1]) + 1);
        return sqli_curs_put(1, h, &d, nullptr);
      }
      case flush_call:
        return sqli_curs_flush(1, h);
      case close_call:
        return sqli_curs_close(1, h);
      case free_call:
        return sqli_curs_free(1, h);
    }
    return 0;
  }

  /* Whether block is still the cursor's copy for a program that lets its
  ** position lag: no description, buffer or id it holds has been replaced
  ** since it was taken. */
  static bool still_a_copy(const sqli_cursor7 &b, const sqli_cursor &c) {
    const auto kept = [](const void *mine, const void *theirs) {
      return mine == nullptr || mine == theirs;
    };
    return kept(b.coldesc, c.coldesc) && kept(b.colname_pool, c.colname_pool) &&
           kept(b.conv_colname_pool, c.conv_colname_pool) && kept(b.buffer, c.buffer) &&
           (b.bufpos == nullptr ||
            (c.buffer != nullptr && b.bufpos >= c.buffer && b.bufpos <= c.buffer + c.bufsize)) &&
           (b.stmt_id == -1 || b.stmt_id == c.stmt_id);
  }
  /* Whether block holds the cursor's fields as they are now. */
  static bool current(const sqli_cursor7 &b, const sqli_cursor &c) {
    return b.stmt_id == c.stmt_id && b.coldesc == c.coldesc && b.buffer == c.buffer &&
           b.bufpos == c.bufpos && b.nbuffered == static_cast<int16_t>(c.nbuffered) &&
           b.name == c.name && b.stmt_text == c.stmt_text && b.deferred_open == c.deferred_open;
  }

  /* A call through block by route, as the version-7 entry points make it. */
  int32_t through(sqli_cursor7 *block, Call what, int step, int route) {
    const sqli_cursor *c = cursor();
    std::vector<unsigned char> before;
    if (route == by_namesake) {
      block->name = c->name; /* as the program kept it */
      before = bytes_of(c);
    }
    int is_new = -1;
    void *h = getcur9fr7(block, &is_new);
    if (h == nullptr) return sqlca.sqlcode; /* memory */
    if (route != by_namesake && (h != k || is_new != 0))
      fail("a copy of the cursor's block not taken for the cursor", route);
    if (route == by_namesake) {
      const sqli_cursor *area = sqli_live_cursor(h);
      if (h == k || is_new != 1 || area == nullptr)
        fail("a block of no record taken for the cursor", is_new);
      if (area->name != nullptr || area->stmt_text == c->stmt_text ||
          (area->coldesc != nullptr && area->coldesc == c->coldesc) ||
          (area->buffer != nullptr && area->buffer == c->buffer) ||
          (c->stmt_id != -1 && area->stmt_id == c->stmt_id))
        fail("a temporary area holds the cursor's", 0);
    }
    const int32_t rc = call(what, h, step, route);
    if (route == by_namesake && alive() && bytes_of(sqli_handle_cursor(k)) != before)
      fail("the cursor changed through a block of no record", what);
    const bool area_freed = is_new == 1 && sqli_live_cursor(h) == nullptr;
    updatecur7(block, h, is_new, tcb);
    /* A FREE through the block freed what it owned with its area: the
    ** program declares it again. */
    if (route == by_namesake && area_freed) new_namesake();
    return rc;
  }

  /* The blocks after a call by route on a cursor that is still there. */
  void follow(int route) {
    const sqli_cursor *c = cursor();
    if (c == nullptr) return;
    if (route == by_handle) registered = getcur7fr9(k); /* the program takes it again */
    if (registered == nullptr) fail("the registered block", sqlca.sqlcode);
    if (!current(*registered, *c)) fail("the registered block is not current", route);
    if (route == by_copy && !current(copy, *c)) fail("the copy is not current", route);
    if (route != by_copy && (!lagging || !still_a_copy(copy, *c))) copy = *registered;
  }
};

/* DECLARE fzk, on its text or on the prepared statement fzs: the cursor's
** handle, or null. */
void *declare(int mode, Run &run, void **stmt) {
  const char *text = run.kind == insert_cursor ? "insert into t values (?, ?)" : "select * from t";
  const int32_t options = run.kind == scroll_cursor ? 0x20 : run.kind == hold_cursor ? 0x1000 : 0;
  void *k = sqli_curs_locate(1, "fzk", SQLI_LOCATE_KEEP_CASE);
  if (k == nullptr) return nullptr;
  if ((mode & 0x10) != 0) {
    *stmt = sqli_prep(1, "fzs", text, nullptr, nullptr, 0, 0, 0);
    run.check();
    if (*stmt == nullptr || !run.alive() ||
        sqli_curs_decl_dynm(1, k, "fzk", *stmt, options, 0) != 0)
      return nullptr;
  } else {
    const char *pieces[] = {text, nullptr};
    if (sqli_curs_decl_stat(1, k, "fzk", pieces, nullptr, nullptr, options, nullptr, nullptr,
                            run.kind == insert_cursor ? sqli_stmt_insert : sqli_stmt_select, 0,
                            0) != 0)
      return nullptr;
  }
  run.check();
  if ((mode & 0x04) != 0) sqli_autofree_set(1, k, 0);
  return k;
}

/* Frees what the block of no record owns: through a FREE of its own, or,
** when that is refused (its connection is gone), by hand. */
void free_namesake(Run &run) {
  sqli_cursor7 &b = run.namesake;
  b.name = nullptr;
  int is_new = 0;
  void *h = getcur9fr7(&b, &is_new);
  if (h == nullptr || is_new != 1) fail("the block of no record's last area", is_new);
  sqli_curs_free(1, h);
  const bool freed = sqli_live_cursor(h) == nullptr;
  updatecur7(&b, h, is_new, run.tcb);
  if (!freed) {
    sqli_cursor rest {};
    rest.stmt_type = b.stmt_type;
    rest.ncols = b.ncols;
    rest.coldesc = b.coldesc;
    rest.colname_pool = b.colname_pool;
    rest.conv_colname_pool = b.conv_colname_pool;
    rest.buffer = b.buffer;
    rest.owned_block = b.owned_block;
    rest.saved_sqlda = b.saved_sqlda;
    _sqfrcmem(&rest);
    _sqfrcmdtxt(b.stmt_text);
    sqli_release(b.saved_descname);
  }
  b = {};
}

void script(int mode, uint16_t routes, Run &run) {
  void *stmt = nullptr;
  run.k = declare(mode, run, &stmt);
  if (run.k != nullptr && run.alive()) {
    run.registered = getcur7fr9(run.k);
    if (run.registered == nullptr) fail("getcur7fr9", sqlca.sqlcode);
    run.copy = *run.registered;
    run.new_namesake();
    const Call *calls = run.kind == insert_cursor ? insert_script : select_script;
    for (int step = 0; step < script_calls && run.cursor() != nullptr; ++step) {
      const int route = (routes >> (2 * step)) & 3;
      const Call what = calls[step];
      if (route == by_handle) {
        run.call(what, run.k, step, route);
      } else {
        sqli_cursor7 *block = route == by_registered ? run.registered
                              : route == by_copy     ? &run.copy
                                                     : &run.namesake;
        run.through(block, what, step, route);
      }
      run.check();
      run.follow(route);
    }
  }
  /* The cursor and the statement, if still there; no block of theirs is
  ** used again. */
  if (run.alive() && run.k != nullptr && sqli_live_cursor(run.k) != nullptr)
    sqli_curs_free(1, run.k);
  if (run.alive() && stmt != nullptr && sqli_live_cursor(stmt) != nullptr) sqli_curs_free(1, stmt);
  if (run.namesake.stmt_text != nullptr) free_namesake(run);
}

/* A connection made as CONNECT makes it: listed, current, open. */
sqli_conn *listed_connection(int32_t caps, bool optofc, sqli_test::FakeAsf &fake, sqli_tcb *tcb) {
  sqli_conn *conn = alloc_connp("db@srv", "c1", nullptr, 0);
  if (conn == nullptr) fail("alloc_connp", 0);
  conn->capabilities = caps;
  conn->optofc = optofc ? 1 : 0;
  conn->next = conlist.head;
  conlist.head = conn;
  conn->io->svcctl.ascid = fake.association(0);
  if (set_conn_globals(conn, tcb) != 0) fail("set_conn_globals", sqlca.sqlcode);
  conn->state = sqli_conn_open;
  return conn;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init_runtime("fuzz_v7_cursors");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5 || size > max_input) return 0;
  const int mode = data[0];
  const int32_t caps = data[1];
  const int cut = data[2] == 0 ? 1 : data[2];
  const auto routes = static_cast<uint16_t>(data[3] | (data[4] << 8));
  const sqli_test::Bytes reply(data + 5, data + size);
  sqli_tcb *tcb = sqlitcb;
  tcb->request_active = 0;
  _sqclrca(tcb); /* frees what the last run left dead */

  sqli_test::FakeAsf fake;
  conlist.mode = sqli_mode_explicit;
  sqli_conn *conn = listed_connection(caps, (mode & 0x20) != 0, fake, tcb);
  fake.script_reply(reply, {cut});
  fake.fail_after(reply.size(), -25580, 0, "end of the scripted reply");
  Run run {tcb, fake, conn, reply.size(), mode & 3, (mode & 0x08) != 0};
  script(mode, routes, run);

  if (conlist.head != nullptr) sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 1);
  if (tcb->curconn != nullptr || conlist.head != nullptr) fail("a connection left behind", 0);
  conlist.mode = sqli_mode_none;
  return 0;
}
