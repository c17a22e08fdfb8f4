/*
** Fuzz target: the DECIMAL arithmetic on a binary coefficient and the
** direct DECIMAL to double conversion, each against the digit-by-digit or
** text route it replaces (decimal_internal.h), on the same operands.
**
** The input is read as a stream of operand descriptions. Byte 0 chooses
** the kind of each of two operands (bits 0-2 and 3-5: NULL, a normalised
** value of up to 16 digits, a value whose digits run past 16 and round, a
** value at the exponent bounds, or a raw record that is not normalised),
** then each operand takes a length byte, an exponent byte, a sign byte and
** its digit bytes. Every field of the two results and the returned status
** must be the same, for decadd, decsub, decmul and decdiv and for each
** operand given as the result record too; dectodbl must give the same bits
** and status; dectoasc must write the same field as the text route for
** a length and places read from the next four bytes, two per operand. The
** rest of the input, if any, is a text for deccvasc
** against the scan of a terminated work copy.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decimal_internal.h"
#include "fuzz_environment.h"
#include "gen_decimal.h"
#include "gen_dectext.h"

namespace {

using dec_op = int (*)(const dec_t *, const dec_t *, dec_t *);

struct Reader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

/* Two records that the library treats as the same value with the same
** bytes: every header word, and the digits in use. */
bool same(const dec_t &a, const dec_t &b) {
  if (a.sign != b.sign || a.exponent != b.exponent || a.npairs != b.npairs) return false;
  int n = a.npairs < 0 ? 0 : (a.npairs > DECSIZE ? DECSIZE : a.npairs);
  return std::memcmp(a.pairs, b.pairs, static_cast<size_t>(n)) == 0;
}

[[noreturn]] void fail(const char *what, const dec_t &x, const dec_t &y, int s1, int s2) {
  std::fprintf(stderr, "fuzz_decimal_wide: %s (status %d against %d)\n", what, s1, s2);
  for (const dec_t *d : {&x, &y}) {
    std::fprintf(stderr, "  sign %d exponent %d npairs %d:", d->sign, d->exponent, d->npairs);
    for (int i = 0; i < DECSIZE; ++i)
      std::fprintf(stderr, " %02d", d->pairs[i]);
    std::fprintf(stderr, "\n");
  }
  std::abort();
}

dec_t operand(Reader &in, int kind) {
  dec_t d;
  std::memset(&d, 0, sizeof d);
  const uint8_t length = in.next();
  const uint8_t exponent = in.next();
  const uint8_t sign = in.next();
  unsigned char digits[40] = {};
  const int count = length % 41;
  for (int i = 0; i < count; ++i)
    digits[i] = static_cast<unsigned char>(in.next() % 100);
  switch (kind) {
    case 0:
      decload(&d, -1, 0, digits, count);
      break;
    case 1:
    case 2:
      decload(&d, sign & 1, exponent % 130 - 66, digits, count % 17);
      break;
    case 3:
    case 4:
      decload(&d, sign & 1, exponent % 130 - 66, digits, count);
      break;
    case 5:
      decload(&d, sign & 1,
              (exponent & 1) != 0 ? 62 - (exponent >> 1) % 3 : -62 - (exponent >> 1) % 3, digits,
              count);
      break;
    default: {
      /* A record as a caller may have built it by hand. */
      d.sign = static_cast<int16_t>(static_cast<int8_t>(sign) % 3);
      d.exponent = static_cast<int16_t>(static_cast<int8_t>(exponent));
      d.npairs = static_cast<int16_t>(count % 19 - 1);
      for (int i = 0; i < DECSIZE; ++i)
        d.pairs[i] =
            static_cast<unsigned char>(i < count ? (kind == 6 ? digits[i] : in.next()) : in.next());
      break;
    }
  }
  return d;
}

void compare(dec_op fast, dec_op reference, const char *name, const dec_t &a, const dec_t &b) {
  dec_t r1;
  dec_t r2;
  std::memset(&r1, 0x5A, sizeof r1);
  std::memcpy(&r2, &r1, sizeof r2);
  const int s1 = fast(&a, &b, &r1);
  const int s2 = reference(&a, &b, &r2);
  if (s1 != s2 || !same(r1, r2)) fail(name, a, b, s1, s2);
  /* The result record may be an operand. */
  dec_t x = a;
  const int s3 = fast(&x, &b, &x);
  if (s3 != s2 || !same(x, r2)) fail(name, a, b, s3, s2);
  x = b;
  const int s4 = fast(&a, &x, &x);
  if (s4 != s2 || !same(x, r2)) fail(name, a, b, s4, s2);
}

void compare_double(const dec_t &a) {
  double fast = 0;
  double reference = 0;
  const int s1 = dectodbl(&a, &fast);
  const int s2 = dvz_genlib::dectodbl_text(&a, &reference);
  if (s1 != s2 || (s1 == 0 && std::memcmp(&fast, &reference, sizeof fast) != 0)) {
    std::fprintf(stderr, "dectodbl: %.17g against %.17g\n", fast, reference);
    fail("dectodbl", a, a, s1, s2);
  }
}

/* dectoasc against the text of the mode-2 digit string, for a field of
** length bytes (0..63) and places -2..61 taken from the input. */
void compare_text(const dec_t &a, uint8_t length_byte, uint8_t places_byte) {
  const int length = length_byte & 63;
  const int places = (places_byte & 63) - 2;
  char fast[64];
  char reference[64];
  std::memset(fast, 0x5A, sizeof fast);
  std::memset(reference, 0x5A, sizeof reference);
  const int s1 = dectoasc(&a, fast, length, places);
  const int s2 = dvz_genlib::dectoasc_general(&a, reference, length, places);
  if (s1 != s2 || std::memcmp(fast, reference, sizeof fast) != 0) {
    std::fprintf(stderr, "dectoasc, length %d places %d: \"%.*s\" against \"%.*s\"\n", length,
                 places, length, fast, length, reference);
    fail("dectoasc", a, a, s1, s2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in {data, size};
  const uint8_t kinds = in.next();
  const dec_t a = operand(in, kinds & 7);
  const dec_t b = operand(in, (kinds >> 3) & 7);
  compare(decadd, dvz_genlib::decadd_digitwise, "decadd", a, b);
  compare(decsub, dvz_genlib::decsub_digitwise, "decsub", a, b);
  compare(decmul, dvz_genlib::decmul_digitwise, "decmul", a, b);
  compare(decdiv, dvz_genlib::decdiv_digitwise, "decdiv", a, b);
  compare_double(a);
  compare_double(b);
  const uint8_t a_length = in.next();
  compare_text(a, a_length, in.next());
  const uint8_t b_length = in.next();
  compare_text(b, b_length, in.next());

  const size_t rest = in.at < size ? size - in.at : 0;
  char *text = static_cast<char *>(std::malloc(rest > 0 ? rest : 1));
  if (rest > 0) std::memcpy(text, data + in.at, rest);
  dec_t r1;
  dec_t r2;
  std::memset(&r1, 0x5A, sizeof r1);
  std::memcpy(&r2, &r1, sizeof r2);
  const int s1 = deccvasc(text, static_cast<int>(rest), &r1);
  const int s2 = dvz_genlib::deccvasc_general(text, static_cast<int>(rest), &r2);
  std::free(text);
  if (s1 != s2 || !same(r1, r2)) fail("deccvasc", r1, r2, s1, s2);
  return 0;
}
