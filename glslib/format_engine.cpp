/*
** The format-directive engine that the number, monetary and time code
** share: the "%" directive scanner, the integer field writer and reader,
** the conversion of a wide result into the caller's multibyte buffer, and
** the format expansion, which runs the time formatter in its size-only
** mode.
** Callers: number_format.cpp, the monetary code, the time formatter and
** parser. Calls: the number conversions and the character layer.
*/

#include "format_internal.h"
#include "gl_errors.h"
#include "gl_numbers.h"
#include "locale_internal.h"
#include "time_internal.h"

#include <cstring>

using namespace glslib;

namespace {

/* Adds a digit to a width or precision, saturating at the limit. */
int accumulate(int value, int digit) {
  // The limit test runs before the multiply, so value * 10 + digit never passes
  // GL_FMT_NUMBER_LIMIT or overflows int; a saturated value stays at the limit, because each
  // further digit fails the same test again.
  if (value > (GL_FMT_NUMBER_LIMIT - digit) / 10) return GL_FMT_NUMBER_LIMIT;
  return value * 10 + digit;
}

/* Reads decimal digits at *p; -1 when none stands there. */
template <typename C>
int read_number(gl_locale *loc, const C **p) {
  // Starts at -1 so "no digits" differs from a written 0. Digits are recognised by the locale's
  // digit_value, and *p ends on the first non-digit: "12$" gives 12 with *p on '$'.
  int value = -1;
  for (int d; (d = digit_value(loc, **p)) >= 0; ++*p)
    value = accumulate(value < 0 ? 0 : value, d);
  return value;
}

// Used as the conversion-letter test. Only ASCII letters end a directive early or stand for an
// empty precision.
bool is_ascii_letter(gl_wchar wc) { return (wc >= 'a' && wc <= 'z') || (wc >= 'A' && wc <= 'Z'); }

/* The sign text written before a number: NULL for none; blanks counts the
** blanks written in its place under the space flag. */
const gl_wchar *sign_text(gl_locale *loc, int negative, uint32_t flags, int *blanks) {
  *blanks = 0;
  // A negative value always takes the negative sign, ahead of PLUS and SPACE. Under SPACE alone
  // the blanks match the positive sign's length in characters, so an empty positive sign gives no
  // blanks.
  if (negative) return loc->num_negative_sign.wc;
  if (flags & GL_FMT_PLUS) return loc->num_positive_sign.wc;
  if (flags & GL_FMT_SPACE) *blanks = wide_length(loc->num_positive_sign.wc);
  return nullptr;
}

/* The justification and fill the "-" and "0" flags set; 0. */
int apply_justification(uint32_t flags, int *justification, gl_wchar *fill) {
  // ZERO is tested after LEFT and wins when both are set; with neither set, justification and fill
  // keep the caller's values. Always 0, so callers return it directly.
  if (flags & GL_FMT_LEFT) {
    *justification = -1;
    *fill = ' ';
  }
  if (flags & GL_FMT_ZERO) {
    *justification = 0;
    *fill = '0';
  }
  return 0;
}

}  // namespace

namespace glslib {

template <typename C>
int scan_format_modifiers(gl_locale *loc, const C **cursor, int *justification, gl_wchar *fill,
                          int *width, int *precision, uint32_t *flags, int *position,
                          va_list *args) {
  // Parses position, flags, width and precision in that order and leaves *cursor on the conversion
  // letter. On a bad precision it returns -1 with GL_EBADCHARS and *cursor on the offending
  // character.
  const C *p = *cursor;
  /* The common directive, a letter alone: none of the parts below can
  ** start with one. */
  if (is_ascii_letter(*p)) return apply_justification(*flags, justification, fill);
  /* Position: digits and "$". */
  const C *mark = p;
  // Digits count as a position only when "$" follows. Otherwise p is rewound so they are read
  // again as the width: "%2$5d" gives position 2 and width 5, while "%12d" gives width 12.
  int number = read_number(loc, &p);
  if (number >= 0 && *p == '$') {
    if (position != nullptr) *position = number;
    ++p;
  } else {
    p = mark;
  }
  /* Flags; a "0" ends them. */
  for (bool more = true; more;) {
    // The default case uses continue, skipping the ++p, so the character that ends the flags is
    // not consumed.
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
        // A "0" always ends the flags, so in "%05d" the 5 is the width. After "-" the "0" is
        // consumed but sets nothing.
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
    // Only with GL_FMT_ARGS and an argument list does "*" take the next int as the width.
    // Otherwise width is left alone and GL_FMT_SUPPRESS is set.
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
    // After ".", a star, digits or the conversion letter must follow; the letter alone means
    // precision 0, as in "%.d". Unlike the width, a star precision without arguments is an error.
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
  *cursor = p;
  return apply_justification(*flags, justification, fill);
}

template <typename C>
int format_decimal(gl_locale *loc, uint32_t magnitude, int negative, int base, int *count, int size,
                   C **out, int width, int precision, uint32_t flags) {
  if (base < 2 || base > 36) {
    store_error(loc, GL_EBADARG);
    return -1;
  }
  const char *digit_chars = flags & GL_FMT_UPPER ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                 : "0123456789abcdefghijklmnopqrstuvwxyz";
  // Base 2 of the largest uint32_t needs 32 digits, so 33 bytes suffice. Digits are stored least
  // significant first.
  char reversed[33];
  int digits = 0;
  if (base == 10) {
    /* A constant divisor: multiplications instead of divisions. */
    do {
      reversed[digits++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
  } else {
    do {
      reversed[digits++] = digit_chars[magnitude % static_cast<uint32_t>(base)];
      magnitude /= static_cast<uint32_t>(base);
    } while (magnitude != 0);
  }
  int64_t digit_width = digits; /* ASCII digits are one column each */
  int zero_width = char_width(loc, '0');
  int64_t p = precision;
  // Under "#" in octal the precision is raised past the digits so at least one leading zero
  // appears. For 8, written "10", with precision 0 and a one-column '0', p becomes 3 and zeros
  // becomes 1, giving "010".
  if ((flags & GL_FMT_ALT) && base == 8 && p <= digit_width) p = digit_width + zero_width;
  const gl_wchar *sep = loc->thousands_sep.wc;
  int sep_len = wide_length(sep);
  // Grouping applies only under the "'" flag with a non-empty separator. It counts over the real
  // digits, so precision zeros are never grouped.
  int separators =
      (flags & GL_FMT_GROUP) && sep_len > 0 ? separator_count(loc->grouping, digits, false) : 0;
  int64_t zeros = p > digits ? p - digits : 0;
  // characters counts units written, checked against size; columns counts display width, compared
  // with the field width.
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
  // Pads are fill characters, each fill_width columns wide, rounded to the nearest whole one.
  // Width 10, columns 7 and a two-column '0' give (3 + 1) / 2 = 2 pads; a width below columns
  // gives none.
  int fill_width = 1;
  gl_wchar fill = (flags & GL_FMT_ZERO) ? '0' : ' ';
  if (fill == '0') fill_width = zero_width > 0 ? zero_width : 1;
  int64_t pads = 0;
  if (width >= columns) pads = (width - columns + fill_width / 2) / fill_width;
  // The whole result is checked before anything is written, so on GL_E2BIG the buffer, *count and
  // *out are unchanged.
  if (*count + characters + pads > size) {
    store_error(loc, GL_E2BIG);
    return -1;
  }
  C *o = *out;
  auto put_sign = [&]() {
    if (sign != nullptr)
      for (int i = 0; i < sign_len; ++i)
        *o++ = static_cast<C>(sign[i]);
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
    // Each group size is taken off the digit count from the right, marking the index from the left
    // where a separator comes first. For 1234567 with sizes 3, 3, 1, indexes 4 and 1 are marked,
    // giving 1,234,567.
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
          *o++ = static_cast<C>(sep[k]);
      *o++ = static_cast<C>(static_cast<unsigned char>(reversed[i]));
    }
  };
  // Left: sign, number, spaces. Zero fill: sign, zeros, then the number with any hex prefix.
  // Otherwise: spaces, sign, number.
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

// Explicit instantiations for wide and byte output let the template bodies stay in this file.
template int scan_format_modifiers(gl_locale *, const gl_wchar **, int *, gl_wchar *, int *, int *,
                                   uint32_t *, int *, va_list *);
template int scan_format_modifiers(gl_locale *, const unsigned char **, int *, gl_wchar *, int *,
                                   int *, uint32_t *, int *, va_list *);
template int format_decimal(gl_locale *, uint32_t, int, int, int *, int, gl_wchar **, int, int,
                            uint32_t);
template int format_decimal(gl_locale *, uint32_t, int, int, int *, int, unsigned char **, int, int,
                            uint32_t);

// True for a single-byte locale whose mbstowcs is the library's own. Callers can then copy bytes
// straight through instead of going by way of wide characters.
bool byte_route(const gl_locale *loc) {
  return loc->single_byte && loc->mbstowcs_fn == _gl_is_mbstowcs;
}

// The terminator is gl_mb_loc_min zero bytes, at least one. On overflow the bytes that fit are
// still copied, unterminated: length 12 into size 10 copies 9 and returns -1 with GL_E2BIG.
int deliver_bytes(gl_locale *loc, unsigned char *out, int size, const unsigned char *text,
                  int length) {
  int terminator = gl_mb_loc_min(loc);
  if (terminator < 1) terminator = 1;
  if (length + terminator > size) {
    /* The wide route converts what fits before it finds no room. */
    int fits = size - terminator;
    if (fits > 0) std::memcpy(out, text, static_cast<std::size_t>(fits));
    store_error(loc, GL_E2BIG);
    return -1;
  }
  std::memcpy(out, text, static_cast<std::size_t>(length));
  std::memset(out + length, 0, static_cast<std::size_t>(terminator));
  return length;
}

}  // namespace glslib

extern "C" {

int _gl_scan_format_modifiers(gl_locale *loc, const gl_wchar **cursor, int *justification,
                              gl_wchar *fill, int *width, int *precision, uint32_t *flags,
                              int *position, va_list *args) {
  return scan_format_modifiers(loc, cursor, justification, fill, width, precision, flags, position,
                               args);
}

int _gl_format_decimal(gl_locale *loc, uint32_t magnitude, int negative, int base, int *count,
                       int size, gl_wchar **out, int width, int precision, uint32_t flags) {
  return format_decimal(loc, magnitude, negative, base, count, size, out, width, precision, flags);
}

int _gl_scan_decimal(gl_locale *loc, uint32_t *value, int *negative, int base,
                     const gl_wchar **cursor, int width, int precision) {
  const gl_wchar *p = *cursor;
  *negative = 0;
  // Matches an ASCII '-' or the whole locale negative sign. An empty locale sign matches only '-'.
  auto sign_length = [&](const gl_wchar *at) {
    if (*at == '-') return 1;
    int n = wide_length(loc->num_negative_sign.wc);
    if (n == 0) return 0;
    for (int i = 0; i < n; ++i)
      if (at[i] != loc->num_negative_sign.wc[i]) return 0;
    return n;
  };
  const gl_wchar *digits_end = nullptr;
  if (width <= 0) {
    int n = sign_length(p);
    if (n > 0) {
      *negative = 1;
      p += n;
    }
    gl_wchar *end = const_cast<gl_wchar *>(p);
    // The error word is cleared so that only gl_wcstoul's own failure is seen. On success, or when
    // no digits were read, the caller's earlier error is put back; a conversion error stays
    // stored.
    int before = load_error(loc);
    store_error(loc, 0);
    uint32_t v = gl_wcstoul(loc, p, &end, base, 0);
    int error = load_error(loc);
    if (error != 0 || end == p) {
      if (error == 0) store_error(loc, before);
      return -1;
    }
    store_error(loc, before);
    *value = v;
    digits_end = end;
  } else {
    // Width is spent in columns: leading blanks, then the sign, then digits valid for the base.
    // Width 3 over "12345" copies "123", so gl_wcstoul cannot read past the field.
    int left = width;
    while (left > 0 && is_space(loc, *p)) {
      left -= char_width(loc, *p);
      ++p;
    }
    int n = sign_length(p);
    if (n > 0) {
      *negative = 1;
      left -= text_width(loc, p, n);
      p += n;
    }
    // A field used up by blanks and sign fails without storing an error.
    if (left <= 0) return -1;
    int copied = 0;
    const gl_wchar *q = p;
    while (left > 0 && *q != 0) {
      bool digit = *q >= '0' && *q <= '9';
      bool letter = base > 10 && ((*q >= 'a' && *q < 'a' + static_cast<gl_wchar>(base - 10)) ||
                                  (*q >= 'A' && *q < 'A' + static_cast<gl_wchar>(base - 10)));
      if (!digit && !letter) break;
      left -= char_width(loc, *q);
      ++q;
      ++copied;
    }
    // The extra zeroed unit terminates the copy for gl_wcstoul.
    gl_wchar *temporary = alloc_zeroed<gl_wchar>(static_cast<std::size_t>(copied) + 1);
    if (temporary == nullptr) {
      store_error(loc, GL_ENOMEM);
      return -1;
    }
    std::memcpy(temporary, p, static_cast<std::size_t>(copied) * sizeof(gl_wchar));
    gl_wchar *end = temporary;
    int before = load_error(loc);
    store_error(loc, 0);
    uint32_t v = gl_wcstoul(loc, temporary, &end, base, 0);
    int error = load_error(loc);
    // used maps the end back into the caller's text, so digits_end points past the converted
    // digits there.
    int used = static_cast<int>(end - temporary);
    _gl_free_ptr(temporary);
    if (error != 0 || used == 0) {
      if (error == 0) store_error(loc, before);
      return -1;
    }
    store_error(loc, before);
    *value = v;
    digits_end = p + used;
  }
  /* The precision: digits converted, then blanks that follow count too. */
  int64_t missing = static_cast<int64_t>(precision) - (digits_end - p);
  // Blanks after the digits make up for digits short of the precision but are not consumed. With
  // precision 4, "12  " passes and the cursor stops after "2".
  for (const gl_wchar *b = digits_end; missing > 0 && is_space(loc, *b); ++b)
    --missing;
  // On this failure *value and *negative are already set, while *cursor is unchanged.
  if (missing > 0) return -1;
  *cursor = digits_end;
  return 0;
}

int _gl_get_mbstring(gl_locale *loc, unsigned char *out, int size, const gl_wchar *wcs) {
  int terminator = gl_mb_loc_min(loc);
  if (terminator < 1) terminator = 1;
  int bytes = 0;
  if (loc->single_byte) {
    /* One byte a character, its low byte. */
    for (const gl_wchar *p = wcs; *p != 0; ++p) {
      // Each check reserves room for the terminator as well. On GL_E2BIG the bytes written so far
      // stay in out, unterminated.
      if (bytes + 1 + terminator > size) {
        store_error(loc, GL_E2BIG);
        return -1;
      }
      // Only the low byte is kept: 0x1E9 becomes 0xE9.
      out[bytes++] = static_cast<unsigned char>(*p & 0xFF);
    }
    if (bytes + terminator > size) {
      store_error(loc, GL_E2BIG);
      return -1;
    }
    std::memset(out + bytes, 0, static_cast<std::size_t>(terminator));
    return bytes;
  }
  unsigned char one[4];
  for (const gl_wchar *p = wcs; *p != 0; ++p) {
    // Characters gl_full_wctomb cannot encode fail the whole string with GL_EILSEQ.
    const int n = gl_full_wctomb(loc, one, *p);
    if (n < 0) {
      store_error(loc, GL_EILSEQ);
      return -1;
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

// Returns symbol's length when text begins with it, -1 on the first mismatch and 0 for a null or
// empty symbol: symbol "ab" against "abc" gives 2.
int _gl_compare_wc_to_mb(const gl_wchar *text, const gl_wchar *symbol) {
  int n = 0;
  if (symbol == nullptr) return 0;
  for (; symbol[n] != 0; ++n)
    if (text[n] != symbol[n]) return -1;
  return n;
}

int gl_wcsfmtexpand(gl_locale *loc, int mode, const gl_wchar *format) {
  // Only mode 1 is served. The wide entry passes false where gl_mbsfmtexpand, which widens its
  // format first, passes true.
  if (mode != 1 || format == nullptr) return -1;
  return time_format_size(loc, format, false);
}

int gl_mbsfmtexpand(gl_locale *loc, int mode, const unsigned char *format) {
  if (mode != 1 || format == nullptr) return -1;
  const WideText wide(loc, format);
  // A format that does not convert to wide text gives -1.
  if (wide.get() == nullptr) return -1;
  return time_format_size(loc, wide.get(), true);
}

}  // extern "C"
