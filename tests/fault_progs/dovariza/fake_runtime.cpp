/*
** The recording fake of the embedded-SQL runtime (fake_runtime.h). The
** journal spells each argument as the probe passed it: numbers in decimal
** (flags in hex), null pointers as "null", texts quoted, statement texts
** as their fragments, the cursor handle as "h", statement records by their
** order of first use ("rec0", "rec1", ...), and the output sqlda by its
** shape.
*/
#include "fake_runtime.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "os_messages.h"
#include "sqli_connect.h"
#include "sqli_cursor.h"
#include "sqli_statement.h"
#include "sqli_status.h"

extern "C" {
// The status globals are defined here with C linkage, so the probe links against them. record_call
// writes each scripted code into both sqlca.sqlcode and SQLCODE. reset zeroes both of those but
// leaves SQLSTATE as it is.
sqlca_s sqlca;
int32_t SQLCODE;
char SQLSTATE[SQLI_SQLSTATE_SIZE];
}

namespace fakert {
namespace {

// Only the address of handle_target matters. sqli_curs_locate hands it out, and handle() prints it
// as "h", any other non-null pointer as "other", and null as "null".
int handle_target; /* the cursor handle is its address */
// Statement record pointers in the order they were first seen; a pointer's index is the N of its
// "recN". reset clears it, so numbering restarts for each test.
std::vector<const void *> records_seen;

// Null becomes the word null; any other text is wrapped in single quotes as it stands, so abc is
// journalled as 'abc'.
std::string text(const char *t) {
  if (!t) return "null";
  std::string quoted = "'";
  quoted.append(t).append("'");
  return quoted;
}
std::string ptr(const void *p) { return p ? "set" : "null"; }
// The cast to unsigned prints a negative flag word as its 32-bit pattern, so -1 appears as
// 0xffffffff.
std::string hex(int32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", static_cast<unsigned>(v));
  return b;
}
std::string handle(const void *h) { return h == &handle_target ? "h" : h ? "other" : "null"; }
// c is a null-terminated array of fragment pointers. Two fragments print as ['select x','from t'],
// and an array whose first entry is null prints as [].
std::string cmdtxt(const char *const *c) {
  if (!c) return "null";
  std::string s = "[";
  for (const char *const *f = c; *f; ++f)
    s += (f == c ? "'" : ",'") + std::string(*f) + "'";
  return s + "]";
}
// The search is linear. A new pointer is appended and takes the next index, so A, B, A print as
// rec0, rec1, rec0.
std::string record(const void *r) {
  if (!r) return "null";
  for (size_t i = 0; i < records_seen.size(); ++i)
    if (records_seen[i] == r) return "rec" + std::to_string(i);
  records_seen.push_back(r);
  return "rec" + std::to_string(records_seen.size() - 1);
}
/* The shape of the output descriptor: count, occurrence word, and per
** entry type/length/indicator. */
std::string shape(const sqlda *d) {
  if (!d) return "null";
  // strnlen bounds the name by its array, so a desc_name with no terminator is still read only
  // within the field.
  std::string s = "sqlda{" + std::to_string(d->sqld) + "," + std::to_string(d->desc_occ) + ",'" +
                  std::string(d->desc_name, strnlen(d->desc_name, sizeof d->desc_name)) + "'";
  // At most sqld entries are printed, and none when sqlvar is null. Such a descriptor prints only
  // its header, for example sqlda{2,0,''}.
  for (int i = 0; i < d->sqld && d->sqlvar; ++i) {
    s.append(";").append(std::to_string(d->sqlvar[i].sqltype)).append("/");
    s.append(std::to_string(d->sqlvar[i].sqllen)).append("/").append(ptr(d->sqlvar[i].sqlind));
  }
  return s + "}";
}

/* Journals line and sets the status to the next scripted code of name. */
int32_t record_call(const std::string &name, const std::string &line) {
  // The journal line is the name alone when line is empty, as for commit. Codes come from a
  // per-name queue, front first, and a missing or spent queue gives 0. With codes["fetch"] = {0,
  // 0, -400}, the third fetch fails.
  state &s = fake();
  s.journal.push_back(name + (line.empty() ? "" : " " + line));
  int32_t code = 0;
  auto it = s.codes.find(name);
  if (it != s.codes.end() && !it->second.empty()) {
    code = it->second.front();
    it->second.pop_front();
  }
  sqlca.sqlcode = code;
  SQLCODE = code;
  return code;
}

}  // namespace

// A function-local static is built on first use, so any caller can reach the state without
// depending on initialisation order.
state &fake() {
  static state s;
  return s;
}

// Replaces the whole state, scripted codes and rows included. It restarts record numbering and
// clears the status globals, so a test starts with an empty journal and sqlcode 0.
void reset() {
  fake() = state {};
  records_seen.clear();
  memset(&sqlca, 0, sizeof sqlca);
  SQLCODE = 0;
}

// rfind(prefix, 0) == 0 is a starts-with test. The prefix "fetch" matches every fetch line, and an
// empty prefix matches the whole journal.
std::vector<std::string> calls_named(const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : fake().journal)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace fakert

using namespace fakert;

extern "C" {

void sqli_connect_open(int32_t version, int32_t type, const char *dbenv, const char *name,
                       void *user, int32_t concurrent) {
  record_call("connect_open", std::to_string(version) + " " + std::to_string(type) + " " +
                                  text(dbenv) + " " + text(name) + " " + ptr(user) + " " +
                                  std::to_string(concurrent));
}

void sqli_connect_close(int32_t type, const char *name, int32_t mode, int32_t keep) {
  // The status is saved before record_call, because record_call overwrites sqlca.sqlcode with the
  // scripted code.
  int32_t before = sqlca.sqlcode;
  int32_t code =
      record_call("connect_close", std::to_string(type) + " " + text(name) + " " +
                                       std::to_string(mode) + " " + std::to_string(keep));
  /* keep: the status already recorded stays, as the runtime promises. */
  if (keep && code == 0) sqlca.sqlcode = SQLCODE = before;
}

void *sqli_curs_locate(int32_t version, const char *name, int32_t flags) {
  int32_t code =
      record_call("locate", std::to_string(version) + " " + text(name) + " " + hex(flags));
  // Only a negative scripted code yields a null handle; 0 or a positive code such as 100 still
  // returns the handle.
  return code < 0 ? nullptr : &handle_target;
}

int32_t sqli_curs_decl_stat(int32_t version, void *h, const char *name, const char *const *c,
                            sqli_varlist *input, sqli_varlist *output, int32_t options,
                            void *coll_a, void *coll_b, int32_t kind, int32_t coll_word,
                            int32_t coll_flag) {
  return record_call("declare", std::to_string(version) + " " + handle(h) + " " + text(name) + " " +
                                    cmdtxt(c) + " " + ptr(input) + " " + ptr(output) + " " +
                                    std::to_string(options) + " " + ptr(coll_a) + " " +
                                    ptr(coll_b) + " " + std::to_string(kind) + " " +
                                    std::to_string(coll_word) + " " + std::to_string(coll_flag));
}

int32_t sqli_curs_open(int32_t version, void *h, sqlda *input, const char *descname,
                       struct value_t *values, int32_t usage, int32_t reoptimize) {
  return record_call("open", std::to_string(version) + " " + handle(h) + " " + ptr(input) + " " +
                                 text(descname) + " " + ptr(values) + " " + std::to_string(usage) +
                                 " " + std::to_string(reoptimize));
}

int32_t sqli_curs_fetch(int32_t version, void *h, sqli_varlist *position, sqlda *output,
                        const char *descname, sqli_fetchspec *spec) {
  // A scripted nonzero code returns before a row is taken, so a failed fetch leaves next_row where
  // it was. Once the rows are spent, 100 is set and returned and sqlerrd[2] is left as it was.
  state &s = fake();
  std::string line = std::to_string(version) + " " + handle(h) + " " + ptr(position) + " " +
                     shape(output) + " " + text(descname) + " ";
  if (spec) {
    line.append("{").append(std::to_string(spec->position)).append(",");
    line.append(std::to_string(spec->direction)).append(",");
    line.append(std::to_string(spec->indicator_required)).append("}");
  } else {
    line.append("null");
  }
  int32_t code = record_call("fetch", line);
  if (code != 0) return code;
  if (s.next_row >= s.rows.size()) {
    sqlca.sqlcode = SQLCODE = 100;
    return 100;
  }
  const row &r = s.rows[s.next_row++];
  // A row is copied only into a descriptor with exactly two entries. The name goes into entry 0,
  // capped at its sqllen, terminator included; a name longer than sqllen - 1 arrives without a
  // terminator. The value's raw bytes go into entry 1.
  if (output && output->sqld == 2 && output->sqlvar) {
    size_t room = static_cast<size_t>(output->sqlvar[0].sqllen);
    size_t n = std::min(r.name.size() + 1, room);
    memcpy(output->sqlvar[0].sqldata, r.name.c_str(), n);
    memcpy(output->sqlvar[1].sqldata, &r.value, sizeof r.value);
  }
  /* The row count as the server's replies would move it: only when a new
  ** batch arrives, never for a row served from the buffer. */
  size_t delivered = s.next_row;
  size_t batch = static_cast<size_t>(s.batch);
  // Batches delivered so far, rounded up; s.batch must be at least 1. With batch 4 and the 5th row
  // delivered, batches = (5 + 3) / 4 = 2.
  size_t batches = (delivered + batch - 1) / batch;
  switch (s.pattern) {
    case row_count_pattern::zero:
      sqlca.sqlerrd[2] = 0;
      break;
    case row_count_pattern::per_batch:
      // The size of the batch now being served; the last one may be short. With 10 rows, batch 4
      // and row 9 delivered: batches is 3, giving min(4, 10 - 8) = 2.
      sqlca.sqlerrd[2] =
          static_cast<int32_t>(std::min(batch, s.rows.size() - (batches - 1) * batch));
      break;
    case row_count_pattern::cumulative:
      // Rows fetched from the server so far. With 10 rows, batch 4 and row 5 delivered: min(8, 10)
      // = 8.
      sqlca.sqlerrd[2] = static_cast<int32_t>(std::min(batches * batch, s.rows.size()));
      break;
    case row_count_pattern::falling:
      // The rows not yet delivered, so with 10 rows and row 5 delivered the count is 5. Unlike the
      // other patterns, it changes on every row.
      sqlca.sqlerrd[2] = static_cast<int32_t>(s.rows.size() - delivered);
      break;
  }
  return 0;
}

int32_t sqli_curs_close(int32_t version, void *h) {
  return record_call("close", std::to_string(version) + " " + handle(h));
}

int32_t sqli_stmt(int32_t version, sqli_stmtrec *rec, const char *const *c, int32_t ninput,
                  sqlvar_struct *input, struct value_t *values, void *coll_a, void *coll_b,
                  void *coll_c, int32_t kind, int32_t coll_word, int32_t coll_flag) {
  // The statement record is journalled by its order of first use, so tests can see that the same
  // record is used again without printing addresses.
  return record_call("stmt", std::to_string(version) + " " + record(rec) + " " + cmdtxt(c) + " " +
                                 std::to_string(ninput) + " " + ptr(input) + " " + ptr(values) +
                                 " " + ptr(coll_a) + " " + ptr(coll_b) + " " + ptr(coll_c) + " " +
                                 std::to_string(kind) + " " + std::to_string(coll_word) + " " +
                                 std::to_string(coll_flag));
}

// Journals "commit" with no arguments and takes the next scripted commit code.
int32_t sqli_trans_commit(void) { return record_call("commit", ""); }

int rgetlmsg(int32_t number, char *buffer, int16_t size, int32_t *length) {
  state &s = fake();
  // The journal line is pushed directly rather than through record_call, so no scripted code is
  // taken and sqlca is left untouched.
  fake().journal.push_back("rgetlmsg " + std::to_string(number) + " " + std::to_string(size));
  if (s.catalog_fails) {
    // On failure the buffer is emptied only when size is positive, and *length is not written.
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  /* Fills the whole buffer past the text, as a careless catalog would, so
  ** only the reported length ends the text. */
  memset(buffer, 'X', static_cast<size_t>(size));
  // The copy is capped at size and adds no terminator. catalog_length, when not negative,
  // overrides the reported length; otherwise it is the copied count. With text "abc" and size 8,
  // the buffer holds abcXXXXX and *length is 3.
  size_t n = std::min(s.catalog_text.size(), static_cast<size_t>(size));
  memcpy(buffer, s.catalog_text.data(), n);
  if (length) *length = s.catalog_length >= 0 ? s.catalog_length : static_cast<int32_t>(n);
  return 0;
}

}  // extern "C"
