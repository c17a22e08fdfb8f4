/*
** match_operator.cpp: the MATCHES and LIKE operators (52, 53, 56, 57) of
** the expression evaluator and the process cache of the last compiled
** pattern. Single-byte locales use the byte matcher on the operands'
** bytes unless NCHAR operands must be normalised; otherwise the pattern
** is compiled (match_compiled.cpp) once per pattern, escape, operator
** family and normalisation and the value matched against it. Either way
** the pattern is also prepared once for the byte matcher of
** match_fast.cpp, which answers where it can (single-byte locales; the
** UTF-8 locale without normalisation) and leaves the rest to the general
** matchers.
*/
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gen_exprtypes.h"
#include "gen_match.h"
#include "gen_types.h"
#include "match_internal.h"
#include "os_gentcb.h"
#include "os_glsenv.h"
#include "os_stored.h"

extern "C" {
relist *prev_relist = nullptr;
char *prev_restr = nullptr;
int nprev_restr = -1;
}

namespace {

using namespace dvz_genlib::match;

/* The rest of the cache key: a list compiled for MATCHES does not serve
** LIKE, nor one compiled in another locale or under the other ANSI
** setting (escapes compile differently). The escape warning the
** compilation raised is replayed on reuse. */
struct cache_extra {
  uint64_t form; /* compiled_form of the escape, operator family, normalisation, ANSI */
  gl_locale *locale;
  int16_t warning;
};
cache_extra prev_extra {};

/* The escape, the operator family (its many character), normalisation
** and the ANSI setting a list is compiled under, as one word. */
inline uint64_t compiled_form(int escape, int many, int normalise, int ansi) {
  return static_cast<uint64_t>(static_cast<uint32_t>(escape)) << 32 |
         static_cast<uint64_t>(static_cast<uint32_t>(many) & 0xffff) << 16 |
         static_cast<uint64_t>(normalise != 0 ? 2 : 0) | (ansi != 0 ? 1u : 0u);
}

/* The cached list's pattern prepared for the byte matcher (UTF-8 locale,
** no normalisation), valid while prev_relist is the list it was made
** with: every new list is made here and prepares it again. */
fast_pattern prev_fast;
const relist *prev_fast_list = nullptr;

inline int value_length(const value_t *v) {
  return v->vptr != nullptr && v->vlen > 0 ? v->vlen : 0;
}

/* The form a pattern is prepared under, as one word: the escape, the
** operator family (its many character) and whether the padding is
** trimmed. No form is ~0, the value of an empty cache. */
inline uint64_t pattern_form(int escape, int many, bool trimmed) {
  return static_cast<uint64_t>(static_cast<uint32_t>(escape)) << 32 |
         static_cast<uint64_t>(static_cast<uint32_t>(many)) << 1 | (trimmed ? 1u : 0u);
}

/* The last pattern of the single-byte route, prepared, and its key: the
** form and the pattern value's bytes as they came (padding included), so
** that a repeated pattern needs neither its padding found nor its bytes
** prepared again. */
struct byte_pattern_cache {
  uint64_t form = ~uint64_t {0};
  int length = 0; /* the pattern's length as the walker takes it */
  std::string bytes;
  fast_pattern pattern;
};
byte_pattern_cache byte_cache;

/* The general control block without a call once it exists. */
inline gen_tcb *control_block() {
  gen_tcb *tcb = gentcb;
  return tcb != nullptr ? tcb : CheckGenInit();
}

/* client_locale() without its calls once the environment is initialised
** (or initialising), the case of every call after the first. */
inline gl_locale *current_locale() {
  gls_env *env = gls_env_global;
  if (env != nullptr && (env->state->initialised != 0 || env->state->in_progress != 0))
    return env->locale;
  return client_locale();
}

/* The single-byte route: rescfixstrmatch's answer on the operands' bytes
** (the padding trimmed from both unless one is varying), from the
** prepared pattern when it could be prepared. */
[[gnu::always_inline]] inline int byte_match(gl_locale *loc, const value_t *value,
                                             const value_t *pattern, bool trimmed, int many,
                                             int one, int escape) {
  byte_pattern_cache &c = byte_cache;
  int raw = value_length(pattern);
  uint64_t form = pattern_form(escape, many, trimmed);
  if (c.form != form || c.bytes.size() != static_cast<size_t>(raw) ||
      !same_bytes(reinterpret_cast<const unsigned char *>(c.bytes.data()), pattern->vptr, raw)) {
    c.form = form;
    c.bytes.assign(raw > 0 ? pattern->vptr : "", static_cast<size_t>(raw));
    const auto *p = reinterpret_cast<const unsigned char *>(c.bytes.data());
    c.length = trimmed ? trim_spaces(p, raw) : raw;
    c.pattern.prepare_bytes(p, zero_free_length(p, c.length), many, one, escape);
  }
  int vlen = value_length(value);
  if (!c.pattern.usable()) {
    if (trimmed) vlen = vlen > 0 ? dvz_byleng(value->vptr, vlen) : 0;
    return rescfixstrmatch(value->vptr, vlen, pattern->vptr, c.length, many, one, escape);
  }
  if (vlen <= 0) return c.pattern.match_bytes(loc, nullptr, 0);
  const auto *s = reinterpret_cast<const unsigned char *>(value->vptr);
  if (c.pattern.fails_on_first_byte(s[0])) return 0;
  if (trimmed) vlen = trim_spaces(s, vlen);
  return c.pattern.match_bytes(loc, s, zero_free_length(s, vlen));
}

constexpr int type_flag_character = 0x2000;

bool is_character(const value_t *v) {
  int code = v->vtype & 0xff;
  switch (code) {
    case sql_type_char:
    case sql_type_varchar:
    case sql_type_nchar:
    case sql_type_nvarchar:
      return true;
    case sql_type_variable_udt:
    case sql_type_fixed_udt:
      return v->vxid == 1 || (v->vtype & type_flag_character) != 0;
    default:
      return (v->vtype & type_flag_character) != 0;
  }
}

bool is_varying(const value_t *v) {
  int code = v->vtype & 0xff;
  return code == sql_type_varchar || code == sql_type_nvarchar;
}

/* The first eight bytes of a value record: its type word, indicator and
** extended type id. */
static_assert(offsetof(value_t, vtype) == 0 && offsetof(value_t, vind) == 2 &&
                  offsetof(value_t, vxid) == 4,
              "a value record starts with its type word, indicator and extended type id");
inline uint64_t value_head(const value_t *v) { return load_word<uint64_t>(v); }

/* What the last pair of operand type words decides: one statement brings
** the same pair row after row. Filled only for a pair of character types
** neither of which is NULL, so that one compare of the two records' heads
** stands for the NULL test and the type check. */
struct operand_pair {
  bool filled = false;
  uint64_t value_head = 0;
  uint64_t pattern_head = 0;
  bool trimmed = false; /* neither is varying: the byte rules trim the padding */
  int8_t nchar = -1; /* they compare as NCHAR: 1 or 0; -1 not asked yet */
};
operand_pair checked_pair;

/* The facts of a pair of character operands; NULL when either is not one
** (the caller has ruled out a NULL operand). */
inline operand_pair *character_operands(const value_t *value, const value_t *pattern) {
  operand_pair &c = checked_pair;
  uint64_t vh = value_head(value);
  uint64_t ph = value_head(pattern);
  if (c.filled && c.value_head == vh && c.pattern_head == ph) return &c;
  if (!is_character(value) || !is_character(pattern)) return nullptr;
  c = operand_pair {true, vh, ph, !is_varying(value) && !is_varying(pattern), -1};
  return &c;
}

void set_smallint(value_t *r, int16_t ind, int value) {
  r->vtype = sql_type_smallint;
  r->vind = ind;
  r->vint = value;
}

/* Normalisation is on for NCHAR comparisons in a locale whose collation
** has equivalent or ignorable characters and is not the code-set order. */
inline int wants_normalisation(const gl_locale *loc, operand_pair &pair) {
  if (loc == nullptr || loc->codeset_order != 0) return 0;
  if (loc->ignorable_chars == nullptr && loc->equivalent_chars == nullptr) return 0;
  if (pair.nchar < 0)
    pair.nchar = extype(static_cast<int16_t>(pair.value_head),
                        static_cast<int16_t>(pair.pattern_head), EX_EQ) == sql_type_nchar
                     ? 1
                     : 0;
  return pair.nchar;
}

/* A list compiled before the last locale change (_gnorminit reset) is
** never reused: the next compilation rebuilds the normaliser. */
inline bool cache_fits(const value_t *pattern, uint64_t form, gl_locale *loc) {
  int len = value_length(pattern);
  return _gnorminit != 0 && nprev_restr == len && prev_restr != nullptr && prev_relist != nullptr &&
         prev_extra.form == form && prev_extra.locale == loc &&
         same_bytes(reinterpret_cast<const unsigned char *>(prev_restr + 4), pattern->vptr, len);
}

/* The compiled path: 1 match, 0 no match, with any error in toerrno. */
int compiled_match(gl_locale *loc, const value_t *value, const value_t *pattern, int escape,
                   int many, int one, int normalise) {
  int remembered = 0;
  uint64_t form = compiled_form(escape, many, normalise, ansidb);
  if (cache_fits(pattern, form, loc)) {
    /* The prepared pattern's common case: no warning to replay, no error
    ** remembered, an answer on the value's bytes. */
    if (prev_fast_list == prev_relist) {
      int matched = prev_fast.match_utf8(loc, reinterpret_cast<const unsigned char *>(value->vptr),
                                         value_length(value));
      if (matched >= 0) return matched;
      return rrewildmatch(value->vptr, value_length(value), prev_relist, normalise);
    }
    gen_tcb *tcb = control_block();
    if (prev_extra.warning != 0 && tcb != nullptr) tcb->escape_warning = 1;
  } else {
    gen_tcb *tcb = control_block();
    rfreerelist(prev_relist);
    prev_relist = nullptr;
    prev_fast_list = nullptr;
    free(prev_restr);
    prev_restr = nullptr;
    nprev_restr = -1;
    int len = value_length(pattern);
    gl_wchar *wide = alloccnvtowchar(pattern->vptr, len);
    if (wide == nullptr) return 0;
    int16_t warning_before = tcb != nullptr ? tcb->escape_warning : 0;
    if (tcb != nullptr) tcb->escape_warning = 0;
    prev_relist = rcnvtorelist(wide, many, one, escape, normalise);
    int16_t warned = tcb != nullptr ? tcb->escape_warning : 0;
    if (tcb != nullptr && warning_before != 0) tcb->escape_warning = 1;
    if (prev_relist == nullptr) {
      free(wide);
      return 0;
    }
    if (get_toerrno() != 0) {
      remembered = get_toerrno();
      set_toerrno(0);
    } else if (normalise == 0 && warned == 0 && is_utf8_locale(loc)) {
      if (prev_fast.prepare_utf8(loc, wide, many, one, escape)) prev_fast_list = prev_relist;
    }
    free(wide);
    if (remembered == 0) {
      prev_restr = static_cast<char *>(malloc(static_cast<size_t>(len) + 5));
      if (prev_restr == nullptr) {
        rfreerelist(prev_relist);
        prev_relist = nullptr;
        prev_fast_list = nullptr;
        set_toerrno(gls_err_date_memory);
        return 0;
      }
      uint32_t key_escape = static_cast<uint32_t>(escape);
      memcpy(prev_restr, &key_escape, 4);
      if (len > 0) memcpy(prev_restr + 4, pattern->vptr, static_cast<size_t>(len));
      prev_restr[len + 4] = 0;
      nprev_restr = len;
      prev_extra = cache_extra {form, loc, warned};
    }
  }
  int matched = -1;
  if (remembered == 0 && prev_fast_list != nullptr && prev_fast_list == prev_relist)
    matched = prev_fast.match_utf8(loc, reinterpret_cast<const unsigned char *>(value->vptr),
                                   value_length(value));
  if (matched < 0) matched = rrewildmatch(value->vptr, value_length(value), prev_relist, normalise);
  if (matched != 0 && remembered != 0) set_toerrno(remembered);
  return matched;
}

/* The common start of the two entry points: result cleared, control block
** present, error word and warning cleared. */
inline int enter(value_t *value, value_t *pattern, value_t *result) {
  if (result != value && result != pattern) set_smallint(result, 0, 0);
  gen_tcb *tcb = control_block();
  if (tcb == nullptr) return os_err_no_memory;
  tcb->toerrno = 0;
  tcb->escape_warning = 0;
  return 0;
}

/* The operator proper (exescmatch), compiled into each entry point so that
** a repeated pattern costs one call. */
[[gnu::always_inline]] inline int match_operator(int op, value_t *value, value_t *pattern,
                                                 value_t *result, int escape) {
  operand_pair *pair = &checked_pair;
  if (!pair->filled || pair->value_head != value_head(value) ||
      pair->pattern_head != value_head(pattern)) {
    if (value->vind == -1 || pattern->vind == -1) {
      set_smallint(result, -1, 0);
      return 0;
    }
    pair = character_operands(value, pattern);
    if (pair == nullptr) return value_err_not_character;
  }
  bool matches = op == EX_MATCHES || op == EX_NOTMATCHES;
  int many = matches ? '*' : '%';
  int one = matches ? '?' : '_';
  gl_locale *loc = current_locale();
  int normalise = wants_normalisation(loc, *pair);
  int hit = 0;
  if ((loc == nullptr || loc->single_byte != 0) && normalise == 0)
    hit = byte_match(loc, value, pattern, pair->trimmed, many, one, escape);
  else
    hit = compiled_match(loc, value, pattern, escape, many, one, normalise);
  if (op == EX_NOTMATCHES || op == EX_NOTLIKE) hit = !hit;
  set_smallint(result, 0, hit);
  gen_tcb *tcb = gentcb;
  int error = tcb != nullptr ? tcb->toerrno : get_toerrno();
  if (error == 0) return 0;
  result->vint = 0;
  if (error == os_err_bad_char) {
    set_toerrno(0);
    return 0;
  }
  return error;
}

}  // namespace

extern "C" {

int exescmatch(int op, value_t *value, value_t *pattern, value_t *result, int escape) {
  return match_operator(op, value, pattern, result, escape);
}

int exmatch(int op, value_t *value, value_t *pattern, value_t *result) {
  int error = enter(value, pattern, result);
  return error != 0 ? error : match_operator(op, value, pattern, result, '\\');
}

int ansi_exescmatch(int op, value_t *value, value_t *pattern, value_t *result, int escape,
                    int *warning) {
  int error = enter(value, pattern, result);
  if (error == 0) error = match_operator(op, value, pattern, result, escape);
  if (warning != nullptr) *warning = gentcb != nullptr && gentcb->escape_warning == 1 ? 1 : 0;
  return error;
}
}
