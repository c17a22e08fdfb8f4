/*
** DECIMAL arithmetic, packed form, comparison, rounding and the integer
** conversions. The arithmetic, rounding and packed-form tables come from
** oracle/decimal_oracle.py (exact decimal arithmetic, fixed seeds); the
** hand-written tables hold the documented examples and boundaries.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dec_repr.h"
#include "decimal_internal.h"
#include "gen_decimal.h"

namespace decimal_test {
namespace {

using dec_test::repr;

/* Parses the form repr() writes: "null", or sign, digit pairs, "@", exponent. */
dec_t dec_from(const std::string &text) {
  dec_t v;
  // Fills the whole record with 0xEE first, so any pair past npairs holds a non-zero byte instead
  // of zero. Code that reads beyond the pairs in use then gives a visibly different result.
  std::memset(&v, 0xEE, sizeof v);
  // The text "null" maps to sign -1 with no pairs. The other branches use sign 1 for positive and
  // 0 for negative.
  if (text == "null") {
    v.sign = -1;
    v.exponent = 0;
    v.npairs = 0;
    return v;
  }
  // The digits are the characters between the sign character and '@'. For example, "+0250@1" gives
  // the digits "0250" and the exponent 1.
  size_t at = text.find('@');
  std::string digits = text.substr(1, at - 1);
  // More than 2*DECSIZE digits fails the expectation. The text is then cut, so the pair array is
  // never overrun.
  EXPECT_LE(digits.size(), 2u * DECSIZE) << text;
  digits.resize(std::min<size_t>(digits.size(), 2 * DECSIZE));
  v.sign = text[0] == '-' ? 0 : 1;
  v.exponent = static_cast<int16_t>(std::stoi(text.substr(at + 1)));
  // An odd digit count loses its last digit to the integer division. "+123@1" gives the single
  // pair 12.
  v.npairs = static_cast<int16_t>(digits.size() / 2);
  for (size_t i = 0; i < digits.size() / 2; ++i) {
    // Each two characters become one pair from 0 to 99. The digits "0250" become the pairs 2 and
    // 50.
    v.pairs[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2)));
  }
  return v;
}

// Writes two uppercase hex characters per byte, the form the oracle's packed column uses. The
// bytes {0xC1, 0x01, 0x00} give "C10100".
std::string hex(const unsigned char *bytes, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    out += b;
  }
  return out;
}

// number is the line's 1-based position in the case file, kept only for failure messages. fields
// are the line's whitespace-separated words.
struct oracle_line {
  int number;
  std::vector<std::string> fields;
};

/* The oracle's lines whose first field is one of `ops`. */
std::vector<oracle_line> oracle_lines(std::initializer_list<std::string> ops) {
  // If the case file cannot be opened, the expectation fails and the returned list is empty. The
  // callers' size assertions then stop the test.
  std::ifstream in(DVZ_DECIMAL_CASES);
  EXPECT_TRUE(in.good()) << DVZ_DECIMAL_CASES;
  std::vector<oracle_line> lines;
  std::string line;
  // Counting also covers blank and '#' lines, so number matches the line in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    oracle_line entry {number, {}};
    for (std::string w; words >> w;)
      entry.fields.push_back(w);
    // Matching lines keep the file's order, whichever entry of ops matched.
    for (const auto &op : ops) {
      if (entry.fields[0] == op) lines.push_back(entry);
    }
  }
  return lines;
}

using binary_op = int (*)(const dec_t *, const dec_t *, dec_t *);

// Any name other than add, sub or mul falls back to decdiv. Callers only pass lines already
// filtered to the four names.
binary_op op_named(const std::string &name) {
  if (name == "add") return decadd;
  if (name == "sub") return decsub;
  if (name == "mul") return decmul;
  return decdiv;
}

/* Sign, exponent, digits and status equal the oracle's, also when the
** result record is the first or the second operand. */
TEST(DecimalArithmetic, MatchesOracleTables) {
  // Field layout: operation, first operand, second operand, expected repr, expected status.
  auto lines = oracle_lines({"add", "sub", "mul", "div"});
  // Guards against a missing or truncated table passing vacuously.
  ASSERT_GT(lines.size(), 1000u);
  int failures = 0;
  for (const auto &l : lines) {
    const auto &f = l.fields;
    binary_op op = op_named(f[0]);
    dec_t a = dec_from(f[1]);
    dec_t b = dec_from(f[2]);
    int want_status = std::stoi(f[4]);
    dec_t r;
    // Runs each case three times: into a fresh record, into a copy of the first operand, and into
    // a copy of the second. Working on copies leaves a and b unchanged for the next call.
    int status = op(&a, &b, &r);
    dec_t ra = a;
    int status_a = op(&ra, &b, &ra);
    dec_t rb = b;
    int status_b = op(&a, &rb, &rb);
    bool ok = repr(r) == f[3] && status == want_status && repr(ra) == f[3] &&
              status_a == want_status && repr(rb) == f[3] && status_b == want_status;
    EXPECT_TRUE(ok) << "line " << l.number << ": " << f[0] << " " << f[1] << " " << f[2] << " gave "
                    << repr(r) << " " << status << " (aliased " << repr(ra) << ", " << repr(rb)
                    << "), want " << f[3] << " " << want_status;
    // The counter passes 20 on the 21st mismatch, and FAIL then ends the test.
    if (!ok && ++failures > 20) FAIL() << "too many failures";
  }
}

TEST(DecimalRounding, MatchesOracleTables) {
  // Field layout: operation, value, places, expected repr. Both calls change v in place.
  auto lines = oracle_lines({"round", "trunc"});
  ASSERT_FALSE(lines.empty());
  for (const auto &l : lines) {
    const auto &f = l.fields;
    dec_t v = dec_from(f[1]);
    int places = std::stoi(f[2]);
    if (f[0] == "round") {
      decround(&v, places);
    } else {
      dectrunc(&v, places);
    }
    ASSERT_EQ(repr(v), f[3]) << "line " << l.number << ": " << f[0] << " " << f[1] << " " << places;
  }
}

/* stdecimal writes the oracle's bytes; lddecimal reads back the value
** rounded to the field, and storing what was read gives the same bytes. */
TEST(DecimalPacked, StoreAndLoadMatchOracleForEveryLength) {
  // Field layout: value, byte length, expected hex, repr after loading, load status.
  auto lines = oracle_lines({"pack"});
  ASSERT_FALSE(lines.empty());
  for (const auto &l : lines) {
    const auto &f = l.fields;
    dec_t v = dec_from(f[1]);
    int length = std::stoi(f[2]);
    // The buffer holds the 18 bytes lddecimal reads at most. It is filled with 0xAA so bytes left
    // unwritten within length show up in the hex.
    unsigned char bytes[18];
    std::memset(bytes, 0xAA, sizeof bytes);
    stdecimal(&v, bytes, length);
    ASSERT_EQ(hex(bytes, length), f[3]) << "line " << l.number;
    dec_t loaded;
    int status = lddecimal(bytes, length, &loaded);
    ASSERT_EQ(repr(loaded), f[4]) << "line " << l.number;
    ASSERT_EQ(status, std::stoi(f[5])) << "line " << l.number;
    // Storing the loaded value must give the original bytes. The rounding done by the store is
    // therefore stable under a second round trip.
    unsigned char again[18];
    stdecimal(&loaded, again, length);
    ASSERT_EQ(hex(again, length), f[3]) << "line " << l.number;
  }
}

TEST(DecimalPacked, WritesAndReadsTheDocumentedBytes) {
  struct row {
    const char *value;
    int length;
    const char *bytes;
    const char *loaded;
  };
  // Two bytes hold one pair. So "+0250@1" rounds 02|50 up to 03 and loads as "+03@1", while
  // "+9950@1" rounds 99|50 up to 100, carrying into the exponent to give "+01@2".
  const row rows[] = {
      {"+01@1", 3, "C10100", "+01@1"},
      {"-01@1", 3, "3E6300", "-01@1"},
      {"+50@0", 3, "C03200", "+50@0"},
      {"-01@0", 3, "3F6300", "-01@0"},
      {"null", 3, "000000", "null"},
      {"+@-64", 3, "800000", "+@-64"},
      {"-@-64", 3, "800000", "+@-64"}, /* negative zero is written as zero */
      {"+0250@1", 2, "C103", "+03@1"},
      {"+9950@1", 2, "C201", "+01@2"},
      /* A carry at the largest exponent saturates instead of wrapping. */
      {"+999999@63", 3, "FF6363", "+9999@63"},
      /* Negative: complemented as usual, which reads back as NULL. */
      {"-999999@63", 3, "000001", "null"},
      {"+9950@62", 2, "FF01", "+01@63"},
  };
  for (const auto &r : rows) {
    dec_t v = dec_from(r.value);
    unsigned char bytes[18];
    stdecimal(&v, bytes, r.length);
    EXPECT_EQ(hex(bytes, r.length), r.bytes) << r.value;
    dec_t loaded;
    lddecimal(bytes, r.length, &loaded);
    EXPECT_EQ(repr(loaded), r.loaded) << r.value;
  }
}

TEST(DecimalPacked, ReadsFirstTwoZeroBytesAsNullAndUsesAtMostEighteen) {
  // The first two bytes being zero means null whatever follows. v is preset to one so the test
  // shows lddecimal overwrites it.
  const unsigned char null_with_tail[] = {0x00, 0x00, 0x05};
  dec_t v = dec_from("+01@1");
  EXPECT_EQ(lddecimal(null_with_tail, 3, &v), 0);
  EXPECT_EQ(repr(v), "null");

  /* 20 bytes: digits 1..17 are used, the 17th (50) rounds the 16th up,
  ** bytes 18 and 19 are ignored. */
  unsigned char wide[20] = {0xC1};
  for (int i = 1; i <= 16; ++i)
    wide[i] = 11;
  wide[17] = 50;
  wide[18] = 99;
  wide[19] = 99;
  EXPECT_EQ(lddecimal(wide, 20, &v), 0);
  EXPECT_EQ(repr(v), "+11111111111111111111111111111112@1");
}

// Rows use decload(record, sign, exponent, digits, count). {0,12,30,0} at exponent 3 drops the
// leading zero pair, lowering the exponent to 2, and drops the trailing zero, giving "+1230@2".
// Sixteen 99 pairs followed by 50 round up to 1 at exponent 4.
TEST(DecimalLoad, NormalisesDigitsAndClampsTheExponent) {
  struct row {
    int sign;
    int exponent;
    std::vector<unsigned char> digits;
    const char *want;
    int status;
  };
  const std::vector<unsigned char> seventeen = {99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                99, 99, 99, 99, 99, 99, 99, 50};
  const row rows[] = {
      {1, 3, {0, 12, 30, 0}, "+1230@2", 0}, {-1, 3, {0, 12, 30, 0}, "null", 0},
      {1, 3, seventeen, "+01@4", 0},        {0, 0, {0, 0, 0}, "+@-64", 0},
      {1, 63, {5}, "+05@63", -1200},        {1, 62, {0, 5}, "+05@61", 0},
      {1, 62, seventeen, "+01@63", -1200},  {0, -65, {7}, "-07@-64", -1201},
      {1, -63, {0, 7}, "+07@-64", 0},
  };
  for (const auto &r : rows) {
    dec_t v;
    int status =
        decload(&v, r.sign, r.exponent, r.digits.data(), static_cast<int>(r.digits.size()));
    EXPECT_EQ(repr(v), r.want) << r.want;
    EXPECT_EQ(status, r.status) << r.want;
  }
}

TEST(DecimalArithmetic, NullOperandsDivisionByZeroAndCancellation) {
  // Each operation, with a null operand on either side, returns 0 and writes null over r, which
  // was preset to one.
  const dec_t null_value = dec_from("null");
  const dec_t one = dec_from("+01@1");
  const dec_t minus_one = dec_from("-01@1");
  const dec_t zero = dec_from("+@-64");
  for (binary_op op : {decadd, decsub, decmul, decdiv}) {
    dec_t r = one;
    EXPECT_EQ(op(&null_value, &one, &r), 0);
    EXPECT_EQ(repr(r), "null");
    r = one;
    EXPECT_EQ(op(&one, &null_value, &r), 0);
    EXPECT_EQ(repr(r), "null");
  }
  dec_t r;
  // Division by zero returns -1202 and leaves zero in the result.
  EXPECT_EQ(decdiv(&one, &zero, &r), -1202);
  EXPECT_EQ(repr(r), "+@-64");
  // Exact cancellation always yields positive zero "+@-64", also for negative operands.
  EXPECT_EQ(decadd(&one, &minus_one, &r), 0);
  EXPECT_EQ(repr(r), "+@-64");
  const dec_t x = dec_from("-12345678901234567890123456789012@3");
  EXPECT_EQ(decsub(&x, &x, &r), 0);
  EXPECT_EQ(repr(r), "+@-64");
  const dec_t three = dec_from("+03@1");
  // 1/3 fills all 16 result pairs with 33.
  EXPECT_EQ(decdiv(&one, &three, &r), 0);
  EXPECT_EQ(repr(r), "+33333333333333333333333333333333@0");
  /* The smaller operand's digits beyond the 17-pair window are dropped. */
  const dec_t tiny = dec_from("+99999999999999999999999999999999@-1");
  EXPECT_EQ(decsub(&one, &tiny, &r), 0);
  EXPECT_EQ(repr(r), "+99000000000000000000000000000001@0");
}

/* Random operands of every digit count, exponents near each other (so
** that the addition window cuts and carries) and at the bounds, signs and
** rounding digits: the binary-coefficient arithmetic gives the digit-by-
** digit results to the byte, into a fresh record and into an operand. */
TEST(DecimalArithmetic, BinaryPathMatchesDigitByDigit) {
  // A fixed seed keeps the random operands the same on every run.
  std::mt19937_64 random(49);
  auto operand = [&random]() {
    unsigned char digits[20];
    // Counts up to 20 give decload more pairs than a record holds, so its rounding is exercised.
    const int count = static_cast<int>(random() % 21);
    for (int i = 0; i < count; ++i) {
      const uint64_t r = random() % 10;
      // Three in ten pairs are 99, 0 or 50, which drive carries, zero pairs and half-up rounding.
      digits[i] = static_cast<unsigned char>(r == 0   ? 99
                                             : r == 1 ? 0
                                             : r == 2 ? 50
                                                      : random() % 100);
    }
    // One draw in eight lands near the top exponent and one near the bottom; the rest fall between
    // -20 and 20.
    const uint64_t where = random() % 8;
    const int exponent = where == 0   ? 62 - static_cast<int>(random() % 3)
                         : where == 1 ? -62 - static_cast<int>(random() % 3)
                                      : static_cast<int>(random() % 41) - 20;
    dec_t v;
    std::memset(&v, 0xEE, sizeof v);
    decload(&v, static_cast<int>(random() & 1), exponent, digits, count);
    return v;
  };
  struct op_pair {
    binary_op fast;
    binary_op reference;
  };
  const op_pair ops[] = {{decadd, dvz_genlib::decadd_digitwise},
                         {decsub, dvz_genlib::decsub_digitwise},
                         {decmul, dvz_genlib::decmul_digitwise},
                         {decdiv, dvz_genlib::decdiv_digitwise}};
  int mismatches = 0;
  // Stops after 20000 operand pairs or once 5 mismatches have been reported.
  for (int i = 0; i < 20000 && mismatches < 5; ++i) {
    const dec_t a = operand();
    const dec_t b = operand();
    for (const op_pair &op : ops) {
      dec_t want;
      dec_t got;
      std::memset(&want, 0xEE, sizeof want);
      std::memset(&got, 0xEE, sizeof got);
      const int want_status = op.reference(&a, &b, &want);
      const int got_status = op.fast(&a, &b, &got);
      // Only the first operand is used as the result here.
      dec_t aliased = a;
      const int aliased_status = op.fast(&aliased, &b, &aliased);
      if (got_status != want_status || repr(got) != repr(want) || aliased_status != want_status ||
          repr(aliased) != repr(want)) {
        ++mismatches;
        ADD_FAILURE() << repr(a) << " op " << repr(b) << ": " << repr(got) << " (" << got_status
                      << ") against " << repr(want) << " (" << want_status << ")";
      }
    }
  }
}

/* Records not made by the normaliser take the digit-by-digit path; a
** divisor with a leading zero digit is divided by from its first non-zero
** digit instead of stopping the process on a zero trial divisor. */
TEST(DecimalArithmetic, RecordsBuiltByHand) {
  const dec_t one = dec_from("+01@1");
  // A hand-built leading zero pair, 0.05. Dividing 1 by it gives 20, "+20@1".
  dec_t divisor = dec_from("+0005@1"); /* 0.05 */
  dec_t r;
  EXPECT_EQ(decdiv(&one, &divisor, &r), 0);
  EXPECT_EQ(repr(r), "+20@1");
  // All zero pairs count as zero, so division reports -1202.
  divisor = dec_from("+0000@1");
  EXPECT_EQ(decdiv(&one, &divisor, &r), -1202);
  EXPECT_EQ(repr(r), "+@-64");
  /* A leading zero digit in an addend is a digit like any other. */
  const dec_t padded = dec_from("+0012@2"); /* 12 */
  EXPECT_EQ(decadd(&padded, &one, &r), 0);
  EXPECT_EQ(repr(r), "+13@1");
}

// deccmp returns -1, 0 or 1, and -2 when either side is null. The rows compare by value, not pair
// by pair: "+80@1" (80) is greater than "+0799@1" (7.99).
TEST(DecimalCompare, OrdersSignsZeroAndDigits) {
  struct row {
    const char *a;
    const char *b;
    int want;
  };
  const row rows[] = {
      {"-02@1", "-03@1", 1}, {"+@-64", "-50@0", 1},   {"null", "+@-64", -2},
      {"+@-64", "null", -2}, {"+@-64", "+@-64", 0},   {"+@-64", "+01@-64", -1},
      {"+01@2", "+99@1", 1}, {"+1201@1", "+12@1", 1}, {"-1201@1", "-12@1", -1},
      {"+12@1", "+12@1", 0}, {"+80@1", "+0799@1", 1}, {"-50@0", "+01@-64", -1},
  };
  for (const auto &r : rows) {
    dec_t a = dec_from(r.a);
    dec_t b = dec_from(r.b);
    EXPECT_EQ(deccmp(&a, &b), r.want) << r.a << " vs " << r.b;
  }
}

// places counts digits after the point; negative places work left of it. "+1250@2" (1250) rounds
// to 1300, "+13@2", and truncates to 1200. INT32_MIN gives zero, INT32_MAX leaves the value
// unchanged, and null stays null.
TEST(DecimalRounding, DocumentedCasesAndNull) {
  struct row {
    const char *value;
    bool round;
    int places;
    const char *want;
  };
  const row rows[] = {
      {"+023450@1", true, 2, "+0235@1"},
      {"-023450@1", true, 2, "-0235@1"},
      {"+023450@1", true, 3, "+023450@1"},
      {"+023490@1", false, 2, "+0234@1"},
      {"+40@-1", false, 2, "+@-64"},
      {"+1250@2", true, -2, "+13@2"},
      {"+1250@2", false, -2, "+12@2"},
      {"+1255@2", true, -1, "+1260@2"},
      {"+9999@1", true, 1, "+01@2"},
      {"+1250@2", true, INT32_MIN, "+@-64"},
      {"+1250@2", false, INT32_MIN, "+@-64"},
      {"+1250@2", true, INT32_MAX, "+1250@2"},
      {"null", true, 2, "null"},
      {"null", false, -8, "null"},
  };
  for (const auto &r : rows) {
    dec_t v = dec_from(r.value);
    if (r.round) {
      decround(&v, r.places);
    } else {
      dectrunc(&v, r.places);
    }
    EXPECT_EQ(repr(v), r.want) << r.value << (r.round ? " round " : " trunc ") << r.places;
  }
}

// The rows show the high byte as the digit count and the low byte as the places: "+012345@2"
// (123.45) gives 0x0502. For 0.001, dec2prec counts 1 digit while decprec counts 3. Null and zero
// give 0.
TEST(DecimalPrecision, PrecisionWords) {
  struct row {
    const char *value;
    int dec2prec;
    int decprec;
  };
  const row rows[] = {
      {"+10@-1", 0x0103, 0x0303},
      {"+012345@2", 0x0502, 0x0502},
      {"+12@2", 0x0400, 0x0400},
      {"null", 0, 0},
      {"+@-64", 0, 0},
      {"-05@1", 0x0100, 0x0100},
  };
  for (const auto &r : rows) {
    dec_t v = dec_from(r.value);
    EXPECT_EQ(dec2prec(&v), r.dec2prec) << r.value;
    EXPECT_EQ(decprec(&v), r.decprec) << r.value;
  }
}

TEST(DecimalIntegers, ConvertsToDecimalWithNullForms) {
  struct row {
    int32_t value;
    const char *want;
  };
  const row long_rows[] = {
      {0, "+@-64"},
      {123, "+0123@2"},
      {-1230, "-1230@2"},
      {INT32_MAX, "+2147483647@5"},
      {-INT32_MAX, "-2147483647@5"},
      {INT32_MIN, "null"},
  };
  // INT32_MIN becomes null rather than a value; every row still returns 0.
  for (const auto &r : long_rows) {
    dec_t v;
    EXPECT_EQ(deccvlong(r.value, &v), 0);
    EXPECT_EQ(repr(v), r.want) << r.value;
  }
  dec_t v;
  // For deccvint, -32768 likewise becomes null while -32767 converts normally.
  EXPECT_EQ(deccvint(-32768, &v), 0);
  EXPECT_EQ(repr(v), "null");
  EXPECT_EQ(deccvint(-32767, &v), 0);
  EXPECT_EQ(repr(v), "-032767@3");
}

// Conversions truncate toward zero: 12.99 gives 12. Out-of-range values return -1200 and leave the
// output at 4242. Null converts back to INT32_MIN or -32768 with status 0, and -2147483648 is out
// of range for dectolong.
TEST(DecimalIntegers, ConvertsFromDecimalTruncatingAndCheckingRange) {
  struct row {
    const char *value;
    int long_status;
    int32_t long_value;
    int int_status;
    int int_value;
  };
  const int32_t untouched = 4242;
  const row rows[] = {
      {"+1299@1", 0, 12, 0, 12},
      {"-1299@1", 0, -12, 0, -12},
      {"-2147483647@5", 0, -INT32_MAX, -1200, untouched},
      {"+2147483647@5", 0, INT32_MAX, -1200, untouched},
      {"-2147483648@5", -1200, untouched, -1200, untouched},
      {"+214748364750@5", -1200, untouched, -1200, untouched},
      {"+01@6", -1200, untouched, -1200, untouched},
      {"-032768@3", 0, -32768, -1200, untouched},
      {"+032767@3", 0, 32767, 0, 32767},
      {"+99@0", 0, 0, 0, 0},
      {"+@-64", 0, 0, 0, 0},
      {"+01@4", 0, 1000000, -1200, untouched},
      {"null", 0, INT32_MIN, 0, -32768},
  };
  for (const auto &r : rows) {
    dec_t v = dec_from(r.value);
    int32_t l = untouched;
    EXPECT_EQ(dectolong(&v, &l), r.long_status) << r.value;
    EXPECT_EQ(l, r.long_value) << r.value;
    int i = untouched;
    EXPECT_EQ(dectoint(&v, &i), r.int_status) << r.value;
    EXPECT_EQ(i, r.int_value) << r.value;
  }
}

TEST(DecimalComplement, ComplementsFromTheLastNonZeroDigit) {
  // The last non-zero pair becomes 100 minus itself (1 becomes 99). Pairs before it become 99
  // minus themselves (12 becomes 87), and trailing zero pairs stay zero.
  unsigned char digits[] = {0, 12, 1, 0, 0};
  deccomplement(digits, 5);
  EXPECT_EQ(hex(digits, 5), "6357630000"); /* 99 87 99 00 00 */
  unsigned char zeros[] = {0, 0};
  deccomplement(zeros, 2);
  EXPECT_EQ(hex(zeros, 2), "0000");
}

}  // namespace
}  // namespace decimal_test
