/*
** match_wide.cpp: the rules every MATCHES and LIKE matcher shares (the
** blank class, the escape rule) and the byte and wide matchers built on
** the walker of match_internal.h. The operator (match_operator.cpp) calls
** the byte matcher in single-byte locales; rwildmatch serves readers of
** terminated multibyte text.
*/
#include <stdlib.h>

#include "gen_match.h"
#include "gl_chars.h"
#include "match_internal.h"
#include "os_gentcb.h"
#include "os_glsenv.h"

namespace dvz_genlib::match {

// Returns null when the GLS layer fails to initialise or no environment is set, and every caller
// below then works without a locale.
gl_locale *client_locale() {
  if (chkglsinit() < 0) return nullptr;
  gls_env *env = CheckGlsEnv();
  return env != nullptr ? env->locale : nullptr;
}

// Without a locale only the space counts as blank. With a class map, values above 255 lie outside
// it: the locale's extended errno is set and the character is not blank.
bool is_blank(gl_locale *loc, gl_wchar wc) {
  if (loc == nullptr) return wc == ' ';
  if (loc->class_map != nullptr) {
    if (wc > 255) {
      *_gl_ext_errno(loc) = 1;
      return false;
    }
    return (loc->class_map[wc] & GL_CLASS_BLANK) != 0;
  }
  return _gl_im_iswctype(loc, wc, GL_CLASS_BLANK) != 0;
}

bool escape_needed(gl_wchar e, gl_wchar many, gl_wchar one, gl_wchar escape, bool classes) {
  // A zero character never needs escaping, and brackets need it only when the pattern has classes.
  return e != 0 && (e == escape || e == many || e == one || (classes && (e == '[' || e == ']')));
}

escape_meaning escape_rule(gl_wchar e, gl_wchar many, gl_wchar one, gl_wchar escape, bool classes) {
  if (escape_needed(e, many, one, escape, classes)) return escape_meaning::literal;
  // In ANSI mode an escape before an ordinary character is an error, and the rest of the match is
  // given up. Otherwise it only raises a warning and stands for itself, unless the pattern is
  // exhausted.
  if (ansidb != 0) {
    set_toerrno(value_err_bad_escape);
    return escape_meaning::rest_matches;
  }
  gen_tcb *tcb = CheckGenInit();
  if (tcb != nullptr) tcb->escape_warning = 1;
  return e == 0 ? escape_meaning::rest_matches : escape_meaning::literal;
}

}  // namespace dvz_genlib::match

namespace {

using namespace dvz_genlib::match;

/* The escape rule with the value's character c (0: exhausted): 2, 1, 0. */
int escape_outcome(gl_wchar e, gl_wchar c, int many, int one, int escape) {
  // Returns 2 when the rule gives up the match, 1 when the escaped character equals the value's,
  // and 0 otherwise. For example, with many '*', e '*' and c '*' the escape is needed, the rule
  // says literal, and the result is 1.
  if (escape_rule(e, many, one, escape, has_classes(many)) == escape_meaning::rest_matches)
    return 2;
  return e == c && c != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int rescfixstrmatch(const char *string, int slen, const char *pattern, int plen, int many, int one,
                    int escape) {
  slen = byte_length(string, slen);
  plen = byte_length(pattern, plen);
  walker<unsigned char> w(client_locale(), reinterpret_cast<const unsigned char *>(string), slen,
                          reinterpret_cast<const unsigned char *>(pattern), plen, many, one,
                          escape);
  return w.run(0, 0);
}

int chkescfixstr(const char *string, int slen, const char *pattern, int plen, int many, int one,
                 int escape) {
  slen = byte_length(string, slen);
  plen = byte_length(pattern, plen);
  // An empty pattern or value reads as 0, the exhausted case.
  gl_wchar e = plen > 0 ? static_cast<unsigned char>(pattern[0]) : 0;
  gl_wchar c = slen > 0 ? static_cast<unsigned char>(string[0]) : 0;
  return escape_outcome(e, c, many, one, escape);
}

int rescwildmatch(const uint32_t *string, const uint32_t *pattern, int many, int one, int escape) {
  // Without the gen control block there is no walk: 2 with a no-memory error.
  if (CheckGenInit() == nullptr) {
    set_toerrno(os_err_no_memory);
    return 2;
  }
  walker<gl_wchar> w(client_locale(), string, wide_length(string), pattern, wide_length(pattern),
                     many, one, escape);
  return w.run(0, 0);
}

int checkescape(const uint32_t *string, const uint32_t *pattern, int many, int one, int escape) {
  // A null pattern or value is read as exhausted (0).
  gl_wchar e = pattern != nullptr ? pattern[0] : 0;
  gl_wchar c = string != nullptr ? string[0] : 0;
  return escape_outcome(e, c, many, one, escape);
}

int rwildmatch(const char *string, const char *pattern, int many, int one) {
  gl_locale *loc = client_locale();
  if (loc == nullptr || loc->mbstowcs_fn == nullptr || string == nullptr || pattern == nullptr)
    return -1;
  /* A character takes at least one byte: the byte count bounds the wide one. */
  auto convert = [loc](const char *text) -> gl_wchar * {
    size_t n = 0;
    while (text[n] != 0)
      ++n;
    auto *wide = static_cast<gl_wchar *>(malloc((n + 1) * sizeof(gl_wchar)));
    if (wide == nullptr) return nullptr;
    // An empty text is terminated here without calling the converter.
    wide[0] = 0;
    if (n > 0 && loc->mbstowcs_fn(loc, wide, reinterpret_cast<const unsigned char *>(text),
                                  static_cast<int>(n + 1)) < 0) {
      free(wide);
      return nullptr;
    }
    return wide;
  };
  gl_wchar *ws = convert(string);
  // The pattern is converted only when the string was; free of a null pointer does nothing.
  gl_wchar *wp = ws != nullptr ? convert(pattern) : nullptr;
  int result = -1;
  // The escape character is always the backslash here.
  if (wp != nullptr) result = rescwildmatch(ws, wp, many, one, '\\');
  free(ws);
  free(wp);
  // The 2 of a failed rescwildmatch is folded into -1, so every failure reads as -1.
  return result == 2 ? -1 : result;
}
}
