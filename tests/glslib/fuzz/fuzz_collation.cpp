/*
** Fuzz target: the multibyte comparer of the shipped en_us UTF-8 locale
** (en_us/e01c.lco, served from memory through the fopen slot) on two
** strings from the input, split at its first zero byte. The terminated
** comparer, which may decide on the first pass straight from the bytes,
** must give the sign and the error the counted one gives, which converts
** both strings first; the wide comparer on the converted strings must
** agree with both when they convert.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collation_internal.h"
#include "fuzz_locales.h"
#include "glslib.h"

namespace {

std::vector<char> utf8_file;
gl_locale *record = nullptr;

FILE *serve_locale(const char *, const char *) {
  if (utf8_file.empty()) return nullptr;
  return fmemopen(utf8_file.data(), utf8_file.size(), "r");
}

int sign(int v) { return (v > 0) - (v < 0); }

[[noreturn]] void fail(const char *what, const std::string &a, const std::string &b) {
  std::fprintf(stderr, "%s on \"%s\" against \"%s\"\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  utf8_file = fuzz_locales::read_file(GLS_SOURCE_DATA "/lc11/en_us/e01c.lco");
  gl_setextfunc(nullptr, GL_EXT_FOPEN, reinterpret_cast<gl_ext_funcptr>(serve_locale));
  gl_free_registry_cache();
  gl_cache_registry(nullptr, "/nonexistent/registry");
  char *query = nullptr;
  if (gl_create_null_locale_4(&record) == 0)
    query = gl_setlocale_4(record, GL_ALL, "en_us/e01c.lco");
  /* A target that compares nothing would pass whatever the comparer does. */
  if (query == nullptr || record->single_byte != 0 || record->coll_cache == nullptr) {
    std::fprintf(stderr, "en_us/e01c.lco does not load with its collation cache\n");
    std::abort();
  }
  gl_destroystring(query);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string a = input.substr(0, zero);
  std::string b = zero == std::string::npos ? std::string() : input.substr(zero + 1);
  b = b.substr(0, b.find('\0'));
  const auto *ua = reinterpret_cast<const unsigned char *>(a.c_str());
  const auto *ub = reinterpret_cast<const unsigned char *>(b.c_str());
  record->error = 0;
  const int terminated = sign(_gl_im_mbscoll(record, ua, ub));
  const int terminated_error = record->error;
  record->error = 0;
  const int counted = sign(
      _dvz_gl_im_mbfscoll(record, ua, static_cast<int>(a.size()), ub, static_cast<int>(b.size())));
  if (terminated != counted || terminated_error != record->error)
    fail("the terminated and counted comparers differ", a, b);
  if (terminated_error != 0) return 0;
  std::vector<gl_wchar> wa(a.size() + 1), wb(b.size() + 1);
  const int na = a.empty()
                     ? 0
                     : _dvz_gl_im_mbfstowcfs(record, wa.data(), ua, static_cast<int>(a.size()),
                                             static_cast<int>(a.size()));
  const int nb = b.empty()
                     ? 0
                     : _dvz_gl_im_mbfstowcfs(record, wb.data(), ub, static_cast<int>(b.size()),
                                             static_cast<int>(b.size()));
  if (na < 0 || nb < 0) return 0;
  record->error = 0;
  const int wide = sign(_dvz_gl_full_wcscoll(record, wa.data(), na, wb.data(), nb));
  if (record->error == 0 && wide != terminated) fail("the wide comparer differs", a, b);
  return 0;
}
