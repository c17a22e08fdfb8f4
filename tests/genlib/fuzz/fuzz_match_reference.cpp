/*
** Fuzz target: the MATCHES and LIKE operators against the operator as it
** stood before patterns were prepared for the byte matcher
** (reference/match_reference.h), in four client locales taken in turn:
** en_us.8859-1 (single-byte, with equivalent characters for NCHAR),
** en_us.utf8, ja_jp.sjis (multibyte, not UTF-8) and th_th.thai620.
**
** Input: byte 0 holds the operator (bits 0-1), VARCHAR value (bit 2),
** VARCHAR pattern (bit 3), ANSI-compliant database (bit 4) and alphabet
** mode (bit 5); byte 1 the escape (below 0x80 the
** backslash, 0x80-0x8F a two-byte UTF-8 escape, else the byte itself);
** byte 2: NCHAR value (bit 0), NCHAR pattern (bit 1); byte 3 the value's
** length in input bytes. In alphabet mode each input byte picks a piece
** from a table of letters, wildcards, class parts, escapes, blanks and
** pieces of multibyte characters, so that patterns and values meet.
** Must hold: the same status, result, warning and error word as the
** reference, on the first call and on the second (the prepared pattern
** found in the cache); no sanitizer report.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_environment.h"
#include "gen_exprtypes.h"
#include "gen_match.h"
#include "gen_types.h"
#include "os_gentcb.h"
#include "os_glsenv.h"
#include "reference/match_reference.h"

namespace {

constexpr int operators[] = {EX_MATCHES, EX_NOTMATCHES, EX_LIKE, EX_NOTLIKE};
const char *const locales[] = {"en_us.8859-1", "en_us.utf8", "ja_jp.sjis", "th_th.thai620"};

/* Pieces of alphabet mode; nullptr stands for the zero byte. */
const char *const pieces[] = {"a",
                              "b",
                              "c",
                              "e",
                              "E",
                              " ",
                              "  ",
                              "\t",
                              "%",
                              "_",
                              "*",
                              "?",
                              "\\",
                              "[",
                              "]",
                              "^",
                              "-",
                              "!",
                              "\xC3\xA9",
                              "\xC3\x9F",
                              "\xC3",
                              "\xA9",
                              "\xE3\x80\x80",
                              "\xC2\xA0",
                              "\xE9",
                              "\xFF",
                              "\x82\xA0",
                              "\x82",
                              "\xA1",
                              "\xE0",
                              "\xF0\x9F\x98\x80",
                              "\xED\xA0\x80",
                              "\xC0\x80",
                              nullptr,
                              "ab",
                              "%a",
                              "a%"};
constexpr size_t piece_count = sizeof(pieces) / sizeof(pieces[0]);

std::string expand(const uint8_t *data, size_t size, bool alphabet) {
  std::string out;
  for (size_t k = 0; k < size; ++k) {
    if (!alphabet) {
      out.push_back(static_cast<char>(data[k]));
      continue;
    }
    const char *piece = pieces[data[k] % piece_count];
    if (piece == nullptr)
      out.push_back('\0');
    else
      out += piece;
  }
  return out;
}

constexpr int locale_count = sizeof(locales) / sizeof(locales[0]);

struct answer {
  int status;
  int16_t type;
  int16_t ind;
  int value;
  int warning;
  int error_word;
  bool operator==(const answer &) const = default;
};

template <typename Operator>
answer run(Operator op_fn, int op, value_t *v, value_t *p, int escape) {
  value_t r {};
  int warning = 0;
  int status = op_fn(op, v, p, &r, escape, &warning);
  return {status, r.vtype, r.vind, r.vint, warning, get_toerrno()};
}

int16_t type_of(bool varying, bool national) {
  if (national) return varying ? sql_type_nvarchar : sql_type_nchar;
  return varying ? sql_type_varchar : sql_type_char;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init();
  fuzz_environment::prepare_locales(locales, locale_count);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int flags = data[0];
  int op = operators[flags & 3];
  bool alphabet = (flags & 32) != 0;
  int current_locale = fuzz_environment::rotate_locale();
  int escape = data[1] < 0x80 ? '\\' : data[1] < 0x90 ? 0xC3A0 + (data[1] & 0xF) : data[1];
  size_t rest = size - 4;
  size_t vbytes = data[3] <= rest ? data[3] : rest;
  std::string value_text = expand(data + 4, vbytes, alphabet);
  std::string pattern_text = expand(data + 4 + vbytes, rest - vbytes, alphabet);
  auto value = fuzz_environment::exact_copy(reinterpret_cast<const uint8_t *>(value_text.data()),
                                            value_text.size());
  auto pattern = fuzz_environment::exact_copy(
      reinterpret_cast<const uint8_t *>(pattern_text.data()), pattern_text.size());

  value_t v {};
  v.vtype = type_of((flags & 4) != 0, (data[2] & 1) != 0);
  v.vptr = value.get();
  v.vlen = static_cast<int32_t>(value_text.size());
  value_t p {};
  p.vtype = type_of((flags & 8) != 0, (data[2] & 2) != 0);
  p.vptr = pattern.get();
  p.vlen = static_cast<int32_t>(pattern_text.size());
  gen_setansidb((flags & 16) != 0 ? 1 : 0);

  answer expected = run(match_reference::ansi_exescmatch, op, &v, &p, escape);
  answer first = run(ansi_exescmatch, op, &v, &p, escape);
  answer again = run(ansi_exescmatch, op, &v, &p, escape);
  for (const answer *a : {&first, &again}) {
    if (!(*a == expected)) {
      std::fprintf(stderr,
                   "fuzz_match_reference: %s op %d escape %#x: reference %d/%d/%d/%d/%d/%d, "
                   "operator %d/%d/%d/%d/%d/%d (%s call)\n",
                   locales[current_locale], op, escape, expected.status, expected.type,
                   expected.ind, expected.value, expected.warning, expected.error_word, a->status,
                   a->type, a->ind, a->value, a->warning, a->error_word,
                   a == &first ? "first" : "second");
      std::abort();
    }
  }
  gen_setansidb(0);
  return 0;
}
