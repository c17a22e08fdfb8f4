/*
** decimal_internal.h: what the DECIMAL modules share beyond gen_decimal.h:
** the exponent limits of a stored value, the magnitude comparison, and the
** digit-by-digit arithmetic (decimal.cpp) that serves the operands the
** wide-integer arithmetic (decimal_wide.cpp) does not take, and the text
** routes of dectodbl, dectoasc and deccvasc kept for what their direct forms hand
** over. Each pair gives the same results byte for byte; the fuzz target
** fuzz_decimal_wide and the unit tests hold them side by side.
*/
#ifndef DVZ_GENLIB_DECIMAL_INTERNAL_H
#define DVZ_GENLIB_DECIMAL_INTERNAL_H

#include <algorithm>

#include "gen_decimal.h"

namespace dvz_genlib {

/* The exponent of zero (and of an underflowed value) and of an overflowed
** value. */
constexpr int dec_zero_exponent = -64;
constexpr int dec_max_exponent = 63;

/* Addition aligns the smaller operand in a window of this many digits
** after the larger one's first and drops its digits past it; division
** develops this many quotient digits, truncated, before the normaliser
** rounds on the 17th. Stored results depend on both. */
constexpr int dec_addition_window = 17;
constexpr int dec_quotient_digits = 18;

/* Clamps the exponent of a result with digits: 0, or -1201 with the
** exponent raised to -64, or -1200 with it lowered to 63. */
inline int dec_clamp_exponent(int &exponent) {
  if (exponent < dec_zero_exponent) {
    exponent = dec_zero_exponent;
    return value_err_underflow;
  }
  if (exponent >= dec_max_exponent) {
    exponent = dec_max_exponent;
    return value_err_overflow;
  }
  return 0;
}

/* Digits in use, kept within the record whatever npairs holds. */
inline int dec_pairs_in_use(const dec_t *v) { return std::clamp<int>(v->npairs, 0, DECSIZE); }

/* Magnitude comparison: -1, 0 or 1 as |a| <, == or > |b|; a value with no
** digits is zero whatever its exponent. */
inline int dec_compare_magnitudes(const dec_t *a, const dec_t *b) {
  int na = dec_pairs_in_use(a);
  int nb = dec_pairs_in_use(b);
  if (na == 0 || nb == 0) return (na != 0) - (nb != 0);
  if (a->exponent != b->exponent) return a->exponent > b->exponent ? 1 : -1;
  int n = std::min(na, nb);
  for (int i = 0; i < n; ++i) {
    if (a->pairs[i] != b->pairs[i]) return a->pairs[i] > b->pairs[i] ? 1 : -1;
  }
  return (na > nb) - (na < nb);
}

/* The arithmetic digit by digit in base 100, for every operand: same
** contract as decadd, decsub, decmul and decdiv. */
int decadd_digitwise(const dec_t *a, const dec_t *b, dec_t *result);
int decsub_digitwise(const dec_t *a, const dec_t *b, dec_t *result);
int decmul_digitwise(const dec_t *a, const dec_t *b, dec_t *result);
int decdiv_digitwise(const dec_t *a, const dec_t *b, dec_t *result);

/* dectodbl by way of the value's text in the conventions in force, read by
** rstod: for the values and conventions the direct conversion does not
** take. Same contract as dectodbl. */
int dectodbl_text(const dec_t *value, double *result);

/* dectoasc by way of the mode-2 digit string: for the values and fields
** the direct writer hands over. Same contract as dectoasc. */
int dectoasc_general(const dec_t *value, char *buffer, int length, int places);

/* deccvasc on a terminated work copy, under any conventions: for the texts
** the direct scan hands over. Same contract as deccvasc. */
int deccvasc_general(const char *text, int length, dec_t *result);

}  // namespace dvz_genlib

#endif
