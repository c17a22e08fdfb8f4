/*
** fuzz_v7_plan.h: fuzz_v7_cursors' input, parsed into a plan of steps,
** and what is compared of the runs of a plan: the state of the records
** the program stands on and each step's outcome, between the program's run
** and its twin through the handles; and, in model mode, between the twin
** and the oracle run of the same steps with OPTOFC and deferred PREPARE
** off.
**
** Byte 0, the mode: bits 0-1 the cursor: 0 a SELECT, 1 a scroll SELECT
** (each FETCH in a direction its step gives), 2 an INSERT, 3 a SELECT WITH
** HOLD; 0x04 AUTOFREE on for the cursor; 0x08 the copy lags (fixed script
** below: taken at DECLARE only); 0x10 the cursor is declared on the
** prepared statement; 0x20 OPTOFC on the connection (with capability bit
** 1, OPEN is deferred to the first FETCH); 0x40 the cursor and the
** statement work on the program's collection (a SET of INTEGER, in the
** client: SELECT or INSERT on TABLE(:c)); 0x80 a script of steps. Byte 1
** holds the connection's capabilities, byte 2 the cut of the received
** buffers.
**
** Without 0x80 the script is fixed: OPEN, three FETCHes (for an insert
** cursor two PUTs and FLUSH), CLOSE, OPEN, FETCH (PUT) and FREE, two bits of
** bytes 3 and 4 giving each call's route, the reply from byte 5; the copy
** is taken again after each call unless it lags. With 0x80, bytes 3-4
** (big-endian) drop the connection once that many reply bytes were read
** (0: at the reply's end), byte 5 counts the bytes of steps that follow
** (at most 48), one a step (two a further step), and the reply comes after
** them. A step's low four bits are its operation, bits 4-5 its route, bits
** 6-7 its variant:
**
**   0 OPEN (variant 1: with version-7 values through getval9fr7)
**   1 FETCH (variant 1: into a version-7 descriptor through
**   getda9fr7/updateda7; 2: into the declared list; 3: into hosts of four
**   bytes, whose indicators take the lengths cut)   2 PUT   3 FLUSH
**   4 CLOSE   5 FREE
**   6 take the copy (variant 1: the registered block taken again first)
**   7 BEGIN WORK   8 COMMIT WORK   9 ROLLBACK WORK   10 PREPARE fzs again
**   (variant 1: on another table)   11 DECLARE fzk again (variant 1: into
**   a list from getvar9fr7, 2: from copyhvar7to9, 3: into a version-7
**   descriptor's entries, kept until step 14)   12 DISCONNECT (variant 1:
**   aborted)   13 CONNECT (or SET CONNECTION back to it) when no
**   connection is current   14 the program lets go of its converted lists
**   (updateda7 of a kept descriptor, freesqlvar of its last list), whether
**   or not a cursor or a lost connection's end freed them   15 a further
**   step, its route and variant bits (route | variant << 2) naming it and
**   the next byte its argument:
**
**   0 nothing   1 a second connection: CONNECT when it is not listed, else
**   SET CONNECTION to it   2 SET CONNECTION to the first   3 CLOSE DATABASE
**   4 the program edits its registered block's flag words (taken again
**   first), then a call through it: the argument's bits 0-2 pick a bit of
**   the first word, 3-4 one of the second, 5-7 the call; the twin makes
**   the same change in the record and the call through the handle
**   5 deferred PREPARE off or on (bit 0)   6 a second cursor "fzj" on the
**   text (argument 0: fzj and then fzk DECLAREd into one new converted
**   list; 1 OPEN, 2 FETCH into it, 3 CLOSE, 4 FREE of fzj; 5 fzj DECLAREd
**   FOR the statement fzs, a second cursor FOR it when fzk is one)
**   7 EXECUTE of a prepared INSERT with version-7 values of every type,
**   those whose bit (the type's index modulo 8) the argument sets NULL
**   with a payload that points nowhere and an indicator of -1, -2 or
**   -32768, the others with 0 or 5   8 from now on the allocator hands a
**   freed block of the size asked for out again at once
**   (sqli_test::ReusingMemory), also a converted list's, whose quarantine
**   is cut to nothing   9 descriptors of the program's own: argument 0 a
**   copy made (getda9fr7) and kept, 1 the oldest kept copy freed by the
**   program itself (with bit 2 its entries let go first, freesqlvar), 2 a
**   descriptor the program builds on the runtime's memory (at a freed
**   copy's address once the allocator hands freed blocks out again) over a
**   new converted list, taken back with updateda7 and checked against
**   what any descriptor gets (its entries copied back, the slot cleared),
**   3 the oldest kept copy taken back (updateda7)
**
** Model mode: a script whose drop point (bytes 3-4) is 0xFFFF has no
** scripted reply: the server is fuzz_v7::ModelServer, the capabilities are
** 0x61 and the cursor a SELECT (scroll and WITH HOLD kept) on no
** collection. The bytes after the steps are refusals, one a byte: bits
** 0-6 a step, bit 7 set for its fetch, clear for the open of the OPEN
** step (an OPEN step that reaches no record of its cursor, through a
** copy of one gone, say, opens nothing and is no open of the cursor's).
** The steps the model cannot answer the same way in every run (the
** block of no record's calls, which go through the handle there; PUT,
** FLUSH, DISCONNECT, CONNECT, the second connection, CLOSE DATABASE, the
** edits of the flags and the values of every type) do nothing. A third
** run, the oracle, makes the same steps through the handles with OPTOFC
** and deferred PREPARE off, against a model that refuses what the twin's
** refused, step by step; the rows each FETCH gives and every step's
** result must be the twin's, but for an error that moves from OPEN to the
** first FETCH (the oracle's OPEN refused, the twin's first FETCH refused
** the same way, the oracle's -400 at that FETCH; an OPEN between them
** that reaches no record leaves the move to that FETCH). And by every step
** both runs have sent as many fetches of a statement the server has not
** open: the server answers one with the -400 the client gives without a
** request, so the results alone do not show a cursor left open.
*/
#ifndef DVZ_TESTS_SQLI_FUZZ_V7_PLAN_H
#define DVZ_TESTS_SQLI_FUZZ_V7_PLAN_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sqli_cursor.h"
#include "sqli_cursors.h"
#include "v7_model_server.h"
#include "wire_codec.h"

namespace fuzz_v7 {

[[noreturn]] inline void fail(const char *what, long value) {
  std::fprintf(stderr, "fuzz_v7_cursors: %s (%ld)\n", what, value);
  std::abort();
}

constexpr size_t max_input = 16384;
constexpr size_t max_steps = 48;
constexpr int text_room = 300;
/* The statement id of the block of no record: its own. */
constexpr int16_t own_id = 0x55;
/* The drop point that selects model mode, and the model's capabilities:
** the current protocol (OPTOFC) and the describe by statement id. */
constexpr size_t model_drop = 0xFFFF;
constexpr int32_t model_caps = 0x61;

enum Route { by_handle = 0, by_registered = 1, by_copy = 2, by_own_block = 3 };
enum Kind { select_cursor = 0, scroll_cursor = 1, insert_cursor = 2, hold_cursor = 3 };
enum Op {
  open_op,
  fetch_op,
  put_op,
  flush_op,
  close_op,
  free_op,
  copy_op,
  begin_op,
  commit_op,
  rollback_op,
  prepare_op,
  declare_op,
  disconnect_op,
  connect_op,
  let_go_op,
  ext_op
};
/* The further steps of op 15, by route | variant << 2. */
enum ExtOp {
  ext_none,
  ext_second_connection,
  ext_set_first,
  ext_close_database,
  ext_edit_flags,
  ext_deferred_prepare,
  ext_second_cursor,
  ext_values,
  ext_reuse,
  ext_own_descriptors
};
/* The second cursor's calls (ext_second_cursor's argument). */
enum SecondCursor {
  fzj_on_a_shared_list,
  fzj_open,
  fzj_fetch,
  fzj_close,
  fzj_free,
  fzj_for_the_statement
};

struct Step {
  int op;
  int route;
  int variant;
  int arg = 0; /* the byte after a further step */
  int ext() const { return route | variant << 2; }
};

/* The input, parsed. */
struct Plan {
  int mode = 0;
  int32_t caps = 0;
  int cut = 1;
  size_t drop = 0; /* 0: at the reply's end */
  bool retake_copy = false; /* the fixed script's copy is taken after each call */
  bool model = false; /* the server is the model; refuse is what it refuses */
  Refusals refuse;
  std::vector<Step> steps;
  sqli_test::Bytes reply;
};

inline bool parse(const uint8_t *data, size_t size, Plan *plan) {
  static constexpr Op select_script[] = {open_op,  fetch_op, fetch_op, fetch_op,
                                         close_op, open_op,  fetch_op, free_op};
  static constexpr Op insert_script[] = {open_op,  put_op,  put_op, flush_op,
                                         close_op, open_op, put_op, free_op};
  if (size < 5 || size > max_input) return false;
  plan->mode = data[0];
  plan->caps = data[1];
  plan->cut = data[2] == 0 ? 1 : data[2];
  const bool insert = (plan->mode & 3) == insert_cursor;
  if ((plan->mode & 0x80) == 0) {
    const auto routes = static_cast<uint16_t>(data[3] | (data[4] << 8));
    for (int i = 0; i < 8; ++i)
      plan->steps.push_back(
          {insert ? insert_script[i] : select_script[i], (routes >> (2 * i)) & 3, i});
    plan->retake_copy = (plan->mode & 0x08) == 0;
    plan->reply.assign(data + 5, data + size);
    return true;
  }
  if (size < 6) return false;
  plan->drop = static_cast<size_t>(data[3] << 8 | data[4]);
  const size_t n = data[5];
  if (n > max_steps || size < 6 + n) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[6 + i];
    Step step {b & 0x0F, (b >> 4) & 3, b >> 6};
    if (step.op == ext_op && i + 1 < n) step.arg = data[6 + ++i];
    plan->steps.push_back(step);
  }
  if (plan->drop == model_drop) {
    plan->model = true;
    plan->drop = 0;
    plan->caps = model_caps;
    if (insert) plan->mode &= ~3;
    plan->mode &= ~0x44; /* no collection; AUTOFREE needs capabilities the model lacks */
    for (size_t i = 6 + n; i < size; ++i)
      ((data[i] & 0x80) != 0 ? plan->refuse.fetches : plan->refuse.opens).insert(data[i] & 0x7F);
    return true;
  }
  plan->reply.assign(data + 6 + n, data + size);
  return true;
}

/* What is compared of a record between the two runs: whether it exists,
** and its fields that are no address (a position as its offset). */
struct RecordState {
  bool exists = false;
  int32_t kind = 0;
  uint32_t flags = 0;
  int32_t stmt_type = 0, stmt_id = 0, ncols = 0, nin = 0, nout = 0, nbuffered = 0, rowsize = 0;
  int32_t bufsize = 0, first_row = 0, last_row = 0, deferred_open = 0, nvarlen = 0;
  long position = -1;
  bool linked = false, described = false, buffered = false, has_text = false;
  bool operator==(const RecordState &) const = default;
};

inline RecordState state_of(void *handle) {
  RecordState s;
  const sqli_cursor *c = sqli_live_cursor(handle);
  if (c == nullptr) return s;
  s.exists = true;
  s.kind = c->kind;
  s.flags = c->flags;
  s.stmt_type = c->stmt_type;
  s.stmt_id = c->stmt_id;
  s.ncols = c->ncols;
  s.nin = c->nin;
  s.nout = c->nout;
  s.nbuffered = c->nbuffered;
  s.rowsize = c->rowsize;
  s.bufsize = c->bufsize;
  s.first_row = c->first_row;
  s.last_row = c->last_row;
  s.deferred_open = c->deferred_open;
  s.nvarlen = c->nvarlen_cols;
  s.position = c->buffer != nullptr && c->bufpos != nullptr ? c->bufpos - c->buffer : -1;
  s.linked = c->link != nullptr;
  s.described = c->coldesc != nullptr;
  s.buffered = c->buffer != nullptr;
  s.has_text = c->stmt_text != nullptr;
  return s;
}

/* What a step left, compared between the two runs. */
struct Observation {
  int32_t rc = 0;
  int32_t sqlcode = 0;
  int32_t rows = 0;
  std::string sqlstate;
  bool connected = false;
  /* the handle's, the registered block's, the copy's, fzj's */
  std::array<RecordState, 4> records;
  sqli_test::Bytes sent;
  size_t delivered = 0;
  std::string hosts;
  bool reached = false; /* a cursor call's record existed when it was made */
  size_t stray_fetches = 0; /* fetches the model got of a statement not open, so far */
  bool operator==(const Observation &) const = default;
};

/* The cursor a step calls (0 fzk, 1 fzj, -1 none), and whether the call
** is its OPEN or its FETCH. */
struct CursorCall {
  int cursor = -1;
  bool open = false, fetch = false;
};
inline CursorCall cursor_call_of(const Step &s) {
  switch (s.op) {
    case open_op:
      return {0, true, false};
    case fetch_op:
      return {0, false, true};
    case close_op:
    case free_op:
      return {0, false, false};
    case ext_op:
      if (s.ext() != ext_second_cursor) return {};
      return {1, (s.arg & 7) == fzj_open, (s.arg & 7) == fzj_fetch};
    default:
      return {};
  }
}

/* The twin's steps against the oracle's: each result and, after a FETCH
** that gave a row, the hosts; an OPEN the oracle saw refused may be the
** twin's first FETCH's refusal instead (under OPTOFC the open waits for
** it), the oracle's FETCH then finding the cursor never opened. Aborts at
** the first difference, naming the step. */
inline void compare_with_oracle(const Plan &plan, const std::vector<Observation> &twin,
                                const std::vector<Observation> &oracle) {
  constexpr int32_t not_open = -400;
  int32_t moved[2] = {0, 0}; /* an OPEN's refusal that may show at the next FETCH */
  for (size_t i = 0; i < plan.steps.size() && i < twin.size() && i < oracle.size(); ++i) {
    const CursorCall call = cursor_call_of(plan.steps[i]);
    const Observation &t = twin[i];
    const Observation &o = oracle[i];
    /* An OPEN that reached no cursor opens nothing: a refusal that may
    ** move stays with the open that waits. */
    if (call.open && (t.reached || o.reached)) {
      moved[call.cursor] = 0;
      if (t.reached && o.reached && t.rc == 0 && o.rc < 0 && (plan.mode & 0x20) != 0) {
        moved[call.cursor] = o.rc;
        continue;
      }
    } else if (call.fetch && moved[call.cursor] != 0 && t.rc == moved[call.cursor] &&
               o.rc == not_open) {
      /* A FETCH that did not reach the cursor (through a copy of a record
      ** gone, say) leaves the refusal to a later one. */
      moved[call.cursor] = 0;
      continue;
    }
    if (t.stray_fetches != o.stray_fetches) {
      /* The server answers such a fetch with the -400 the client gives
      ** without a request: the results alone would not tell. */
      std::fprintf(stderr,
                   "fuzz_v7_cursors: step %zu: a fetch of a statement the server has not open "
                   "(%zu vs %zu so far)\n",
                   i, t.stray_fetches, o.stray_fetches);
      fail("a step differs with OPTOFC and deferred PREPARE off", static_cast<long>(i));
    }
    const bool same = t.rc == o.rc && (!call.fetch || t.rc != 0 || t.hosts == o.hosts);
    if (!same) {
      std::fprintf(stderr,
                   "fuzz_v7_cursors: step %zu: %s differs from the oracle run's (%d vs %d)\n", i,
                   t.rc != o.rc ? "the result" : "the row", t.rc, o.rc);
      fail("a step differs with OPTOFC and deferred PREPARE off", static_cast<long>(i));
    }
  }
}

}  // namespace fuzz_v7

#endif
