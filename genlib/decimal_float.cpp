/*
** decimal_float.cpp: DECIMAL to and from double and float. A double
** becomes a DECIMAL of 17 (16 with DVZ_USE_PREC_16) correctly rounded
** significant digits, a float of 9 (8); a DECIMAL becomes the double
** nearest its value, computed from its digits (the value's text in the
** conventions in force, read by rstod, gives the same double and remains
** the route for records that are not normalised and for unusual decimal
** points).
*/
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decimal_internal.h"
#include "gen_decimal.h"
#include "gen_dectext.h"
#include "gen_errors.h"
#include "gen_types.h"
#include "number_conventions.h"

namespace {

constexpr int max_digits = 32;

/* Floor of a / 2 for any sign. */
int half_down(int a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }

/* The NULL double for a NULL value, or the status of a locale that does
** not initialise: true when that answers the call (*status set). */
bool answered_without_digits(const dec_t *value, double *result, int *status) {
  if (value->sign == -1) {
    std::memcpy(result, fltnull, sizeof(double));
    *status = 0;
    return true;
  }
  *status = dvz_genlib::load_conventions();
  return *status != 0;
}

/* Powers of ten a double holds exactly. */
constexpr int exact_power_limit = 22;
constexpr std::array<double, exact_power_limit + 1> exact_powers = [] {
  std::array<double, exact_power_limit + 1> p {};
  p[0] = 1.0;
  for (int i = 1; i <= exact_power_limit; ++i)
    p[static_cast<size_t>(i)] = p[static_cast<size_t>(i - 1)] * 10.0;
  return p;
}();

/* The largest integer below which every integer is a double. */
constexpr uint64_t exact_integer_limit = uint64_t {1} << 53;

/*
** The double nearest the value (ties to even), from its digits: a
** coefficient below 2^53 with a power of ten within +-22 is one exact
** multiply or divide; any other value is read by std::from_chars from its
** digits and decimal exponent in a stack buffer. False for a record that
** is not normalised (a count outside 0..16, a digit above 99, an exponent
** outside -64..63, no digits with a positive exponent), which the text
** route takes.
*/
bool direct_double(const dec_t *value, double *result) {
  const int n = value->npairs;
  if (n < 0 || n > DECSIZE || value->exponent < -64 || value->exponent > 63) return false;
  /* No digits and no point: the text has no number to read. */
  if (n == 0 && value->exponent >= 1) return false;
  uint64_t head = 0;
  for (int i = 0; i < n; ++i) {
    if (value->pairs[i] > 99) return false;
    if (i < 9) head = head * 100 + value->pairs[i];
  }
  const int power = 2 * (value->exponent - n);
  double magnitude = 0;
  if (n == 0) {
    magnitude = 0;
  } else if (n <= 9 && head < exact_integer_limit && power >= -exact_power_limit &&
             power <= exact_power_limit) {
    magnitude = power >= 0 ? static_cast<double>(head) * exact_powers[static_cast<size_t>(power)]
                           : static_cast<double>(head) / exact_powers[static_cast<size_t>(-power)];
  } else {
    char text[2 * DECSIZE + 8];
    char *end = dec1to2(value->pairs, n, text);
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, power).ptr;
    if (std::from_chars(text, end, magnitude).ec != std::errc {}) return false;
  }
  *result = value->sign == 0 ? -magnitude : magnitude;
  return true;
}

}  // namespace

extern "C" {

/* The digits and point position come from the C library's "%.*e", which
** rounds half to even on exact ties. */
int deccvfd(double value, dec_t *result, int digits) {
  if (std::memcmp(&value, fltnull, sizeof value) == 0) {
    result->sign = -1;
    result->exponent = 0;
    result->npairs = 0;
    return 0;
  }
  if (!std::isfinite(value)) return value_err_not_number;
  if (value == 0.0) return decload(result, 1, 0, nullptr, 0);
  if (digits < 1) digits = 1;
  if (digits > max_digits) digits = max_digits;
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, std::fabs(value));
  char ascii[max_digits + 1];
  int count = 0;
  const char *p = text;
  for (; *p != 'e' && *p != '\0'; ++p)
    if (*p >= '0' && *p <= '9') ascii[count++] = *p;
  ascii[count] = '\0';
  int point = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
  uint8_t pairs[DECSIZE + 1];
  int npairs = dec2to1(ascii, pairs, point & 1);
  return decload(result, value < 0 ? 0 : 1, half_down(point + 1), pairs, npairs);
}

int deccvdbl(double value, dec_t *result) {
  return deccvfd(value, result, get_useprec16() ? 16 : 17);
}

int deccvflt(double value, dec_t *result) {
  return deccvfd(value, result, get_useprec16() ? 8 : 9);
}

/* The value computed from its digits; the text route only for records
** that are not normalised and for a decimal point other than "." or ",". */
int dectodbl(const dec_t *value, double *result) {
  int status = 0;
  if (answered_without_digits(value, result, &status)) return status;
  const gls_lconv &lc = dvz_genlib::conventions();
  const bool plain_point = lc.decimal_point_len == 1 && lc.locale_decimal_point_len == 1 &&
                           (lc.decimal_point[0] == '.' || lc.decimal_point[0] == ',') &&
                           (lc.locale_decimal_point[0] == '.' || lc.locale_decimal_point[0] == ',');
  if (!plain_point || !direct_double(value, result))
    return dvz_genlib::dectodbl_text(value, result);
  return 0;
}

int dectoflt(const dec_t *value, float *result) {
  if (value->sign == -1) {
    std::memcpy(result, fltnull, sizeof(float));
    return 0;
  }
  double wide = 0;
  int status = dectodbl(value, &wide);
  if (status == 0) *result = static_cast<float>(wide);
  return status;
}

}  // extern "C"

namespace dvz_genlib {

/* Writes value as text ("-", digits, the decimal point in force, "E" and
** the decimal exponent) and reads it with rstod. */
int dectodbl_text(const dec_t *value, double *result) {
  int status = 0;
  if (answered_without_digits(value, result, &status)) return status;
  const gls_lconv &lc = dvz_genlib::conventions();
  char digits[2 * DECSIZE + 1];
  int npairs = value->npairs > DECSIZE ? DECSIZE : (value->npairs < 0 ? 0 : value->npairs);
  dec1to2(value->pairs, npairs, digits);
  const int ndigits = 2 * npairs;
  char text[2 * DECSIZE + 32];
  char *out = text;
  if (value->sign == 0) *out++ = '-';
  auto put_point = [&] {
    std::memcpy(out, lc.decimal_point, static_cast<size_t>(lc.decimal_point_len));
    out += lc.decimal_point_len;
  };
  if (value->exponent < 1) {
    *out++ = '0';
    put_point();
    std::memcpy(out, digits, static_cast<size_t>(ndigits));
    out += ndigits;
    int magnitude = -2 * value->exponent;
    if (magnitude != 0) {
      *out++ = 'E';
      *out++ = '-';
      if (magnitude >= 100) *out++ = '1';
      *out++ = static_cast<char>('0' + magnitude / 10 % 10);
      *out++ = static_cast<char>('0' + magnitude % 10);
    }
  } else if (value->exponent >= npairs) {
    std::memcpy(out, digits, static_cast<size_t>(ndigits));
    out += ndigits;
    int shift = 2 * (value->exponent - npairs);
    if (shift != 0) out += std::snprintf(out, 8, "E%d", shift);
  } else {
    int whole = 2 * value->exponent;
    std::memcpy(out, digits, static_cast<size_t>(whole));
    out += whole;
    put_point();
    std::memcpy(out, digits + whole, static_cast<size_t>(ndigits - whole));
    out += ndigits - whole;
  }
  *out = '\0';
  return rstod(text, result);
}

}  // namespace dvz_genlib
