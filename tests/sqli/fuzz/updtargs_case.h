/*
** One input of the row-copy fuzz target (fuzz_updtargs) made into a
** hand-built cursor and its host variables, shared by the target and by
** the test that runs its corpus through the planned and the general copy
** (tests/sqli/rows/row_plan_test.cpp).
**
** Input: byte 0 picks the family of host types and the options (named descriptor,
** indicator required, blanks-are-not-NULL, LVARCHAR allocation mode); byte
** 1 the column count (1-8) and the database-to-client converter (none,
** 8859-1 to UTF-8, UTF-8 to 8859-1); then per column 5 bytes: SQL type,
** BE16 length word, host type (an index into the family's types), host
** length; the rest is the row. The row lies in a heap block of exactly its
** length and every host buffer is exactly what its host type promises the
** runtime, so a read or write past either is a sanitizer report. The
** cursor's row size is the row's length: the runtime must place every
** field inside it or give the protocol error.
*/
#ifndef DVZ_SQLI_UPDTARGS_CASE_H
#define DVZ_SQLI_UPDTARGS_CASE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dvz_be.h"
#include "gen_collection.h"
#include "gen_hostvar.h"
#include "gen_types.h"
#include "gl_conv.h"
#include "os_glsenv.h"
#include "sqli_context.h"
#include "sqli_hostvar.h"
#include "sqli_reply.h"
#include "sqli_rows.h"
#include "sqli_statements.h"

namespace updtargs_case {

constexpr size_t max_input = 8192;
constexpr int max_cols = 8;
constexpr int col_bytes = 5;

/* The host types of each family. */
inline const std::vector<int> families[] = {
    {100, 108, 109, 114, 0, 13, 15, 16},
    {101, 102, 103, 110, 117, 1, 2},
    {104, 105, 3, 4},
    {107, 111, 5, 8},
    {119, 120, 121, 122, 124, 100},
    {118, 123, 100},
    {113, 116, 100},
    /* The probe's row: character and integer hosts side by side. */
    {114, 102, 100, 103, 101, 108, 109, 110},
};
constexpr int nfamilies = sizeof families / sizeof families[0];

/* What a run needs beside the input: the converters an input may put in
** the environment ([0] none) and the directory of the file a file host
** names. */
struct Setting {
  gl_cv_desc *converters[3] = {nullptr, nullptr, nullptr};
  std::string scratch_dir;
};

/* Bytes a host of type (low byte) and length needs, as its caller owes
** them: the length for character types (a length of 0 promises room for
** any value of the column: its length or a display text), else the type's
** size. */
inline size_t host_bytes(int type, int len, int collen) {
  switch (type) {
    case 100:
    case 108:
    case 109:
    case 114:
    case 119:
    case 120:
    case 0:
    case 13:
    case 15:
    case 16:
      return static_cast<size_t>(len > 0 ? len : std::max(collen, 128) + 2);
    case 122:
      return 1;
    default: {
      const int size = rtypmsize(type, len);
      return static_cast<size_t>(std::max(size, 16));
    }
  }
}

/* One host variable and what it owns. */
struct Host {
  std::unique_ptr<char[]> data;
  size_t bytes = 0; /* of data */
  dvz_hostbuf_t record {};
  dvz_coll_t coll {};
  int16_t ind = 0;
};

/* An input made into a cursor over its row and the hosts it names; the
** context's flags, allocation mode and converter are set by run and put
** back after it. */
class Case {
 public:
  /* False when the input is too short or too long to be a case. */
  bool make(const uint8_t *data, size_t size, const Setting &setting) {
    if (size < 2 || size > max_input) return false;
    head0_ = data[0];
    head1_ = data[1];
    const int family = data[0] % nfamilies;
    options_ = ((data[0] & 0x10) != 0 ? 2 : 0) | ((data[0] & 0x20) != 0 ? 4 : 0);
    ncols_ = 1 + data[1] % max_cols;
    converter_ = setting.converters[((data[1] >> 3) & 3) % 3];
    size_t at = 2;
    if (size < at + static_cast<size_t>(ncols_) * col_bytes) return false;
    const auto n = static_cast<size_t>(ncols_);
    cols_.assign(n, dbfd {});
    vars_.assign(n, sqlvar_struct {});
    hosts_ = std::vector<Host>(n);
    const std::vector<int> &types = families[family];
    for (size_t i = 0; i < n; ++i, at += col_bytes) {
      dbfd &c = cols_[i];
      c.type = static_cast<int16_t>(data[at] % 50);
      c.length = dvz_ld_be_u16(data + at + 1);
      const int host = types[data[at + 3] % types.size()];
      const int hostlen = data[at + 4];
      sqlvar_struct &v = vars_[i];
      Host &h = hosts_[i];
      /* A BYTE or TEXT value for a locator or file host comes beside the
      ** row, over a connection this case has not (fuzz_blob_chunks reads
      ** those): such a column is read as CHAR here. */
      if ((c.type == sql_type_byte || c.type == sql_type_text) && (host == 113 || host == 116))
        c.type = sql_type_char;
      v.sqltype = static_cast<int16_t>(host);
      v.sqllen = host == 107 || host == 111 || host == 5 || host == 8 ? c.length : hostlen;
      v.sqlind = (data[at + 4] & 1) != 0 ? &h.ind : nullptr;
      if (host == 121 || host == 124) {
        h.record.flags = (hostlen & 2) != 0 ? HOSTVAR_GROWABLE : 0;
        h.record.size = hostlen / 4;
        h.record.data = static_cast<char *>(std::malloc(static_cast<size_t>(h.record.size) + 1));
        v.sqldata = reinterpret_cast<char *>(&h.record);
      } else if (host == 118 || host == 123) {
        v.sqldata = reinterpret_cast<char *>(&h.coll);
      } else if (host == 116) {
        /* A file host names its file, given with its length or terminated:
        ** always one in the scratch directory, never a path of the input. */
        const std::string name = setting.scratch_dir + "/value";
        h.bytes = name.size() + 1;
        h.data.reset(new char[h.bytes]);
        std::memcpy(h.data.get(), name.c_str(), h.bytes);
        v.sqllen = (hostlen & 2) != 0 ? 0 : static_cast<int>(name.size());
        v.sqldata = h.data.get();
      } else {
        /* A named descriptor's buffers hold their length and a NUL. */
        h.bytes = host_bytes(host, v.sqllen, c.length) + ((options_ & 2) != 0 ? 1 : 0);
        h.data.reset(new char[h.bytes]);
        std::memset(h.data.get(), 'Z', h.bytes);
        v.sqldata = h.data.get();
      }
    }
    const size_t rowlen = std::min<size_t>(size - at, 32767);
    row_.reset(new char[std::max<size_t>(rowlen, 1)]);
    std::memcpy(row_.get(), data + at, rowlen);
    cursor_ = sqli_cursor {};
    cursor_.coldesc = cols_.data();
    cursor_.ncols = static_cast<int16_t>(ncols_);
    cursor_.buffer = cursor_.bufpos = row_.get();
    cursor_.bufsize = static_cast<int32_t>(rowlen);
    cursor_.rowsize = static_cast<int16_t>(rowlen);
    cursor_.nbuffered = 1;
    return true;
  }

  /* One row copy of the case's row into its hosts, with the status
  ** cleared first, the planned copy on or off. Returns SQLCODE. */
  int run(bool plans) {
    sqli_tcb *tcb = sqlitcb;
    const int16_t flags = tcb->flags;
    const int16_t alloc = tcb->lvar_alloc;
    tcb->flags = static_cast<int16_t>((head0_ & 0x40) != 0 ? flags | sqli_flag_blanks_not_null
                                                           : flags & ~sqli_flag_blanks_not_null);
    tcb->lvar_alloc = (head0_ & 0x80) != 0 ? 1 : 0;
    new_gls_env *state = CheckGlsEnv()->state;
    gl_cv_desc *const saved = state->cv_db_client;
    state->cv_db_client = converter_;
    const int saved_plans = sqli_row_plans;
    sqli_row_plans = plans ? 1 : 0;
    tcb->curconn = nullptr;
    _sqclrca(tcb);
    const int code = _iqupdtargs(&cursor_, ncols_, vars_.data(), options_, tcb);
    sqli_row_plans = saved_plans;
    state->cv_db_client = saved;
    tcb->lvar_alloc = alloc;
    tcb->flags = static_cast<int16_t>((tcb->flags & ~sqli_flag_blanks_not_null) |
                                      (flags & sqli_flag_blanks_not_null));
    return code;
  }

  /* What the last run left that a program reads: sqlca and SQLSTATE, and
  ** per host its type and length, its indicator and the bytes of its
  ** value (of its buffer, its variable-length record or the buffer the
  ** runtime made for it). Equal strings for equal outcomes. */
  std::string outcome() const {
    const sqli_tcb *tcb = sqlitcb;
    std::string out;
    const auto put = [&out](const void *p, size_t n) {
      out.append(static_cast<const char *>(p), n);
    };
    const sqlca_s &ca = *tcb->sqlca;
    put(&ca.sqlcode, sizeof ca.sqlcode);
    put(ca.sqlerrm, strnlen(ca.sqlerrm, sizeof ca.sqlerrm));
    put(ca.sqlerrd, sizeof ca.sqlerrd);
    put(&ca.sqlwarn, sizeof ca.sqlwarn);
    put(tcb->sqlstate, strnlen(tcb->sqlstate, SQLI_SQLSTATE_SIZE));
    for (size_t i = 0; i < vars_.size(); ++i) {
      const sqlvar_struct &v = vars_[i];
      const Host &h = hosts_[i];
      put(&v.sqltype, sizeof v.sqltype);
      put(&v.sqllen, sizeof v.sqllen);
      put(&h.ind, sizeof h.ind);
      const int host = v.sqltype & 0xFF;
      if (host == 121 || host == 124) {
        put(&h.record.flags, sizeof h.record.flags);
        put(&h.record.length, sizeof h.record.length);
        if (h.record.data != nullptr && h.record.length > 0)
          put(h.record.data, static_cast<size_t>(std::min(h.record.length, h.record.size)));
      } else if (host == 118 || host == 123) {
        put(&h.coll.cl_flags, sizeof h.coll.cl_flags);
      } else if (v.sqldata == h.data.get()) {
        put(h.data.get(), h.bytes);
      } else if (v.sqldata != nullptr && (v.sqlflags & sqlvar_own_data) != 0 && v.sqllen > 0) {
        put(v.sqldata, static_cast<size_t>(v.sqllen));
      }
    }
    return out;
  }

  /* Whether the last run left the cursor a plan of its rows. */
  bool planned() const { return cursor_.row_plan.valid != 0; }

  /* Frees what the runs made for the hosts. */
  ~Case() {
    for (size_t i = 0; i < vars_.size(); ++i) {
      sqlvar_struct &v = vars_[i];
      Host &h = hosts_[i];
      const int host = v.sqltype & 0xFF;
      if (host == 121 || host == 124) std::free(h.record.data);
      if (host == 118 || host == 123) dvz_coll_free(&h.coll);
      if ((v.sqlflags & sqlvar_own_data) != 0) std::free(v.sqldata);
    }
  }

 private:
  uint8_t head0_ = 0;
  uint8_t head1_ = 0;
  int options_ = 0;
  int ncols_ = 0;
  gl_cv_desc *converter_ = nullptr;
  std::vector<dbfd> cols_;
  std::vector<sqlvar_struct> vars_;
  std::vector<Host> hosts_;
  std::unique_ptr<char[]> row_;
  sqli_cursor cursor_ {};
};

}  // namespace updtargs_case

#endif
