/*
** request_encoders.cpp: the encoders of the SQLI request messages. Each
** writes one message into the current connection's send buffer; _sqflip
** ends the request and sends it. Texts are measured and converted before
** their message is begun, so that a failure never leaves half a message
** in the buffer.
*/
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "gl_chars.h"
#include "os_conv.h"
#include "os_gentcb.h"
#include "os_glsenv.h"
#include "os_stored.h"
#include "sqli_bind.h"
#include "sqli_capabilities.h"
#include "sqli_connect.h"
#include "sqli_errors.h"
#include "sqli_file.h"
#include "sqli_globals.h"
#include "sqli_reply.h"
#include "sqli_request.h"
#include "sqli_seams.h"
#include "sqli_send.h"
#include "sqli_text.h"

namespace {

/* Names are converted into a buffer of this size. */
constexpr int name_buffer_size = 129;
/* Capabilities: 4-byte row lengths in PUT; the fetch array size. */
constexpr int32_t cap_put_len4 = sqli_cap_newbind;
// A connection with either fetch-array bit set gets the array size appended to every fetch request
// written by _sqs_fetch.
constexpr int32_t cap_fetch_array = sqli_cap_fetcharray_a | sqli_cap_fetcharray_b;
/* The largest length or count an i16 field carries. */
constexpr int32_t i16_field_max = INT16_MAX;

/* A heap block of the runtime's memory that grows and frees itself. */
class Block {
 public:
  // Owns at most one block from sqli_alloc or sqli_grow; copying is deleted so that only one
  // object ever releases it.
  Block() = default;
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  ~Block() { sqli_release(data_); }
  /* Room for n bytes; false when memory is short (contents kept). */
  bool reserve(size_t n) {
    if (n <= size_) return true;
    void *grown = data_ == nullptr ? sqli_alloc(n) : sqli_grow(data_, n);
    if (grown == nullptr) return false;
    data_ = static_cast<char *>(grown);
    size_ = n;
    return true;
  }
  char *data() { return data_; }

 private:
  char *data_ = nullptr;
  size_t size_ = 0;
};

// Sets code as the pending error and returns it, so that a failing path can be written as return
// record(x).
int record(int code) {
  _iqseterr(code);
  return code;
}

// The encoders that return SQLCODE read it back from the sqlca after record, rather than returning
// the code they recorded.
int sqlcode(const sqli_tcb *tcb) { return tcb->sqlca->sqlcode; }

// Messages with no body are only their u16 code. Without an output pipe nothing is written.
void put_code(sqli_tcb *tcb, int code) {
  if (pipe_vbles *pipe = sqli_outpipe(tcb)) sqli_put16(pipe, code);
}

/* u16 length, the bytes and a pad byte when the length is odd. */
void put_text_field(pipe_vbles *pipe, const char *bytes, int len) {
  _iputunsigned(static_cast<unsigned>(len), pipe);
  _iputpbuf(bytes, len, pipe);
}

/* Rows of variable length go one message each (_sqs_putvar). */
bool varying_rows(const sqli_cursor *cursor) {
  return cursor->nvarlen_cols != 0 && cursor->rowlen_table != nullptr &&
         cursor->rowlen_table[rowlen_total] != 0;
}

/* Names travel as lbuf: measured (converted) before any is written. */
int names_fit(char **names, sqli_tcb *tcb) {
  for (char **p = names; p != nullptr && *p != nullptr; ++p) {
    const size_t raw = std::strlen(*p);
    if (raw > INT32_MAX / 8) return record(SQLI_E_TOO_LONG);
    sqli_sendtext sent {};
    sqli_send_text(*p, static_cast<int>(raw), tcb, &sent);
    if (sent.len > sqli_text_max) return record(SQLI_E_TOO_LONG);
  }
  return 0;
}

/* The locale the prepare text is walked in, null for single bytes. */
gl_locale *multibyte_locale() {
  gls_env *env = CheckGlsEnv();
  if (env == nullptr || env->locale == nullptr || env->locale->single_byte == 1) return nullptr;
  return env->locale;
}

/* Counts the "?" characters of text; -1 on an invalid character. */
int count_markers(const char *text) {
  gl_locale *loc = multibyte_locale();
  int count = 0;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != 0) {
    if (*p == '?') ++count;
    if (loc == nullptr) {
      ++p;
      continue;
    }
    p = gl_full_mbsnext(loc, p);
    if (p == nullptr) return -1;
  }
  return count;
}

}  // namespace

// Null when there is no GLS environment or state; then texts are sent as given.
gl_cv_desc *sqli_client_db_converter(void) {
  gls_env *env = CheckGlsEnv();
  return env != nullptr && env->state != nullptr ? env->state->cv_client_db : nullptr;
}

// out starts as the text itself, so for n <= 0 or with no converter the caller sends the original
// bytes. Under _sqdbapi the text goes through CPVARTODB into the tcb's scratch buffer. Otherwise
// it is converted into tcb->convbuf, which gcv_reuse may reallocate. out then points into
// tcb-owned memory that the next conversion reuses, so those bytes must be written or copied
// before another text is converted.
int sqli_send_text(const char *text, int n, sqli_tcb *tcb, sqli_sendtext *out) {
  *out = {text, n};
  if (n <= 0) return 0;
  if (_sqdbapi != 0) {
    _sqapimem(n + 1, tcb);
    if (tcb->scratch == nullptr || tcb->scratch_size < n + 1) return SQLI_E_NOMEM;
    CPVARTODB(text, tcb->scratch, n);
    *out = {tcb->scratch, n};
    return 0;
  }
  gl_cv_desc *cv = sqli_client_db_converter();
  if (cv == nullptr) return 0;
  gcv_growbuf buffer {tcb->convbuf_size, tcb->convbuf};
  int len = n;
  const int converted = gcv_reuse(cv, text, &len, &buffer);
  // The possibly reallocated buffer and its size are stored back, so the next call reuses it
  // rather than starting again.
  tcb->convbuf_size = buffer.size;
  tcb->convbuf = buffer.buffer;
  if (converted < 0) {
    // A negative result is a failed conversion: the GLS error when one is set, else
    // gcv_err_conversion.
    const int error = get_glserror();
    return error != 0 ? error : gcv_err_conversion;
  }
  *out = {tcb->convbuf, converted};
  return 0;
}

// Reads dbflags[1] of the current connection; 0 without a tcb or a connection.
int sqli_ansi_db(const sqli_tcb *tcb) {
  return tcb != nullptr && tcb->curconn != nullptr && tcb->curconn->dbflags[1] != 0;
}

// Reads dbflags[3] of the current connection; 0 without a tcb or a connection.
int sqli_float_as_decimal(const sqli_tcb *tcb) {
  return tcb != nullptr && tcb->curconn != nullptr && tcb->curconn->dbflags[3] != 0;
}

extern "C" {

/* Returns SQLCODE; nothing is written unless every piece converted and
** the total fits a u16. */
int _sqs_cmd(char **pieces, int nin, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr) return sqlcode(tcb);
  // Without conversion the pieces are only measured here and later written from the caller's
  // strings. With conversion each piece is copied into joined, because each conversion overwrites
  // the tcb buffer the previous piece was in.
  const bool transform = _sqdbapi != 0 || sqli_client_db_converter() != nullptr;
  Block joined;
  size_t total = 0;
  for (char **p = pieces; p != nullptr && *p != nullptr; ++p) {
    const size_t raw = std::strlen(*p);
    if (!transform) {
      // The single-piece check comes before the sum, so total never grows beyond sqli_text_max
      // plus one piece that is itself within it.
      if (raw > sqli_text_max) return record(SQLI_E_TOO_LONG), sqlcode(tcb);
      total += raw;
      if (total > sqli_text_max) return record(SQLI_E_TOO_LONG), sqlcode(tcb);
      continue;
    }
    if (raw > INT32_MAX / 8) return record(SQLI_E_TOO_LONG), sqlcode(tcb);
    sqli_sendtext text {};
    const int error = sqli_send_text(*p, static_cast<int>(raw), tcb, &text);
    if (error != 0) return record(error), sqlcode(tcb);
    if (text.len > sqli_text_max || total + static_cast<size_t>(text.len) > sqli_text_max)
      return record(SQLI_E_TOO_LONG), sqlcode(tcb);
    // One byte more than the text so far, kept as slack; nothing is stored in it.
    if (!joined.reserve(total + static_cast<size_t>(text.len) + 1))
      return record(SQLI_E_NOMEM), sqlcode(tcb);
    std::memcpy(joined.data() + total, text.bytes, static_cast<size_t>(text.len));
    total += static_cast<size_t>(text.len);
  }
  sqli_put16(pipe, SQ_COMMAND);
  // nin is written as the caller passed it, not derived from the pieces.
  sqli_put16(pipe, nin);
  _iputunsigned(static_cast<unsigned>(total), pipe);
  if (transform) {
    _iputbuf(joined.data(), static_cast<int>(total), pipe);
  } else {
    for (char **p = pieces; p != nullptr && *p != nullptr; ++p)
      _iputbuf(*p, static_cast<int>(std::strlen(*p)), pipe);
  }
  // Example: pieces "select" and " 1" give total 8, no pad; "select 1x" would give 9 and one pad
  // byte.
  if (total % 2 != 0) _iputpad(pipe);
  // Only the first piece is examined for client file names.
  if (pieces != nullptr && sqli_names_client_files(pieces[0]) != 0) tcb->file_statement = 1;
  return sqlcode(tcb);
}

/* Returns 0, or -1 with the error recorded and nothing written. */
int _sqs_pre(const char *text, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (text == nullptr) return record(os_err_bad_char), -1;
  const int markers = count_markers(text);
  // Markers are counted on the client text before conversion; an invalid multibyte character
  // refuses the statement before anything else.
  if (markers < 0) return record(os_err_bad_char), -1;
  const size_t raw = std::strlen(text);
  if (raw > INT32_MAX / 8) return record(SQLI_E_TOO_LONG), -1;
  const int len = dvz_byleng(text, static_cast<int>(raw));
  sqli_sendtext sent {};
  const int error = sqli_send_text(text, len, tcb, &sent);
  if (error != 0) return record(error), -1;
  if (sent.len > sqli_text_max) return record(SQLI_E_TOO_LONG), -1;
  // Without a pipe all checks still run and record their errors, but a text that passes returns 0
  // with nothing sent.
  if (pipe == nullptr) return 0;
  sqli_put16(pipe, SQ_PREPARE);
  sqli_put16(pipe, markers);
  _iputlbuf(sent.bytes, sent.len, pipe);
  if (sqli_names_client_files(text) != 0) tcb->file_statement = 1;
  return 0;
}

int _sqs_name(sqli_cursor *cursor, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr || cursor == nullptr) return 0;
  // A cursor without a name is sent with an empty name.
  const char *name = cursor->name != nullptr ? cursor->name : "";
  int len = static_cast<int>(std::strlen(name));
  char converted[name_buffer_size];
  const char *bytes = name;
  if (_sqdbapi != 0) {
    sqli_sendtext sent {};
    // Under _sqdbapi a failed conversion keeps the original bytes; the length is unchanged in
    // either case.
    if (sqli_send_text(name, len, tcb, &sent) == 0) bytes = sent.bytes;
  } else if (gl_cv_desc *cv = sqli_client_db_converter(); cv != nullptr && len > 0) {
    int in = len;
    int truncated = 0;
    const int n = gcv_extbuf(cv, name, &in, converted, name_buffer_size, &truncated);
    // A failed or truncated conversion into the 129-byte stack buffer falls back to the
    // unconverted name.
    if (n > 0 && truncated == 0) {
      bytes = converted;
      len = n;
    }
  }
  if (len > sqli_text_max) return record(SQLI_E_TOO_LONG);
  sqli_put16(pipe, SQ_CURNAME);
  _iputlbuf(bytes, len, pipe);
  return 0;
}

void _sqs_id(int id, sqli_tcb *tcb) {
  if (pipe_vbles *pipe = sqli_outpipe(tcb)) {
    sqli_put16(pipe, SQ_ID);
    sqli_put16(pipe, id);
  }
}

int _sqs_fetch(int bufsize, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr) return 0;
  sqli_put16(pipe, SQ_NFETCH);
  // The requested byte count comes from sqli_fetch_request_size(bufsize), the same value
  // row_allowed uses to bound rows in the reply.
  sqli_put16(pipe, sqli_fetch_request_size(bufsize));
  if ((tcb->curconn->capabilities & cap_fetch_array) == 0) return 0;
  sqli_put16(pipe, FetArrSize);
  // Returns the array size sent when it is positive, else 0; it is also 0 when the connection
  // carries no array size.
  return FetArrSize > 0 ? FetArrSize : 0;
}

void _sqs_sfetch(int direction, int32_t position, int bufsize, sqli_tcb *tcb) {
  if (pipe_vbles *pipe = sqli_outpipe(tcb)) {
    sqli_put16(pipe, SQ_SFETCH);
    sqli_put16(pipe, direction);
    // Scroll fetch body: direction, i32 position, then the u16 request size derived from bufsize.
    sqli_put32(pipe, position);
    sqli_put16(pipe, sqli_fetch_request_size(bufsize));
  }
}

void _sqs_relcoll(int32_t handle, sqli_tcb *tcb) {
  if (pipe_vbles *pipe = sqli_outpipe(tcb)) {
    sqli_put16(pipe, SQ_RELEASE_COLL);
    sqli_put32(pipe, handle);
  }
}

int _sqs_dopen(const char *name, int mode, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  // A null database name is sent as an empty one; conversion and length are checked before the
  // code is written.
  if (name == nullptr) name = "";
  sqli_sendtext sent {};
  const int error = sqli_send_text(name, static_cast<int>(std::strlen(name)), tcb, &sent);
  if (error != 0) return record(error);
  if (sent.len > sqli_text_max) return record(SQLI_E_TOO_LONG);
  if (pipe == nullptr) return 0;
  sqli_put16(pipe, SQ_DBOPEN);
  _iputlbuf(sent.bytes, sent.len, pipe);
  sqli_put16(pipe, mode);
  return 0;
}

// Nonzero, with the error recorded, when a PUT could not carry the buffered rows. Varying rows
// with 4-byte lengths always fit. With i16 lengths each recorded length must be at most INT16_MAX.
// Fixed rows: the row count goes in a 16-bit field, so the buffer may hold at most INT16_MAX rows.
// Example: rowsize 100 with 3,276,800 bytes buffered is 32,768 rows, over the 3,276,700 limit.
int sqli_put_fits(const sqli_cursor *cursor, sqli_tcb *tcb) {
  if (cursor == nullptr || tcb->curconn == nullptr) return 0;
  const bool len4 = (tcb->curconn->capabilities & cap_put_len4) != 0;
  if (varying_rows(cursor)) {
    if (len4) return 0;
    const int32_t *table = cursor->rowlen_table;
    const int32_t rows = table[rowlen_index] + 1;
    // The walk is bounded both by the recorded row count and by the table capacity, and stops at
    // the first negative length.
    for (int32_t i = 0; i < rows && i < table[rowlen_capacity]; ++i) {
      if (table[rowlen_first + i] < 0) break;
      if (table[rowlen_first + i] > i16_field_max) return record(SQLI_E_TOO_LONG);
    }
    return 0;
  }
  const int rowsize = cursor->rowsize;
  if (rowsize > 0 && cursor->bufpos - cursor->buffer > ptrdiff_t {i16_field_max} * rowsize)
    return record(SQLI_E_TOO_LONG);
  return 0;
}

/* Each buffered row of a cursor with variable-length columns as its own
** message, its length from the row-length table {index, total, capacity,
** lengths...}. */
void _sqs_putvar(sqli_cursor *cursor, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr || cursor == nullptr || cursor->rowlen_table == nullptr) return;
  // Checked first, so no row is written when any length would not fit its field.
  if (sqli_put_fits(cursor, tcb) != 0) return;
  const int32_t *table = cursor->rowlen_table;
  const bool len4 = (tcb->curconn->capabilities & cap_put_len4) != 0;
  const int32_t rows = table[rowlen_index] + 1;
  const char *row = cursor->buffer;
  // request_active stays set only while the rows are written; _sqflip sets it again when the
  // request is sent.
  tcb->request_active = 1;
  for (int32_t i = 0; i < rows && i < table[rowlen_capacity]; ++i) {
    const int32_t len = table[rowlen_first + i];
    if (len < 0) break;
    sqli_put16(pipe, SQ_PUT);
    if (len4) {
      sqli_put32(pipe, len);
    } else {
      sqli_put16(pipe, len);
    }
    sqli_put16(pipe, 1);
    if (_sqdbapi != 0) {
      sqli_sendtext sent {};
      sqli_send_text(row, len, tcb, &sent);
      _iputpbuf(sent.bytes, sent.len, pipe);
    } else {
      _iputpbuf(row, len, pipe);
    }
    // The row pointer advances by the recorded length, matching the table, whatever bytes were
    // sent for the row.
    row += len;
  }
  tcb->request_active = 0;
}

void _sqs_put(sqli_cursor *cursor, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr || cursor == nullptr) return;
  if (varying_rows(cursor)) {
    _sqs_putvar(cursor, tcb);
    return;
  }
  if (sqli_put_fits(cursor, tcb) != 0) return;
  const bool len4 = (tcb->curconn->capabilities & cap_put_len4) != 0;
  const int rowsize = cursor->rowsize;
  tcb->request_active = 1;
  sqli_put16(pipe, SQ_PUT);
  if (len4) {
    sqli_put32(pipe, rowsize);
  } else {
    sqli_put16(pipe, rowsize);
  }
  // A non-positive row size sends nbuffered as the count with no row bytes after it.
  if (rowsize <= 0) {
    sqli_put16(pipe, cursor->nbuffered);
    tcb->request_active = 0;
    return;
  }
  const auto used = cursor->bufpos - cursor->buffer;
  // Whole rows only. Example: rowsize 10 and 35 bytes used give 3 rows; the last 5 bytes are not
  // sent.
  const int rows = used > 0 ? static_cast<int>(used / rowsize) : 0;
  sqli_put16(pipe, rows);
  for (int i = 0; i < rows; ++i)
    _iputpbuf(cursor->buffer + static_cast<ptrdiff_t>(i) * rowsize, rowsize, pipe);
  tcb->request_active = 0;
}

void _sqputcol(char **names, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  // All names are measured first, so a list is either written whole with its closing 0 or not at
  // all.
  if (pipe == nullptr || names_fit(names, tcb) != 0) return;
  for (char **p = names; p != nullptr && *p != nullptr; ++p) {
    const int len = static_cast<int>(std::strlen(*p));
    sqli_sendtext sent {};
    sqli_send_text(*p, len, tcb, &sent);
    _iputlbuf(sent.bytes, sent.len, pipe);
  }
  sqli_put16(pipe, 0);
}

void _sqs_ulist(int count, char **names, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  // Checked here as well as in _sqputcol so that a failing list leaves no SQ_UPDATE_LIST code in
  // the buffer.
  if (pipe == nullptr || names_fit(names, tcb) != 0) return;
  sqli_put16(pipe, SQ_UPDATE_LIST);
  sqli_put16(pipe, count);
  _sqputcol(names, tcb);
}

/* The strings joined by single blanks; a total the u16 cannot carry is
** -460 with nothing written. */
void _sqputtext(char **strings, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr) return;
  // A null list is sent as a zero length with no bytes.
  if (strings == nullptr) {
    sqli_put16(pipe, 0);
    return;
  }
  size_t total = 0;
  for (char **p = strings; *p != nullptr; ++p) {
    // Each string after the first adds one for its blank. Example: {"a", "b"} is total 3, sent as
    // "a b" and one pad byte. Strings are sent unconverted.
    total += std::strlen(*p) + (p != strings ? 1 : 0);
    if (total > sqli_text_max) {
      record(SQLI_E_TOO_LONG);
      return;
    }
  }
  _iputunsigned(static_cast<unsigned>(total), pipe);
  for (char **p = strings; *p != nullptr; ++p) {
    if (p != strings) _iputbyte(' ', pipe);
    _iputbuf(*p, static_cast<int>(std::strlen(*p)), pipe);
  }
  if (total % 2 != 0) _iputpad(pipe);
}

/* The list is checked before the message is begun; an empty list still
** carries its count, so that the message stays framed. */
int _sqs_uexe(int first, int count, sqlvar_struct *entries, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr) return sqlcode(tcb);
  sqlda desc {};
  // sqld is the caller's count, or 0 when count is not positive or entries is null; the bind check
  // runs on that before any byte is written.
  desc.sqld = static_cast<int16_t>(count > 0 && entries != nullptr ? count : 0);
  desc.sqlvar = entries;
  if (sqli_check_bind_list(&desc, nullptr, tcb) != 0) return sqlcode(tcb);
  sqli_put16(pipe, SQ_UPDATE_EXECUTE);
  sqli_put16(pipe, first);
  if (desc.sqld == 0) {
    sqli_put16(pipe, 0);
    return sqlcode(tcb);
  }
  // _sqs_vs writes the entries after the code and first value.
  return _sqs_vs(SQ_UPDATE_EXECUTE, &desc, nullptr, tcb);
}

/* The whole file is read (and converted) before message 1 is begun, so
** its declared length always matches the bytes that follow it, and a
** text too long for that length is refused with nothing written. */
int _sqs_procfile(const char *name, sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (name == nullptr) return record(SQLI_E_NOFILE);
  // The name is measured over at most 4096 bytes, and must have a length from 1 to
  // sqli_procfile_name_max before it is copied into a NUL-terminated path.
  const int namelen = dvz_byleng(name, static_cast<int>(strnlen(name, 4096)));
  if (namelen > sqli_procfile_name_max || namelen == 0) return record(SQLI_E_NOFILE);
  char path[sqli_procfile_name_max + 1];
  std::memcpy(path, name, static_cast<size_t>(namelen));
  path[namelen] = '\0';
  struct stat st {};
  // The stat size is a first check; the read below catches a file that grew after it.
  if (gcvstat(path, &st) != 0 || st.st_size > sqli_text_max) return record(SQLI_E_NOFILE);
  const int fd = sqli_reply_blob.file_open(path, 1);
  if (fd < 0) return record(SQLI_E_NOFILE);
  /* One byte more than the limit, so that a file grown past it shows. */
  Block raw;
  if (!raw.reserve(sqli_text_max + 1)) {
    sqli_reply_blob.file_close(fd);
    return record(SQLI_E_NOMEM);
  }
  int have = 0;
  bool read_failed = false;
  // Stops on a read error, on end of file (got 0), or once more than sqli_text_max bytes have been
  // read.
  while (have <= sqli_text_max) {
    int got = 0;
    if (sqli_reply_blob.file_read(fd, raw.data() + have, sqli_text_max + 1 - have, &got) != 0) {
      read_failed = true;
      break;
    }
    if (got == 0) break;
    have += got;
  }
  const bool close_failed = sqli_reply_blob.file_close(fd) != 0;
  // Failures once the file is read also write SQ_BLOB_ABORT when there is a pipe; the size and
  // length refusals record their error only.
  auto abort_with = [&](int code) {
    if (pipe != nullptr) sqli_put16(pipe, SQ_BLOB_ABORT);
    return record(code);
  };
  if (read_failed) return abort_with(SQLI_E_FILEREAD);
  /* Grown past the limit since it was examined: as too large then. */
  if (have > sqli_text_max) return record(SQLI_E_NOFILE);
  const char *bytes = raw.data();
  int len = have;
  Block converted;
  if (gl_cv_desc *cv = sqli_client_db_converter(); cv != nullptr && have > 0) {
    const double factor = gl_iconv_expansion(cv);
    // Room for the expansion the converter reports (at least 1 to 1) plus one byte. Example: 1000
    // bytes with factor 1.5 reserve 1501.
    const double want = static_cast<double>(have) * (factor > 1.0 ? factor : 1.0) + 1.0;
    if (!converted.reserve(static_cast<size_t>(want))) return record(SQLI_E_NOMEM);
    int in = have;
    int truncated = 0;
    const int n =
        gcv_extbuf(cv, raw.data(), &in, converted.data(), static_cast<int>(want), &truncated);
    if (n < 0 || truncated != 0) return abort_with(SQLI_E_FILEREAD);
    bytes = converted.data();
    len = n;
  }
  // A failed close is reported only after the read and conversion have succeeded.
  if (close_failed) return abort_with(SQLI_E_FILECLOSE);
  /* The converted text must fit the u16 length too; nothing is written. */
  if (len > sqli_text_max) return record(SQLI_E_TOO_LONG);
  if (pipe == nullptr) return 0;
  // Sent as a command message with a zero count and the file's text as its u16-length field.
  sqli_put16(pipe, SQ_COMMAND);
  sqli_put16(pipe, 0);
  put_text_field(pipe, bytes, len);
  return 0;
}

void _sqs_open(sqli_tcb *tcb) { put_code(tcb, SQ_OPEN); }
void _sqs_exe(sqli_tcb *tcb) { put_code(tcb, SQ_EXECUTE); }
void _sqs_close(sqli_tcb *tcb) { put_code(tcb, SQ_CLOSE); }
void _sqs_rel(sqli_tcb *tcb) { put_code(tcb, SQ_RELEASE); }
void _sqs_slct(sqli_tcb *tcb) { put_code(tcb, SQ_SELECT); }
void _sqs_commit(sqli_tcb *tcb) { put_code(tcb, SQ_COMMIT); }
void _sqs_roll(sqli_tcb *tcb) {
  // Rollback carries a trailing zero word after its code.
  put_code(tcb, SQ_ROLLBACK);
  put_code(tcb, 0);
}
void _sqs_ndesc(sqli_tcb *tcb) { put_code(tcb, SQ_DESCRIBE); }
void _sqs_scroll(sqli_tcb *tcb) { put_code(tcb, SQ_SCROLL); }
void _sqs_dlist(sqli_tcb *tcb) { put_code(tcb, SQ_DBLIST); }
void _sqs_beginwork(sqli_tcb *tcb) { put_code(tcb, SQ_BEGIN_WORK); }
void _sqs_beginwork_norep(sqli_tcb *tcb) { put_code(tcb, SQ_BEGIN_WORK_NOREPLY); }
void _sqs_dclose(sqli_tcb *tcb) { put_code(tcb, SQ_DBCLOSE); }
void _sqs_hold(sqli_tcb *tcb) { put_code(tcb, SQ_HOLD); }
void _sqs_wantdone(sqli_tcb *tcb) { put_code(tcb, SQ_WANT_DONE); }
void _sqs_exproc(sqli_tcb *tcb) { put_code(tcb, SQ_EXECUTE_PROC); }
void _sqs_reoptopen(sqli_tcb *tcb) { put_code(tcb, SQ_REOPT_OPEN); }
void _sqs_autofree(sqli_tcb *tcb) { put_code(tcb, SQ_AUTOFREE); }
void _sqs_ndesc_id(sqli_tcb *tcb) { put_code(tcb, SQ_DESCRIBE_ID); }

// Ends the request with SQ_EOT, flushes the buffer, marks a request active and hands control to
// bebackend.
void _sqflip(sqli_tcb *tcb) {
  pipe_vbles *pipe = sqli_outpipe(tcb);
  if (pipe == nullptr) return;
  sqli_put16(pipe, SQ_EOT);
  _iflushbuff(pipe);
  tcb->request_active = 1;
  bebackend(tcb);
}

// Opens an implicit connection with no names and no options, then returns the SQLCODE that leaves.
int _sqfork(sqli_tcb *tcb) {
  sqli_reply_session.connect_open(0, SQLI_CONNECT_IMPLICIT, nullptr, nullptr, nullptr, 0);
  return sqlcode(tcb);
}

}  // extern "C"
