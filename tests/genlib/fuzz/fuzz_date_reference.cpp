/*
** Fuzz target: dtofmtasc (the writer behind rdatestr, rfmtdate and
** dvz_gl_format_date) against the writer as it stood before numeric
** formats were written directly (reference/date_reference.h), in the
** client locales en_us.8859-1, de_de.8859-1, th_th.thai620 and
** en_us.utf8, taken in turn.
**
** Input: byte 0 the format mode (bit 2: each later
** byte picks a piece from a table of directives and separators, else the
** bytes are the format itself); bytes 1-4 the DATE (big-endian; bit 7 of
** byte 0 folds it into the valid range); byte 5 the buffer size (0-255,
** 255 standing for 1024); the rest the format. Must hold: the same status,
** the same bytes in the whole buffer (both start filled alike) and the
** same locale error word as the reference; no sanitizer report.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "date_internal.h"
#include "fuzz_environment.h"
#include "gen_date.h"
#include "gl_locale.h"
#include "os_glsenv.h"
#include "reference/date_reference.h"

namespace {

const char *const locales[] = {"en_us.8859-1", "de_de.8859-1", "th_th.thai620", "en_us.utf8"};

const char *const pieces[] = {"%d", "%m",   "%y",       "%Y",  "%iy",  "%iY", "%%",  "/",
                              "-",  ".",    " ",        "%b",  "%a",   "%B",  "%A",  "%e",
                              "%j", "%Ey",  "%EY",      "%Od", "%02d", "%i",  "%",   "x",
                              "\t", "\xE9", "\xC3\xA9", "%C",  "%D",   "%4Y", "%-m", "%iF"};
constexpr size_t piece_count = sizeof(pieces) / sizeof(pieces[0]);

constexpr int locale_count = sizeof(locales) / sizeof(locales[0]);

constexpr int largest = 1024;
constexpr int date_span = DATE_MAX - DATE_MIN + 1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init();
  fuzz_environment::prepare_locales(locales, locale_count);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  int current_locale = fuzz_environment::rotate_locale();
  uint32_t raw = static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
                 static_cast<uint32_t>(data[3]) << 8 | data[4];
  int32_t date = static_cast<int32_t>(raw);
  if ((data[0] & 0x80) != 0) date = DATE_MIN + static_cast<int32_t>(raw % date_span);
  int buffer_size = data[5] == 255 ? largest : data[5];
  std::string format;
  for (size_t k = 6; k < size; ++k) {
    if ((data[0] & 4) != 0)
      format += pieces[data[k] % piece_count];
    else if (data[k] != 0)
      format.push_back(static_cast<char>(data[k]));
  }

  static char expected[largest + 16];
  static char actual[largest + 16];
  std::memset(expected, '#', sizeof expected);
  std::memset(actual, '#', sizeof actual);
  gl_locale *loc = dvz_genlib::date_locale();
  *_gl_ext_errno(loc) = 7;
  int want = date_reference::dtofmtasc(date, format.c_str(), expected, buffer_size);
  int want_errno = *_gl_ext_errno(loc);
  *_gl_ext_errno(loc) = 7;
  int got = dtofmtasc(date, format.c_str(), actual, buffer_size);
  int got_errno = *_gl_ext_errno(loc);
  if (want != got || want_errno != got_errno ||
      std::memcmp(expected, actual, sizeof expected) != 0) {
    std::fprintf(stderr,
                 "fuzz_date_reference: %s date %d format \"%s\" size %d: reference %d/%d \"%.40s\","
                 " writer %d/%d \"%.40s\"\n",
                 locales[current_locale], date, format.c_str(), buffer_size, want, want_errno,
                 expected, got, got_errno, actual);
    std::abort();
  }
  return 0;
}
