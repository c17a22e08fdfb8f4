/*
** decimal_wide.cpp: decadd, decsub, decmul and decdiv on the digits as
** wide integers. Addition and subtraction take the 16 digit bytes of each
** operand as one 128-bit word and add them digit by digit in base 100 with
** binary carries (a byte added in excess 156 carries on from 100). The
** multiplication and the division read each operand's digits once into an
** unsigned 128-bit coefficient (16 digits are below 10^32 < 2^107) and form
** the product (in 10^8 or 10^16 limbs) or the quotient (a 256-bit dividend
** over a one- or two-limb divisor) with wide integer operations. Every
** result is rounded once, as the normaliser rounds, and written back as
** base-100 digits.
**
** The results are those of the digit-by-digit arithmetic in decimal.cpp,
** byte for byte, including its two kept quirks: addition drops the smaller
** operand's digits past a 17-digit window, and division truncates to 18
** quotient digits before rounding on the 17th; the result record's bytes
** past its digits are left as they were. Operands that are not normalised
** (a sign other than 0 or 1, a count outside 0..16, a zero first or last
** digit, a digit above 99) go to that arithmetic unchanged. The conditions
** of x86-64 divq hold wherever it is used (the high word below the
** divisor); other targets divide the same 128-bit values.
*/
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "decimal_internal.h"
#include "gen_decimal.h"

namespace {

using dvz_genlib::dec_addition_window;
using dvz_genlib::dec_compare_magnitudes;
using dvz_genlib::dec_max_exponent;
using dvz_genlib::dec_quotient_digits;
using dvz_genlib::dec_zero_exponent;

using u128 = unsigned __int128;

/* The addition window: a carry digit, the 16 digits of a 128-bit word and
** one digit after them. */
static_assert(dec_addition_window == DECSIZE + 1);

constexpr uint64_t ten8 = 100000000ULL;
constexpr uint64_t ten16 = ten8 * ten8;
constexpr uint64_t ten18 = ten16 * 100;

/* 100^k for k = 0..19 (100^19 = 10^38 is the last below 2^128). */
constexpr int pow100_count = 20;
constexpr std::array<u128, pow100_count> pow100 = [] {
  std::array<u128, pow100_count> p {};
  p[0] = 1;
  for (int k = 1; k < pow100_count; ++k)
    p[k] = p[k - 1] * 100;
  return p;
}();

/* For a bit length b, the base-100 digit count of 2^(b-1): a number of b
** bits has that many digits or one more. */
constexpr std::array<uint8_t, 129> digits_at_bits = [] {
  std::array<uint8_t, 129> t {};
  for (int b = 1; b <= 128; ++b) {
    u128 v = u128 {1} << (b - 1);
    uint8_t k = 0;
    while (k < pow100_count && v >= pow100[k])
      ++k;
    t[b] = k;
  }
  return t;
}();

/* 100^s for s = 0..32 in four 64-bit limbs, least significant first. */
using Limbs4 = std::array<uint64_t, 4>;
constexpr int max_dividend_shift = 2 * DECSIZE;
constexpr std::array<Limbs4, max_dividend_shift + 1> pow100_limbs = [] {
  std::array<Limbs4, max_dividend_shift + 1> p {};
  p[0] = {1, 0, 0, 0};
  for (int s = 1; s <= max_dividend_shift; ++s) {
    u128 carry = 0;
    for (int i = 0; i < 4; ++i) {
      u128 v = u128 {p[s - 1][i]} * 100 + carry;
      p[s][i] = static_cast<uint64_t>(v);
      carry = v >> 64;
    }
  }
  return p;
}();

int digits100(u128 c) {
  if (c == 0) return 0;
  const uint64_t hi = static_cast<uint64_t>(c >> 64);
  const int bits =
      hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<uint64_t>(c));
  int k = digits_at_bits[static_cast<size_t>(bits)];
  if (k < pow100_count && c >= pow100[static_cast<size_t>(k)]) ++k;
  return k;
}

/* (hi:lo) / d with hi < d: the quotient, and the remainder in *rem. */
inline uint64_t divide_128_64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t *rem) {
#if defined(__x86_64__)
  uint64_t q;
  uint64_t r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  const u128 n = u128 {hi} << 64 | lo;
  *rem = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#endif
}

/* Eight base-100 digits, the first in the most significant byte, as an
** integer below 10^16. */
inline uint64_t from_digit_bytes(uint64_t w) {
  w = ((w >> 8) & 0x00FF00FF00FF00FFULL) * 100 + (w & 0x00FF00FF00FF00FFULL);
  w = ((w >> 16) & 0x0000FFFF0000FFFFULL) * 10000 + (w & 0x0000FFFF0000FFFFULL);
  return (w >> 32) * ten8 + (w & 0xFFFFFFFFULL);
}

/* No byte of w is above 99. */
inline bool digit_bytes(uint64_t w) {
  return ((w | (w + 0x1C1C1C1C1C1C1C1CULL)) & 0x8080808080808080ULL) == 0;
}

inline uint64_t load_big_endian(const unsigned char *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

/* A coefficient as two halves below 10^16: value = hi * 10^16 + lo. */
struct Coefficient {
  uint64_t hi = 0;
  uint64_t lo = 0;
  u128 value() const { return u128 {hi} * ten16 + lo; }
};

inline void store_big_endian(unsigned char *p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

inline u128 load_big_endian_128(const unsigned char *p) {
  return u128 {load_big_endian(p)} << 64 | load_big_endian(p + 8);
}

inline int leading_zero_bits(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  return hi != 0 ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<uint64_t>(v));
}

inline int trailing_zero_bits(u128 v) {
  const uint64_t lo = static_cast<uint64_t>(v);
  return lo != 0 ? std::countr_zero(lo) : 64 + std::countr_zero(static_cast<uint64_t>(v >> 64));
}

/*
** The digits of a normalised, non-NULL value as 16 bytes, the first digit
** in the top byte and zero bytes past npairs; false for a value this path
** does not take.
*/
inline bool digit_bytes_of(const dec_t *v, u128 &bytes) {
  if (v->sign != 0 && v->sign != 1) return false;
  const int n = v->npairs;
  if (n == 0) {
    bytes = 0;
    return true;
  }
  if (n < 0 || n > DECSIZE || v->pairs[0] == 0 || v->pairs[n - 1] == 0) return false;
  constexpr int half = DECSIZE / 2;
  uint64_t high = load_big_endian(v->pairs);
  uint64_t low = 0;
  if (n <= half) {
    high &= ~uint64_t {0} << (8 * (half - n));
  } else {
    low = load_big_endian(v->pairs + half);
    low &= ~uint64_t {0} << (8 * (DECSIZE - n));
  }
  bytes = u128 {high} << 64 | low;
  return digit_bytes(high) && digit_bytes(low);
}

/* The coefficient of a normalised, non-NULL value (its digits read as an
** integer, so the value is c * 100^(exponent - npairs)); false for a value
** this path does not take. */
inline bool load(const dec_t *v, Coefficient &c) {
  if (v->sign != 0 && v->sign != 1) return false;
  const int n = v->npairs;
  if (n == 0) {
    c = Coefficient {};
    return true;
  }
  if (n < 0 || n > DECSIZE || v->pairs[0] == 0 || v->pairs[n - 1] == 0) return false;
  constexpr int half = DECSIZE / 2;
  if (n <= half) {
    /* The digits past n drop off the end. */
    const uint64_t w = load_big_endian(v->pairs) >> (8 * (half - n));
    c.hi = 0;
    c.lo = from_digit_bytes(w);
    return digit_bytes(w);
  }
  const u128 bytes = load_big_endian_128(v->pairs) >> (8 * (DECSIZE - n));
  const uint64_t high = static_cast<uint64_t>(bytes >> 64);
  const uint64_t low = static_cast<uint64_t>(bytes);
  c.hi = from_digit_bytes(high);
  c.lo = from_digit_bytes(low);
  return digit_bytes(high) && digit_bytes(low);
}

/* The coefficient of a normalised, non-NULL value of at most 8 digits as
** two 10^8 limbs, value = hi * 10^8 + lo, each gathered straight from its
** four digit bytes (both halves side by side in one word); false for a
** value this path does not take. */
inline bool load_limbs(const dec_t *v, uint64_t &hi, uint64_t &lo) {
  if (v->sign != 0 && v->sign != 1) return false;
  const int n = v->npairs;
  if (n == 0) {
    hi = lo = 0;
    return true;
  }
  constexpr int half = DECSIZE / 2;
  if (n < 0 || n > half || v->pairs[0] == 0 || v->pairs[n - 1] == 0) return false;
  uint64_t w = load_big_endian(v->pairs) >> (8 * (half - n));
  if (!digit_bytes(w)) return false;
  w = ((w >> 8) & 0x00FF00FF00FF00FFULL) * 100 + (w & 0x00FF00FF00FF00FFULL);
  w = ((w >> 16) & 0x0000FFFF0000FFFFULL) * 10000 + (w & 0x0000FFFF0000FFFFULL);
  hi = w >> 32;
  lo = w & 0xFFFFFFFFULL;
  return true;
}

/* Every byte of a 128-bit word set to b. */
constexpr u128 every_byte(uint8_t b) {
  u128 v = 0;
  for (int i = 0; i < 16; ++i)
    v = v << 8 | b;
  return v;
}

constexpr u128 byte_tops = every_byte(0x80);
constexpr u128 excess_100 = every_byte(156); /* 256 - 100 */

/* a + b digit by digit in base 100 (bytes 0..99, most significant first):
** b is added in excess 156, so that a byte carries on from 100 as a binary
** byte does from 256. A byte that carried holds 0..99, one that did not
** 156..255 and gives the excess back. The carry out of the first digit is
** *carry. */
inline u128 add_base100(u128 a, u128 b, bool &carry) {
  const u128 sum = a + b + excess_100;
  const u128 kept = sum & byte_tops;
  carry = (kept >> 127) == 0;
  return sum - (kept >> 7) * 156;
}

/* a - b - borrow digit by digit in base 100, a not below b + borrow: a
** byte that borrowed 256 holds 157..255 and gives back 156, one that did
** not holds 0..99. */
inline u128 subtract_base100(u128 a, u128 b, unsigned borrow) {
  const u128 difference = a - b - borrow;
  return difference - ((difference & byte_tops) >> 7) * 156;
}

/* Four base-100 digits of x (below 10^8) as a 32-bit word, most
** significant digit in the top byte: the two halves below 10^4 are divided
** by 100 side by side in 32-bit lanes ((n * 10486) >> 20 is n / 100 for n
** below 43699). */
inline uint32_t four_digits(uint64_t x) {
  const uint64_t halves = (x / 10000) << 32 | (x % 10000);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
  /* Each lane's two digits side by side in its low 16 bits; the high
  ** lane's then move down next to the low one's. */
  const uint64_t pairs = hundreds << 8 | (halves - hundreds * 100);
  return static_cast<uint32_t>(pairs >> 16 | (pairs & 0xFFFF));
}

/* Eight base-100 digits of x (below 10^16), most significant in the top
** byte. */
inline uint64_t eight_digits(uint64_t x) {
  return uint64_t {four_digits(x / ten8)} << 32 | four_digits(x % ten8);
}

/* Nine base-100 digits of x (below 10^18) into out, most significant
** first. */
inline void put_nine_digits(uint64_t x, unsigned char *out) {
  out[0] = static_cast<unsigned char>(x / ten16);
  store_big_endian(out + 1, eight_digits(x % ten16));
}

/* Base-100 digits of x below 100^9. */
inline int digits100_64(uint64_t x) {
  if (x == 0) return 0;
  const int k = digits_at_bits[static_cast<size_t>(64 - std::countl_zero(x))];
  return k < 9 && x >= static_cast<uint64_t>(pow100[static_cast<size_t>(k)]) ? k + 1 : k;
}

void set_zero(dec_t *v) {
  v->sign = 1;
  v->exponent = dec_zero_exponent;
  v->npairs = 0;
}

void set_null(dec_t *v) {
  v->sign = -1;
  v->exponent = 0;
  v->npairs = 0;
}

/*
** Stores the digits (16 bytes, most significant first, the first not 0)
** with the sign and exponent as the normaliser does: trailing zero digits
** dropped, the exponent clamped; the record's bytes past the digits are
** left as they were. Returns 0, -1200 or -1201.
*/
int store_digit_bytes(dec_t *result, int sign, int exponent, u128 digits) {
  const int n = DECSIZE - trailing_zero_bits(digits) / 8;
  const int status = dvz_genlib::dec_clamp_exponent(exponent);
  const u128 unused = n == DECSIZE ? 0 : ~u128 {0} >> (8 * n);
  const u128 merged = (digits & ~unused) | (load_big_endian_128(result->pairs) & unused);
  store_big_endian(result->pairs, static_cast<uint64_t>(merged >> 64));
  store_big_endian(result->pairs + 8, static_cast<uint64_t>(merged));
  result->sign = sign == 0 ? 0 : 1;
  result->exponent = static_cast<int16_t>(exponent);
  result->npairs = static_cast<int16_t>(n);
  return status;
}

/*
** Writes (high * 10^18 + low) * 100^scale, high and low below 10^18, as
** the normaliser does for a run of digits: more than 16 significant digits
** are cut to 16, one added when the 17th is 50 or more (the digits after it
** are not looked at). Returns 0, -1200 or -1201.
*/
int store_halves(dec_t *result, int sign, int scale, uint64_t high, uint64_t low) {
  constexpr int half = 9;
  if (high == 0 && low == 0) {
    set_zero(result);
    return 0;
  }
  const int k = high != 0 ? digits100_64(high) + half : digits100_64(low);
  int kept = half; /* digits of low in use */
  if (k > DECSIZE) {
    /* At most 18 digits: the cut lies in low. */
    const int drop = k - DECSIZE;
    const uint64_t next = (drop == 1 ? low : low / 100) % 100;
    low = drop == 1 ? low / 100 : low / 10000;
    kept = half - drop;
    scale += drop;
    if (next >= 50 && ++low == static_cast<uint64_t>(pow100[static_cast<size_t>(kept)])) {
      low = 0;
      if (++high == static_cast<uint64_t>(pow100[half])) {
        high = 1;
        scale += half;
      }
    }
  }
  /* Room for 16 bytes from any first digit. */
  unsigned char digits[2 * half + DECSIZE] = {};
  put_nine_digits(high, digits);
  put_nine_digits(low * static_cast<uint64_t>(pow100[static_cast<size_t>(half - kept)]),
                  digits + half);
  int first = 0;
  while (load_big_endian(digits + first) == 0)
    first += 8;
  first += std::countl_zero(load_big_endian(digits + first)) / 8;
  return store_digit_bytes(result, sign, scale + half + kept - first,
                           load_big_endian_128(digits + first));
}

/* store_halves for w * 100^scale, w below 10^36. */
int store_rounded(dec_t *result, int sign, int scale, u128 w) {
  uint64_t low = 0;
  const uint64_t high =
      divide_128_64(static_cast<uint64_t>(w >> 64), static_cast<uint64_t>(w), ten18, &low);
  return store_halves(result, sign, scale, high, low);
}

/*
** a + b with b's sign taken as b_sign, on the digit bytes; false when an
** operand is not one this path takes. The window of the digit-by-digit
** addition: x's digits at positions 1..16, y's from d + 1, a carry at 0
** and y's digit at 17, if any, kept for rounding; y's digits past 17 are
** dropped.
*/
/*
** a + b with b's sign taken as b_sign, on the digit bytes; false when an
** operand is not one this path takes. The window of the digit-by-digit
** addition: x's digits at positions 1..16, y's from d + 1, a carry at 0
** and y's digit at 17, if any, kept for rounding; y's digits past 17 are
** dropped.
*/
/* c ? a : b as a conditional move: the compiler would branch, and the
** conditions here are as random as the operands. */
inline uint64_t choose64(bool c, uint64_t a, uint64_t b) {
#if defined(__x86_64__)
  __asm__("testb %1, %1\n\tcmovnz %2, %0" : "+r"(b) : "q"(c), "r"(a) : "cc");
  return b;
#else
  const uint64_t mask = uint64_t {0} - static_cast<uint64_t>(c);
  return (a & mask) | (b & ~mask);
#endif
}

inline u128 choose(bool c, u128 a, u128 b) {
  return u128 {choose64(c, static_cast<uint64_t>(a >> 64), static_cast<uint64_t>(b >> 64))} << 64 |
         choose64(c, static_cast<uint64_t>(a), static_cast<uint64_t>(b));
}

[[gnu::always_inline]] inline bool add_digit_bytes(const dec_t *a, const dec_t *b, int b_sign,
                                                   dec_t *result, int *status) {
  u128 x_digits = 0;
  u128 y_digits = 0;
  if (!digit_bytes_of(a, x_digits) || !digit_bytes_of(b, y_digits)) return false;
  /* The larger magnitude is x (a when equal): exponents first, a value
  ** without digits below all, then the digit bytes, which compare as the
  ** digit strings do. */
  const int a_key = a->npairs == 0 ? INT_MIN : a->exponent;
  const int b_key = b->npairs == 0 ? INT_MIN : b->exponent;
  int x_exponent = a->exponent;
  int y_exponent = b->exponent;
  int x_sign = a->sign;
  if (a_key < b_key || (a_key == b_key && x_digits < y_digits)) {
    std::swap(x_digits, y_digits);
    std::swap(x_exponent, y_exponent);
    x_sign = b_sign;
  }
  if (x_digits == 0) {
    set_zero(result);
    *status = 0;
    return true;
  }
  const int d = x_exponent - y_exponent;
  /* d < 0 only for a zero y built by hand with a large exponent. */
  const u128 aligned = d < 0 || d >= DECSIZE ? 0 : y_digits >> (8 * d);
  unsigned tail =
      d >= 1 && d <= DECSIZE ? static_cast<unsigned>(y_digits >> (8 * (d - 1))) & 0xFF : 0;
  /* The digits at positions 0 (the carry), 1..16 (sum) and 17 (tail). */
  bool carry = false;
  u128 sum = 0;
  if (a->sign == b_sign) {
    sum = add_base100(x_digits, aligned, carry);
  } else {
    const unsigned borrow = tail != 0 ? 1 : 0;
    sum = subtract_base100(x_digits, aligned, borrow);
    if (borrow != 0) tail = 100 - tail;
    if (sum == 0) {
      if (tail == 0) {
        set_zero(result);
        *status = 0;
      } else {
        *status = store_digit_bytes(result, x_sign, x_exponent - DECSIZE, u128 {tail} << 120);
      }
      return true;
    }
  }
  /* The first 16 significant digits and the 17th. */
  u128 first16 = sum;
  unsigned next = tail;
  int exponent = x_exponent;
  if (carry) {
    first16 = u128 {1} << 120 | sum >> 8;
    next = static_cast<unsigned>(sum) & 0xFF;
    ++exponent;
  } else if (const int lead = leading_zero_bits(sum) / 8; lead != 0) {
    first16 = sum << (8 * lead) | u128 {tail} << (8 * (lead - 1));
    next = 0;
    exponent -= lead;
  }
  if (next >= 50) {
    /* One more: the trailing 99s become 0 and the digit before them grows;
    ** 16 nines become a single 1. */
    const u128 nines = first16 ^ every_byte(99);
    if (nines == 0) {
      first16 = u128 {1} << 120;
      ++exponent;
    } else {
      const int run = trailing_zero_bits(nines) / 8;
      first16 = (first16 & (~u128 {0} << (8 * run))) + (u128 {1} << (8 * run));
    }
  }
  *status = store_digit_bytes(result, x_sign, exponent, first16);
  return true;
}

/* The product of two coefficients above 19 digits together, in 10^16
** limbs, rounded as the normaliser rounds the digit string. */
int store_long_product(dec_t *result, int sign, int scale, const Coefficient &x,
                       const Coefficient &y) {
  uint64_t l0 = 0;
  uint64_t l1 = 0;
  const u128 p0 = u128 {x.lo} * y.lo;
  const uint64_t c0 =
      divide_128_64(static_cast<uint64_t>(p0 >> 64), static_cast<uint64_t>(p0), ten16, &l0);
  const u128 mid = u128 {x.hi} * y.lo + u128 {x.lo} * y.hi + c0;
  const uint64_t c1 =
      divide_128_64(static_cast<uint64_t>(mid >> 64), static_cast<uint64_t>(mid), ten16, &l1);
  const u128 top = u128 {x.hi} * y.hi + c1;
  if (top == 0) return store_rounded(result, sign, scale, u128 {l1} * ten16 + l0);
  /* The product is top, then the 16 digits of l1 and l0: the first j of
  ** those complete the 16 kept digits, the next is the 17th. */
  const int j = DECSIZE - digits100(top);
  constexpr int half = DECSIZE / 2;
  auto pow64 = [](int k) { return static_cast<uint64_t>(pow100[static_cast<size_t>(k)]); };
  u128 kept = 0;
  uint64_t next = 0;
  if (j < half) {
    kept = l1 / pow64(half - j);
    next = l1 / pow64(half - j - 1) % 100;
  } else {
    kept = u128 {l1} * pow64(j - half) + l0 / pow64(DECSIZE - j);
    next = l0 / pow64(DECSIZE - j - 1) % 100;
  }
  u128 q = top * pow100[static_cast<size_t>(j)] + kept;
  if (next >= 50) ++q;
  return store_rounded(result, sign, scale + DECSIZE - j, q);
}

/* One quotient limb of (rem:n) / d, d = d1:d0 with d1's top bit set and
** rem < d; rem becomes the remainder. */
uint64_t divide_192_128(u128 &rem, uint64_t n, uint64_t d1, uint64_t d0) {
  const uint64_t r1 = static_cast<uint64_t>(rem >> 64);
  const uint64_t r0 = static_cast<uint64_t>(rem);
  uint64_t q = ~uint64_t {0};
  if (r1 < d1) {
    uint64_t unused = 0;
    q = divide_128_64(r1, r0, d1, &unused);
  }
  /* q * d as (p_hi:p_lo), 192 bits, against (rem:n); q is at most two too
  ** large. */
  const u128 low = u128 {q} * d0;
  u128 p_hi = u128 {q} * d1 + (low >> 64);
  uint64_t p_lo = static_cast<uint64_t>(low);
  while (p_hi > rem || (p_hi == rem && p_lo > n)) {
    --q;
    const bool borrow = p_lo < d0;
    p_lo -= d0;
    p_hi -= u128 {d1} + (borrow ? 1 : 0);
  }
  const uint64_t out_lo = n - p_lo;
  const uint64_t borrow = n < p_lo ? 1 : 0;
  const uint64_t out_hi = r0 - static_cast<uint64_t>(p_hi) - borrow;
  rem = u128 {out_hi} << 64 | out_lo;
  return q;
}

/* floor(a * 100^s / b) for a, b below 10^32, b not 0, with a quotient
** known to be below 2^128. */
u128 divide_scaled(u128 a, int s, u128 b) {
  /* The dividend in four limbs: below 100^33 < 2^220. */
  const Limbs4 &p = pow100_limbs[static_cast<size_t>(s)];
  const uint64_t a_limbs[2] = {static_cast<uint64_t>(a), static_cast<uint64_t>(a >> 64)};
  std::array<uint64_t, 5> n {};
  for (int i = 0; i < 2; ++i) {
    u128 carry = 0;
    for (int k = 0; i + k < 4; ++k) {
      const u128 v =
          u128 {a_limbs[i]} * p[static_cast<size_t>(k)] + n[static_cast<size_t>(i + k)] + carry;
      n[static_cast<size_t>(i + k)] = static_cast<uint64_t>(v);
      carry = v >> 64;
    }
  }
  int top = 3;
  while (top > 0 && n[static_cast<size_t>(top)] == 0)
    --top;
  const uint64_t b1 = static_cast<uint64_t>(b >> 64);
  if (b1 == 0) {
    const uint64_t d = static_cast<uint64_t>(b);
    uint64_t rem = 0;
    uint64_t q[4] = {};
    for (int i = top; i >= 0; --i)
      q[i] = divide_128_64(rem, n[static_cast<size_t>(i)], d, &rem);
    return u128 {q[1]} << 64 | q[0];
  }
  /* Normalised so the divisor's top bit is set; the dividend gains a limb. */
  const int shift = std::countl_zero(b1);
  const u128 d = b << shift;
  if (shift != 0) {
    for (int i = 4; i > 0; --i) {
      n[static_cast<size_t>(i)] =
          n[static_cast<size_t>(i)] << shift | n[static_cast<size_t>(i - 1)] >> (64 - shift);
    }
    n[0] <<= shift;
  }
  const uint64_t d1 = static_cast<uint64_t>(d >> 64);
  const uint64_t d0 = static_cast<uint64_t>(d);
  int first = 4;
  while (first > 0 && n[static_cast<size_t>(first)] == 0)
    --first;
  u128 rem = 0;
  uint64_t q[5] = {};
  for (int i = first; i >= 0; --i)
    q[i] = divide_192_128(rem, n[static_cast<size_t>(i)], d1, d0);
  return u128 {q[1]} << 64 | q[0];
}

}  // namespace

extern "C" {

int decadd(const dec_t *a, const dec_t *b, dec_t *result) {
  if (a->sign == -1 || b->sign == -1) {
    set_null(result);
    return 0;
  }
  int status = 0;
  if (add_digit_bytes(a, b, b->sign, result, &status)) return status;
  return dvz_genlib::decadd_digitwise(a, b, result);
}

int decsub(const dec_t *a, const dec_t *b, dec_t *result) {
  if (a->sign == -1 || b->sign == -1) {
    set_null(result);
    return 0;
  }
  int status = 0;
  if (add_digit_bytes(a, b, b->sign == 0 ? 1 : 0, result, &status)) return status;
  return dvz_genlib::decsub_digitwise(a, b, result);
}

int decmul(const dec_t *a, const dec_t *b, dec_t *result) {
  if (a->sign == -1 || b->sign == -1) {
    set_null(result);
    return 0;
  }
  const int sign = a->sign == b->sign ? 1 : 0;
  const int scale = a->exponent + b->exponent - a->npairs - b->npairs;
  uint64_t x1 = 0;
  uint64_t x0 = 0;
  uint64_t y1 = 0;
  uint64_t y0 = 0;
  if (a->npairs + b->npairs <= DECSIZE && load_limbs(a, x1, x0) && load_limbs(b, y1, y0)) {
    /* Below 10^16 each and 16 digits together: the product in four 10^8
    ** limbs from 64-bit products, its digits written without rounding. */
    const uint64_t p0 = x0 * y0;
    const uint64_t p1 = x1 * y0 + x0 * y1 + p0 / ten8;
    const uint64_t p2 = x1 * y1 + p1 / ten8;
    const u128 digits = u128 {eight_digits(p2)} << 64 |
                        (uint64_t {four_digits(p1 % ten8)} << 32 | four_digits(p0 % ten8));
    if (digits == 0) {
      set_zero(result);
      return 0;
    }
    const int lead = leading_zero_bits(digits) / 8;
    return store_digit_bytes(result, sign, scale + DECSIZE - lead, digits << (8 * lead));
  }
  Coefficient ca;
  Coefficient cb;
  if (!load(a, ca) || !load(b, cb)) return dvz_genlib::decmul_digitwise(a, b, result);
  /* Up to 18 digits together the product is below 10^36. */
  if (a->npairs + b->npairs <= dec_quotient_digits)
    return store_rounded(result, sign, scale, ca.value() * cb.value());
  return store_long_product(result, sign, scale, ca, cb);
}

/* The digit-by-digit long division develops floor(a * 100^(17 + nb - na)
** / b) as its 18 quotient digits; the same integer is formed here in one
** wide division. */
int decdiv(const dec_t *a, const dec_t *b, dec_t *result) {
  if (a->sign == -1 || b->sign == -1) {
    set_null(result);
    return 0;
  }
  Coefficient ca;
  Coefficient cb;
  if (!load(a, ca) || !load(b, cb)) return dvz_genlib::decdiv_digitwise(a, b, result);
  if (b->npairs == 0) {
    set_zero(result);
    return value_err_divide_by_zero;
  }
  if (a->npairs == 0) {
    set_zero(result);
    return 0;
  }
  const int sign = a->sign == b->sign ? 1 : 0;
  const int s = dec_quotient_digits - 1 + b->npairs - a->npairs;
  const u128 q = divide_scaled(ca.value(), s, cb.value());
  return store_rounded(result, sign, a->exponent - b->exponent - (dec_quotient_digits - 1), q);
}

}  // extern "C"
