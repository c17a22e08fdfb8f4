/*
** Doubles to text and the decimal point of formatted output, under en_us.
** dvz_gl_format_double without a format is checked against the C
** library's "%G"; the writers are given buffers with guard bytes after
** their size. The decimal point in force is "." here, so the cases for
** another one change the process's conventions block for their duration
** (a fixture puts it back).
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "gen_dectext.h"
#include "os_gentcb.h"
#include "os_glsenv.h"
#include "os_lconv.h"
#include "saved_conventions.h"

namespace float_text_test {
namespace {

// Every byte from the given size to the end of a buffer starts as this guard.
constexpr char guard = 'G';

/* A buffer whose bytes from size on must stay untouched. */
struct GuardedBuffer {
  // The largest size any case gives is 40, which leaves the rest of the 128 bytes as guard.
  char bytes[128];
  explicit GuardedBuffer() { std::memset(bytes, guard, sizeof bytes); }
  // Any write at or past size, including a terminator, changes a guard byte and fails this check.
  bool guard_intact(int size) const {
    for (size_t i = static_cast<size_t>(size); i < sizeof bytes; ++i)
      if (bytes[i] != guard) return false;
    return true;
  }
};

// Each size here is too small. The writer must return nullptr, leave -1207 in the error word and
// not write at or past size. The error word is reset first, so a -1207 left by an earlier case
// cannot make a case pass.
TEST(DoubleText, GftoascDoesNotFitGivesNullAndNoOverflow) {
  struct Case {
    double value;
    int size;
  } const cases[] = {{1e300, 6}, {-1e-200, 12}, {0.0, 5}, {1e300, 1}, {1.5, 0}, {1.5, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.size));
    GuardedBuffer buffer;
    set_toerrno(0);
    EXPECT_EQ(_gftoasc(c.value, buffer.bytes, c.size), nullptr);
    EXPECT_EQ(get_toerrno(), -1207);
    EXPECT_TRUE(buffer.guard_intact(c.size));
  }
}

// "1.000000e+300" has 13 characters, so a size of 14 is the exact fit with its terminator; size 6
// in the test above fails. 0.1 comes out to 17 significant digits.
TEST(DoubleText, GftoascWritesDecimalOrExponentialText) {
  struct Case {
    double value;
    int size;
    const char *text;
  } const cases[] = {
      {1.5, 20, "1.5"},
      {-2.25, 20, "-2.25"},
      {123456789.125, 20, "123456789.125"},
      {0.1, 30, "0.10000000000000001"},
      {1e-5, 20, "1e-05"},
      {1e300, 20, "1.000000e+300"},
      {-1e-200, 20, "-1.000000e-200"},
      {0.0, 20, "0.000000e+00"},
      {1e300, 14, "1.000000e+300"},
  };
  for (const Case &c : cases) {
    GuardedBuffer buffer;
    const char *text = _gftoasc(c.value, buffer.bytes, c.size);
    ASSERT_NE(text, nullptr) << c.value;
    EXPECT_STREQ(text, c.text);
    EXPECT_TRUE(buffer.guard_intact(c.size));
  }
}

// The mantissa digits shrink to fit the size, which includes the terminator. At size 12,
// "1.0000e+200" fits and the minus sign costs one digit. At size 7 or less, the output is size - 1
// asterisks. is_double 0 gives fewer digits for the same float.
TEST(DoubleText, GnftoascFitsTheExponentialTextToTheRoom) {
  struct Case {
    double value;
    int size;
    int is_double;
    const char *text;
  } const cases[] = {
      {1e200, 30, 1, "1.000000000000000e+200"},
      {1e200, 12, 1, "1.0000e+200"},
      {-1e200, 12, 1, "-1.000e+200"},
      {1e200, 8, 1, "1e+200"},
      {1e200, 7, 1, "******"},
      {1e200, 6, 1, "*****"},
      {-1e-300, 7, 1, "******"},
      {0.0, 20, 1, "0.000000000000e+00"},
      {1.5, 20, 1, "1.5"},
      {static_cast<double>(0.1f), 20, 0, "0.100000001"},
      {static_cast<double>(0.1f), 30, 1, "0.10000000149011612"},
  };
  for (const Case &c : cases) {
    GuardedBuffer buffer;
    const char *text = _gnftoasc(c.value, buffer.bytes, c.size, c.is_double);
    ASSERT_NE(text, nullptr) << c.value << " in " << c.size;
    EXPECT_STREQ(text, c.text);
    EXPECT_TRUE(buffer.guard_intact(c.size));
  }
}

// The seed is fixed, so the same 1000 values come back on every run. Each is a mantissa in [1, 10)
// times 10 to a power from -40 to 39, with a random sign.
TEST(DoubleText, FormatWithoutFormatMatchesPercentG) {
  std::mt19937_64 rng(5483);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int i = 0; i < 1000; ++i) {
    double value = mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 80) - 40);
    if (rng() % 2 == 0) value = -value;
    char want[64];
    std::snprintf(want, sizeof want, "%G", value);
    GuardedBuffer buffer;
    ASSERT_EQ(dvz_gl_format_double(buffer.bytes, 40, value, nullptr), 0) << want;
    EXPECT_STREQ(buffer.bytes, want);
    EXPECT_TRUE(buffer.guard_intact(40));
  }
}

// The size counts the terminator, so "1.5" needs 4 and fails at 3 with -1207. A format that
// chk_double_fmt would refuse gives -415.
TEST(DoubleText, FormatCases) {
  struct Case {
    double value;
    int size;
    const char *format;
    int status;
    const char *text;
  } const cases[] = {
      {1.5, 4, nullptr, 0, "1.5"},
      {1.5, 3, nullptr, -1207, nullptr},
      {-1234567.0, 20, nullptr, 0, "-1.23457E+06"},
      {3.14159, 20, "%.2f", 0, "3.14"},
      {2.5, 20, "%le", 0, "2.500000e+00"},
      {2.5, 5, "%.2f", 0, "2.50"},
      {2.5, 4, "%.2f", -1207, nullptr},
      {2.5, 20, "%d", -415, nullptr},
      {2.5, 20, "%e %f", -415, nullptr},
      {2.5, 20, "plain", -415, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format != nullptr ? c.format : "(none)");
    GuardedBuffer buffer;
    EXPECT_EQ(dvz_gl_format_double(buffer.bytes, c.size, c.value, c.format), c.status);
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer.bytes, c.text);
    }
    EXPECT_TRUE(buffer.guard_intact(c.size));
  }
}

// Exactly one floating directive is accepted, with flags, width, precision and an optional l. "%%"
// does not count as a directive, so no directive, two directives, other conversions, or h and L
// are all refused with -1.
TEST(FormatChecks, OneFloatingDirective) {
  struct Case {
    const char *format;
    int status;
  } const cases[] = {
      {"%le", 0},    {"%e", 0},     {"%10.3f", 0}, {"%'+-# 12.4lG", 0},  {"x%Ey", 0}, {"%.f", 0},
      {"%e%%", 0},   {"%% %g", 0},  {"%d", -1},    {"no directive", -1}, {"%%", -1},  {"", -1},
      {"%e %f", -1}, {"%e %d", -1}, {"%5", -1},    {"%hf", -1},          {"%Lf", -1}, {"%s", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(chk_double_fmt(c.format), c.status) << '"' << c.format << '"';
}

// Unlike chk_double_fmt, zero directives are accepted. A second %n or %i directive gives -1, and
// "%%" is skipped.
TEST(FormatChecks, AtMostOneMoneyDirective) {
  struct Case {
    const char *format;
    int status;
  } const cases[] = {
      {"", 0},     {"abc", 0},    {"%n", 0},    {"%=*#5.2n", 0},     {"%% %i %%", 0},
      {"%%%%", 0}, {"%n %i", -1}, {"%n%n", -1}, {"%i and %%%n", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(check_mon_fmt(c.format), c.status) << '"' << c.format << '"';
}

/* The current environment's conventions with another decimal point in
** force for the test's duration. */
class OtherDecimalPoint : public SavedConventions {
 protected:
  // set_mark stores the bytes and their length as the decimal point. SavedConventions puts the
  // previous conventions back after the test.
  void use_point(const char *bytes) {
    set_mark(lc_->decimal_point, &lc_->decimal_point_len, bytes);
  }
};

// With the two-byte point, "12.5" becomes 5 bytes when it fits. At size 4, keep 0 cuts it to "12",
// while keep 1 refuses with -1273 and leaves the text. Text with an exponent, or an integer part
// longer than size, is refused unchanged.
TEST_F(OtherDecimalPoint, RdecstrRewritesCutsOrRefuses) {
  use_point("\xB7\xB7");
  struct Case {
    const char *text;
    int size;
    int keep;
    int status;
    const char *result;
  } const cases[] = {
      {"12.5", 10, 0, 0,
       "12\xB7\xB7"
       "5"},
      {"12.5", 4, 0, 0, "12"},
      {"12.5", 4, 1, -1273, "12.5"},
      {"1.5e+200", 20, 0, 0,
       "1\xB7\xB7"
       "5e+200"},
      {"1.5e+200", 8, 0, -1273, "1.5e+200"},
      {"123456", 4, 0, -1273, "123456"},
      {"12345.6", 4, 0, -1273, "12345.6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.size));
    char text[64];
    std::strcpy(text, c.text);
    EXPECT_EQ(rdecstr(text, c.size, c.keep), c.status);
    EXPECT_STREQ(text, c.result);
  }
  char out[16];
  EXPECT_EQ(gDecstrtoANSI("123456789", out, 4), -1273);
}

// Both writers put the point in force into their output: "2,5" and "1,0000e+200".
TEST_F(OtherDecimalPoint, DoubleTextTakesThePointInForce) {
  use_point(",");
  char buffer[32];
  ASSERT_EQ(dvz_gl_format_double(buffer, sizeof buffer, 2.5, nullptr), 0);
  EXPECT_STREQ(buffer, "2,5");
  ASSERT_NE(_gnftoasc(1e200, buffer, 12, 1), nullptr);
  EXPECT_STREQ(buffer, "1,0000e+200");
}

// With '.' in force, even a size of 3 for a 9-character text returns 0 and changes nothing. This
// differs from the cut and refusal cases under another point.
TEST(DoubleText, RdecstrLeavesTextAloneUnderAFullStop) {
  char text[] = "1234.5678";
  EXPECT_EQ(rdecstr(text, 3, 0), 0);
  EXPECT_STREQ(text, "1234.5678");
}

}  // namespace
}  // namespace float_text_test
