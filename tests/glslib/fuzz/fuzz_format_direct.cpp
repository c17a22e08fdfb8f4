/*
** Differential fuzz target: the format engine against its former pieces
** kept in tests/glslib/reference, in the shipped en_us (8859-1) and ja_jp
** (SHIFT_JIS) locales (fuzz_locales.h). The first byte chooses the piece
** (bits 0-2) and the locale (bit 7); bits 3-6 and the next byte give the
** output size. Then:
**   0 gl_mbsfnum, 1 gl_mbsfmon, 2 gl_mbsftime: against the former
**     multibyte routes (heap copies around the former wide formatters;
**     the library runs on bytes in en_us), then gl_wcsfnum, gl_wcsfmon,
**     gl_wcsftime against the former wide formatters, on a format from
**     the input, eight pointers to "a" and eight doubles (or a time
**     record) from the input;
**   3 _gl_format_decimal, 4 _gl_scan_format_modifiers (with an argument
**     list of two ints), 5 the monetary rounding text, 6 the wide form of
**     a multibyte text (WideText against widen_copy), 7 _gl_get_mbstring.
** Every result, error word, cursor and output slot (past the end of what
** was written too) must be the reference's.
*/
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format_internal.h"
#include "format_reference.h"
#include "fuzz_locales.h"
#include "glslib.h"
#include "locale_internal.h"

namespace {

// Prints both values and aborts, so libFuzzer records the input as a crash; for a block, got is
// the index of the first slot that differs and want is -1.
[[noreturn]] void differs(const char *what, long got, long want) {
  std::fprintf(stderr, "%s differs: %ld against the reference's %ld\n", what, got, want);
  std::abort();
}

// Both values are widened to long, which holds the int results, error words and pointer offsets
// passed in here.
void same(const char *what, long got, long want) {
  if (got != want) differs(what, got, want);
}

// Walks got's length only; every caller builds want as a copy of got, so the two blocks are the
// same size. The slots past out_size start with the same fill on both sides, so a write past the
// stated size by one side alone shows up as a difference.
template <typename T>
void same_block(const char *what, const std::vector<T> &got, const std::vector<T> &want) {
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) differs(what, static_cast<long>(i), -1);
}

/* Reads little-endian values from the input, zero past its end. */
struct Reader {
  // The input after the two header bytes; at is the read cursor, which only grows and never passes
  // size.
  const uint8_t *data;
  std::size_t size;
  std::size_t at = 0;
  // Once the input runs out every read gives zero, so a short input still produces whole values
  // instead of being rejected.
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // Little-endian: the bytes 01 02 03 04 give 0x04030201.
  uint32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  // The first word becomes the low half; memcpy takes the 64 bits as they are, so any bit pattern,
  // NaN and infinities included, can reach the formatters.
  double real() {
    uint64_t bits = word();
    bits |= static_cast<uint64_t>(word()) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  /* The rest, up to its first zero byte. */
  std::string text() {
    // Takes every remaining byte and moves the cursor to the end, so any read after it gives zero.
    // Cutting at the first zero byte keeps c_str() equal to the whole string.
    std::string t(reinterpret_cast<const char *>(data) + at, size - at);
    at = size;
    return t.substr(0, t.find('\0'));
  }
};

/* Wide text from bytes: a byte pair with the high bit of the first
** becomes one character above 255. */
std::vector<gl_wchar> wide_of(const std::string &bytes) {
  std::vector<gl_wchar> wide;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // A byte from 0xF0 up that has a byte after it takes the low nibble as bits 8-11: F1 41 gives
    // 0x141. With F0 the value is the second byte alone. A last byte with no partner stays as it
    // is.
    if (b >= 0xF0 && i + 1 < bytes.size())
      wide.push_back(
          static_cast<gl_wchar>((b & 0x0F) << 8 | static_cast<unsigned char>(bytes[++i])));
    else
      wide.push_back(b);
  }
  // The text stops before any zero byte, and a pair's second byte is never zero, so this appended
  // zero is the only terminator.
  wide.push_back(0);
  return wide;
}

// Runs one scanner on a fresh cursor, with every out-parameter preset to a distinct value (7, 'x',
// -5, -6, -7). A field that one scanner leaves alone and the other sets therefore shows up in the
// comparison. The variadic tail is the argument list a scanner may read from.
int scan_both(gl_locale *loc, const gl_wchar *format, uint32_t flags, bool reference, int *out,
              ...) {
  va_list args;
  // Each call of scan_both starts its own list, so both scanners read the same two ints from the
  // start.
  va_start(args, out);
  const gl_wchar *cursor = format;
  int justification = 7;
  gl_wchar fill = 'x';
  int width = -5;
  int precision = -6;
  int position = -7;
  // Cleared first so that out[7] holds only what this scanner set.
  loc->error = 0;
  const int rc = reference
                     ? glsref::scan_format_modifiers(loc, &cursor, &justification, &fill, &width,
                                                     &precision, &flags, &position, &args)
                     : _gl_scan_format_modifiers(loc, &cursor, &justification, &fill, &width,
                                                 &precision, &flags, &position, &args);
  va_end(args);
  // Layout of out: 0 characters consumed, 1 justification, 2 fill, 3 width, 4 precision, 5 flags,
  // 6 position, 7 error word.
  out[0] = static_cast<int>(cursor - format);
  out[1] = justification;
  out[2] = static_cast<int>(fill);
  out[3] = width;
  out[4] = precision;
  out[5] = static_cast<int>(flags);
  out[6] = position;
  out[7] = loc->error;
  return rc;
}

}  // namespace

// Loads the locale records once; each input then picks one of them.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_locales::load_all();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two header bytes are needed. The 4096 cap bounds the work done on each input.
  if (size < 2 || size > 4096) return 0;
  // Bit 7 picks record 0 or 1; an input whose record is null is skipped.
  gl_locale *loc = fuzz_locales::records[data[0] >> 7];
  if (loc == nullptr) return 0;
  const int mode = data[0] & 7;
  // Twelve bits, with bits 3-6 of the first byte on top of the second byte, taken mod 1100. For
  // example, 0x7F and 0xFF give 4095, and 4095 % 1100 = 795.
  const int out_size = ((data[0] >> 3 & 15) << 8 | data[1]) % 1100;
  Reader in {data + 2, size - 2};
  std::vector<unsigned char> got(static_cast<std::size_t>(out_size) + 8, 0xA5);
  // A copy, so both sides begin from the same bytes.
  std::vector<unsigned char> want(got);
  switch (mode) {
    case 0:
    case 1: {
      // The doubles are read before the format, because text() takes the rest of the input.
      double doubles[8];
      for (double &d : doubles)
        d = in.real();
      const std::string format = in.text();
      const auto *f = reinterpret_cast<const unsigned char *>(format.c_str());
      int directives = 0;
      // The calls pass exactly eight pointers and eight doubles, so a format with more than eight
      // '%' or '*' characters is skipped.
      for (char c : format)
        directives += c == '%' || c == '*';
      if (directives > 8) return 0;
      // Eight separate zeroed blocks of 64 bytes, each with 'a' in its first word; both sides get
      // the same pointers.
      std::vector<std::vector<uint64_t>> buffers(8, std::vector<uint64_t>(8, 0));
      void *pointers[8];
      for (int i = 0; i < 8; ++i) {
        buffers[i][0] = 'a';
        pointers[i] = buffers[i].data();
      }
      loc->error = 0;
      const int mine =
          mode == 0 ? gl_mbsfnum(loc, got.data(), out_size, f, pointers[0], pointers[1],
                                 pointers[2], pointers[3], pointers[4], pointers[5], pointers[6],
                                 pointers[7], doubles[0], doubles[1], doubles[2], doubles[3],
                                 doubles[4], doubles[5], doubles[6], doubles[7])
                    : gl_mbsfmon(loc, got.data(), out_size, f, doubles[0], doubles[1], doubles[2],
                                 doubles[3], doubles[4], doubles[5], doubles[6], doubles[7]);
      // Saved before clearing, because the reference reports through the same record's error word.
      const int my_error = loc->error;
      loc->error = 0;
      // The reference takes the pointers and doubles as arrays, not as variadic arguments.
      const int theirs = mode == 0
                             ? glsref::mbsfnum(loc, want.data(), out_size, f, pointers, doubles)
                             : glsref::mbsfmon(loc, want.data(), out_size, f, doubles);
      same("result", mine, theirs);
      same("error", my_error, loc->error);
      same_block("output", got, want);
      /* The wide entry on the same format, characters above 255 too. */
      const std::vector<gl_wchar> wide = wide_of(format);
      std::vector<gl_wchar> wide_got(static_cast<std::size_t>(out_size) + 8, 0xA5A5);
      std::vector<gl_wchar> wide_want(wide_got);
      loc->error = 0;
      const int wide_mine =
          mode == 0
              ? gl_wcsfnum(loc, wide_got.data(), out_size, wide.data(), pointers[0], pointers[1],
                           pointers[2], pointers[3], pointers[4], pointers[5], pointers[6],
                           pointers[7], doubles[0], doubles[1], doubles[2], doubles[3], doubles[4],
                           doubles[5], doubles[6], doubles[7])
              : gl_wcsfmon(loc, wide_got.data(), out_size, wide.data(), doubles[0], doubles[1],
                           doubles[2], doubles[3], doubles[4], doubles[5], doubles[6], doubles[7]);
      const int wide_error = loc->error;
      loc->error = 0;
      const int wide_theirs =
          mode == 0
              ? glsref::wcsfnum8(loc, wide_want.data(), out_size, wide.data(), pointers, doubles)
              : glsref::wcsfmon8(loc, wide_want.data(), out_size, wide.data(), doubles);
      same("wide result", wide_mine, wide_theirs);
      same("wide error", wide_error, loc->error);
      same_block("wide output", wide_got, wide_want);
      break;
    }
    case 2: {
      // The loop writes twelve 32-bit words starting at tm_fraction, using the record's fields
      // from there as one array.
      gl_time_rec time {};
      int32_t *words = &time.tm_fraction;
      // The low bit of one byte chooses raw. Raw records keep any value, negative and out of range
      // included; the others are brought into range below.
      const bool raw = in.byte() & 1;
      for (int i = 0; i < 12; ++i)
        words[i] = static_cast<int32_t>(in.word());
      if (!raw) {
        // Each word is cast to unsigned before the %, so negative words still give a value in
        // range: 0xFFFFFFFF gives 4294967295 % 60 = 15.
        time.tm_fraction = static_cast<int32_t>(static_cast<uint32_t>(time.tm_fraction) % 1000000);
        time.tm_sec = static_cast<uint32_t>(time.tm_sec) % 60;
        time.tm_min = static_cast<uint32_t>(time.tm_min) % 60;
        time.tm_hour = static_cast<uint32_t>(time.tm_hour) % 24;
        // Day 1 to 28, which exists in every month.
        time.tm_mday = 1 + static_cast<uint32_t>(time.tm_mday) % 28;
        time.tm_mon = static_cast<uint32_t>(time.tm_mon) % 12;
        // Years 0 to 9999, stored counted from 1900, that is -1900 to 8099.
        time.tm_year = static_cast<int32_t>(static_cast<uint32_t>(time.tm_year) % 10000) - 1900;
        time.tm_wday = static_cast<uint32_t>(time.tm_wday) % 7;
        time.tm_yday = static_cast<uint32_t>(time.tm_yday) % 366;
      }
      const std::string format = in.text();
      const auto *f = reinterpret_cast<const unsigned char *>(format.c_str());
      // The reference gets its own record. The wide calls further down reuse time and copy in
      // whatever state the multibyte calls left them.
      gl_time_rec copy = time;
      loc->error = 0;
      const int mine = gl_mbsftime(loc, got.data(), out_size, f, &time);
      const int my_error = loc->error;
      loc->error = 0;
      const int theirs = glsref::mbsftime(loc, want.data(), out_size, f, &copy);
      same("result", mine, theirs);
      same("error", my_error, loc->error);
      same_block("output", got, want);
      const std::vector<gl_wchar> wide = wide_of(format);
      std::vector<gl_wchar> wide_got(static_cast<std::size_t>(out_size) + 8, 0xA5A5);
      std::vector<gl_wchar> wide_want(wide_got);
      loc->error = 0;
      const int wide_mine = gl_wcsftime(loc, wide_got.data(), out_size, wide.data(), &time);
      const int wide_error = loc->error;
      loc->error = 0;
      const int wide_theirs = glsref::wcsftime(loc, wide_want.data(), out_size, wide.data(), &copy);
      same("wide result", wide_mine, wide_theirs);
      same("wide error", wide_error, loc->error);
      same_block("wide output", wide_got, wide_want);
      break;
    }
    case 3: {
      const uint32_t magnitude = in.word();
      const int negative = in.byte() & 1;
      // Base 0 to 39, width and precision -20 to 279, and only the low eleven flag bits, so values
      // out of range reach both sides too.
      const int base = in.byte() % 40;
      const int count_start = in.byte() % 8;
      const int width = static_cast<int>(in.word() % 300) - 20;
      const int precision = static_cast<int>(in.word() % 300) - 20;
      const uint32_t flags = in.word() & 0x7FF;
      std::vector<gl_wchar> wide_got(static_cast<std::size_t>(out_size) + 8, 0xA5A5);
      std::vector<gl_wchar> wide_want(wide_got);
      int count_got = count_start;
      int count_want = count_start;
      // Writing starts count_start slots in (0 to 7), so the count passed in matches where the
      // pointer stands.
      gl_wchar *at_got = wide_got.data() + count_start;
      gl_wchar *at_want = wide_want.data() + count_start;
      loc->error = 0;
      const int mine = _gl_format_decimal(loc, magnitude, negative, base, &count_got, out_size,
                                          &at_got, width, precision, flags);
      const int my_error = loc->error;
      loc->error = 0;
      const int theirs = glsref::format_decimal(loc, magnitude, negative, base, &count_want,
                                                out_size, &at_want, width, precision, flags);
      same("result", mine, theirs);
      same("error", my_error, loc->error);
      same("count", count_got, count_want);
      // The end pointers are compared as offsets from each buffer's own start.
      same("end", at_got - wide_got.data(), at_want - wide_want.data());
      same_block("output", wide_got, wide_want);
      break;
    }
    case 4: {
      const uint32_t flags = in.word() & 0x7FF;
      const int first = static_cast<int>(in.word());
      const int second = static_cast<int>(in.word());
      const std::vector<gl_wchar> format = wide_of(in.text());
      int mine[8];
      int theirs[8];
      // The two calls run one after the other, each with its own argument list over first and
      // second.
      same("result", scan_both(loc, format.data(), flags, false, mine, first, second),
           scan_both(loc, format.data(), flags, true, theirs, first, second));
      for (int i = 0; i < 8; ++i)
        same("scanned", mine[i], theirs[i]);
      break;
    }
    case 5: {
      const double value = in.real();
      // r is 0 to 19.
      const int r = in.byte() % 20;
      char whole_got[260], fraction_got[260], whole_want[260], fraction_want[260];
      // The same 0x5A fill goes in all four arrays, so bytes either side leaves unwritten compare
      // equal only if both sides write the same span.
      std::memset(whole_got, 0x5A, sizeof whole_got);
      std::memset(whole_want, 0x5A, sizeof whole_want);
      std::memset(fraction_got, 0x5A, sizeof fraction_got);
      std::memset(fraction_want, 0x5A, sizeof fraction_want);
      const double magnitude = value < 0 ? -value : value;
      same("rounded", glslib::round_dval(magnitude, r, whole_got, fraction_got),
           glsref::round_dval(magnitude, r, whole_want, fraction_want));
      // All 260 bytes of each array are compared, those past the terminator too.
      if (std::memcmp(whole_got, whole_want, sizeof whole_got) != 0 ||
          std::memcmp(fraction_got, fraction_want, sizeof fraction_got) != 0)
        differs("rounded text", 0, 0);
      break;
    }
    case 6: {
      const std::string text = in.text();
      const auto *t = reinterpret_cast<const unsigned char *>(text.c_str());
      loc->error = 0;
      const glslib::WideText mine(loc, t);
      const int my_error = loc->error;
      loc->error = 0;
      gl_wchar *theirs = glslib::widen_copy(loc, t);
      // Compares only whether each result is null. The loop below reads mine only when theirs is
      // non-null, which the check has just made mine be as well.
      same("widened", mine.get() != nullptr, theirs != nullptr);
      same("error", my_error, loc->error);
      if (theirs != nullptr) {
        std::size_t i = 0;
        // Walks theirs to its terminator; mine must hold the same characters and end at the same
        // place.
        for (; theirs[i] != 0; ++i)
          same("wide character", mine.get()[i], theirs[i]);
        same("terminator", mine.get()[i], 0);
      }
      // Called even when theirs is null.
      _gl_free_ptr(theirs);
      break;
    }
    default: {
      // Mode is 0 to 7, so this branch is mode 7.
      const std::vector<gl_wchar> wide = wide_of(in.text());
      loc->error = 0;
      const int mine = _gl_get_mbstring(loc, got.data(), out_size, wide.data());
      const int my_error = loc->error;
      loc->error = 0;
      const int theirs = glsref::get_mbstring(loc, want.data(), out_size, wide.data());
      same("result", mine, theirs);
      same("error", my_error, loc->error);
      same_block("output", got, want);
      break;
    }
  }
  return 0;
}
