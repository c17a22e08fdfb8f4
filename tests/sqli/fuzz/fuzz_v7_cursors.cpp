/*
** Fuzz target: the cursor calls of a version-7 program, made through its
** cursor's version-7 blocks on a live connection and answered by a server
** that chooses every reply, each checked against a twin run of the same
** steps that makes every cursor call through a handle. One reply stream
** (the input after its header) answers the requests of each run, in order,
** over the fake association layer; running out of it is a receive failure.
** In model mode the server is a model of one (v7_model_server.h), which
** answers each run's requests as they come, and a third run, the oracle,
** makes the same steps through the handles with OPTOFC and deferred
** PREPARE off: what both routes share is checked against it.
**
** A cursor "fzk" is declared, on its text or on a prepared statement
** "fzs", and its block registered (getcur7fr9); the program keeps a copy of
** that block. Each cursor call goes by a route: 0 the cursor's handle, as
** a current program calls; 1 the registered block; 2 the copy; 3 a block
** of no record, with a name, a text and a statement id of its own. A call
** through a block goes as the version-7 entry points make it: getcur9fr7,
** the call, updatecur7. The twin run makes each call of routes 1 and 2
** through the handle of the record the block was taken from, and the rest
** alike. The input's form and steps: fuzz_v7_plan.h.
**
** Checks after every step: its result, the status, the state of the
** records the program's handle, registered block and copy stand for
** (whether each exists, its flags, type, statement id, counts, sizes,
** positions) and of fzj, the host variables, and the bytes sent and read
** are those of the twin run's same step; the registered block, and the block the call
** went through, hold their record's fields; the status is as
** fuzz_environment checks it, nothing is left in progress, the texts are
** terminated and the buffered rows of a record that fetches (its type,
** not the harness's kind of cursor, says which) lie inside its buffer; the
** program's own descriptors get what any descriptor gets
** (fuzz_v7_program.h). A difference prints the step. What is left is
** freed at the end.
*/
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "asf_call.h"
#include "fake_asf.h"
#include "fuzz_environment.h"
#include "fuzz_v7_plan.h"
#include "fuzz_v7_program.h"
#include "gen_collection.h"
#include "gen_decimal.h"
#include "gen_types.h"
#include "gen_value.h"
#include "reusing_memory.h"
#include "sqli_coll_internal.h"
#include "sqli_collection.h"
#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_connect.h"
#include "sqli_context.h"
#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "sqli_globals.h"
#include "sqli_prepare.h"
#include "sqli_statement.h"
#include "sqli_status.h"
#include "sqli_stmt_types.h"
#include "wire_codec.h"

namespace {

using namespace fuzz_v7;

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

/* The runs of a plan: the twin (every call through a handle), the
** program's (each by its route), and in model mode the oracle (every call
** through a handle, OPTOFC and deferred PREPARE off). */
enum class RunKind { twin, program, oracle };

/* One run of the plan. */
class Run : private Program {
 public:
  /* refuse: what the model refuses in this run (model mode). */
  Run(const Plan &plan, RunKind kind, const Refusals &refuse, sqli_tcb *tcb)
      : plan_(plan), twin_(kind != RunKind::program), oracle_(kind == RunKind::oracle), tcb_(tcb) {
    if (plan.model) model_.emplace(refuse);
  }

  /* Runs every step; a run that is not the program's records what each
  ** left, the program's run compares with the twin's record. */
  void run(std::vector<Observation> *twin_record) {
    conlist.mode = sqli_mode_explicit;
    if (model_) {
      fake_.set_responder([this](const sqli_test::Bytes &sent) { return answer(sent); },
                          {plan_.cut});
    } else {
      fake_.script_reply(plan_.reply, {plan_.cut});
      const size_t end =
          plan_.drop != 0 && plan_.drop < plan_.reply.size() ? plan_.drop : plan_.reply.size();
      fake_.fail_after(end, -25580, 0, "the connection dropped");
    }
    connect("c1");
    if (alive()) start();
    for (size_t i = 0; i < plan_.steps.size(); ++i) {
      const bool was_alive = alive();
      const int aborts = fake_.calls(asf_svc_abort);
      const Step &s = plan_.steps[i];
      const bool reaches = reaches_its_cursor(s);
      if (model_) model_->at_step(static_cast<int>(i), open_step(s, static_cast<int>(i), reaches));
      const int32_t rc = left_to_the_model(s) ? 0 : step(s, static_cast<int>(i));
      check(static_cast<int>(i));
      /* A connection dropped under a call ends it with an error, and its
      ** association is aborted (a later call of the step may have opened
      ** the implicit connection, and lost it too). */
      if (was_alive && tcb_->curconn == nullptr && !ended_ &&
          (sqlca.sqlcode >= 0 || fake_.calls(asf_svc_abort) <= aborts))
        fail("a connection dropped without an error, or not aborted", static_cast<long>(i));
      Observation seen = observe(rc);
      seen.reached = reaches;
      if (twin_) {
        twin_record->push_back(seen);
      } else if (!(seen == (*twin_record)[i])) {
        report(static_cast<int>(i), seen, (*twin_record)[i]);
      }
    }
    finish();
  }

  /* What the model refused in this run. */
  Refusals refused() const { return model_ ? model_->refused() : Refusals {}; }

 private:
  const Plan &plan_;
  const bool twin_;
  const bool oracle_;
  sqli_tcb *tcb_;
  std::optional<ModelServer> model_;
  /* The OPEN steps whose open fzk's and fzj's next call may carry. */
  int k_open_step_ = -1;
  int j_open_step_ = -1;
  sqli_test::FakeAsf fake_;
  int connects_ = 0;
  int kind() const { return plan_.mode & 3; }
  bool collection() const { return (plan_.mode & 0x40) != 0; }
  /* The program's cursor handle, and the records its registered block and
  ** its copy stand for. */
  void *k_ = nullptr;
  void *stmt_ = nullptr;
  void *registered_handle_ = nullptr;
  void *copy_handle_ = nullptr;
  sqli_cursor7 *registered_ = nullptr;
  sqli_cursor7 copy_ {};
  bool copy_taken_ = false;
  sqli_cursor7 own_ {}; /* the block of no record */
  /* The connection was ended by the program (DISCONNECT), not dropped. */
  bool ended_ = false;
  /* The second cursor. */
  void *j_ = nullptr;
  /* The program's collection, its host variable and the descriptor of it
  ** that OPEN takes. */
  dvz_coll_t *coll_ = nullptr;
  sqlvar_struct coll_in_ {};
  sqlda coll_da_ {};

  /* The model's reply to what was sent; a request it cannot read is the
  ** harness's fault. */
  sqli_test::Bytes answer(const sqli_test::Bytes &sent) {
    try {
      return model_->answer(sent);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "fuzz_v7_cursors: %s\n", e.what());
      fail("a request the model cannot answer", 0);
    }
  }
  /* Model mode: the steps whose requests a model cannot answer alike in
  ** every run do nothing. */
  bool left_to_the_model(const Step &s) const {
    if (!model_) return false;
    switch (s.op) {
      case put_op:
      case flush_op:
      case disconnect_op:
      case connect_op:
        return true;
      case ext_op:
        return s.ext() == ext_second_connection || s.ext() == ext_set_first ||
               s.ext() == ext_close_database || s.ext() == ext_edit_flags ||
               s.ext() == ext_values || (oracle_ && s.ext() == ext_deferred_prepare);
      default:
        return false;
    }
  }
  /* The OPEN step whose open step s (index i) may carry: its own, for an
  ** OPEN that reaches the cursor; the cursor's last such OPEN's for its
  ** other calls, and for an OPEN that reaches none (through a copy of a
  ** record gone, say), which opens nothing; none else. */
  int open_step(const Step &s, int i, bool reaches) {
    const CursorCall call = cursor_call_of(s);
    int &last = call.cursor == 1 ? j_open_step_ : k_open_step_;
    if (call.cursor < 0) return -1;
    if (call.open && reaches) last = i;
    return last;
  }
  /* Whether step s, a cursor call, goes to a record that exists: the one
  ** its handle names, or its block was taken from (a block is taken for
  ** that record while it exists, and for none after). */
  bool reaches_its_cursor(const Step &s) const {
    const CursorCall call = cursor_call_of(s);
    if (call.cursor < 0) return false;
    return alive_record(call.cursor == 1 ? j_ : twin_handle(s.route));
  }

  /* A connection is current and can go on. */
  bool alive() const { return tcb_->curconn != nullptr && !sqli_conn_is_dead(tcb_->curconn); }

  /* The listed connection named name, or null. */
  static sqli_conn *listed(const char *name) {
    for (sqli_conn *c = conlist.head; c != nullptr; c = c->next)
      if (c->name != nullptr && std::strcmp(c->name, name) == 0) return c;
    return nullptr;
  }

  /* A connection made as CONNECT makes it: listed, current, open. */
  void connect(const char *name) {
    _sqclrca(tcb_); /* as a CONNECT call begins */
    conlist.mode = sqli_mode_explicit; /* a DISCONNECT of the last one cleared it */
    sqli_conn *conn = alloc_connp("db@srv", name, nullptr, 0);
    if (conn == nullptr) fail("alloc_connp", 0);
    conn->capabilities = plan_.caps;
    conn->optofc = (plan_.mode & 0x20) != 0 && !oracle_ ? 1 : 0;
    conn->next = conlist.head;
    conlist.head = conn;
    conn->io->svcctl.ascid = fake_.association(connects_++ % 16);
    if (set_conn_globals(conn, tcb_) != 0) fail("set_conn_globals", sqlca.sqlcode);
    conn->state = sqli_conn_open;
  }

  const char *text_of() const {
    if (collection())
      return kind() == insert_cursor ? "insert into table(:c) values (?)"
                                     : "select * from table(:c)";
    return kind() == insert_cursor ? "insert into t values (?, ?)" : "select * from t where a > ?";
  }
  int32_t stmt_kind() const {
    return kind() == insert_cursor ? sqli_stmt_insert : sqli_stmt_select;
  }
  /* PREPARE fzs on text, through the collection path in collection mode. */
  void *prepare(const char *text) {
    sqli_litval end {};
    return sqli_prep(1, "fzs", text, collection() ? &end : nullptr, nullptr,
                     collection() ? stmt_kind() : 0, 0, collection() ? 1 : 0);
  }

  /* The program's SET of INTEGER {1, 2, 3} and its host variable. */
  void make_collection() {
    dvz_cl_pubfield fields[3] = {};
    fields[0].seqno = 1;
    fields[0].type = sql_type_set;
    fields[1].seqno = 2;
    fields[1].level_no = 1;
    fields[1].type = sql_type_integer | 0x100;
    fields[1].length = 4;
    if (dvz_cl_alloc(&coll_, fields) != 0) fail("dvz_cl_alloc", sqlca.sqlcode);
    for (int32_t n = 3; n >= 1; --n) {
      value_t v {};
      v.vtype = sql_type_integer;
      v.vint = n;
      char element[4];
      if (rvaldata(&v, element, sql_type_integer, 4) != 0 ||
          dvz_coll_insert(coll_, element, 4, 0) != 0)
        fail("collection element", n);
    }
    coll_in_.sqltype = static_cast<int16_t>(host_type_collection | 0x8000);
    coll_in_.sqllen = sizeof(dvz_coll_t);
    coll_in_.sqldata = reinterpret_cast<char *>(coll_);
    coll_da_.sqld = 1;
    coll_da_.sqlvar = &coll_in_;
    coll_da_.desc_occ = 1;
  }
  int32_t options() const {
    return kind() == scroll_cursor ? 0x20 : kind() == hold_cursor ? 0x1000 : 0;
  }

  /* PREPARE fzs, DECLARE fzk (AUTOFREE on when asked), its block
  ** registered and copied; the block of no record made. */
  void start() {
    if (collection()) make_collection();
    if ((plan_.mode & 0x10) != 0) {
      stmt_ = prepare(text_of());
      check(-1);
    }
    declare(0);
    copy(0);
    new_own_block();
  }

  /* DECLARE fzk: into the hosts of a converted list (the one given, which
  ** fzj shares), or a version-7 descriptor's, as variant says; then the
  ** program takes its registered block again. */
  int32_t declare(int variant, sqlvar_struct *shared = nullptr) {
    k_ = sqli_curs_locate(1, "fzk", SQLI_LOCATE_KEEP_CASE);
    if (k_ == nullptr) return sqlca.sqlcode;
    sqli_varlist output {0, nullptr};
    sqlvar_struct *list = shared;
    if (shared != nullptr) {
      /* lists_ has it already */
    } else if (variant == 1) {
      list = getvar9fr7(2, v7_hosts(), &slot_);
    } else if (variant == 2) {
      hostvar7 hv[3] = {};
      hv[0] = {host_type_char, text_room, text_[0], &ind_[0]};
      hv[1] = {host_type_char, text_room, text_[1], &ind_[1]};
      int count = 0;
      list = copyhvar7to9(hv, &count);
    } else if (variant == 3 && kept_ == nullptr) {
      kept_ = getda9fr7(v7_descriptor(), &slot_);
      if (kept_ != nullptr) list = kept_->sqlvar;
    }
    if (list != nullptr) {
      output = {2, list};
      if (variant != 3 && shared == nullptr) lists_.push_back(list);
    }
    const int coll = collection() ? 1 : 0;
    int32_t rc = 0;
    if (stmt_ != nullptr && sqli_live_cursor(stmt_) != nullptr) {
      rc = sqli_curs_decl_dynm(1, k_, "fzk", stmt_, options(), coll);
      k_ = sqli_curs_locate(1, "fzk", SQLI_LOCATE_KEEP_CASE);
    } else {
      const char *pieces[] = {text_of(), nullptr};
      sqli_varlist input {1, &coll_in_};
      sqli_litval end {};
      rc = sqli_curs_decl_stat(1, k_, "fzk", pieces, coll != 0 ? &input : nullptr,
                               list != nullptr ? &output : nullptr, options(),
                               coll != 0 ? &end : nullptr, nullptr, stmt_kind(), 0, coll);
      k_ = sqli_curs_locate(1, "fzk", SQLI_LOCATE_KEEP_CASE);
    }
    /* The program lets go of a bare list: the cursor keeps what it took. */
    if (shared != nullptr || variant == 1 || variant == 2) freesqlvar(list, &slot_);
    if (rc == 0 && (plan_.mode & 0x04) != 0 && k_ != nullptr) sqli_autofree_set(1, k_, 0);
    if (k_ != nullptr && sqli_live_cursor(k_) != nullptr) {
      registered_handle_ = k_;
      if (!twin_) {
        registered_ = getcur7fr9(k_);
        if (registered_ == nullptr) fail("getcur7fr9", sqlca.sqlcode);
      }
    }
    return rc;
  }

  /* The program takes a copy of its registered block (after taking the
  ** block again when variant is 1). */
  void copy(int variant) {
    if (variant == 1 && k_ != nullptr && sqli_live_cursor(k_) != nullptr) {
      registered_handle_ = k_;
      if (!twin_) registered_ = getcur7fr9(k_);
    }
    copy_handle_ = registered_handle_;
    if (!twin_ && registered_ != nullptr) {
      copy_ = *registered_;
      copy_taken_ = true;
    }
  }

  /* A block of no record, declared and open with a name, a text and a
  ** statement id of its own. */
  void new_own_block() {
    own_ = {};
    own_.stmt_type =
        static_cast<int16_t>(kind() == insert_cursor ? sqli_stmt_insert : sqli_stmt_select);
    own_.stmt_id = own_id;
    own_.flags = static_cast<int16_t>(sqli_cur_declared | sqli_cur_open);
    own_.stmt_text = own_text("select * from n");
    own_.name = static_cast<char *>(sqli_alloc(4));
    if (own_.name == nullptr) fail("memory", 0);
    std::strcpy(own_.name, "own");
  }

  /* One cursor call on the handle h (own: the area of the block of no
  ** record, whose statement is no collection's). */
  static constexpr int32_t short_host = 4;
  int32_t call(const Step &s, void *h, int index, bool own = false) {
    sqlvar_struct hosts[2] = {program_host(0), program_host(1)};
    sqlda d {};
    d.sqld = 2;
    d.sqlvar = hosts;
    d.desc_occ = 2;
    switch (s.op) {
      case open_op: {
        if (s.variant != 1)
          return sqli_curs_open(1, h, collection() && !own ? &coll_da_ : nullptr, nullptr, nullptr,
                                0, 0);
        value7 in[2];
        std::memset(in, 0, sizeof in);
        in[0].v_type = sql_type_integer;
        in[0].v.v_int = index;
        in[1].v_type = sql_type_char;
        in[1].v.v_charp = text_[1];
        value_t *values = getval9fr7(2, in);
        const int32_t rc = sqli_curs_open(1, h, nullptr, nullptr, values, 0, 0);
        sqli_release(values);
        return rc;
      }
      case fetch_op: {
        sqli_fetchspec spec {0, 1, 0};
        if (kind() == scroll_cursor) {
          spec.direction = 1 + (s.route + index * 3 + s.variant) % 7;
          spec.position = index % 5 - 2;
        }
        if (s.variant == 1) {
          sqlvar_struct *slot = nullptr;
          sqlda *copy = getda9fr7(v7_descriptor(), &slot);
          const int32_t rc = sqli_curs_fetch(1, h, nullptr, copy, nullptr, &spec);
          updateda7(&da7_, copy, 1, &slot);
          return rc;
        }
        if (s.variant == 3)
          for (sqlvar_struct &host : hosts)
            host.sqllen = short_host; /* a longer value cut, its length the indicator */
        return sqli_curs_fetch(1, h, nullptr, s.variant == 2 ? nullptr : &d, nullptr, &spec);
      }
      case put_op: {
        std::snprintf(text_[0], text_room, "%d", index);
        std::snprintf(text_[1], text_room, "row %d through route %d", index, s.route);
        hosts[0].sqllen = static_cast<int32_t>(std::strlen(text_[0]) + 1);
        hosts[1].sqllen = static_cast<int32_t>(std::strlen(text_[1]) + 1);
        return sqli_curs_put(1, h, &d, nullptr);
      }
      case flush_op:
        return sqli_curs_flush(1, h);
      case close_op:
        return sqli_curs_close(1, h);
      case free_op:
        return sqli_curs_free(1, h);
      default:
        return 0;
    }
  }

  /* The handle the twin run calls for a route. */
  void *twin_handle(int route) const {
    return route == by_registered ? registered_handle_ : route == by_copy ? copy_handle_ : k_;
  }

  /* A call through block as the version-7 entry points make it; a block of
  ** the cursor's stands for the record of the handle it was taken from
  ** while that record exists, and for none after. The cursor is left as it
  ** was by a call through the block of no record. */
  int32_t through(sqli_cursor7 *block, const Step &s, int index, bool own, void *of = nullptr) {
    int is_new = -1;
    const sqli_cursor *cursor = sqli_live_cursor(k_);
    const std::vector<unsigned char> before = bytes_of(cursor);
    /* A -406 of getcur9fr7's own, not one a server reply left. */
    _sqclrca(tcb_);
    void *h = getcur9fr7(block, &is_new);
    if (h == nullptr && sqlca.sqlcode == -406) return sqlca.sqlcode;
    if (!own && (is_new != 0 || h != (alive_record(of) ? of : nullptr)))
      fail("a block of the cursor not taken for its record", s.route);
    if (own && h != nullptr && (is_new != 1 || h == k_))
      fail("a block of no record taken for a record", 0);
    const int32_t rc = call(s, h, index, own);
    if (own && cursor != nullptr && sqli_live_cursor(k_) == cursor && bytes_of(cursor) != before)
      fail("the cursor changed through a block of no record", s.op);
    const bool area_freed = is_new == 1 && sqli_live_cursor(h) == nullptr;
    updatecur7(block, h, is_new, tcb_);
    const sqli_cursor *c = sqli_live_cursor(h);
    if (!own && c != nullptr && !current(*block, *c)) fail("the block is not current", s.route);
    if (!own && c != nullptr && registered_ != nullptr && h == registered_handle_ &&
        !current(*registered_, *c))
      fail("the registered block is not current", s.route);
    /* A FREE through the block of no record freed what it owned with its
    ** area: the program declares it again. */
    if (own && area_freed) new_own_block();
    return rc;
  }

  /* A record's bytes (none for none), to see that a call left it as it was. */
  static std::vector<unsigned char> bytes_of(const sqli_cursor *c) {
    if (c == nullptr) return {};
    const auto *p = reinterpret_cast<const unsigned char *>(c);
    return {p, p + sizeof *c};
  }
  /* Whether handle's record exists on a connection that is not dead. */
  bool alive_record(void *handle) const { return sqli_live_cursor(handle) != nullptr; }

  /* Whether block holds the record's fields as they are now. */
  static bool current(const sqli_cursor7 &b, const sqli_cursor &c) {
    return b.stmt_id == c.stmt_id && b.coldesc == c.coldesc && b.buffer == c.buffer &&
           b.bufpos == c.bufpos && b.nbuffered == static_cast<int16_t>(c.nbuffered) &&
           b.name == c.name && b.stmt_text == c.stmt_text && b.deferred_open == c.deferred_open &&
           b.link == c.link && static_cast<uint16_t>(b.flags) == (c.flags & 0xFFFF);
  }

  int32_t cursor_call(const Step &s, int index) {
    if (s.route == by_own_block && model_) return call(s, k_, index);
    if (s.route == by_own_block) return through(&own_, s, index, true);
    if (twin_ || s.route == by_handle) return call(s, twin_handle(s.route), index);
    sqli_cursor7 *block = s.route == by_registered ? registered_ : copy_taken_ ? &copy_ : nullptr;
    if (block == nullptr) return call(s, nullptr, index); /* no block taken yet */
    return through(block, s, index, false, twin_handle(s.route));
  }

  int32_t step(const Step &s, int index) {
    int32_t rc = 0;
    switch (s.op) {
      case open_op:
      case fetch_op:
      case put_op:
      case flush_op:
      case close_op:
      case free_op:
        rc = cursor_call(s, index);
        if (plan_.retake_copy) copy(0);
        return rc;
      case copy_op:
        copy(s.variant);
        return 0;
      case begin_op:
        return sqli_trans_begin();
      case commit_op:
        return sqli_trans_commit();
      case rollback_op:
        return sqli_trans_rollback();
      case prepare_op:
        if (stmt_ == nullptr) return 0;
        stmt_ = prepare(s.variant == 1 ? "select * from u" : text_of());
        return sqlca.sqlcode;
      case declare_op:
        return declare(s.variant);
      case disconnect_op:
        sqli_connect_close(SQLI_DISCONNECT_CURRENT, nullptr,
                           s.variant == 1 ? SQLI_END_ABORT : SQLI_END_ORDERLY, 0);
        ended_ = true;
        return sqlca.sqlcode;
      case connect_op:
        if (tcb_->curconn == nullptr) {
          ended_ = false;
          if (listed("c1") == nullptr) {
            connect("c1");
            return 0;
          }
          sqli_connect_set(SQLI_DISCONNECT_NAMED, "c1", nullptr);
          return sqlca.sqlcode;
        }
        return 0;
      case let_go_op:
        let_go();
        return 0;
      case ext_op:
        return further(s, index);
      default:
        return 0;
    }
  }

  int32_t further(const Step &s, int index) {
    switch (s.route | s.variant << 2) {
      case ext_second_connection:
        if (listed("c2") == nullptr) {
          connect("c2");
          ended_ = false;
          return 0;
        }
        sqli_connect_set(SQLI_DISCONNECT_NAMED, "c2", nullptr);
        return sqlca.sqlcode;
      case ext_set_first:
        sqli_connect_set(SQLI_DISCONNECT_NAMED, "c1", nullptr);
        return sqlca.sqlcode;
      case ext_close_database:
        return sqli_db_close();
      case ext_edit_flags:
        return edit_flags(s.arg, index);
      case ext_deferred_prepare:
        return sqli_defprep_set(s.arg & 1);
      case ext_second_cursor:
        return second_cursor(s.arg);
      case ext_values:
        return values_of_every_type(s.arg);
      case ext_reuse:
        reuse_freed_blocks();
        return 0;
      case ext_own_descriptors:
        return own_descriptors(s.arg);
      default:
        return 0;
    }
  }

  /* The program takes its registered block again and changes bits of its
  ** flag words, then makes a call through it; the twin changes the same
  ** bits of the record and makes the call through the handle. */
  int32_t edit_flags(int arg, int index) {
    static constexpr uint32_t first_word[8] = {0x400, 0x800, 0x1000, 0x20, 0x4, 0x10, 0x80, 0};
    struct SecondBit {
      int16_t v7;
      uint32_t record;
    };
    static constexpr SecondBit second_word[4] = {
        {0, 0}, {0x4, 0x10000}, {0x10, 0x40000}, {0x100, 0x80000}};
    static constexpr Op calls[8] = {open_op, fetch_op, close_op, free_op,
                                    put_op,  flush_op, fetch_op, open_op};
    const uint32_t first = first_word[arg & 7];
    const SecondBit second = second_word[(arg >> 3) & 3];
    if (sqli_cursor *c = sqli_live_cursor(registered_handle_); c != nullptr) {
      if (twin_) {
        c->flags ^= first | second.record;
      } else if ((registered_ = getcur7fr9(registered_handle_)) != nullptr) {
        registered_->flags = static_cast<int16_t>(registered_->flags ^ first);
        registered_->flags2 = static_cast<int16_t>(registered_->flags2 ^ second.v7);
      }
    }
    return cursor_call({calls[arg >> 5], by_registered, 0}, index);
  }

  /* fzj, a second cursor: on the text beside fzk, DECLAREd with fzk into
  ** one new converted list, which each holds until it lets go, in either
  ** order; or FOR the statement fzs, a second cursor FOR it when fzk is
  ** one; or a call on it through its handle (a FETCH into its list, or the
  ** program's hosts when it has none). */
  int32_t second_cursor(int arg) {
    sqli_fetchspec next {0, 1, 0};
    switch (arg & 7) {
      case fzj_on_a_shared_list: {
        sqlvar_struct *list = getvar9fr7(2, v7_hosts(), &slot_);
        if (list == nullptr) return sqlca.sqlcode;
        lists_.push_back(list);
        j_ = sqli_curs_locate(1, "fzj", SQLI_LOCATE_KEEP_CASE);
        if (j_ != nullptr) {
          const char *pieces[] = {"select * from t where a > ?", nullptr};
          sqli_varlist output {2, list};
          sqli_curs_decl_stat(1, j_, "fzj", pieces, nullptr, &output, 0, nullptr, nullptr,
                              sqli_stmt_select, 0, 0);
          /* A DECLARE again may give the cursor a new record (one FOR a
          ** prepared statement), as it may fzk's. */
          j_ = sqli_curs_locate(1, "fzj", SQLI_LOCATE_KEEP_CASE);
        }
        return declare(1, list);
      }
      case fzj_open:
        return sqli_curs_open(1, j_, nullptr, nullptr, nullptr, 0, 0);
      case fzj_fetch: {
        const sqli_cursor *j = sqli_live_cursor(j_);
        sqlvar_struct hosts[2] = {program_host(0), program_host(1)};
        sqlda d {};
        d.sqld = 2;
        d.sqlvar = hosts;
        return sqli_curs_fetch(1, j_, nullptr, j != nullptr && j->nout > 0 ? nullptr : &d, nullptr,
                               &next);
      }
      case fzj_close:
        return sqli_curs_close(1, j_);
      case fzj_free:
        return sqli_curs_free(1, j_);
      case fzj_for_the_statement: {
        if (stmt_ == nullptr || sqli_live_cursor(stmt_) == nullptr || collection()) return 0;
        j_ = sqli_curs_locate(1, "fzj", SQLI_LOCATE_KEEP_CASE);
        if (j_ == nullptr) return sqlca.sqlcode;
        const int32_t rc = sqli_curs_decl_dynm(1, j_, "fzj", stmt_, 0, 0);
        j_ = sqli_curs_locate(1, "fzj", SQLI_LOCATE_KEEP_CASE);
        return rc;
      }
      default:
        return 0;
    }
  }
  /* The program's host variable i: a text of text_room bytes. */
  sqlvar_struct program_host(int i) {
    sqlvar_struct h {};
    h.sqltype = host_type_char;
    h.sqllen = text_room;
    h.sqldata = text_[i];
    h.sqlind = &ind_[i];
    return h;
  }

  /* After each step: the status holds, nothing is left in progress, the
  ** texts are terminated and the rows of an open record that fetches lie
  ** inside its buffer. */
  void check(int index) const {
    if (strnlen(sqlca.sqlerrm, sizeof sqlca.sqlerrm) > 71) fail("sqlerrm not terminated", index);
    if (std::strlen(SQLSTATE) != 5) fail("SQLSTATE not 5 characters", index);
    if (tcb_->request_active != 0) fail("request flag left set", index);
    if (static_cast<size_t>(fake_.calls(asf_svc_receive)) >
        4 * plan_.reply.size() + 64 + 64 * plan_.steps.size())
      fail("receives beyond the reply", fake_.calls(asf_svc_receive));
    for (const auto &t : text_)
      if (strnlen(t, text_room) == text_room) fail("text host not terminated", index);
    for (void *h : {k_, registered_handle_, copy_handle_, j_}) {
      const sqli_cursor *c = sqli_live_cursor(h);
      if (c == nullptr || (c->flags & sqli_cur_open) == 0 || c->nbuffered <= 0 ||
          c->stmt_type == sqli_stmt_insert)
        continue;
      if (c->buffer == nullptr || c->bufpos == nullptr || c->bufpos < c->buffer ||
          c->bufpos > c->buffer + c->bufsize)
        fail("buffered rows outside the buffer", c->nbuffered);
    }
  }

  Observation observe(int32_t rc) const {
    Observation o;
    o.rc = rc;
    o.sqlcode = sqlca.sqlcode;
    o.rows = sqlca.sqlerrd[2];
    o.sqlstate = SQLSTATE;
    o.connected = tcb_->curconn != nullptr;
    o.records = {state_of(k_), state_of(registered_handle_), state_of(copy_handle_), state_of(j_)};
    o.stray_fetches = model_ ? model_->stray_fetches() : 0;
    o.sent = fake_.sent_bytes();
    o.delivered = fake_.delivered();
    for (int i = 0; i < 2; ++i)
      o.hosts +=
          std::string(text_[i], strnlen(text_[i], text_room)) + "|" + std::to_string(ind_[i]) + "|";
    return o;
  }

  [[noreturn]] static void report(int index, const Observation &seen, const Observation &twin) {
    const char *what = seen.rc != twin.rc                   ? "the result"
                       : seen.sqlcode != twin.sqlcode       ? "sqlca's code"
                       : seen.rows != twin.rows             ? "the rows processed"
                       : seen.sqlstate != twin.sqlstate     ? "SQLSTATE"
                       : seen.connected != twin.connected   ? "the connection"
                       : seen.records[0] != twin.records[0] ? "the handle's record"
                       : seen.records[1] != twin.records[1] ? "the registered block's record"
                       : seen.records[2] != twin.records[2] ? "the copy's record"
                       : seen.records[3] != twin.records[3] ? "fzj's record"
                       : seen.sent != twin.sent             ? "the requests sent"
                       : seen.delivered != twin.delivered   ? "the replies read"
                       : seen.hosts != twin.hosts           ? "the host variables"
                       : seen.reached != twin.reached       ? "whether the call reached a record"
                                                            : "the fetches of no open statement";
    std::fprintf(stderr, "fuzz_v7_cursors: step %d: %s differs from the twin run's (%d vs %d)\n",
                 index, what, seen.rc, twin.rc);
    fail("a call through a block differs from the same call through the handle", index);
  }

  /* Frees what is left: the cursors and the statements, the block of no
  ** record's own, the converted lists, the connections, the collection;
  ** puts deferred PREPARE and the allocator back. */
  void finish() {
    if (alive())
      for (void *h : {k_, j_, stmt_, values_stmt_})
        if (sqli_live_cursor(h) != nullptr) sqli_curs_free(1, h);
    free_own_block();
    release_conversions();
    /* The default connection is listed apart: an implicit one left while
    ** a named one dropped is ended too, or the next run starts with it. */
    if (conlist.head != nullptr || conlist.deflt != nullptr)
      sqli_connect_close(SQLI_DISCONNECT_ALL, nullptr, SQLI_END_ABORT, 1);
    _sqclrca(tcb_); /* frees what a dropped connection left */
    if (tcb_->curconn != nullptr || conlist.head != nullptr || conlist.deflt != nullptr)
      fail("a connection left behind", 0);
    conlist.mode = sqli_mode_none;
    if (coll_ != nullptr) {
      coll_->cl_handle = 0; /* no server copy to release */
      if (dvz_cl_dealloc(&coll_) != 0) fail("the collection kept", sqlca.sqlcode);
    }
    sqli_defprep_set(0);
    end_reuse();
  }

  /* Frees what the block of no record owns: through a FREE of its own, or,
  ** when that is refused (its connection is gone), by hand. A block whose
  ** FREE went through before owns nothing. */
  void free_own_block() {
    sqli_cursor7 &b = own_;
    int is_new = 0;
    void *h = getcur9fr7(&b, &is_new);
    if (h == nullptr) {
      b = {};
      return;
    }
    sqli_curs_free(1, h);
    const bool freed = sqli_live_cursor(h) == nullptr;
    updatecur7(&b, h, is_new, tcb_);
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
      sqli_release(b.name);
      sqli_release_varlist(b.inlist, b.nin);
      sqli_release_varlist(b.outlist, b.nout);
    }
    b = {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init_runtime("fuzz_v7_cursors");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Plan plan;
  if (!parse(data, size, &plan)) return 0;
  sqli_tcb *tcb = sqlitcb;
  const auto run = [&](RunKind kind, const Refusals &refuse, std::vector<Observation> *record) {
    tcb->request_active = 0;
    _sqclrca(tcb);
    Run r(plan, kind, refuse, tcb);
    r.run(record);
    return r.refused();
  };
  std::vector<Observation> twin;
  const Refusals refused = run(RunKind::twin, plan.refuse, &twin);
  run(RunKind::program, plan.refuse, &twin);
  if (plan.model) {
    /* The same steps, OPTOFC and deferred PREPARE off, the server refusing
    ** what it refused the twin. */
    std::vector<Observation> oracle;
    run(RunKind::oracle, refused, &oracle);
    compare_with_oracle(plan, twin, oracle);
  }
  return 0;
}
