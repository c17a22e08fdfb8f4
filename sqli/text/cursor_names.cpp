/*
** cursor_names.cpp: the checks and counts the cursor calls make on
** names and statement texts: cursor and statement names (`_gchkname`),
** the ANSI reserved words (`ansikw`, `a_kwcheck`), placeholders outside
** quotes and comments (`gstrqmarks`, `_sqcmdqmarks`), and the private
** copies of statement texts that cursor records keep.
*/
#include <cstring>

#include "os_context.h"
#include "os_stored.h"
#include "sqli_cursor_names.h"
#include "sqli_seams.h"
#include "sqli_text.h"
#include "sqli_text_chars.h"

namespace {

constexpr int name_max = 128;

bool is_class(gl_locale *loc, gl_wchar wc, int mask) { return sqli_text_class(loc, wc, mask) != 0; }

/* A character allowed in a name: any alphanumeric, punctuation or space
** character with DELIMIDENT set; else alphanumerics, "_" and "$". */
bool name_char(gl_locale *loc, gl_wchar wc, bool delimident) {
  if (delimident)
    return is_class(loc, wc, GL_CLASS_ALPHA | GL_CLASS_DIGIT | GL_CLASS_PUNCT | GL_CLASS_SPACE);
  return wc == '_' || wc == '$' || is_class(loc, wc, GL_CLASS_ALPHA | GL_CLASS_DIGIT);
}

}  // namespace

/* The ANSI reserved words in ascending byte order, ended by a null. */
const char *const ansikw[] = {
    "all",       "and",      "any",     "as",         "asc",       "authorization",
    "avg",       "begin",    "between", "by",         "char",      "character",
    "check",     "close",    "cobol",   "commit",     "continue",  "count",
    "create",    "current",  "cursor",  "dec",        "decimal",   "declare",
    "default",   "delete",   "desc",    "distinct",   "double",    "end",
    "escape",    "exec",     "exists",  "fetch",      "float",     "for",
    "foreign",   "fortran",  "found",   "from",       "go",        "goto",
    "grant",     "group",    "having",  "in",         "indicator", "insert",
    "int",       "integer",  "into",    "is",         "key",       "language",
    "like",      "max",      "min",     "module",     "not",       "null",
    "numeric",   "of",       "on",      "open",       "option",    "or",
    "order",     "pascal",   "pli",     "precision",  "primary",   "privileges",
    "procedure", "public",   "real",    "references", "rollback",  "schema",
    "section",   "select",   "set",     "smallint",   "some",      "sql",
    "sqlcode",   "sqlerror", "sum",     "table",      "to",        "union",
    "unique",    "update",   "user",    "values",     "view",      "whenever",
    "where",     "with",     "work",    nullptr};

int16_t ansikwsize = 0;

/* Counts ansikw into ansikwsize. */
void cntansikw() {
  int16_t n = 0;
  while (ansikw[n] != nullptr)
    ++n;
  ansikwsize = n;
}

// Returns 0 when word, lowered, is one of ansikw, and -1 otherwise, by a binary search that relies
// on ansikw being sorted in stcmpr's order. For example, "SELECT" is lowered to "select" and
// found, so the result is 0.
int a_kwcheck(const char *word) {
  if (word == nullptr) return -1;
  char lower[32];
  const size_t len = std::strlen(word);
  // Words of 32 bytes or more are rejected before the copy, so the 32-byte buffer always holds the
  // word and its NUL.
  if (len >= sizeof lower) return -1; /* longer than every reserved word */
  std::memcpy(lower, word, len + 1);
  rdownshift(lower);
  // ansikwsize is 0 until the first check counts the table, so the count is taken only once.
  if (ansikwsize == 0) cntansikw();
  int lo = 0;
  int hi = ansikwsize - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int cmp = stcmpr(lower, ansikw[mid]);
    if (cmp == 0) return 0;
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// Returns 0 for a valid name and leaves its copy in out with trailing blanks cut, or -1 otherwise;
// out must hold strlen(name) + 1 bytes. A set DELIMIDENT widens the allowed characters to
// punctuation and blanks.
int _gchkname(const char *name, const char *delimident, char *out) {
  if (name == nullptr || out == nullptr) return -1;
  const size_t len = std::strlen(name);
  if (len == 0 || len > name_max) return -1;
  const bool delim = delimident != nullptr;
  gl_locale *loc = sqli_text_locale();
  sqli_wide_text wide {};
  /* The first character decides, as a character of the locale. */
  const int first_len = sqli_text_char_length(loc, name, static_cast<int>(len));
  char first[8] = {};
  std::memcpy(first, name, static_cast<size_t>(first_len));
  if (sqli_text_to_wide(loc, first, wide) != 1) return -1;
  const gl_wchar c0 = wide[0];
  const bool first_ok =
      delim ? is_class(loc, c0, GL_CLASS_ALPHA | GL_CLASS_DIGIT | GL_CLASS_PUNCT | GL_CLASS_SPACE)
            : (c0 == '_' || is_class(loc, c0, GL_CLASS_ALPHA));
  if (!first_ok) return -1;
  std::memcpy(out, name, len + 1);
  // Trailing blanks are cut before the per-character check, so "cur1  " passes as "cur1" even
  // though a blank is refused without DELIMIDENT.
  size_t cut = len;
  while (cut > 0 && out[cut - 1] == ' ')
    --cut;
  out[cut] = 0;
  const int n = sqli_text_to_wide(loc, out, wide);
  if (n < 0) return -1;
  for (int i = 0; i < n; ++i) {
    const gl_wchar wc = wide[static_cast<size_t>(i)];
    if (!name_char(loc, wc, delim)) return -1;
    if (!delim && wc == '$' && i == 0) return -1;
  }
  return 0;
}

// Counts "?" placeholders outside quotes and comments. For example, "select * from t where a = ?
// and b = '?'" gives 1. Brace, double-dash and slash-star comments are recognised.
int gstrqmarks(const char *text) {
  if (text == nullptr || *text == 0) return 0;
  gl_locale *loc = sqli_text_locale();
  const int total = static_cast<int>(std::strlen(text));
  int count = 0;
  char quote = ' '; /* the open quote, blank outside */
  bool quote_switch = false; /* flips at every quote character */
  char comment = 0; /* '{', '-' or '/' while in a comment */
  bool literal_seen = false; /* a collection literal's brace was met */
  for (int at = 0; at < total;) {
    const int len = sqli_text_char_length(loc, text + at, total - at);
    // A character longer than one byte is skipped whole; a length of 0 still advances by one byte,
    // so the loop always ends.
    if (len != 1) { /* no special character is more than one byte */
      at += len > 0 ? len : 1;
      continue;
    }
    const char c = text[at];
    const char next = at + 1 < total ? text[at + 1] : 0;
    /* An opener: a brace comment (unless a collection literal), a double dash or a
    ** slash-star pair. */
    char opener = 0;
    int opener_len = 1;
    if (!quote_switch) {
      // A "{" preceded by a word that collection_literal accepts, such as "set {", opens a literal
      // rather than a comment. literal_seen then stays set for the rest of the text, so no later
      // "{" opens a comment.
      if (c == '{' && !literal_seen) {
        int word_end = at;
        while (word_end > 0 && text[word_end - 1] == ' ')
          --word_end;
        int word = word_end;
        // OR-ing 0x20 folds ASCII capitals to lower case, so the backward scan collects the
        // letters of the word before the brace.
        while (word > 0 && ((text[word - 1] | 0x20) >= 'a' && (text[word - 1] | 0x20) <= 'z'))
          --word;
        if (word < word_end && collection_literal(text + word, text + at) != 0)
          literal_seen = true;
        else
          opener = '{';
      } else if (c == '-' && next == '-') {
        opener = '-';
        opener_len = 2;
      } else if (c == '/' && next == '*') {
        opener = '/';
        opener_len = 2;
      }
    }
    if (comment != 0) {
      // An opener met inside a comment switches the comment to the new kind, which must then be
      // closed by its own closer.
      if (opener != 0) {
        comment = opener;
        at += opener_len;
        continue;
      }
      // A brace comment ends at "}" and a dash comment at a newline; both closers are consumed by
      // the ++at below.
      if ((comment == '{' && c == '}') || (comment == '-' && c == '\n')) {
        comment = 0;
      } else if (comment == '/' && c == '*' && next == '/') {
        comment = 0;
        at += 2;
        continue;
      }
      ++at;
      continue;
    }
    if (opener != 0) {
      comment = opener;
      at += opener_len;
      continue;
    }
    // quote records which quote kind opened the string, so a quote of the other kind inside it
    // neither closes it nor hides a "?".
    if (c == '\'' || c == '"') {
      quote_switch = !quote_switch;
      if (quote == ' ')
        quote = c;
      else if (quote == c)
        quote = ' ';
    } else if (c == '?' && quote == ' ') {
      ++count;
    }
    ++at;
  }
  return count;
}

// Sums the counts of a null-ended array of fragments. Each fragment starts with fresh state, so a
// quote or comment left open at the end of one fragment does not carry into the next.
int _sqcmdqmarks(const char *const *cmdtxt) {
  int count = 0;
  if (cmdtxt == nullptr) return 0;
  for (; *cmdtxt != nullptr; ++cmdtxt)
    count += gstrqmarks(*cmdtxt);
  return count;
}

// Frees every string up to the first null slot and then the array itself.
void _sqfrcmdtxt(char **copy) {
  if (copy == nullptr) return;
  for (char **p = copy; *p != nullptr; ++p)
    sqli_release(*p);
  sqli_release(copy);
}

// The cursor's previous copy is freed first, so on every failure path stmt_text is left null.
int _sqcopycmdtxt(const char *const *src, void *handle, int) {
  sqli_cursor *cursor = sqli_handle_cursor(handle);
  if (cursor == nullptr) return -1;
  _sqfrcmdtxt(cursor->stmt_text);
  cursor->stmt_text = nullptr;
  if (src == nullptr) return -1;
  size_t n = 0;
  while (src[n] != nullptr)
    ++n;
  // The array gets n + 1 slots.
  auto **copy = static_cast<char **>(sqli_alloc((n + 1) * sizeof(char *)));
  if (copy == nullptr) return -1;
  for (size_t i = 0; i < n; ++i) {
    const size_t len = std::strlen(src[i]);
    copy[i] = static_cast<char *>(sqli_alloc(len + 1));
    if (copy[i] == nullptr) {
      // The slot that failed is null, so the free walk stops there and releases only the fragments
      // copied so far.
      _sqfrcmdtxt(copy);
      return -1;
    }
    std::memcpy(copy[i], src[i], len + 1);
  }
  // For example, a last fragment "from t   " is stored as "from t".
  if (n > 0) { /* the last fragment loses its trailing blanks */
    char *last = copy[n - 1];
    size_t len = std::strlen(last);
    while (len > 0 && last[len - 1] == ' ')
      last[--len] = 0;
  }
  cursor->stmt_text = copy;
  return 0;
}

// Returns 0 only when both arrays have the same number of fragments and each pair is byte-equal; a
// null array on either side gives 1.
int _sqcmpcmdtxt(const char *const *a, const char *const *b) {
  if (a == nullptr || b == nullptr) return 1;
  for (; *a != nullptr && *b != nullptr; ++a, ++b)
    if (std::strcmp(*a, *b) != 0) return 1;
  return *a == nullptr && *b == nullptr ? 0 : 1;
}
