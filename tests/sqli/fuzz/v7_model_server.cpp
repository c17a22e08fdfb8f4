/*
** The model server of fuzz_v7_cursors' oracle run (v7_model_server.h):
** requests read by its own walk of the wire tables' message forms, replies
** written with the tests' codec.
*/
#include "v7_model_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace fuzz_v7 {

namespace {

using sqli_test::Bytes;
using sqli_test::Wire;

/* Request codes the model reads, and reply codes it writes. */
enum : int {
  q_text = 1,
  q_prepare = 2,
  q_name = 3,
  q_id = 4,
  q_bind = 5,
  q_open = 6,
  // Codes 6, 7, 10, 11 and 12 are also in bare_codes, so they carry no payload and only matter to
  // reply_to; 12 ends a request.
  q_execute = 7,
  q_fetch = 9,
  q_close = 10,
  q_release = 11,
  q_end = 12,
  q_rollback = 20,
  q_scroll_fetch = 23
};
/* Messages of a code alone. */
constexpr int bare_codes[] = {6, 7, 10, 11, 12, 16, 19, 22, 24, 35, 37, 43, 49, 87, 108, 111, 115};
// A done is written as r_done, a zero word, the count of rows sent and two zero longs; r_rowpos is
// followed by the first row's position as four bytes.
enum : int { r_describe = 8, r_end = 12, r_error = 13, r_tuple = 14, r_done = 15, r_rowpos = 25 };
// e_not_open answers a fetch of a statement that is not open; e_no_statement answers an open of an
// id the model never gave or has released.
constexpr int e_not_open = -400, e_no_statement = -410;

/* The rows of each table: (a, b). */
constexpr int type_integer = 2, type_varchar = 13, varchar_width = 10;
// table_of only yields "t" or "u", so every table but "t" has two rows.
int row_count(const std::string &table) { return table == "t" ? 3 : 2; }
/* Row i of table (from 1) in its stored form: a as four bytes, b as its
** length byte, the characters and NULs to the width. */
Bytes stored_row(const std::string &table, int i) {
  // Example: table "t", i 2 gives b "t row 2" (7 characters), stored as 4 bytes of 2, a length
  // byte 7, the 7 characters and 3 zeros, 15 bytes in all.
  const std::string b = table + " row " + std::to_string(i);
  Wire w;
  w.i32(i);
  w.raw(std::string(1, static_cast<char>(b.size()))).raw(b).zeros(varchar_width - b.size());
  return w.bytes();
}
// 15 bytes, the row size describe reports and the unit rows charges against a fetch's size.
constexpr int row_size = 4 + 1 + varchar_width;

/* A checked reader of one request's bytes. */
class Reader {
 public:
  // Holds a reference to the request's bytes, so the Bytes must outlive the reader.
  Reader(const Bytes &b, size_t at) : b_(b), at_(at) {}
  int i16() {
    need(2);
    const int v = sqli_test::ld_i16(b_, at_);
    at_ += 2;
    return v;
  }
  int32_t i32() {
    need(4);
    const int32_t v = sqli_test::ld_i32(b_, at_);
    at_ += 4;
    return v;
  }
  std::string take(size_t n) {
    need(n);
    std::string s(b_.begin() + static_cast<ptrdiff_t>(at_),
                  b_.begin() + static_cast<ptrdiff_t>(at_ + n));
    at_ += n;
    return s;
  }
  /* n bytes and the pad after an odd count. */
  std::string padded(size_t n) {
    std::string s = take(n);
    // Example: a count of 7 consumes 8 bytes.
    if (n % 2 != 0) take(1);
    return s;
  }
  // The length word is read as unsigned, so 0xFFFF asks for 65535 bytes rather than a negative
  // count.
  std::string lbuf() { return padded(static_cast<uint16_t>(i16())); }
  size_t at() const { return at_; }

 private:
  void need(size_t n) const {
    if (at_ + n > b_.size()) throw std::runtime_error("model: a request cut short");
  }
  const Bytes &b_;
  size_t at_;
};

/* A bind list: its values are read and dropped (the model's statements
** have no placeholder it fills). The forms of the types a step sends. */
void skip_bind_list(Reader *r) {
  const int count = r->i16();
  if (count < 0) throw std::runtime_error("model: a negative bind count");
  for (int i = 0; i < count; ++i) {
    // Only the low byte names the type; a negative indicator means NULL, and no value bytes follow
    // it.
    const int type = r->i16() & 0xFF;
    const int ind = r->i16();
    r->i16(); /* precision word */
    if (ind < 0) continue;
    switch (type) {
      case 0:
      case 13:
      case 15:
      case 16:
        r->lbuf();
        break;
      case 1:
        r->i16();
        break;
      case 2:
      case 6:
      case 7:
        r->i32();
        break;
      default:
        throw std::runtime_error("model: a bind value of type " + std::to_string(type));
    }
  }
}

/* The table a statement text names after its FROM: "t" or "u". */
std::string table_of(const std::string &text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t first = lower.find_first_not_of(' ');
  const size_t from = lower.find(" from ");
  if (first == std::string::npos || lower.compare(first, 6, "select") != 0 ||
      from == std::string::npos)
    throw std::runtime_error("model: a statement it does not know: " + text);
  const size_t at = lower.find_first_not_of(' ', from + 6);
  const size_t end = lower.find_first_of(" ;", at);
  // With no space or semicolon after the name, npos takes the rest of the text; "SELECT a FROM T;"
  // gives "t".
  const std::string table = lower.substr(at, end == std::string::npos ? end : end - at);
  if (table != "t" && table != "u")
    throw std::runtime_error("model: a table it does not have: " + table);
  return table;
}

bool has(const std::vector<int> &codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// Each pass consumes one request up to its message 12 and appends its reply, so bytes may hold
// several requests.
Bytes ModelServer::answer(const Bytes &bytes) {
  Wire out;
  size_t at = 0;
  while (at < bytes.size())
    reply_to(parse_request(bytes, &at), &out);
  return out.bytes();
}

// A request shorter than its messages claim throws from Reader::need; *at moves only after a whole
// request has been read.
std::vector<ModelServer::Message> ModelServer::parse_request(const Bytes &b, size_t *at) const {
  Reader r(b, *at);
  std::vector<Message> request;
  for (;;) {
    Message m;
    m.code = r.i16();
    if (std::find(std::begin(bare_codes), std::end(bare_codes), m.code) != std::end(bare_codes)) {
      /* a code alone */
    } else if (m.code == q_text) {
      r.i16();
      m.text = r.padded(static_cast<uint16_t>(r.i16()));
    } else if (m.code == q_prepare) {
      r.i16();
      m.text = r.lbuf();
    } else if (m.code == q_name) {
      r.lbuf();
    } else if (m.code == q_id) {
      m.id = r.i16();
    } else if (m.code == q_bind) {
      skip_bind_list(&r);
    } else if (m.code == q_fetch) {
      m.size = r.i16();
    } else if (m.code == q_rollback) {
      r.i16();
    } else if (m.code == q_scroll_fetch) {
      m.direction = r.i16();
      m.position = r.i32();
      m.size = r.i16();
    } else {
      throw std::runtime_error("model: a request code it does not know: " + std::to_string(m.code));
    }
    request.push_back(m);
    if (m.code == q_end) break;
  }
  *at = r.at();
  return request;
}

// An error is r_error, the code and three zero words.
void ModelServer::error(int code, Wire *out) { out->i16(r_error).i16(code).i16(0).i16(0).i16(0); }

// Both tables share one shape, so the table is not read; the column entries give each name's
// offset in the pool (0 for a, 2 for b) and each field's offset in the row (0 and 4).
void ModelServer::describe(const std::string &table, int id, Wire *out) const {
  (void)table;
  const std::string pool("a\0b\0", 4);
  out->i16(r_describe).i16(2).i16(id).i32(0);
  out->i16(row_size).i16(2).i16(static_cast<int>(pool.size()));
  out->i16(0).i16(0).i16(type_integer).i16(4);
  out->i16(2).i16(4).i16(type_varchar).i16(varchar_width);
  out->pbuf(pool);
}

void ModelServer::rows(Statement *s, const Message &fetch, Wire *out) const {
  const int n = row_count(s->table);
  // A plain fetch continues after the highest row sent since the open; a scroll direction outside
  // 1 to 7 starts at 0 and sends nothing.
  int start = s->sent + 1;
  if (fetch.code == q_scroll_fetch) {
    switch (fetch.direction) {
      case 1:
        start = s->last + 1;
        break;
      case 2:
        start = s->first - 1;
        break;
      case 3:
        start = 1;
        break;
      case 4:
        start = n;
        break;
      case 5:
        start = s->first;
        break;
      case 6:
        start = fetch.position;
        break;
      case 7:
        start = s->first + fetch.position;
        break;
      default:
        start = 0;
        break;
    }
  }
  int room = fetch.size;
  int at = start;
  // The first row in range always goes, however small the size; each further row needs 15 bytes of
  // room. Example: size 40 on "t" from 1 sends rows 1 and 2 (room 40, 25, then 10).
  while (at >= 1 && at <= n && (at == start || row_size <= room)) {
    const Bytes row = stored_row(s->table, at);
    out->i16(r_tuple).i16(0).i16(static_cast<int>(row.size())).raw(row).pad_if_odd(row.size());
    room -= row_size;
    ++at;
  }
  const int sent = at - start;
  if (sent > 0) {
    if (fetch.code == q_scroll_fetch) out->i16(r_rowpos).i32(start);
    s->first = start;
    s->last = at - 1;
    // The maximum keeps a backward scroll from lowering the next row a plain fetch sends.
    s->sent = std::max(s->sent, at - 1);
  }
  // In the example above no done follows rows 1 and 2; the next fetch sends row 3, then at is 4,
  // past 3, so the done goes with a count of 1.
  if (sent == 0 || at > n) out->i16(r_done).i16(0).i32(sent).i32(0).i32(0);
}

void ModelServer::reply_to(const std::vector<Message> &request, Wire *out) {
  std::vector<int> codes;
  const Message *text = nullptr;
  const Message *fetch = nullptr;
  int id = -1;
  for (const Message &m : request) {
    codes.push_back(m.code);
    // Only the first text, fetch and id of a request are used.
    if ((m.code == q_text || m.code == q_prepare) && text == nullptr) text = &m;
    if ((m.code == q_fetch || m.code == q_scroll_fetch) && fetch == nullptr) fetch = &m;
    if (m.code == q_id && id < 0) id = m.id;
  }
  if (has(codes, q_execute)) throw std::runtime_error("model: an EXECUTE");
  const auto end = [out] { out->i16(r_end); };
  Statement *s = nullptr;
  if (text != nullptr) {
    // Every text gets a new id, so preparing the same text twice gives two statements.
    const int sid = next_id_++;
    s = &ids_[sid];
    s->table = table_of(text->text);
    describe(s->table, sid, out);
    // A message 49 in the same request adds an empty done after the describe.
    if (has(codes, 49)) out->i16(r_done).i16(0).i32(0).i32(0).i32(0);
    if (!has(codes, q_open) && fetch == nullptr) return end();
  } else if (id >= 0) {
    const auto it = ids_.find(id);
    if (it == ids_.end()) {
      // An unknown id still counts its fetch as stray; only an open gets an error, and a close or
      // release of it just gets the end.
      if (fetch != nullptr) ++stray_fetches_;
      if (has(codes, q_open)) error(e_no_statement, out);
      return end();
    }
    s = &it->second;
  } else {
    return end(); /* BEGIN WORK, COMMIT, ROLLBACK */
  }
  if (has(codes, q_open)) {
    // Open refusals are keyed by open_step_, since a cursor call of a later step may carry an
    // earlier OPEN step's open.
    if (refuse_.opens.count(open_step_) != 0) {
      refused_.opens.insert(open_step_);
      error(open_refusal, out);
      return end();
    }
    *s = Statement {s->table, true, 0, 0, 0};
  }
  if (fetch != nullptr) {
    if (!s->open) {
      ++stray_fetches_;
      error(e_not_open, out);
      return end();
    }
    // A refused open already returned, so a fetch sharing a request with an open is never refused
    // on its own.
    if (!has(codes, q_open) && refuse_.fetches.count(step_) != 0) {
      refused_.fetches.insert(step_);
      error(fetch_refusal, out);
      return end();
    }
    rows(s, *fetch, out);
    return end();
  }
  if (has(codes, q_close)) s->open = false;
  // With a text in the request the statement is new, so a release there erases nothing; id -1
  // matches no entry.
  if (has(codes, q_release) && text == nullptr) ids_.erase(id);
  end();
}

}  // namespace fuzz_v7
