/*
** The format engine's pieces as they were before the single-byte path
** lost its allocations and copies: the directive scanner, the integer
** field writer, the wide-to-multibyte copy, the monetary rounding text,
** and the multibyte routes of the number, monetary and time formatters
** through a heap copy of the format and a zeroed heap output. The
** differential fuzz target compares the library's with these; keep them
** unchanged, they are what "the same results" means.
*/
#include "format_reference.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "format_internal.h"
#include "gl_errors.h"
#include "gl_money.h"
#include "gl_numbers.h"
#include "gl_time.h"
#include "locale_internal.h"

using namespace glslib;

namespace glsref {
namespace {

constexpr int working_limit = 255;

/* Adds a digit to a width or precision, saturating at the limit. */
int accumulate(int value, int digit) {
  if (value > (GL_FMT_NUMBER_LIMIT - digit) / 10) return GL_FMT_NUMBER_LIMIT;
  return value * 10 + digit;
}

/* Reads decimal digits at *p; -1 when none stands there. */
int read_number(gl_locale *loc, const gl_wchar **p) {
  int value = -1;
  for (int d; (d = digit_value(loc, **p)) >= 0; ++*p)
    value = accumulate(value < 0 ? 0 : value, d);
  return value;
}

bool is_ascii_letter(gl_wchar wc) { return (wc >= 'a' && wc <= 'z') || (wc >= 'A' && wc <= 'Z'); }

/* The sign text written before a number: NULL for none; blanks counts the
** blanks written in its place under the space flag. */
const gl_wchar *sign_text(gl_locale *loc, int negative, uint32_t flags, int *blanks) {
  *blanks = 0;
  if (negative) return loc->num_negative_sign.wc;
  if (flags & GL_FMT_PLUS) return loc->num_positive_sign.wc;
  if (flags & GL_FMT_SPACE) *blanks = wide_length(loc->num_positive_sign.wc);
  return nullptr;
}

}  // namespace

int scan_format_modifiers(gl_locale *loc, const gl_wchar **cursor, int *justification,
                          gl_wchar *fill, int *width, int *precision, uint32_t *flags,
                          int *position, va_list *args) {
  const gl_wchar *p = *cursor;
  /* Position: digits and "$". */
  const gl_wchar *mark = p;
  int number = read_number(loc, &p);
  if (number >= 0 && *p == '$') {
    if (position != nullptr) *position = number;
    ++p;
  } else {
    p = mark;
  }
  /* Flags; a "0" ends them. */
  for (bool more = true; more;) {
    switch (*p) {
      case '\'':
        *flags |= GL_FMT_GROUP;
        break;
      case '-':
        *flags |= GL_FMT_LEFT;
        break;
      case '+':
        *flags |= GL_FMT_PLUS;
        break;
      case ' ':
        *flags |= GL_FMT_SPACE;
        break;
      case '#':
        *flags |= GL_FMT_ALT;
        break;
      case '0':
        if (!(*flags & GL_FMT_LEFT)) *flags |= GL_FMT_ZERO;
        more = false;
        break;
      default:
        more = false;
        continue;
    }
    ++p;
  }
  /* Width. */
  if (*p == '*') {
    if ((*flags & GL_FMT_ARGS) && args != nullptr)
      *width = va_arg(*args, int);
    else
      *flags |= GL_FMT_SUPPRESS;
    ++p;
  } else if ((number = read_number(loc, &p)) >= 0) {
    *width = number;
  }
  /* Precision. */
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      if (!(*flags & GL_FMT_ARGS) || args == nullptr) {
        *cursor = p;
        store_error(loc, GL_EBADCHARS);
        return -1;
      }
      *precision = va_arg(*args, int);
      ++p;
    } else if ((number = read_number(loc, &p)) >= 0) {
      *precision = number;
    } else if (is_ascii_letter(*p)) {
      *precision = 0;
    } else {
      *cursor = p;
      store_error(loc, GL_EBADCHARS);
      return -1;
    }
  }
  if (*flags & GL_FMT_LEFT) {
    *justification = -1;
    *fill = ' ';
  }
  if (*flags & GL_FMT_ZERO) {
    *justification = 0;
    *fill = '0';
  }
  *cursor = p;
  return 0;
}

int format_decimal(gl_locale *loc, uint32_t magnitude, int negative, int base, int *count, int size,
                   gl_wchar **out, int width, int precision, uint32_t flags) {
  if (base < 2 || base > 36) {
    store_error(loc, GL_EBADARG);
    return -1;
  }
  const char *digit_chars = flags & GL_FMT_UPPER ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                 : "0123456789abcdefghijklmnopqrstuvwxyz";
  char reversed[33];
  int digits = 0;
  do {
    reversed[digits++] = digit_chars[magnitude % static_cast<uint32_t>(base)];
    magnitude /= static_cast<uint32_t>(base);
  } while (magnitude != 0);
  int64_t digit_width = digits; /* ASCII digits are one column each */
  int zero_width = char_width(loc, '0');
  int64_t p = precision;
  if ((flags & GL_FMT_ALT) && base == 8 && p <= digit_width) p = digit_width + zero_width;
  const gl_wchar *sep = loc->thousands_sep.wc;
  int sep_len = wide_length(sep);
  int separators =
      (flags & GL_FMT_GROUP) && sep_len > 0 ? separator_count(loc->grouping, digits, false) : 0;
  int64_t zeros = p > digits ? p - digits : 0;
  int64_t characters = digits + zeros + static_cast<int64_t>(separators) * sep_len;
  int64_t columns = digit_width + zeros * zero_width +
                    static_cast<int64_t>(separators) * text_width(loc, sep, -1);
  int blanks = 0;
  const gl_wchar *sign = sign_text(loc, negative, flags, &blanks);
  int sign_len = sign != nullptr ? wide_length(sign) : blanks;
  characters += sign_len;
  columns += sign != nullptr ? text_width(loc, sign, -1) : blanks;
  bool hex_prefix = (flags & GL_FMT_ALT) && base == 16;
  if (hex_prefix) {
    characters += 2;
    columns += 2;
  }
  int fill_width = 1;
  gl_wchar fill = (flags & GL_FMT_ZERO) ? '0' : ' ';
  if (fill == '0') fill_width = zero_width > 0 ? zero_width : 1;
  int64_t pads = 0;
  if (width >= columns) pads = (width - columns + fill_width / 2) / fill_width;
  if (*count + characters + pads > size) {
    store_error(loc, GL_E2BIG);
    return -1;
  }
  gl_wchar *o = *out;
  auto put_sign = [&]() {
    if (sign != nullptr)
      for (int i = 0; i < sign_len; ++i)
        *o++ = sign[i];
    else
      for (int i = 0; i < blanks; ++i)
        *o++ = ' ';
  };
  auto put_number = [&]() {
    if (hex_prefix) {
      *o++ = '0';
      *o++ = (flags & GL_FMT_UPPER) ? 'X' : 'x';
    }
    for (int64_t i = 0; i < zeros; ++i)
      *o++ = '0';
    /* Digits from the left; a separator after each group boundary. */
    int sizes[33];
    int groups = separators > 0 ? group_sizes(loc->grouping, digits, false, sizes, 33) : 0;
    bool boundary[33] = {};
    int at = digits;
    for (int g = 0; g < groups; ++g) {
      at -= sizes[g];
      if (at > 0) boundary[at] = true;
    }
    for (int i = digits - 1, index = 0; i >= 0; --i, ++index) {
      if (boundary[index])
        for (int k = 0; k < sep_len; ++k)
          *o++ = sep[k];
      *o++ = static_cast<gl_wchar>(static_cast<unsigned char>(reversed[i]));
    }
  };
  bool left = flags & GL_FMT_LEFT;
  if (left) {
    put_sign();
    put_number();
    for (int64_t i = 0; i < pads; ++i)
      *o++ = ' ';
  } else if (fill == '0') {
    put_sign();
    for (int64_t i = 0; i < pads; ++i)
      *o++ = '0';
    put_number();
  } else {
    for (int64_t i = 0; i < pads; ++i)
      *o++ = ' ';
    put_sign();
    put_number();
  }
  *count += static_cast<int>(o - *out);
  *out = o;
  return 0;
}

int get_mbstring(gl_locale *loc, unsigned char *out, int size, const gl_wchar *wcs) {
  int terminator = gl_mb_loc_min(loc);
  if (terminator < 1) terminator = 1;
  int bytes = 0;
  unsigned char one[4];
  for (const gl_wchar *p = wcs; *p != 0; ++p) {
    int n = 1;
    if (loc->single_byte) {
      one[0] = static_cast<unsigned char>(*p & 0xFF);
    } else {
      n = gl_full_wctomb(loc, one, *p);
      if (n < 0) {
        store_error(loc, GL_EILSEQ);
        return -1;
      }
    }
    if (bytes + n + terminator > size) {
      store_error(loc, GL_E2BIG);
      return -1;
    }
    std::memcpy(out + bytes, one, static_cast<std::size_t>(n));
    bytes += n;
  }
  if (bytes + terminator > size) {
    store_error(loc, GL_E2BIG);
    return -1;
  }
  std::memset(out + bytes, 0, static_cast<std::size_t>(terminator));
  return bytes;
}

bool round_dval(double magnitude, int r, char *whole, char *fraction) {
  char text[working_limit + 64];
  if (std::isinf(magnitude)) return false;
  int n = std::isnan(magnitude) ? std::snprintf(text, sizeof text, "0.000000")
                                : std::snprintf(text, sizeof text, "%.6f", magnitude);
  if (n < 0 || n > working_limit) return false;
  const char *point = std::strchr(text, '.');
  int digits = point != nullptr ? static_cast<int>(point - text) : n;
  const char *frac = point != nullptr ? point + 1 : "";
  int frac_len = static_cast<int>(std::strlen(frac));
  /* The integer digits, the r kept fraction digits and the one after. */
  char all[2 * working_limit + 4];
  std::memcpy(all, text, static_cast<std::size_t>(digits));
  for (int i = 0; i <= r; ++i)
    all[digits + i] = i < frac_len ? frac[i] : '0';
  int kept = digits + r;
  if (all[kept] >= '5') {
    int i = kept - 1;
    for (; i >= 0 && all[i] == '9'; --i)
      all[i] = '0';
    if (i >= 0) {
      ++all[i];
    } else {
      std::memmove(all + 1, all, static_cast<std::size_t>(kept));
      all[0] = '1';
      ++digits;
    }
  }
  if (digits > working_limit) return false;
  std::memcpy(whole, all, static_cast<std::size_t>(digits));
  whole[digits] = 0;
  std::memcpy(fraction, all + digits, static_cast<std::size_t>(r));
  fraction[r] = 0;
  return true;
}

namespace {

/* The former multibyte route: a zeroed heap output of size + 1, a heap
** wide copy of the format, the wide formatter, the copy back. */
template <typename Wide>
int multibyte_route(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
                    Wide &&wide) {
  if (out == nullptr || size < 1) {
    store_error(loc, GL_E2BIG);
    return -1;
  }
  gl_wchar *wide_out = alloc_zeroed<gl_wchar>(static_cast<std::size_t>(size) + 1);
  if (wide_out == nullptr) {
    store_error(loc, GL_ENOMEM);
    return -1;
  }
  gl_wchar *wide_format = widen_copy(loc, format);
  if (wide_format == nullptr) {
    _gl_free_ptr(wide_out);
    return -1;
  }
  int n = wide(wide_out, wide_format);
  if (n >= 0) n = get_mbstring(loc, out, size, wide_out);
  _gl_free_ptr(wide_format);
  _gl_free_ptr(wide_out);
  return n;
}

}  // namespace

int mbsfnum(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
            void *const *pointers, const double *doubles) {
  return multibyte_route(loc, out, size, format, [&](gl_wchar *wide_out, gl_wchar *wide_format) {
    return gl_wcsfnum(loc, wide_out, size, wide_format, pointers[0], pointers[1], pointers[2],
                      pointers[3], pointers[4], pointers[5], pointers[6], pointers[7], doubles[0],
                      doubles[1], doubles[2], doubles[3], doubles[4], doubles[5], doubles[6],
                      doubles[7]);
  });
}

int mbsfmon(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
            const double *doubles) {
  return multibyte_route(loc, out, size, format, [&](gl_wchar *wide_out, gl_wchar *wide_format) {
    return gl_wcsfmon(loc, wide_out, size, wide_format, doubles[0], doubles[1], doubles[2],
                      doubles[3], doubles[4], doubles[5], doubles[6], doubles[7]);
  });
}

int mbsftime(gl_locale *loc, unsigned char *buffer, int size, const unsigned char *format,
             gl_time_rec *time) {
  if (time == nullptr) {
    store_error(loc, GL_ENULLPTR);
    return 0;
  }
  if (format == nullptr) return 0;
  gl_wchar *wide_format = widen_copy(loc, format);
  if (wide_format == nullptr) return load_error(loc) == GL_ENOMEM ? 0 : -1;
  int result = 0;
  if (buffer != nullptr && size > 0) {
    gl_wchar *wide_out = alloc_zeroed<gl_wchar>(static_cast<std::size_t>(size));
    if (wide_out == nullptr) {
      store_error(loc, GL_ENOMEM);
    } else {
      if (gl_wcsftime(loc, wide_out, size, wide_format, time) > 0) {
        int bytes = get_mbstring(loc, buffer, size, wide_out);
        result = bytes < 0 ? 0 : bytes;
      }
      _gl_free_ptr(wide_out);
    }
  } else {
    store_error(loc, GL_E2BIG);
  }
  _gl_free_ptr(wide_format);
  return result;
}

}  // namespace glsref
