/*
** The format engine's pieces as they were before the single-byte path
** lost its allocations and copies and ran on bytes: the directive
** scanner, the integer field writer, the wide-to-multibyte copy, the
** monetary rounding text, the wide number, monetary and time formatters,
** and the multibyte routes of the three through a heap copy of the format
** and a zeroed heap output. The differential fuzz target compares the
** library's with these; keep them unchanged, they are what "the same
** results" means.
*/
#include "format_reference.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format_internal.h"
#include "gl_errors.h"
#include "gl_money.h"
#include "gl_numbers.h"
#include "gl_time.h"
#include "locale_internal.h"
#include "time_internal.h"

using namespace glslib;

namespace glsref {
namespace {

// Caps each monetary working text and each rounding text at this many characters. round_dval
// refuses a longer integer part, Working drops characters past it and sets its overflow flag, and
// format_directive refuses a right precision, left precision or pad count above it.
constexpr int working_limit = 255;

/* Adds a digit to a width or precision, saturating at the limit. */
int accumulate(int value, int digit) {
  // Checks against (limit - digit) / 10 before multiplying, so value * 10 + digit never passes
  // GL_FMT_NUMBER_LIMIT and no int overflow can happen. Once the limit is reached, every later
  // digit sees value above the bound and keeps returning the limit.
  if (value > (GL_FMT_NUMBER_LIMIT - digit) / 10) return GL_FMT_NUMBER_LIMIT;
  return value * 10 + digit;
}

/* Reads decimal digits at *p; -1 when none stands there. */
int read_number(gl_locale *loc, const gl_wchar **p) {
  // Starts at -1 so a caller can tell "no digits" from "0". The first digit turns it into 0 before
  // accumulating. digit_value decides per locale what counts as a digit. For "12$", it returns 12
  // and leaves *p on the '$'.
  int value = -1;
  for (int d; (d = digit_value(loc, **p)) >= 0; ++*p)
    value = accumulate(value < 0 ? 0 : value, d);
  return value;
}

// Used only so that a precision written as a bare point before the conversion letter, as in "%.f",
// means precision 0 instead of an error.
bool is_ascii_letter(gl_wchar wc) { return (wc >= 'a' && wc <= 'z') || (wc >= 'A' && wc <= 'Z'); }

/* The sign text written before a number: NULL for none; blanks counts the
** blanks written in its place under the space flag. */
const gl_wchar *sign_text(gl_locale *loc, int negative, uint32_t flags, int *blanks) {
  *blanks = 0;
  // A negative value always takes the locale's negative sign, whatever the flags. The plus flag
  // gives the positive sign. The space flag gives as many blanks as the positive sign has
  // characters (not columns), so an empty positive sign gives no blank at all.
  if (negative) return loc->num_negative_sign.wc;
  if (flags & GL_FMT_PLUS) return loc->num_positive_sign.wc;
  if (flags & GL_FMT_SPACE) *blanks = wide_length(loc->num_positive_sign.wc);
  return nullptr;
}

}  // namespace

// Reads one directive's modifiers in a fixed order: an optional "N$" position, then flags, then
// width, then precision. It maps the left and zero flags onto justification and fill, leaves the
// cursor on the size or conversion letter, and returns 0. On a bad precision it returns -1 with
// GL_EBADCHARS and the cursor on the offending character.
int scan_format_modifiers(gl_locale *loc, const gl_wchar **cursor, int *justification,
                          gl_wchar *fill, int *width, int *precision, uint32_t *flags,
                          int *position, va_list *args) {
  const gl_wchar *p = *cursor;
  /* Position: digits and "$". */
  const gl_wchar *mark = p;
  // Digits count as a position only when a '$' follows. Otherwise the cursor is rewound so the
  // same digits are read again as the width. "%10d" gives width 10, and "%2$d" gives position 2.
  int number = read_number(loc, &p);
  if (number >= 0 && *p == '$') {
    if (position != nullptr) *position = number;
    ++p;
  } else {
    p = mark;
  }
  /* Flags; a "0" ends them. */
  for (bool more = true; more;) {
    // The '0' flag ends the flag scan, so in "%0-5d" the '-' is not read as a flag. A zero flag
    // after '-' is consumed but ignored, so "%-05d" stays left-justified with blank fill.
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
        // continue skips the ++p below, so the first non-flag character stays under the cursor,
        // and the loop ends because more is now false.
        more = false;
        continue;
    }
    ++p;
  }
  /* Width. */
  if (*p == '*') {
    // A '*' width takes the next int argument only when the caller set GL_FMT_ARGS and passed an
    // argument list. Otherwise the '*' is still consumed, but only GL_FMT_SUPPRESS is set. The
    // time formatter passes no list, so "%*d" there takes no argument.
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
    // Unlike the width, a '*' precision with no argument list is an error. So is a point followed
    // by neither digits nor a letter: "%.-3d" stops with the cursor on the '-'.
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
  // Within one scan the zero flag is only set while the left flag is clear, so at most one of
  // these blocks applies. Where a caller passes both flags in, the zero block runs last and wins.
  // With neither flag, justification and fill keep the values the caller passed in.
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

// Lays out an unsigned magnitude in base 2..36 as: sign or blanks, optional "0x" prefix, precision
// zeros, then the digits with locale separators, padded to the width in display columns. It
// measures everything first and refuses with GL_E2BIG before writing a character, so on failure
// *out and *count are untouched. On success both advance by the characters written.
int format_decimal(gl_locale *loc, uint32_t magnitude, int negative, int base, int *count, int size,
                   gl_wchar **out, int width, int precision, uint32_t flags) {
  if (base < 2 || base > 36) {
    store_error(loc, GL_EBADARG);
    return -1;
  }
  // GL_FMT_UPPER chooses capital letter digits for bases above 10. In wcsfnum1 only the 'X'
  // conversion sets it.
  const char *digit_chars = flags & GL_FMT_UPPER ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                 : "0123456789abcdefghijklmnopqrstuvwxyz";
  // 33 slots hold the 32 binary digits of the widest uint32_t. The do-while writes one digit even
  // for 0, so zero prints "0". For 255 in base 16, reversed holds "ff" with the lowest digit
  // first.
  char reversed[33];
  int digits = 0;
  do {
    reversed[digits++] = digit_chars[magnitude % static_cast<uint32_t>(base)];
    magnitude /= static_cast<uint32_t>(base);
  } while (magnitude != 0);
  int64_t digit_width = digits; /* ASCII digits are one column each */
  int zero_width = char_width(loc, '0');
  int64_t p = precision;
  // The alternative flag in octal raises the precision past the digit count so at least one
  // leading zero is written. For 8, the digits are "10", p becomes 2 + zero_width, which is 3 when
  // '0' is one column, and the output is "010". A precision already above the digit count is kept.
  if ((flags & GL_FMT_ALT) && base == 8 && p <= digit_width) p = digit_width + zero_width;
  const gl_wchar *sep = loc->thousands_sep.wc;
  int sep_len = wide_length(sep);
  // Separators are counted only with the grouping flag and a non-empty locale thousands separator.
  // separator_count works from the locale grouping and the digit count.
  int separators =
      (flags & GL_FMT_GROUP) && sep_len > 0 ? separator_count(loc->grouping, digits, false) : 0;
  // characters counts wide characters and decides whether the text fits in size. columns counts
  // display width and decides the padding. Both use 64 bits so a width or precision near the limit
  // cannot overflow.
  int64_t zeros = p > digits ? p - digits : 0;
  int64_t characters = digits + zeros + static_cast<int64_t>(separators) * sep_len;
  int64_t columns = digit_width + zeros * zero_width +
                    static_cast<int64_t>(separators) * text_width(loc, sep, -1);
  int blanks = 0;
  const gl_wchar *sign = sign_text(loc, negative, flags, &blanks);
  int sign_len = sign != nullptr ? wide_length(sign) : blanks;
  characters += sign_len;
  // Under the space flag each blank counts as one column, the same as its one character.
  columns += sign != nullptr ? text_width(loc, sign, -1) : blanks;
  // The "0x" or "0X" prefix adds two characters and two columns. It is written after the sign and
  // padding and before the precision zeros.
  bool hex_prefix = (flags & GL_FMT_ALT) && base == 16;
  if (hex_prefix) {
    characters += 2;
    columns += 2;
  }
  int fill_width = 1;
  gl_wchar fill = (flags & GL_FMT_ZERO) ? '0' : ' ';
  // A zero fill steps by the display width of '0' so padding stays in whole characters.
  if (fill == '0') fill_width = zero_width > 0 ? zero_width : 1;
  int64_t pads = 0;
  // Rounds the missing columns to the nearest number of fill characters. Width 10, 5 columns and a
  // two-column '0' give (5 + 1) / 2 = 3 zeros. A width below the text's columns gives no pads, and
  // the number is never cut.
  if (width >= columns) pads = (width - columns + fill_width / 2) / fill_width;
  // The one room check. Every write below is covered by it, so the lambdas need no checks of their
  // own.
  if (*count + characters + pads > size) {
    store_error(loc, GL_E2BIG);
    return -1;
  }
  gl_wchar *o = *out;
  // Writes the sign text, or the space flag's blanks when there is no sign.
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
    // Each sizes[g] is used as the length of one group counted from the units end. Subtracting it
    // from the digit count gives the index from the left before which a separator goes. For
    // 1234567 with groups of 3: at goes 4, then 1, and the next step is negative and ignored, so
    // the output is "1,234,567".
    int groups = separators > 0 ? group_sizes(loc->grouping, digits, false, sizes, 33) : 0;
    bool boundary[33] = {};
    int at = digits;
    for (int g = 0; g < groups; ++g) {
      at -= sizes[g];
      if (at > 0) boundary[at] = true;
    }
    // reversed holds the lowest digit first, so walking i down while index goes up writes the
    // digits from the left.
    for (int i = digits - 1, index = 0; i >= 0; --i, ++index) {
      if (boundary[index])
        for (int k = 0; k < sep_len; ++k)
          *o++ = sep[k];
      *o++ = static_cast<gl_wchar>(static_cast<unsigned char>(reversed[i]));
    }
  };
  // There are three layouts. Left-justified: sign, number, then blank pads. Zero fill: sign, pad
  // zeros, then prefix and number, so the zeros sit between the sign and the digits. Otherwise:
  // blank pads, sign, number.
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

// Converts a terminated wide text into out as multibyte characters and ends it with gl_mb_loc_min
// zero bytes (at least one). It returns the bytes written, terminator excluded. Each character is
// checked to fit together with the terminator before it is copied, so out never holds a partial
// character. On failure the earlier bytes stay but no terminator is written.
int get_mbstring(gl_locale *loc, unsigned char *out, int size, const gl_wchar *wcs) {
  int terminator = gl_mb_loc_min(loc);
  if (terminator < 1) terminator = 1;
  int bytes = 0;
  unsigned char one[4];
  for (const gl_wchar *p = wcs; *p != 0; ++p) {
    int n = 1;
    // In a single-byte locale each wide character becomes its low 8 bits with no validity check.
    // Only multibyte locales can fail here with GL_EILSEQ.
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

// Rounds half-up on the decimal text that "%.6f" prints, not on the binary value. For 2.345 with r
// 2, the text "2.345000" gives the kept digits "234" and the next digit '5', so whole becomes "2"
// and fraction "35". For 9.995, the carry runs through every '9', a '1' is prepended, and whole
// becomes "10" with fraction "00".
bool round_dval(double magnitude, int r, char *whole, char *fraction) {
  char text[working_limit + 64];
  if (std::isinf(magnitude)) return false;
  // A NaN is formatted as zero, while an infinity is refused so that format_directive reports
  // GL_E2BIG.
  int n = std::isnan(magnitude) ? std::snprintf(text, sizeof text, "0.000000")
                                : std::snprintf(text, sizeof text, "%.6f", magnitude);
  // A negative snprintf result or a text longer than working_limit is refused. Since the buffer
  // has 64 slots more than the limit, an accepted text was never cut.
  if (n < 0 || n > working_limit) return false;
  const char *point = std::strchr(text, '.');
  int digits = point != nullptr ? static_cast<int>(point - text) : n;
  const char *frac = point != nullptr ? point + 1 : "";
  int frac_len = static_cast<int>(std::strlen(frac));
  /* The integer digits, the r kept fraction digits and the one after. */
  char all[2 * working_limit + 4];
  std::memcpy(all, text, static_cast<std::size_t>(digits));
  // Fraction digits past the six printed are taken as '0', so r may exceed 6. The slot after the r
  // kept digits decides the rounding. With r 0, the first fraction digit rounds the integer and
  // fraction is left empty.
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
  // A carry such as 999.5 becoming 1000 adds an integer digit, so the limit is checked again after
  // rounding.
  if (digits > working_limit) return false;
  std::memcpy(whole, all, static_cast<std::size_t>(digits));
  whole[digits] = 0;
  std::memcpy(fraction, all + digits, static_cast<std::size_t>(r));
  fraction[r] = 0;
  return true;
}

namespace {

/* ---- The former wide number formatter ---- */

/* Room of the platform's digits of one double. */
constexpr int float_room = 512;

/* The output of a formatter: out holds size characters and a terminator. */
struct Output {
  // size counts characters only, so out must have size + 1 slots: wcsfnum1 writes the terminator
  // at out[count] even when count equals size.
  gl_locale *loc;
  gl_wchar *out;
  int size;
  int count = 0;
  bool put(gl_wchar wc) {
    // A failed put stores GL_E2BIG and writes nothing. Every caller in the number formatter
    // returns at once on false.
    if (count + 1 > size) {
      store_error(loc, GL_E2BIG);
      return false;
    }
    out[count++] = wc;
    return true;
  }
  bool put_text(const gl_wchar *text, int n) {
    for (int i = 0; i < n; ++i)
      if (!put(text[i])) return false;
    return true;
  }
  bool put_ascii(const char *text) {
    // Bytes are widened as unsigned char, so a byte above 127 maps to the character of the same
    // value, not a negative one.
    for (; *text != 0; ++text)
      if (!put(static_cast<unsigned char>(*text))) return false;
    return true;
  }
};

/* Inf and NaN: padded to the width with blanks; "-Inf" is never padded. */
bool format_special(Output &o, double value, int width, uint32_t flags) {
  if (std::isinf(value) && value < 0) return o.put_ascii("-Inf");
  const char *text = std::isnan(value) ? "NaN" : "Inf";
  // Positive infinity and NaN take blank padding up to the width. The zero, plus and space flags
  // have no effect on them.
  int pads = width > 3 ? width - 3 : 0;
  if (!(flags & GL_FMT_LEFT))
    for (int i = 0; i < pads; ++i)
      if (!o.put(' ')) return false;
  if (!o.put_ascii(text)) return false;
  if (flags & GL_FMT_LEFT)
    for (int i = 0; i < pads; ++i)
      if (!o.put(' ')) return false;
  return true;
}

/* Columns of the platform's text, its decimal point counting as the
** locale's. */
int printed_width(gl_locale *loc, const char *text, char native_point) {
  // Each byte of the platform's text counts one column, except the platform decimal point, which
  // counts as the display width of the locale's decimal point that will replace it. The result
  // tells format_float whether the rewritten text will overrun its room.
  int columns = 0;
  for (; *text != 0; ++text)
    columns += *text == native_point ? text_width(loc, loc->decimal_point.wc, -1) : 1;
  return columns;
}

/* Appends the decimal digits of a non-negative value. */
int append_number(char *at, int value) {
  // Writes no terminator. It returns the digit count so print_magnitude can move on, and callers
  // pass only non-negative values.
  char reversed[12];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i)
    at[i] = reversed[n - 1 - i];
  return n;
}

// Builds a printf format from the alternative, left and zero flags, a width of 1 or more, a
// precision of 0 or more and the conversion letter, then prints the already non-negative
// magnitude. Plus and space are left out because format_float writes the locale's sign itself.
// Width below 100 and precision below 384 keep the format within its 40 characters.
int print_magnitude(char *buffer, double magnitude, uint32_t flags, int width, int precision,
                    char conversion) {
  char format[40];
  int n = 0;
  format[n++] = '%';
  if (flags & GL_FMT_ALT) format[n++] = '#';
  if (flags & GL_FMT_LEFT) format[n++] = '-';
  if (flags & GL_FMT_ZERO) format[n++] = '0';
  if (width >= 1) n += append_number(format + n, width);
  if (precision >= 0) {
    format[n++] = '.';
    n += append_number(format + n, precision);
  }
  format[n++] = conversion;
  format[n] = 0;
  return std::snprintf(buffer, float_room, format, magnitude);
}

bool format_float(Output &o, double value, int width, int precision, uint32_t flags,
                  char conversion) {
  gl_locale *loc = o.loc;
  /* The platform's digits must fit its buffer: a width of 100 or more, or a
  ** precision the buffer cannot hold, is refused before printing. */
  if (width >= 100 || precision >= float_room - 128) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  // signbit makes -0.0 negative, so it gets the locale's negative sign.
  bool negative = std::signbit(value);
  double magnitude = std::fabs(value);
  const gl_wchar *sep = loc->thousands_sep.wc;
  int sep_len = wide_length(sep);
  bool grouping = (flags & GL_FMT_GROUP) && sep_len > 0;
  int separators = 0;
  // Separator columns are reserved only for 'f'. The integer digits are counted by dividing by 10
  // until below 1, capped at 400: 1234567.0 gives 7 digits, and 0.5 gives 0.
  if (grouping && conversion == 'f') {
    int digits = 0;
    for (double m = magnitude; m >= 1 && digits < 400; m /= 10)
      ++digits;
    separators = separator_count(loc->grouping, digits, false);
  }
  const gl_wchar *positive_sign = loc->num_positive_sign.wc;
  const gl_wchar *negative_sign = loc->num_negative_sign.wc;
  // A real sign counts its display width. The space flag counts the positive sign's character
  // count.
  int sign_width = 0;
  if (negative)
    sign_width = text_width(loc, negative_sign, -1);
  else if (flags & GL_FMT_PLUS)
    sign_width = text_width(loc, positive_sign, -1);
  else if (flags & GL_FMT_SPACE)
    sign_width = wide_length(positive_sign);
  // The width left for the platform's own text once the sign and separators are set aside. Width
  // 12, a one-column sign and two one-column separators leave room 9. A room below 1 is passed as
  // width 0, meaning no width.
  int room = width - sign_width - separators * text_width(loc, sep, -1);
  /* A "0" pad is written by the platform after the sign, so it is part of
  ** the platform's width; blanks likewise. */
  const char *platform_point = std::localeconv()->decimal_point;
  // The platform's decimal point comes from the C library's current locale, first character only,
  // with '.' when it is missing or empty.
  char native = platform_point != nullptr && platform_point[0] != 0 ? platform_point[0] : '.';
  char text[float_room];
  int n = print_magnitude(text, magnitude, flags, room >= 1 ? room : 0, precision, conversion);
  if (n < 0 || n >= float_room) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  int printed = printed_width(loc, text, native);
  // When the locale's decimal point is wider than one column, the first print overruns the room.
  // It is then reprinted with the width cut by the excess: room 10 printed as 11 columns is
  // reprinted at width 9. Only one retry is made.
  if (room >= 1 && printed > room) {
    n = print_magnitude(text, magnitude, flags, 2 * room - printed, precision, conversion);
    if (n < 0 || n >= float_room) {
      store_error(loc, GL_E2BIG);
      return false;
    }
  }
  const char *t = text;
  // Blanks from right-justified platform padding are copied before the sign, so the sign stays
  // next to the digits.
  while (*t == ' ')
    if (!o.put(static_cast<gl_wchar>(*t++))) return false;
  // Signs are aligned to the longer of the positive and negative signs. A shorter sign gets
  // leading blanks, and the space flag writes that many blanks in place of a sign.
  int longest = wide_length(positive_sign);
  if (wide_length(negative_sign) > longest) longest = wide_length(negative_sign);
  const gl_wchar *sign = nullptr;
  if (negative)
    sign = negative_sign;
  else if (flags & GL_FMT_PLUS)
    sign = positive_sign;
  if (sign != nullptr) {
    for (int i = wide_length(sign); i < longest; ++i)
      if (!o.put(' ')) return false;
    if (!o.put_text(sign, wide_length(sign))) return false;
  } else if (flags & GL_FMT_SPACE) {
    for (int i = 0; i < longest; ++i)
      if (!o.put(' ')) return false;
  }
  /* Integer digits, grouped. */
  int digits = 0;
  // The leading digit run of the platform text is the integer part. Zero padding from the '0' flag
  // is part of this run and is grouped with it.
  while (t[digits] >= '0' && t[digits] <= '9')
    ++digits;
  int sizes[float_room];
  // Boundaries are found as in format_decimal, with each group size taken from the units end.
  // sizes has room for float_room groups, more than the printed digits can need.
  int groups = grouping ? group_sizes(loc->grouping, digits, false, sizes, float_room) : 0;
  bool boundary[float_room] = {};
  int at = digits;
  for (int g = 0; g < groups; ++g) {
    at -= sizes[g];
    if (at > 0) boundary[at] = true;
  }
  for (int i = 0; i < digits; ++i) {
    if (boundary[i] && !o.put_text(sep, sep_len)) return false;
    if (!o.put(static_cast<gl_wchar>(t[i]))) return false;
  }
  t += digits;
  // The platform's point, or a '.', becomes the locale's decimal point. An empty locale point
  // fails with GL_EILSEQ instead of joining the integer and fraction digits.
  if (*t == native || *t == '.') {
    const gl_wchar *point = loc->decimal_point.wc;
    if (wide_length(point) == 0) {
      store_error(loc, GL_EILSEQ);
      return false;
    }
    if (!o.put_text(point, wide_length(point))) return false;
    ++t;
  }
  while (*t >= '0' && *t <= '9')
    if (!o.put(static_cast<gl_wchar>(*t++))) return false;
  // In 'e' and 'E' output the letter is kept and the exponent's sign is replaced by the locale's
  // positive or negative sign text.
  if (*t == 'e' || *t == 'E') {
    if (!o.put(static_cast<gl_wchar>(*t++))) return false;
    if (*t == '+' || *t == '-') {
      const gl_wchar *s = *t == '+' ? positive_sign : negative_sign;
      if (!o.put_text(s, wide_length(s))) return false;
      ++t;
    }
    while (*t >= '0' && *t <= '9')
      if (!o.put(static_cast<gl_wchar>(*t++))) return false;
  }
  // Whatever remains, such as trailing blanks from left justification, is copied byte by byte.
  while (*t != 0)
    if (!o.put(static_cast<gl_wchar>(static_cast<unsigned char>(*t++)))) return false;
  return true;
}

// Pads are rounded to whole fill characters as in format_decimal. One room check covers the pads
// and the character, so the puts below cannot fail and their results are not checked. Left
// justification pads with blanks, whatever the fill.
bool format_char(Output &o, gl_wchar wc, int width, gl_wchar fill, uint32_t flags) {
  gl_locale *loc = o.loc;
  int char_columns = char_width(loc, wc);
  int fill_width = char_width(loc, fill);
  if (fill_width < 1) fill_width = 1;
  int64_t pads = 0;
  if (width >= char_columns)
    pads = (static_cast<int64_t>(width) - char_columns + fill_width / 2) / fill_width;
  if (o.count + pads + 1 > o.size) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  if (flags & GL_FMT_LEFT) {
    o.put(wc);
    for (int64_t i = 0; i < pads; ++i)
      o.put(' ');
  } else {
    for (int64_t i = 0; i < pads; ++i)
      o.put(fill);
    o.put(wc);
  }
  return true;
}

bool format_string(Output &o, const gl_wchar *s, int width, int precision, gl_wchar fill,
                   uint32_t flags) {
  gl_locale *loc = o.loc;
  int length = wide_length(s);
  int taken = length;
  // A precision cuts the string to that many characters. Without one, a width smaller than the
  // length also cuts it: "%3s" of "abcdef" gives "abc".
  if (precision >= 0) {
    if (precision < taken) taken = precision;
  } else if (width >= 1 && width < taken) {
    taken = width;
  }
  int columns = text_width(loc, s, taken);
  int64_t pads = width > columns ? static_cast<int64_t>(width) - columns : 0;
  // Room is checked with the multibyte length of the kept characters plus the pads. Each put is
  // still checked, so a wide output that overruns fails on its own.
  if (o.count + multibyte_length(loc, s, taken) + pads > o.size) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  if (flags & GL_FMT_LEFT) {
    if (!o.put_text(s, taken)) return false;
    for (int64_t i = 0; i < pads; ++i)
      if (!o.put(' ')) return false;
  } else {
    for (int64_t i = 0; i < pads; ++i)
      if (!o.put(fill)) return false;
    if (!o.put_text(s, taken)) return false;
  }
  return true;
}

/* Base of an integer conversion letter ("d", "i" and "u" 10, "o" 8, "x"
** and "X" 16, "b" 2, "q" 4); 0 for any other letter. */
int integer_base(gl_wchar conversion) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
      return 10;
    case 'o':
      return 8;
    case 'x':
    case 'X':
      return 16;
    case 'b':
      return 2;
    case 'q':
      return 4;
    default:
      return 0;
  }
}

/* The worker of the formatters; -1 with the error word set. */
int wcsfnum1(gl_locale *loc, gl_wchar *out, int size, const gl_wchar *format, va_list *args) {
  // Output starts at count 0. fail writes the terminator at out[o.count], so any failure leaves
  // out terminated after what was written.
  Output o {loc, out, size};
  if (format == nullptr) {
    store_error(loc, GL_ENULLPTR);
    return -1;
  }
  const gl_wchar *f = format;
  auto fail = [&]() {
    out[o.count] = 0;
    return -1;
  };
  while (*f != 0) {
    if (*f != '%') {
      if (!o.put(*f++)) return fail();
      continue;
    }
    ++f;
    if (*f == '%') {
      if (!o.put('%')) return fail();
      ++f;
      continue;
    }
    gl_wchar fill = ' ';
    int precision = -1;
    int justification = 0;
    int width = 0;
    // GL_FMT_ARGS lets scan_format_modifiers take '*' widths and precisions from the same argument
    // list.
    uint32_t flags = GL_FMT_ARGS;
    if (glsref::scan_format_modifiers(loc, &f, &justification, &fill, &width, &precision, &flags,
                                      nullptr, args) != 0)
      return fail();
    bool is_long = false;
    bool is_short = false;
    // The size-letter scan sets is_long or is_short. A false result ends the call with the error
    // word as that scan left it.
    if (!glslib::scan_size_letter(loc, &f, &is_long, &is_short)) return fail();
    // A terminator here becomes the conversion letter and falls to the default case, which fails
    // before the loop could read past the format's end.
    gl_wchar conversion = *f++;
    const int base = integer_base(conversion);
    // Every integer letter except 'u' is read as signed, so -255 under "%x" prints "-ff", not a
    // two's complement pattern.
    const bool is_signed = conversion != 'u';
    if (conversion == 'X') flags |= GL_FMT_UPPER;
    // format_decimal writes straight into out at the next free slot and advances o.count itself,
    // with size as its limit.
    gl_wchar *at = out + o.count;
    if (base != 0) {
      int raw = va_arg(*args, int);
      uint32_t magnitude;
      bool negative = false;
      if (!is_signed) {
        // The short flag narrows to 16 bits before the sign is taken. 0u - v turns INT_MIN into
        // its magnitude 2147483648 without signed overflow.
        magnitude = is_short ? static_cast<uint16_t>(raw) : static_cast<uint32_t>(raw);
      } else {
        int32_t v = is_short ? static_cast<int16_t>(raw) : raw;
        negative = v < 0;
        magnitude = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      }
      if (glsref::format_decimal(loc, magnitude, negative ? 1 : 0, base, &o.count, size, &at, width,
                                 precision, flags) != 0)
        return fail();
      continue;
    }
    switch (conversion) {
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': {
        double value = va_arg(*args, double);
        // Only finite values go through the platform's digits. Infinities and NaN get the fixed
        // texts of format_special.
        bool ok = std::isfinite(value) ? format_float(o, value, width, precision, flags,
                                                      static_cast<char>(conversion))
                                       : format_special(o, value, width, flags);
        if (!ok) return fail();
        break;
      }
      case 'c': {
        gl_wchar wc = 0;
        // With the long flag the argument is a wide character. Otherwise it is a pointer to a
        // multibyte character, converted from at most 4 bytes. A null pointer or a failed
        // conversion fails without storing an error here.
        if (is_long) {
          wc = va_arg(*args, gl_wchar);
        } else {
          const unsigned char *mb = va_arg(*args, const unsigned char *);
          if (mb == nullptr) return fail();
          int n = gl_full_mbtowc(loc, &wc, mb, 4);
          if (n <= 0) return fail();
        }
        if (!format_char(o, wc, width, fill, flags)) return fail();
        break;
      }
      case 's': {
        // A wide string is formatted in place. A multibyte string is widened into a heap copy,
        // which is freed whether formatting succeeds or fails.
        if (is_long) {
          const gl_wchar *s = va_arg(*args, const gl_wchar *);
          if (s == nullptr) {
            store_error(loc, GL_ENULLPTR);
            return fail();
          }
          if (!format_string(o, s, width, precision, fill, flags)) return fail();
        } else {
          const unsigned char *s = va_arg(*args, const unsigned char *);
          gl_wchar *wide = widen_copy(loc, s);
          if (wide == nullptr) return fail();
          bool ok = format_string(o, wide, width, precision, fill, flags);
          _gl_free_ptr(wide);
          if (!ok) return fail();
        }
        break;
      }
      default:
        store_error(loc, GL_EDIRECTIVE);
        return fail();
    }
  }
  // Success returns the characters written, terminator excluded.
  out[o.count] = 0;
  return o.count;
}

/* ---- The former wide monetary formatter ---- */

/* A wide text of at most working_limit characters. */
struct Working {
  /* Kept terminated after every put, so only the first slot needs
  ** clearing. */
  Working() { text[0] = 0; }
  // Holds working_limit characters plus the terminator that put keeps after the last one.
  gl_wchar text[working_limit + 1];
  int length = 0;
  // Sticky: every character past the limit is dropped. Callers check the flag once after all puts
  // instead of after each one.
  bool overflow = false;
  void put(gl_wchar wc) {
    if (length >= working_limit) {
      overflow = true;
      return;
    }
    text[length++] = wc;
    text[length] = 0;
  }
  void put_text(const gl_wchar *s) {
    for (int i = 0; s != nullptr && s[i] != 0; ++i)
      put(s[i]);
  }
};

/* Display widths of a layout's parts before and after the value. */
struct LayoutWidths {
  int before = 0;
  int after = 0;
};

// Sums the display widths of the layout parts before and after the value, walking the 0-terminated
// list. An open parenthesis counts on whichever side it falls, a close parenthesis only after the
// value, and a blank just before the value is skipped when the value already starts with a blank.
// For symbol, blank, value with "$" and a value of " 12.00", before is 1.
LayoutWidths layout_widths(gl_locale *loc, const int *layout, const gl_wchar *symbol,
                           const gl_wchar *sign, bool value_starts_blank) {
  LayoutWidths w;
  bool after = false;
  for (int i = 0; layout[i] != 0; ++i) {
    int part = layout[i];
    int *slot = after ? &w.after : &w.before;
    switch (part) {
      case GL_MON_VALUE:
        after = true;
        break;
      case GL_MON_OPEN:
        *slot += 1;
        break;
      case GL_MON_CLOSE:
        if (after) *slot += 1;
        break;
      case GL_MON_SYMBOL:
        *slot += text_width(loc, symbol, -1);
        break;
      case GL_MON_SIGN:
        *slot += text_width(loc, sign, -1);
        break;
      case GL_MON_BLANK:
        if (!(!after && layout[i + 1] == GL_MON_VALUE && value_starts_blank)) *slot += 1;
        break;
      default:
        break;
    }
  }
  return w;
}

/* Parses the flags, width and precisions of one directive. */
struct Directive {
  // Set by '=', which takes the next format character as the fill. It is used only by the left
  // precision's padding.
  gl_wchar fill = ' ';
  bool left = false;
  // True by default. '^' turns off monetary grouping.
  bool grouping = true;
  bool symbol = true;
  bool plus = false;
  int negative_rule = 0; /* 0 as the locale says, 1 '+', 2 '(' (the later) */
  int width = 0;
  // Set by '#'. -1 means no left precision, so neither fill padding nor sign alignment is done.
  int left_precision = -1;
  int right_precision = -1;
  gl_wchar conversion = 0;
};

// Like read_number but gives 0 when no digit stands there, saturating at GL_FMT_NUMBER_LIMIT.
int read_digits(gl_locale *loc, const gl_wchar **f) {
  int value = 0;
  for (int d; (d = digit_value(loc, **f)) >= 0; ++*f)
    value = value > (GL_FMT_NUMBER_LIMIT - d) / 10 ? GL_FMT_NUMBER_LIMIT : value * 10 + d;
  return value;
}

// Reads flags in any order, then width, '#' left precision, '.' right precision and the conversion
// letter. For "%=*#5.2n" after the '%', the fill is '*', the left precision 5, the right precision
// 2 and the conversion 'n'. A terminator as the letter is not consumed, so the caller's loop stops
// on it.
void read_directive(gl_locale *loc, const gl_wchar **cursor, Directive &d) {
  const gl_wchar *f = *cursor;
  for (bool more = true; more;) {
    switch (*f) {
      case '=':
        // A '=' at the end of the format ends the flags with the '=' unconsumed. It then becomes
        // the conversion and is refused by wcsfmon1.
        if (f[1] == 0) {
          more = false;
          continue;
        }
        d.fill = f[1];
        ++f;
        break;
      case '^':
        d.grouping = false;
        break;
      case '+':
        d.plus = true;
        d.negative_rule = 1;
        break;
      case '(':
        d.negative_rule = 2;
        break;
      case '!':
        d.symbol = false;
        break;
      case '-':
        d.left = true;
        break;
      default:
        more = false;
        continue;
    }
    ++f;
  }
  d.width = read_digits(loc, &f);
  if (*f == '#') {
    ++f;
    d.left_precision = read_digits(loc, &f);
  }
  if (*f == '.') {
    ++f;
    d.right_precision = read_digits(loc, &f);
  }
  d.conversion = *f;
  if (*f != 0) ++f;
  *cursor = f;
}

/* A directive's text: an amount's text fits in the inline part. */
using MoneyText = HostVec<gl_wchar, 128>;

/* The text of one directive into out; false with the error word set. */
bool format_directive(gl_locale *loc, const Directive &d, double value, MoneyText &out) {
  bool international = d.conversion == 'i';
  int r = d.right_precision;
  // Without an explicit right precision, the locale's fraction digits are used (the international
  // count for 'i'). A negative count or GL_MON_NA falls back to 2.
  if (r < 0) {
    r = loc->mon_ints[international ? GL_INT_FRAC_DIGITS : GL_FRAC_DIGITS];
    if (r < 0 || r == GL_MON_NA) r = 2;
  }
  if (r > working_limit) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  char whole[working_limit + 2];
  char fraction[working_limit + 2];
  // Rounding works on the magnitude. The sign is placed later by the layout.
  if (!glsref::round_dval(std::fabs(value), r, whole, fraction)) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  /* The integer part, grouped from the units. */
  const gl_wchar *sep = d.grouping ? loc->mon_thousands_sep.wc : nullptr;
  int sep_len = wide_length(sep);
  int digits = static_cast<int>(std::strlen(whole));
  int sizes[working_limit + 1];
  int groups = sep_len > 0 ? group_sizes(loc->mon_grouping, digits, true, sizes, working_limit) : 0;
  bool boundary[working_limit + 2] = {};
  for (int g = 0, at = digits; g < groups; ++g) {
    at -= sizes[g];
    if (at > 0) boundary[at] = true;
  }
  Working integer;
  for (int i = 0; i < digits; ++i) {
    if (boundary[i]) integer.put_text(sep);
    integer.put(static_cast<unsigned char>(whole[i]));
  }
  /* The left precision's fill. */
  Working text;
  // Left precision pads the integer part with the fill so it takes the columns of left_precision
  // digits plus the separators those digits would need. With left precision 5, groups of 3 and
  // "12", where separator_count gives 1, the pad is 5 + 1 - 2 = 4 fill characters. A longer
  // integer part gives no pad.
  if (d.left_precision >= 0) {
    if (d.left_precision > working_limit) {
      store_error(loc, GL_E2BIG);
      return false;
    }
    int pad =
        d.left_precision +
        (sep_len > 0 ? separator_count(loc->mon_grouping, d.left_precision, true) * sep_len : 0) -
        integer.length;
    for (int i = 0; i < pad; ++i)
      text.put(d.fill);
  }
  text.put_text(integer.text);
  // The monetary decimal point is written only when fraction digits follow.
  if (r > 0) text.put_text(loc->mon_decimal_point.wc);
  for (int i = 0; i < r; ++i)
    text.put(static_cast<unsigned char>(fraction[i]));
  // Overflow is checked once, after every put.
  if (integer.overflow || text.overflow) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  const gl_wchar *symbol = nullptr;
  // '!' drops the symbol. 'i' uses the international currency symbol, and 'n' uses the local one.
  if (d.symbol) symbol = international ? loc->int_curr_symbol.wc : loc->currency_symbol.wc;

  int p_posn = loc->mon_ints[GL_P_SIGN_POSN];
  int n_posn = loc->mon_ints[GL_N_SIGN_POSN];
  // '+' turns a positive sign position of 0 into 1, and also a negative one. '(' forces the
  // negative position to 0, overriding the locale and any '+'.
  if (d.plus && p_posn == 0) p_posn = 1;
  if (d.negative_rule == 1 && n_posn == 0) n_posn = 1;
  if (d.negative_rule == 2) n_posn = 0;
  int positive_layout[7];
  int negative_layout[7];
  // mon_mask fills each 7-slot array with a 0-terminated sequence of GL_MON_* parts from the
  // precedes flag, sign position and separation rule.
  glslib::mon_mask(positive_layout, loc->mon_ints[GL_P_CS_PRECEDES], p_posn,
                   loc->mon_ints[GL_P_SEP_BY_SPACE]);
  glslib::mon_mask(negative_layout, loc->mon_ints[GL_N_CS_PRECEDES], n_posn,
                   loc->mon_ints[GL_N_SEP_BY_SPACE]);

  // -0.0 compares equal to 0, so it takes the positive layout and no sign.
  bool positive = value >= 0;
  const int *layout = positive ? positive_layout : negative_layout;
  // A positive amount shows the locale's positive sign only under '+'.
  const gl_wchar *sign =
      positive ? (d.plus ? loc->positive_sign.wc : nullptr) : loc->negative_sign.wc;
  // An empty positive or negative layout makes the directive write nothing and still succeed.
  if (layout[0] == 0) return true;
  // A value that starts with a blank, such as one padded with a blank fill, absorbs the layout
  // blank just before it, both here and in layout_widths.
  bool starts_blank = text.length > 0 && is_space(loc, text.text[0]);

  LayoutWidths align;
  bool aligned = d.left_precision >= 0;
  // With a left precision, both layouts are measured with their own signs, and the wider side of
  // each is used. Positive and negative amounts then line up in a column. own is the chosen layout
  // measured with the sign actually shown.
  if (aligned) {
    LayoutWidths pw =
        layout_widths(loc, positive_layout, symbol, loc->positive_sign.wc, starts_blank);
    LayoutWidths nw =
        layout_widths(loc, negative_layout, symbol, loc->negative_sign.wc, starts_blank);
    align.before = pw.before > nw.before ? pw.before : nw.before;
    align.after = pw.after > nw.after ? pw.after : nw.after;
  }
  LayoutWidths own = layout_widths(loc, layout, symbol, sign, starts_blank);

  MoneyText assembled;
  bool ok = true;
  auto put = [&](gl_wchar wc) { ok = ok && assembled.push(wc); };
  auto put_text = [&](const gl_wchar *s) {
    for (int i = 0; s != nullptr && s[i] != 0; ++i)
      put(s[i]);
  };
  // Leading blanks raise this layout's before-width to the aligned before-width, and trailing
  // blanks do the same after.
  if (aligned)
    for (int i = own.before; i < align.before; ++i)
      put(' ');
  for (int i = 0; layout[i] != 0; ++i) {
    switch (layout[i]) {
      case GL_MON_OPEN:
        put('(');
        break;
      case GL_MON_CLOSE:
        put(')');
        break;
      case GL_MON_SYMBOL:
        put_text(symbol);
        break;
      case GL_MON_SIGN:
        put_text(sign);
        break;
      case GL_MON_BLANK:
        // Same skipping rule as layout_widths, so the written widths match the measured ones used
        // for alignment.
        if (!(layout[i + 1] == GL_MON_VALUE && starts_blank)) put(' ');
        break;
      case GL_MON_VALUE:
        put_text(text.text);
        break;
      default:
        break;
    }
  }
  if (aligned)
    for (int i = own.after; i < align.after; ++i)
      put(' ');
  // HostVec push returning false is reported as GL_ENOMEM.
  if (!ok) {
    store_error(loc, GL_ENOMEM);
    return false;
  }
  /* The field width: blanks, never the fill character. */
  int columns = text_width(loc, assembled.data(), static_cast<int>(assembled.size()));
  // The field width pads with blanks measured in columns. With width 12 and "$1,234.50" at 9
  // columns, 3 blanks go before it, or after under '-'. More than working_limit pads is refused.
  int64_t pads = d.width > columns ? static_cast<int64_t>(d.width) - columns : 0;
  if (pads > working_limit) {
    store_error(loc, GL_E2BIG);
    return false;
  }
  if (!d.left)
    for (int64_t i = 0; i < pads; ++i)
      ok = ok && out.push(' ');
  for (std::size_t i = 0; i < assembled.size(); ++i)
    ok = ok && out.push(assembled[i]);
  if (d.left)
    for (int64_t i = 0; i < pads; ++i)
      ok = ok && out.push(' ');
  if (!ok) {
    store_error(loc, GL_ENOMEM);
    return false;
  }
  return true;
}

/* The worker of the formatters: characters written, or -1. */
int wcsfmon1(gl_locale *loc, gl_wchar *out, int size, const gl_wchar *format, va_list *args) {
  if (format == nullptr || out == nullptr) {
    store_error(loc, GL_ENULLPTR);
    return -1;
  }
  int count = 0;
  out[0] = 0;
  for (const gl_wchar *f = format; *f != 0;) {
    // A literal character or "%%" needs its slot and the terminator's within size. Here size
    // counts the terminator, unlike the number formatter's size.
    if (*f != '%' || f[1] == '%') {
      if (count + 2 > size) {
        store_error(loc, GL_E2BIG);
        return -1;
      }
      out[count++] = *f;
      out[count] = 0;
      f += *f == '%' ? 2 : 1;
      continue;
    }
    ++f;
    Directive d;
    read_directive(loc, &f, d);
    // Only 'i' and 'n' are monetary conversions. Anything else, including a terminator, fails with
    // GL_EMONCONV.
    if (d.conversion != 'i' && d.conversion != 'n') {
      store_error(loc, GL_EMONCONV);
      return -1;
    }
    // Each directive takes exactly one double from the argument list.
    double value = va_arg(*args, double);
    MoneyText text;
    if (!format_directive(loc, d, value, text)) return -1;
    // The whole directive text plus the terminator must fit, or nothing of it is copied.
    if (static_cast<int64_t>(count) + static_cast<int64_t>(text.size()) + 1 > size) {
      store_error(loc, GL_E2BIG);
      return -1;
    }
    for (std::size_t i = 0; i < text.size(); ++i)
      out[count++] = text[i];
    out[count] = 0;
  }
  return count;
}

/* ---- The former time formatter ---- */

/* Longest entry of each name list, in characters and in bytes. */
struct ListMeasure {
  int chars = 0;
  int bytes = 0;
};

/* One formatting run: output state, size-only counters and the nesting
** depth of locale formats. */
struct Run {
  gl_locale *loc;
  // In size-only mode the writers are never reached. Each directive only adds to the measures.
  gl_wchar *out; /* next output position, NULL in size-only mode */
  int count; /* characters written */
  int capacity; /* characters, terminator included */
  int *max_chars;
  int *max_bytes;
  int depth;
  // The longest entry of each name list, filled only in size-only mode, where they stand for any
  // name a directive could print.
  ListMeasure day, abday, mon, abmon, era_name, era_name2, alt_digits, am_pm;

  // Asking for either measure switches the whole run to size-only mode.
  bool size_only() const { return max_chars != nullptr || max_bytes != nullptr; }
  /* Counters saturate: a measure no int can hold fails the run (14). */
  void add(int chars, int bytes) {
    if (max_chars != nullptr) *max_chars = saturated_sum(*max_chars, chars);
    if (max_bytes != nullptr) *max_bytes = saturated_sum(*max_bytes, bytes);
  }
  // Sums in 64 bits and caps at GL_FMT_NUMBER_LIMIT, so a long run of large measures cannot wrap.
  static int saturated_sum(int a, int b) {
    int64_t sum = static_cast<int64_t>(a) + b;
    return sum > GL_FMT_NUMBER_LIMIT ? GL_FMT_NUMBER_LIMIT : static_cast<int>(sum);
  }
  bool saturated() const {
    return (max_chars != nullptr && *max_chars == GL_FMT_NUMBER_LIMIT) ||
           (max_bytes != nullptr && *max_bytes == GL_FMT_NUMBER_LIMIT);
  }
  // A name list's measure, raised to the field width when the width is larger.
  void add(const ListMeasure &m, int floor_chars, int floor_bytes) {
    add(std::max(m.chars, floor_chars), std::max(m.bytes, floor_bytes));
  }
};

/* Modifiers of one directive. */
struct Field {
  int width = 0;
  int precision = -1;
  bool left = false;
  gl_wchar fill = ' ';
};

// Printed in place of a missing list entry or alternative digit, so a null entry gives empty text
// instead of a failure.
const gl_wchar empty_text[1] = {0};

// Clamps a 64-bit measure into 0..GL_FMT_NUMBER_LIMIT.
int clamp_int(int64_t v) {
  if (v > GL_FMT_NUMBER_LIMIT) return GL_FMT_NUMBER_LIMIT;
  if (v < 0) return 0;
  return static_cast<int>(v);
}

int max3(int a, int b, int c) { return std::max(a, std::max(b, c)); }

/* Decimal digits of a non-negative value (1 for 0). */
int decimal_digits(int value) {
  // Counts decimal digits: 11 gives 2, and 0 gives 1.
  int n = 1;
  for (; value >= 10; value /= 10)
    ++n;
  return n;
}

int fail(gl_locale *loc, int error) {
  store_error(loc, error);
  return -1;
}

/* Bytes of a terminated multibyte text, terminator not counted. */
int byte_length(gl_locale *loc, const char *mb) {
  if (mb == nullptr) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(mb);
  int n = 0;
  // Stops where gl_ismbsterm reports a terminator, which in a multibyte locale may take more than
  // one byte.
  while (gl_ismbsterm(loc, p + n) == 0)
    ++n;
  return n;
}

ListMeasure measure_list(gl_locale *loc, int item) {
  ListMeasure m;
  char **list = nullptr;
  int count = 0;
  // The error word is saved and restored, so a locale without a list leaves no error behind and
  // the run goes on with a zero measure.
  int saved = load_error(loc);
  if (gl_mbstimeinfo(loc, item, &list, &count) != 0) {
    store_error(loc, saved);
    return m;
  }
  // Bytes and characters are maximized separately, so they may come from different entries. Each
  // entry and the list array are freed here after measuring.
  for (int i = 0; i < count; ++i) {
    if (list[i] == nullptr) continue;
    m.bytes = std::max(m.bytes, byte_length(loc, list[i]));
    int chars = _gl_im_mbslen(loc, reinterpret_cast<unsigned char *>(list[i]));
    m.chars = std::max(m.chars, chars);
    _gl_free_ptr(list[i]);
  }
  _gl_free_ptr(list);
  store_error(loc, saved);
  return m;
}

void measure_lists(Run &r) {
  r.day = measure_list(r.loc, GL_TIMEINFO_DAY);
  r.abday = measure_list(r.loc, GL_TIMEINFO_ABDAY);
  r.mon = measure_list(r.loc, GL_TIMEINFO_MON);
  r.abmon = measure_list(r.loc, GL_TIMEINFO_ABMON);
  r.era_name = measure_list(r.loc, GL_TIMEINFO_ERA_NAME);
  r.era_name2 = measure_list(r.loc, GL_TIMEINFO_ERA_NAME2);
  r.alt_digits = measure_list(r.loc, GL_TIMEINFO_ALT_DIGITS);
  r.am_pm = measure_list(r.loc, GL_TIMEINFO_AM_PM);
}

/* ---- Writers --------------------------------------------------------------- */

int put_wc(Run &r, gl_wchar wc) {
  // Stores at most capacity characters. format_time still needs one more slot for the terminator.
  if (r.count + 1 > r.capacity) return fail(r.loc, GL_E2BIG);
  *r.out++ = wc;
  ++r.count;
  return 0;
}

/* A name or string: cut to P columns, padded to W columns. */
int put_mbs(Run &r, const gl_wchar *text, const Field &f) {
  int n = wide_length(text);
  int w = text_width(r.loc, text, n);
  // Drops characters from the end until the width fits the precision, measuring again each time:
  // precision 3 turns "Monday" into "Mon". A precision of 0 or less cuts nothing.
  while (f.precision > 0 && w > f.precision && n > 0) {
    --n;
    w = text_width(r.loc, text, n);
  }
  int pad = f.width > w ? f.width - w : 0;
  // Checks room for the text and pads before writing. The pad uses the field's fill, which may be
  // '0'.
  if (static_cast<int64_t>(r.count) + n + pad > r.capacity) return fail(r.loc, GL_E2BIG);
  if (!f.left)
    for (int i = 0; i < pad; ++i)
      *r.out++ = f.fill;
  for (int i = 0; i < n; ++i)
    *r.out++ = text[i];
  if (f.left)
    for (int i = 0; i < pad; ++i)
      *r.out++ = f.fill;
  r.count += n + pad;
  return 0;
}

/* A multibyte name: widened, then as put_mbs. */
int put_mb_name(Run &r, const char *name, const Field &f) {
  // A null or empty name writes nothing, not even padding.
  if (name == nullptr || byte_length(r.loc, name) == 0) return 0;
  const WideText wide(r.loc, reinterpret_cast<const unsigned char *>(name));
  if (wide.get() == nullptr) return -1;
  return put_mbs(r, wide.get(), f);
}

int put_int(Run &r, int value, const Field &f) {
  // The field maps to format_decimal flags: left wins, otherwise a '0' fill asks for zero padding.
  // The value goes through 64 bits so INT_MIN negates without overflow.
  uint32_t flags = f.left ? uint32_t {GL_FMT_LEFT} : f.fill == '0' ? uint32_t {GL_FMT_ZERO} : 0U;
  int64_t v = value;
  uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
  return glsref::format_decimal(r.loc, magnitude, value < 0, 10, &r.count, r.capacity, &r.out,
                                f.width, f.precision, flags);
}

/* Six fraction digits truncated or extended to P, optionally after a point,
** in a field of max(W, P + point) characters. */
int put_frac(Run &r, int fraction, const Field &f, bool point) {
  // The six fraction digits, zero-padded on the left: 4500 gives "004500". Precision 3 keeps
  // "004", and precision 8 gives "00450000".
  char six[8];
  int v = fraction;
  for (int i = 5; i >= 0; --i, v /= 10)
    six[i] = static_cast<char>('0' + v % 10);
  int p = std::max(f.precision, 0);
  // The field is max(width, precision plus the point). The point is always an ASCII '.', not the
  // locale's decimal point.
  int64_t text = static_cast<int64_t>(p) + (point ? 1 : 0);
  int64_t field = std::max<int64_t>(f.width, text);
  if (r.count + field > r.capacity) return fail(r.loc, GL_E2BIG);
  int64_t pad = field - text;
  if (!f.left)
    for (int64_t i = 0; i < pad; ++i)
      *r.out++ = f.fill;
  if (point) *r.out++ = '.';
  for (int i = 0; i < p; ++i)
    *r.out++ = i < 6 ? static_cast<gl_wchar>(six[i]) : '0';
  if (f.left)
    for (int64_t i = 0; i < pad; ++i)
      *r.out++ = f.fill;
  r.count += static_cast<int>(field);
  return 0;
}

/* Base-N digits of a positive value (0 for a value below 1). */
int alt_digit_count(int value, int base) {
  // Counts digits in the given base: 31 in base 10 gives 2, and any value below 1 gives 0.
  int n = 0;
  for (int64_t v = value; v > 0; v /= base)
    ++n;
  return n;
}

/* A number in the locale's alternative digits: entry k is digit k in base
** N. A negative value has no digits and leaves only its padding. */
int put_alt_int(Run &r, int value, const Field &f) {
  const gl_text_list &alt = r.loc->ltime.alt_digits;
  // The number of alternative digits is the base. A positive value needs at least two entries,
  // while zero prints entry 0 with any count.
  int base = alt.count;
  if (base < 2 && value > 0) return fail(r.loc, GL_EBADARG);
  gl_wchar *const *entries = alt.wc;
  const gl_wchar *zero = entries[0] != nullptr ? entries[0] : empty_text;
  int digits[32];
  int n = 0;
  if (value == 0) {
    digits[n++] = 0;
  } else {
    // Digits are stored lowest first, at most 32, which is enough for any int in base 2 or more.
    for (int64_t v = value; v > 0 && n < 32; v /= base)
      digits[n++] = static_cast<int>(v % base);
  }
  // A precision adds leading copies of the zero entry: base 10, value 7 and precision 2 print the
  // zero entry, then entry 7.
  int64_t lead = f.precision > n ? f.precision - n : 0;
  int zero_len = wide_length(zero);
  int zero_width = text_width(r.loc, zero, -1);
  int64_t chars = lead * zero_len;
  int64_t columns = lead * zero_width;
  for (int i = 0; i < n; ++i) {
    const gl_wchar *e = entries[digits[i]] != nullptr ? entries[digits[i]] : empty_text;
    chars += wide_length(e);
    columns += text_width(r.loc, e, -1);
  }
  int64_t copies = 0;
  int64_t blanks = 0;
  // The leftover width is filled with whole copies of the zero entry under a '0' fill, and the
  // rest with blanks. Width 5, 2 columns used and a two-column zero give 1 copy and 1 blank. A
  // width below the number's columns adds nothing.
  if (f.width >= columns) {
    int64_t rest = f.width - columns;
    if (f.fill == '0' && zero_width > 0) copies = rest / zero_width;
    blanks = rest - copies * zero_width;
  }
  // One room check covers the number, zero copies and blanks before anything is written.
  if (r.count + chars + copies * zero_len + blanks > r.capacity) return fail(r.loc, GL_E2BIG);
  auto put_text = [&](const gl_wchar *t) {
    for (int i = 0; t[i] != 0; ++i)
      *r.out++ = t[i];
  };
  auto put_number = [&]() {
    for (int64_t i = 0; i < lead; ++i)
      put_text(zero);
    for (int i = n - 1; i >= 0; --i)
      put_text(entries[digits[i]] != nullptr ? entries[digits[i]] : empty_text);
  };
  // Right-justified: blanks, zero copies, number. Left-justified: number, zero copies, blanks.
  // Zero copies follow the number in that case.
  if (!f.left) {
    for (int64_t i = 0; i < blanks; ++i)
      *r.out++ = ' ';
    for (int64_t i = 0; i < copies; ++i)
      put_text(zero);
    put_number();
  } else {
    put_number();
    for (int64_t i = 0; i < copies; ++i)
      put_text(zero);
    for (int64_t i = 0; i < blanks; ++i)
      *r.out++ = ' ';
  }
  r.count += static_cast<int>(chars + copies * zero_len + blanks);
  return 0;
}

int run_format(Run &r, const gl_wchar *format, const alt_tm &t);

/* A locale format formatted from the same (converted) time. */
int put_new_fmt(Run &r, const gl_wchar *format, const alt_tm &t) {
  // A locale format that is missing or empty writes nothing and succeeds.
  if (format == nullptr || format[0] == 0) return 0;
  // Refuses nesting past time_nesting_limit, so a locale format that refers to itself ends with
  // GL_EDIRECTIVE.
  if (r.depth >= time_nesting_limit) return fail(r.loc, GL_EDIRECTIVE);
  // The nested run shares the output position and the measure pointers. Its count restarts at 0
  // and its capacity is what the outer run has left, so it writes straight into the same buffer.
  Run nested = r;
  ++nested.depth;
  nested.count = 0;
  nested.capacity = r.capacity - r.count;
  int n = run_format(nested, format, t);
  if (n < 0) return -1;
  // In size-only mode the nested run added to the shared measures already, so nothing remains to
  // merge.
  if (r.size_only()) return 0;
  /* The nested text must leave room for its own terminator. */
  if (n == 0) return -1;
  if (n + 1 > nested.capacity) return fail(r.loc, GL_E2BIG);
  // Adopts the nested run's output position and characters as the outer run's own.
  r.out = nested.out;
  r.count += n;
  return 0;
}

/* ---- Checks and eras ---------------------------------------------------------- */

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The month range comes from the locale's own month list, not from a fixed 12.
int month_count(gl_locale *loc) { return loc->ltime.mon.count; }

int check_month(Run &r, const alt_tm &t) {
  return in_range(t.tm_mon, 0, month_count(r.loc) - 1) ? 0 : fail(r.loc, GL_ETMONTH);
}
/* The year A.D. of t, in 64 bits: a caller's tm_year may be anything,
** and %y and %C take the year before any range check. */
int64_t year_of(const alt_tm &t) { return int64_t {t.tm_year} + 1900; }

/* v + 1 for a month or day number shown from 1; saturated, since the
** value is taken before the range check that refuses it. */
int one_based(int v) { return v == INT_MAX ? v : v + 1; }

// Accepts years A.D. 0 through 9999.
int check_year(Run &r, const alt_tm &t) {
  return in_range(t.tm_year, -1900, 8099) ? 0 : fail(r.loc, GL_ETYEAR);
}
// The day is checked only against 1..99, not against the month's length.
int check_mday(Run &r, const alt_tm &t) {
  return in_range(t.tm_mday, 1, 99) ? 0 : fail(r.loc, GL_ETMDAY);
}
int check_hour(Run &r, const alt_tm &t) {
  return in_range(t.tm_hour, 0, 23) ? 0 : fail(r.loc, GL_ETHOUR);
}
int check_min(Run &r, const alt_tm &t) {
  return in_range(t.tm_min, 0, 59) ? 0 : fail(r.loc, GL_ETMINUTE);
}
int check_sec(Run &r, const alt_tm &t) {
  // A leap second of 60 is refused.
  return in_range(t.tm_sec, 0, 59) ? 0 : fail(r.loc, GL_ETSECOND);
}
int check_wday(Run &r, const alt_tm &t) {
  return in_range(t.tm_wday, 0, 6) ? 0 : fail(r.loc, GL_ETWDAY);
}

// Takes the first era in list order whose range holds the day, the 1-based month and the year A.D.
// Null records are skipped.
const era_record *current_era(gl_locale *loc, const alt_tm &t) {
  const gl_era_list &eras = loc->ltime.eras;
  if (eras.records == nullptr) return nullptr;
  for (int i = 0; i < eras.count; ++i) {
    const era_record *e = eras.records[i];
    if (e != nullptr && glslib::era_contains(*e, t.tm_mday, int64_t {t.tm_mon} + 1, year_of(t)))
      return e;
  }
  return nullptr;
}

// The year within the era: offset plus the years since the start year, counted in the era's
// direction, less one before the start month and day are reached. For an era starting on
// 1989-01-08 with offset 1 and forward direction, 1990-01-05 gives 1 + 1 - 1 = 1.
int era_offset(const era_record &e, const alt_tm &t) {
  int s = e.direction < 0 ? -1 : 1;
  int d = t.tm_mday;
  int m = one_based(t.tm_mon);
  int64_t year =
      static_cast<int64_t>(e.offset) + s * (static_cast<int64_t>(t.tm_year) + 1900 - e.start_year);
  if (s * m < s * e.start_month || (m == e.start_month && s * d < s * e.start_day)) --year;
  return static_cast<int>(std::clamp<int64_t>(year, INT32_MIN, INT32_MAX));
}

/* The checks of %EC, %Eg and %Ey, then the current era. */
const era_record *checked_era(Run &r, const alt_tm &t) {
  // The year, month and day are checked before any era lookup. A date in no era fails with
  // GL_EBADARG.
  if (check_year(r, t) < 0 || check_month(r, t) < 0 || check_mday(r, t) < 0) return nullptr;
  const era_record *e = current_era(r.loc, t);
  if (e == nullptr) fail(r.loc, GL_EBADARG);
  return e;
}

// Without eras an 'E' prefix is dropped, and without alternative digits an 'O' prefix is dropped.
// The plain directive is then used.
bool has_eras(gl_locale *loc) {
  return loc->ltime.eras.count > 0 && loc->ltime.eras.records != nullptr;
}
bool has_alt_digits(gl_locale *loc) {
  return loc->ltime.alt_digits.count > 0 && loc->ltime.alt_digits.wc != nullptr;
}

// Maps 0 and 12 to 12, and 13 to 1.
int twelve_hour(int hour) { return hour == 0 || hour == 12 ? 12 : hour % 12; }

/* Takes the digit 0..5 that may follow %F or %iF as the precision. */
void fraction_digit(const gl_wchar **p, Field &f) {
  // A digit 0..5 right after the letter becomes the precision and raises the width to at least
  // that: "%F3" prints three fraction digits.
  if (**p >= '0' && **p <= '5') {
    f.precision = static_cast<int>(**p - '0');
    if (f.width < f.precision) f.width = f.precision;
    ++*p;
  }
}

/* ---- Directives ------------------------------------------------------------- */

int plain_numbers(Run &r, const int *values, int n, gl_wchar sep, const Field &f) {
  // Each number gets the same field. The one-character separators are written between numbers,
  // with no padding of their own.
  for (int i = 0; i < n; ++i) {
    if (i > 0 && put_wc(r, sep) < 0) return -1;
    if (put_int(r, values[i], f) < 0) return -1;
  }
  return 0;
}

/* Measures n numbers of field f joined by one-character separators, as
** characters and as bytes: at least least of each. */
void measure_numbers(Run &r, int n, int least, const Field &f) {
  // Measures n fields of max(width, precision) plus n - 1 separators, and at least least. %T with
  // precision 2 measures 3 * 2 + 2 = 8.
  int64_t wp = std::max(f.width, f.precision);
  int size = clamp_int(std::max<int64_t>(least, n * wp + (n - 1)));
  r.add(size, size);
}

int alt_numbers(Run &r, const int *values, int n, gl_wchar sep, const Field &f) {
  for (int i = 0; i < n; ++i) {
    if (i > 0 && put_wc(r, sep) < 0) return -1;
    if (put_alt_int(r, values[i], f) < 0) return -1;
  }
  return 0;
}

Field with_default(Field f, int precision) {
  if (f.precision < 0) f.precision = precision;
  return f;
}

/* The measures of size-only mode: max(floor, W, P). */
void add_number(Run &r, int floor, const Field &f) {
  // A number's measure is the largest of its floor, the width and the precision.
  int n = max3(floor, f.width, f.precision);
  r.add(n, n);
}

int do_era(Run &r, gl_wchar letter, const alt_tm &t, Field f) {
  gl_ltime &lt = r.loc->ltime;
  switch (letter) {
    // %Ec, %Ex and %EX format the locale's era formats with the same time, nested.
    case 'c':
      return put_new_fmt(r, lt.era_d_t_fmt_wc, t);
    case 'x':
      return put_new_fmt(r, lt.era_d_fmt_wc, t);
    case 'X':
      return put_new_fmt(r, lt.era_t_fmt_wc, t);
    case 'C':
    case 'g': {
      const ListMeasure &m = letter == 'C' ? r.era_name : r.era_name2;
      // In size-only mode the longest era name (or second name) stands for any era, raised to the
      // width.
      if (r.size_only()) {
        r.add(m, f.width, f.width);
        return 0;
      }
      const era_record *e = checked_era(r, t);
      if (e == nullptr) return -1;
      return put_mb_name(r, letter == 'C' ? e->era_name : e->era_name2, f);
    }
    case 'Y': {
      if (r.size_only()) {
        /* The largest of the year formats of all eras. */
        int best_chars = 0;
        int best_bytes = 0;
        for (int i = 0; i < lt.eras.count; ++i) {
          const era_record *e = lt.eras.records[i];
          if (e == nullptr) continue;
          int c = 0;
          int b = 0;
          Run nested = r;
          nested.max_chars = &c;
          nested.max_bytes = &b;
          if (put_new_fmt(nested, e->era_year_format_wc, t) < 0) return -1;
          best_chars = std::max(best_chars, c);
          best_bytes = std::max(best_bytes, b);
        }
        r.add(best_chars, best_bytes);
        return 0;
      }
      // %EY looks up the era without the year, month and day checks %EC and %Ey make.
      const era_record *e = current_era(r.loc, t);
      if (e == nullptr) return fail(r.loc, GL_EBADARG);
      return put_new_fmt(r, e->era_year_format_wc, t);
    }
    case 'y': {
      // %Ey prints the year within the era with at least 2 digits by default.
      f = with_default(f, 2);
      if (r.size_only()) {
        int n = std::max(f.width, f.precision);
        r.add(n, n);
        return 0;
      }
      const era_record *e = checked_era(r, t);
      if (e == nullptr) return -1;
      return put_int(r, era_offset(*e, t), f);
    }
    default:
      return fail(r.loc, GL_EDIRECTIVE);
  }
}

int do_alt(Run &r, gl_wchar letter, const alt_tm &t, Field f) {
  bool measure = r.size_only();
  int a_chars = r.alt_digits.chars;
  int a_bytes = r.alt_digits.bytes;
  // Each alternative number measures max(width, longest alternative digit × precision, longest
  // alternative digit × 10), in characters and in bytes separately.
  auto add_one = [&](const Field &g) {
    int64_t p = std::max(g.precision, 0);
    r.add(clamp_int(std::max<int64_t>({g.width, a_chars * p, a_chars * 10LL})),
          clamp_int(std::max<int64_t>({g.width, a_bytes * p, a_bytes * 10LL})));
  };
  // The check result is computed by the caller. In size-only mode 0 is passed instead, so no check
  // runs and no error is stored while measuring.
  auto one = [&](int check_result, int value, int precision) {
    Field g = with_default(f, precision);
    if (measure) {
      add_one(g);
      return 0;
    }
    if (check_result < 0) return -1;
    return put_alt_int(r, value, g);
  };
  switch (letter) {
    case 'C':
      return one(measure ? 0 : check_year(r, t), static_cast<int>(year_of(t) / 100), -1);
    case 'd':
      return one(measure ? 0 : check_mday(r, t), t.tm_mday, 2);
    case 'H':
      return one(measure ? 0 : check_hour(r, t), t.tm_hour, 2);
    case 'I':
      return one(measure ? 0 : check_hour(r, t), twelve_hour(t.tm_hour), 2);
    case 'j':
      return one(measure || in_range(t.tm_yday, 0, 365) ? 0 : fail(r.loc, GL_ETYDAY),
                 one_based(t.tm_yday), 3);
    case 'm':
      return one(measure ? 0 : check_month(r, t), one_based(t.tm_mon), 2);
    case 'M':
      return one(measure ? 0 : check_min(r, t), t.tm_min, 2);
    case 'S':
      return one(measure ? 0 : check_sec(r, t), t.tm_sec, 2);
    case 'u':
      // %Ou shows Sunday as 7, while %Ow shows it as 0.
      return one(measure ? 0 : check_wday(r, t), t.tm_wday == 0 ? 7 : t.tm_wday, 2);
    case 'w':
      return one(measure ? 0 : check_wday(r, t), t.tm_wday, 2);
    case 'y': {
      // With eras, %Oy prints the year within the current era. Otherwise it prints the year A.D.
      // modulo 100.
      if (has_eras(r.loc)) {
        if (measure) return one(0, 0, 2);
        const era_record *e = checked_era(r, t);
        if (e == nullptr) return -1;
        return one(0, era_offset(*e, t), 2);
      }
      return one(measure ? 0 : check_year(r, t), static_cast<int>(year_of(t) % 100), 2);
    }
    case 'e': {
      if (measure) {
        add_one(f);
        return 0;
      }
      if (check_mday(r, t) < 0) return -1;
      int base = r.loc->ltime.alt_digits.count;
      // Blanks stand in for missing leading digits against 31 in the same base. With base 10, day
      // 5 gets 2 - 1 = 1 blank. A base below 2 adds none.
      int pad = base >= 2 ? alt_digit_count(31, base) - alt_digit_count(t.tm_mday, base) : 0;
      for (int i = 0; i < pad; ++i)
        if (put_wc(r, ' ') < 0) return -1;
      return put_alt_int(r, t.tm_mday, f);
    }
    case 'R':
    case 'T':
    case 'D': {
      if (measure) {
        int64_t p = std::max(f.precision, 0);
        if (letter == 'R') {
          add_one(f);
        } else {
          // %OD measures three fields and two separators from the width, %OT one width. Both also
          // take 30 × precision + 2 and three times the longest digit × 10 plus 2, whichever is
          // largest.
          int64_t lead = letter == 'D' ? 3LL * f.width + 2 : f.width;
          r.add(clamp_int(std::max<int64_t>({lead, 30 * p + 2, 3LL * a_chars * 10 + 2})),
                clamp_int(std::max<int64_t>({lead, 30 * p + 2, 3LL * a_bytes * 10 + 2})));
        }
        return 0;
      }
      if (letter == 'R') {
        if (check_min(r, t) < 0 || check_hour(r, t) < 0) return -1;
        int v[] = {t.tm_hour, t.tm_min};
        return alt_numbers(r, v, 2, ':', f);
      }
      if (letter == 'T') {
        if (check_hour(r, t) < 0 || check_min(r, t) < 0 || check_sec(r, t) < 0) return -1;
        int v[] = {t.tm_hour, t.tm_min, t.tm_sec};
        return alt_numbers(r, v, 3, ':', f);
      }
      // %OD checks month, day and year in that order, so the first failure decides the error code.
      if (check_month(r, t) < 0 || check_mday(r, t) < 0 || check_year(r, t) < 0) return -1;
      int v[] = {one_based(t.tm_mon), t.tm_mday, static_cast<int>(year_of(t) % 100)};
      return alt_numbers(r, v, 3, '/', f);
    }
    default:
      return fail(r.loc, GL_EDIRECTIVE);
  }
}

int do_inx(Run &r, gl_wchar letter, const gl_wchar **p, const alt_tm &t, Field f) {
  switch (letter) {
    case 'Y':
      f = with_default(f, 4);
      if (r.size_only()) return add_number(r, 4, f), 0;
      if (check_year(r, t) < 0) return -1;
      // %iY prints the absolute year with at least 4 digits by default. The sign of a year before
      // A.D. 1 is dropped.
      return put_int(r, static_cast<int>(std::abs(year_of(t))), f);
    case 'y':
      f = with_default(f, 2);
      if (r.size_only()) return add_number(r, 2, f), 0;
      // %iy makes no range check, so any tm_year is accepted.
      return put_int(r, static_cast<int>(year_of(t) % 100), f);
    case 'F':
      f = with_default(f, 2);
      // A digit 6..9 after %iF fails. After plain %F such a digit is left as literal text, because
      // fraction_digit does not consume it.
      if (**p >= '6' && **p <= '9') return fail(r.loc, GL_EDIRECTIVE);
      fraction_digit(p, f);
      if (r.size_only()) return add_number(r, 6, f), 0;
      if (!in_range(t.tm_fraction, 0, 999999)) return fail(r.loc, GL_ETFRACTION);
      return put_frac(r, t.tm_fraction, f, true);
    default:
      return fail(r.loc, GL_EDIRECTIVE);
  }
}

int do_plain(Run &r, gl_wchar letter, const gl_wchar **p, const alt_tm &t, Field f) {
  gl_ltime &lt = r.loc->ltime;
  bool measure = r.size_only();
  /* A name of a list indexed by the checked value. */
  auto name = [&](const ListMeasure &m, int check_result, gl_wchar *const *list, int count,
                  int index, int bad) {
    if (measure) {
      r.add(m, f.width, f.width);
      return 0;
    }
    if (check_result < 0) return -1;
    if (list == nullptr || index < 0 || index >= count) return fail(r.loc, bad);
    return put_mbs(r, list[index] != nullptr ? list[index] : empty_text, f);
  };
  /* One number with its default precision and its size-only floor. */
  auto number = [&](int check_result, int value, int precision, int floor) {
    Field g = with_default(f, precision);
    if (measure) {
      add_number(r, floor, g);
      return 0;
    }
    if (check_result < 0) return -1;
    return put_int(r, value, g);
  };
  switch (letter) {
    case '%':
      if (measure) return r.add(1, 1), 0;
      return put_wc(r, '%');
    case 'n':
    case 't':
      if (measure) return r.add(1, 1), 0;
      return put_wc(r, letter == 'n' ? 10 : 9);
    case 'a':
      return name(r.abday, measure ? 0 : check_wday(r, t), lt.abday_wc, 7, t.tm_wday, GL_ETWDAY);
    case 'A':
      return name(r.day, measure ? 0 : check_wday(r, t), lt.day_wc, 7, t.tm_wday, GL_ETWDAY);
    case 'b':
    case 'h':
      // The month names index by tm_cal_mon, while the range check looks at tm_mon. The index is
      // still bounded by the list count inside name.
      return name(r.abmon, measure ? 0 : check_month(r, t), lt.abmon.wc, lt.abmon.count,
                  t.tm_cal_mon, GL_ETMONTH);
    case 'B':
      return name(r.mon, measure ? 0 : check_month(r, t), lt.mon.wc, lt.mon.count, t.tm_cal_mon,
                  GL_ETMONTH);
    case 'p':
      // hour / 12 picks entry 0 for hours 0..11 and entry 1 for 12..23.
      return name(r.am_pm, measure ? 0 : check_hour(r, t), lt.am_pm_wc, 2, t.tm_hour / 12,
                  GL_ETHOUR);
    case 'c':
      return put_new_fmt(r, lt.d_t_fmt_wc, t);
    case 'r':
      return put_new_fmt(r, lt.t_fmt_ampm_wc, t);
    case 'x':
      return put_new_fmt(r, lt.d_fmt_wc, t);
    case 'X':
      return put_new_fmt(r, lt.t_fmt_wc, t);
    case 'C':
    case 'g':
      // %C and %g both print the year A.D. divided by 100, with no default precision and a measure
      // floor of 2.
      return number(measure ? 0 : check_year(r, t), static_cast<int>(year_of(t) / 100), -1, 2);
    case 'd':
      return number(measure ? 0 : check_mday(r, t), t.tm_mday, 2, 2);
    case 'e': {
      if (measure) return add_number(r, 2, f), 0;
      if (check_mday(r, t) < 0) return -1;
      // A day below 10 with precision below 2 gets a leading blank, and the width shrinks by one
      // to match: day 7 with no width prints " 7".
      if (t.tm_mday < 10 && f.precision < 2) {
        if (put_wc(r, ' ') < 0) return -1;
        if (f.width > 0) --f.width;
      }
      return put_int(r, t.tm_mday, f);
    }
    case 'F':
      // %F prints six fraction digits by default, with no point.
      f = with_default(f, 6);
      fraction_digit(p, f);
      if (measure) return add_number(r, 6, f), 0;
      if (!in_range(t.tm_fraction, 0, 999999)) return fail(r.loc, GL_ETFRACTION);
      return put_frac(r, t.tm_fraction, f, false);
    case 'H':
      return number(measure ? 0 : check_hour(r, t), t.tm_hour, 2, 2);
    case 'I':
      return number(measure ? 0 : check_hour(r, t), twelve_hour(t.tm_hour), 2, 2);
    case 'j':
      return number(measure || in_range(t.tm_yday, 0, 365) ? 0 : fail(r.loc, GL_ETYDAY),
                    one_based(t.tm_yday), 3, 3);
    case 'm':
      // %m's measure floor is the digit count of the month count less one: 12 months give
      // decimal_digits(11) = 2.
      return number(measure ? 0 : check_month(r, t), one_based(t.tm_mon), 2,
                    decimal_digits(std::max(month_count(r.loc) - 1, 0)));
    case 'M':
      return number(measure ? 0 : check_min(r, t), t.tm_min, 2, 2);
    case 'S':
      return number(measure ? 0 : check_sec(r, t), t.tm_sec, 2, 2);
    case 'u':
      return number(measure ? 0 : check_wday(r, t), t.tm_wday == 0 ? 7 : t.tm_wday, 2, 1);
    case 'w':
      return number(measure ? 0 : check_wday(r, t), t.tm_wday, 2, 1);
    case 'y':
      // %y makes no range check. A year A.D. below 0 gives a negative remainder, which put_int
      // prints with the negative sign.
      return number(0, static_cast<int>(year_of(t) % 100), 2, 2);
    case 'Y': {
      f = with_default(f, 4);
      if (measure) return add_number(r, 4, f), 0;
      if (check_year(r, t) < 0) return -1;
      // A failure to write the year is reported as GL_ENOYEAR, replacing format_decimal's error.
      if (put_int(r, static_cast<int>(std::abs(year_of(t))), f) < 0) return fail(r.loc, GL_ENOYEAR);
      return 0;
    }
    case 'D': {
      f = with_default(f, 2);
      if (measure) {
        int digits = decimal_digits(std::max(month_count(r.loc) - 1, 0));
        // %D measures at least 4 + the month digits + 2: with 12 months, 8.
        measure_numbers(r, 3, 4 + digits + 2, f);
        return 0;
      }
      if (check_month(r, t) < 0 || check_mday(r, t) < 0 || check_year(r, t) < 0) return -1;
      int v[] = {one_based(t.tm_mon), t.tm_mday, static_cast<int>(year_of(t) % 100)};
      return plain_numbers(r, v, 3, '/', f);
    }
    case 'R': {
      if (measure) {
        measure_numbers(r, 2, 5, f);
        return 0;
      }
      if (check_hour(r, t) < 0 || check_min(r, t) < 0) return -1;
      int v[] = {t.tm_hour, t.tm_min};
      return plain_numbers(r, v, 2, ':', f);
    }
    case 'T': {
      if (measure) {
        measure_numbers(r, 3, 8, f);
        return 0;
      }
      // %T checks seconds, then minutes, then hours, so the first out-of-range field in that order
      // decides the error.
      if (check_sec(r, t) < 0 || check_min(r, t) < 0 || check_hour(r, t) < 0) return -1;
      int v[] = {t.tm_hour, t.tm_min, t.tm_sec};
      return plain_numbers(r, v, 3, ':', f);
    }
    default:
      return fail(r.loc, GL_EDIRECTIVE);
  }
}

/* The main loop over one format: characters written, or -1. */
int run_format(Run &r, const gl_wchar *format, const alt_tm &t) {
  // A missing format, at any nesting depth, fails with GL_ENOREGISTRY.
  if (format == nullptr) return fail(r.loc, GL_ENOREGISTRY);
  for (const gl_wchar *p = format; *p != 0;) {
    if (*p != '%') {
      if (r.size_only()) {
        // A literal measures one character and its multibyte length, counted as at least one byte.
        r.add(1, std::max(gl_wclen(r.loc, *p), 1));
      } else if (put_wc(r, *p) < 0) {
        return -1;
      }
      ++p;
      continue;
    }
    ++p;
    Field f;
    // Starts at 1, so the field is left-justified only when the scan sets -1.
    int justification = 1;
    uint32_t flags = 0;
    // No argument list is passed, so a '*' width only sets a flag that is not used here, and a '*'
    // precision fails.
    if (glsref::scan_format_modifiers(r.loc, &p, &justification, &f.fill, &f.width, &f.precision,
                                      &flags, nullptr, nullptr) < 0)
      return -1;
    f.left = justification < 0;
    if (*p == 'E' && !has_eras(r.loc)) ++p;
    if (*p == 'O' && !has_alt_digits(r.loc)) ++p;
    gl_wchar letter = *p;
    if (letter == 0) return fail(r.loc, GL_EDIRECTIVE);
    ++p;
    int rc;
    // The 'i' prefix is always recognized. 'E' and 'O' remain only when the locale has eras or
    // alternative digits.
    if (letter == 'E' || letter == 'O' || letter == 'i') {
      gl_wchar sub = *p;
      if (sub == 0) return fail(r.loc, GL_EDIRECTIVE);
      /* A second prefix after a skipped one ("%OOd" without alternative
      ** digits) is no directive. */
      if ((letter == 'E' && !has_eras(r.loc)) || (letter == 'O' && !has_alt_digits(r.loc)))
        return fail(r.loc, GL_EDIRECTIVE);
      ++p;
      if (letter == 'E')
        rc = do_era(r, sub, t, f);
      else if (letter == 'O')
        rc = do_alt(r, sub, t, f);
      else
        rc = do_inx(r, sub, &p, t, f);
    } else {
      rc = do_plain(r, letter, &p, t, f);
    }
    if (rc < 0) return -1;
  }
  // Size-only runs return 0. The caller reads the measures instead.
  return r.size_only() ? 0 : r.count;
}

/* The formatter proper: converts to the locale's calendar, runs the format
** and ends the text. Characters written (0 in size-only mode), or -1. */
int format_time(gl_locale *loc, gl_wchar *buffer, int size, const gl_wchar *format,
                const alt_tm &time, int *max_chars, int *max_bytes) {
  // The run starts at the buffer with capacity size, including the terminator's slot, at depth 0
  // and with empty list measures.
  Run r {loc, buffer, 0, size, max_chars, max_bytes, 0, {}, {}, {}, {}, {}, {}, {}, {}};
  // The name lists are measured before the format is checked, so they are ready for nested runs
  // too.
  if (r.size_only()) measure_lists(r);
  if (format == nullptr) return fail(loc, GL_ENOREGISTRY);
  alt_tm local = time;
  // A non-Gregorian locale first converts the time to its own calendar. A failed conversion
  // returns -1 with the converter's error.
  if (loc->ltime.calendar != GL_CAL_GREGORIAN && gl_cal_gregorian_to_local(loc, &time, &local) != 0)
    return -1;
  int n = run_format(r, format, local);
  if (n < 0) return -1;
  // Hitting the saturation limit in size-only mode fails the call with GL_E2BIG instead of
  // reporting a capped measure.
  if (r.size_only()) return r.saturated() ? fail(loc, GL_E2BIG) : 0;
  // The terminator needs its own slot, so the text may use at most size - 1 characters.
  if (r.count + 1 > r.capacity) return fail(loc, GL_E2BIG);
  *r.out = 0;
  return n;
}

/* The former wide entries over those workers. */
int wcsfnum(gl_locale *loc, gl_wchar *out, int size, const gl_wchar *format, ...) {
  // A size of 0 is accepted. Then only an empty format succeeds, writing just the terminator at
  // out[0].
  if (out == nullptr || size < 0) {
    store_error(loc, GL_E2BIG);
    return -1;
  }
  va_list args;
  va_start(args, format);
  int n = wcsfnum1(loc, out, size, format, &args);
  va_end(args);
  return n;
}

int wcsfmon(gl_locale *loc, gl_wchar *buffer, int size, const gl_wchar *format, ...) {
  // The monetary size counts the terminator, so it must be at least 1.
  if (buffer == nullptr || size < 1) {
    store_error(loc, GL_E2BIG);
    return -1;
  }
  va_list args;
  va_start(args, format);
  int n = wcsfmon1(loc, buffer, size, format, &args);
  va_end(args);
  return n;
}

int wide_ftime(gl_locale *loc, gl_wchar *buffer, int size, const gl_wchar *format,
               gl_time_rec *time) {
  // The wide time formatter reports every failure as 0 characters and leaves the cause in the
  // error word.
  if (time == nullptr) {
    store_error(loc, GL_ENULLPTR);
    return 0;
  }
  alt_tm t = tm_to_alt_tm(*time, time->tm_mon);
  if (buffer == nullptr || size < 0) {
    store_error(loc, GL_E2BIG);
    return 0;
  }
  int n = format_time(loc, buffer, size, format, t, nullptr, nullptr);
  return n < 0 ? 0 : n;
}

}  // namespace

namespace {

/* The former multibyte route: a zeroed heap output of size + 1, a heap
** wide copy of the format, the wide formatter, the copy back. */
template <typename Wide>
int multibyte_route(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
                    Wide &&wide) {
  // A zeroed wide buffer of size + 1 gives the number formatter's terminator a slot even when the
  // text fills size characters. The bytes are then cut to size by get_mbstring.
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
  // A failed widening returns -1 with widen_copy's error, after freeing the wide output.
  if (wide_format == nullptr) {
    _gl_free_ptr(wide_out);
    return -1;
  }
  int n = wide(wide_out, wide_format);
  // Only a successful wide run is converted. The result is the multibyte byte count, or -1 from
  // either step.
  if (n >= 0) n = get_mbstring(loc, out, size, wide_out);
  _gl_free_ptr(wide_format);
  _gl_free_ptr(wide_out);
  return n;
}

}  // namespace

int wcsfnum8(gl_locale *loc, gl_wchar *out, int size, const gl_wchar *format, void *const *pointers,
             const double *doubles) {
  // Passes all eight pointers, then all eight doubles, as the variadic arguments on every call.
  // Each directive reads the next argument of its own type.
  return wcsfnum(loc, out, size, format, pointers[0], pointers[1], pointers[2], pointers[3],
                 pointers[4], pointers[5], pointers[6], pointers[7], doubles[0], doubles[1],
                 doubles[2], doubles[3], doubles[4], doubles[5], doubles[6], doubles[7]);
}

int wcsfmon8(gl_locale *loc, gl_wchar *out, int size, const gl_wchar *format,
             const double *doubles) {
  return wcsfmon(loc, out, size, format, doubles[0], doubles[1], doubles[2], doubles[3], doubles[4],
                 doubles[5], doubles[6], doubles[7]);
}

int wcsftime(gl_locale *loc, gl_wchar *buffer, int size, const gl_wchar *format,
             gl_time_rec *time) {
  return wide_ftime(loc, buffer, size, format, time);
}

// The wide formatter gets the same size, counted in characters. get_mbstring then applies it again
// in bytes.
int mbsfnum(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
            void *const *pointers, const double *doubles) {
  return multibyte_route(loc, out, size, format, [&](gl_wchar *wide_out, gl_wchar *wide_format) {
    return wcsfnum8(loc, wide_out, size, wide_format, pointers, doubles);
  });
}

int mbsfmon(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
            const double *doubles) {
  return multibyte_route(loc, out, size, format, [&](gl_wchar *wide_out, gl_wchar *wide_format) {
    return wcsfmon8(loc, wide_out, size, wide_format, doubles);
  });
}

int mbsftime(gl_locale *loc, unsigned char *buffer, int size, const unsigned char *format,
             gl_time_rec *time) {
  // A missing time gives 0 with GL_ENULLPTR. A missing format gives 0 and stores no error.
  if (time == nullptr) {
    store_error(loc, GL_ENULLPTR);
    return 0;
  }
  if (format == nullptr) return 0;
  gl_wchar *wide_format = widen_copy(loc, format);
  // A failed widening gives 0 when memory ran out, and -1 for any other error.
  if (wide_format == nullptr) return load_error(loc) == GL_ENOMEM ? 0 : -1;
  int result = 0;
  // A missing buffer or a size below 1 gives 0 with GL_E2BIG. An empty result or a failed
  // conversion back to multibyte also gives 0.
  if (buffer != nullptr && size > 0) {
    gl_wchar *wide_out = alloc_zeroed<gl_wchar>(static_cast<std::size_t>(size));
    if (wide_out == nullptr) {
      store_error(loc, GL_ENOMEM);
    } else {
      if (wide_ftime(loc, wide_out, size, wide_format, time) > 0) {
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
