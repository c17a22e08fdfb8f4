/*
** Monetary formatting and parsing: the layouts, rounding, grouping, fill
** and alignment, field widths, the working-text limits, parsing by
** layout, and the C library's strfmon_l and Python's decimal rounding as
** oracles.
*/
#include "format_internal.h"
#include "numbers_support.h"
#include "peer_locales.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <monetary.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

namespace {

using lcotest::MonetaryToy;
using numtest::fmon;
using numtest::U;

// Fixture whose loc is built from a default MonetaryToy; the expected strings below show it
// formats with "$", "USD ", "," in groups of three and two decimal places.
class MoneyFormatting : public ::testing::Test {
 protected:
  // Each call builds a new locale from the toy numeric settings plus the given monetary toy. Tests
  // that need other monetary settings fill a MonetaryToy and call make again rather than changing
  // loc.
  lcotest::LocalePtr make(const MonetaryToy &m) { return toys.make(lcotest::toy_numeric(), m); }
  numtest::ToyNumbers toys;
  // This initializer calls make, which uses toys. Members are initialized in declaration order, so
  // toys must stay declared above loc.
  lcotest::LocalePtr loc = make(MonetaryToy {});
};

TEST_F(MoneyFormatting, DirectivesOfTheDollarLocale) {
  struct Case {
    const char *format;
    double value;
    const char *expected;
  };
  // Rounding is half-up on the decimal digits: 9.995 at two places carries to $10.00, and
  // 999999.995 carries into a seventh digit that also brings a new group separator. In "%^=*#5n",
  // 123 is filled with two '*' to reach five left digits, and a blank leads where a minus would
  // stand. Of "(" and "+", the one written last wins. Negative zero prints without a sign.
  const Case cases[] = {
      {"%n", 1234.5, "$1,234.50"},
      {"%n", -1234.5, "-$1,234.50"},
      {"%i", 1234.5, "USD 1,234.50"},
      {"%^!.0n", 1234.5, "1235"},
      {"%.2n", 9.995, "$10.00"},
      {"%.2n", 999999.995, "$1,000,000.00"},
      {"%.0n", 0.4, "$0"},
      {"%n", -0.0, "$0.00"},
      {"%^=*#5n", 123.0, " $**123.00"},
      {"%=*#5n", 123.0, " $***123.00"},
      {"%#5n", -123.0, "-$   123.00"},
      {"%(n", -5.0, "($5.00)"},
      {"%(+n", -5.0, "-$5.00"},
      {"%+(n", -5.0, "($5.00)"},
      {"%=*12n", 5.0, "       $5.00"},
      {"%-12n|", 5.0, "$5.00       |"},
      {"%!n", 1234567.891, "1,234,567.89"},
      {"a%%b %n", 1.0, "a%b $1.00"},
  };
  // The failure message names both the format and the value, since one table drives every case.
  for (const Case &c : cases)
    EXPECT_EQ(fmon(loc.get(), c.format, c.value), c.expected) << c.format << " " << c.value;
}

TEST_F(MoneyFormatting, LayoutsFollowTheSettings) {
  struct Case {
    int cs_precedes, sep_by_space, sign_posn;
    const char *positive;
    const char *negative;
  };
  // Each row is cs_precedes, sep_by_space, sign_posn, applied alike to the positive and negative
  // settings. For example, {1, 1, 1} puts the sign first, then the symbol, a space and the digits:
  // "-$ 1.00". A sep_by_space of 2 moves the space between sign and symbol. A sep_by_space of 3
  // yields empty text for both signs.
  const Case cases[] = {
      {1, 0, 0, "($1.00)", "($1.00)"}, {0, 1, 0, "(1.00 $)", "(1.00 $)"},
      {1, 1, 1, "$ 1.00", "-$ 1.00"},  {0, 2, 1, "1.00$", "-1.00$"},
      {1, 2, 1, " $1.00", "- $1.00"},  {1, 1, 2, "$ 1.00", "$ 1.00-"},
      {0, 2, 2, "1.00$ ", "1.00$ -"},  {0, 0, 3, "1.00$", "1.00-$"},
      {1, 2, 3, " $1.00", "- $1.00"},  {1, 0, 4, "$1.00", "$-1.00"},
      {0, 1, 4, "1.00 $", "1.00 $-"},  {1, 3, 1, "", ""},
  };
  for (const Case &c : cases) {
    MonetaryToy m;
    m.p_cs_precedes = m.n_cs_precedes = c.cs_precedes;
    m.p_sep_by_space = m.n_sep_by_space = c.sep_by_space;
    m.p_sign_posn = m.n_sign_posn = c.sign_posn;
    lcotest::LocalePtr r = make(m);
    // The label takes the settings in a different order from the struct: cs_precedes, then
    // sign_posn, then sep_by_space. So row {1, 1, 2} is reported as "121".
    std::string key = std::to_string(c.cs_precedes) + std::to_string(c.sign_posn) +
                      std::to_string(c.sep_by_space);
    EXPECT_EQ(fmon(r.get(), "%n", 1.0), c.positive) << key;
    EXPECT_EQ(fmon(r.get(), "%n", -1.0), c.negative) << key;
  }
}

// Only the positive layout uses parentheses here. The + flag swaps them for positive_sign, and
// negatives keep the default "-$" layout because n_sign_posn is untouched.
TEST_F(MoneyFormatting, ParenthesesOfAPositiveLayoutGiveWayToThePlusFlag) {
  MonetaryToy m;
  m.p_sign_posn = 0;
  m.positive_sign = '+';
  lcotest::LocalePtr r = make(m);
  EXPECT_EQ(fmon(r.get(), "%n", 5.0), "($5.00)");
  EXPECT_EQ(fmon(r.get(), "%+n", 5.0), "+$5.00");
  EXPECT_EQ(fmon(r.get(), "%n", -5.0), "-$5.00");
}

// As the three cases show, the first number counts the sizes that follow. "3 3 2 0" groups 789,
// then 56, and the 0 leaves "1234" ungrouped. "1 2" repeats pairs. "0" has no sizes, so there is
// no grouping.
TEST_F(MoneyFormatting, MonetaryGroupingEndsAtASizeBelowOne) {
  MonetaryToy m;
  m.grouping = "3 3 2 0";
  EXPECT_EQ(fmon(make(m).get(), "%!.0n", 123456789.0), "1234,56,789");
  m.grouping = "1 2";
  EXPECT_EQ(fmon(make(m).get(), "%!.0n", 123456789.0), "1,23,45,67,89");
  m.grouping = "0";
  EXPECT_EQ(fmon(make(m).get(), "%!.0n", 123456789.0), "123456789");
}

TEST_F(MoneyFormatting, RefusalsAndLimits) {
  struct Case {
    const char *format;
    double value;
    int error;
  };
  // An unknown conversion and a lone "%" give error 20. Values or widths that cannot fit the
  // working text give error 14, including infinity and a width too long to read as an int.
  const Case cases[] = {
      {"%k", 1.0, 20},     {"%", 1.0, 20},     {"%n", 1e250, 14},   {"%n", INFINITY, 14},
      {"%#300n", 1.0, 14}, {"%400n", 1.0, 14}, {"%.300n", 1.0, 14}, {"%99999999999n", 1.0, 14},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fmon(loc.get(), c.format, c.value), "error " + std::to_string(c.error)) << c.format;
  // 1e240 has 241 integer digits. Grouped in threes that adds 80 separators, which is too long.
  // Without grouping, 241 digits plus "$", ".", and two decimals make 245 characters and fit.
  EXPECT_EQ(fmon(loc.get(), "%n", 1e240), "error 14") << "241 digits and 80 separators";
  EXPECT_EQ(fmon(loc.get(), "%^n", 1e240).size(), 245u) << "241 digits alone fit";
  // "1." plus 254 decimals is 256 characters, one more than the 255 that "%^!.253n" still
  // produces.
  EXPECT_EQ(fmon(loc.get(), "%^!.254n", 1.0), "error 14") << "256 characters";
  // format + 4 skips "%^!.", so strtoul reads the precision. The expected length is that precision
  // plus the "1" and the point: "%^!.97n" gives 99 characters.
  for (const char *format : {"%^!.97n", "%^!.98n", "%^!.99n", "%^!.253n"})
    EXPECT_EQ(fmon(loc.get(), format, 1.0).size(), std::strtoul(format + 4, nullptr, 10) + 2)
        << format;
}

TEST_F(MoneyFormatting, WideEntries) {
  gl_wchar out[16] = {};
  auto format = numtest::W("%n");
  // "-$12.50" is seven characters. A size of 10 takes it, but a size of exactly 7 is refused.
  EXPECT_EQ(gl_wcsfmon(loc.get(), out, 10, format.data(), -12.5), 7);
  EXPECT_EQ(out[0], static_cast<gl_wchar>('-'));
  EXPECT_EQ(gl_wcsfmon(loc.get(), out, 7, format.data(), -12.5), -1);
  auto text = numtest::W("-$12.50 rest");
  double value = 0;
  gl_wchar *end = gl_wcspmon(loc.get(), text.data(), format.data(), &value);
  ASSERT_NE(end, nullptr);
  EXPECT_DOUBLE_EQ(value, -12.5);
  // The returned pointer sits just past the amount, so " rest" is left unread.
  EXPECT_EQ(end - text.data(), 7);
}

TEST_F(MoneyFormatting, OutputOneByteTooSmallFails) {
  unsigned char out[32];
  // The error word is cleared first, so the checks below see only what these calls set.
  loc->error = 0;
  // Nine characters need a size of 10. The size counts the terminator, so 9 fails, and even a
  // two-character literal fails at size 2.
  EXPECT_EQ(gl_mbsfmon(loc.get(), out, 10, U("%n"), 1234.5), 9);
  EXPECT_STREQ(reinterpret_cast<char *>(out), "$1,234.50");
  EXPECT_EQ(gl_mbsfmon(loc.get(), out, 9, U("%n"), 1234.5), -1);
  EXPECT_EQ(loc->error, 14);
  loc->error = 0;
  EXPECT_EQ(gl_mbsfmon(loc.get(), out, 2, U("ab"), 0.0), -1);
  EXPECT_EQ(loc->error, 14);
}

/* ---- Parsing ------------------------------------------------------------------ */

TEST_F(MoneyFormatting, ParsingMatchesTheLayouts) {
  struct Case {
    const char *text;
    const char *format;
    double value;
    const char *rest;
  };
  // With "'" the parser accepts group separators. Without it, "$1,234.50" stops at the comma and
  // yields 1.0. A width of 3 on "12.5" reads "12." and leaves "5". Leading blanks are skipped and
  // literal text in the format must match.
  const Case cases[] = {
      {"$1,234.50", "%'n", 1234.5, ""},
      {"$1,234.50", "%n", 1.0, ",234.50"},
      {"-$1,234.50", "%'n", -1234.5, ""},
      {"  $7.25 left", "%n", 7.25, " left"},
      {"2147483647", "%n", 2147483647.0, ""},
      {"$2147483647.00", "%n", 2147483647.0, ""},
      {"USD 3.5", "%i", 3.5, ""},
      {"12.5", "%3n", 12.0, "5"},
      {"x=$4", "x=%n", 4.0, ""},
  };
  for (const Case &c : cases) {
    // The value starts at -99 so that an amount which was never assigned would show in the
    // comparison.
    double value = -99;
    loc->error = 0;
    unsigned char *end = gl_mbspmon(loc.get(), U(c.text), U(c.format), &value);
    ASSERT_NE(end, nullptr) << c.text << " error " << loc->error;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    EXPECT_STREQ(reinterpret_cast<char *>(end), c.rest) << c.text;
  }
}

TEST_F(MoneyFormatting, ParsingFailures) {
  struct Case {
    const char *text;
    const char *format;
    int error;
  };
  // Error 9 means no amount was found. Error 22 covers an unknown or incomplete directive and
  // literal text or "%%" that does not match. Error 45 is the "*" precision, which parsing does
  // not take.
  const Case cases[] = {
      {"abc", "%n", 9},   {"$5", "%k", 22},   {"$5", "%", 22},
      {"y$5", "x%n", 22}, {"$5", "%.*n", 45}, {"5", "%%", 22},
  };
  for (const Case &c : cases) {
    double value = 0;
    loc->error = 0;
    EXPECT_EQ(gl_mbspmon(loc.get(), U(c.text), U(c.format), &value), nullptr) << c.text;
    EXPECT_EQ(loc->error, c.error) << c.text << " " << c.format;
  }
  MonetaryToy m;
  // A p_sign_posn of 7 matches no layout. Parsing then returns null but leaves the error word at
  // 0.
  m.p_sign_posn = 7;
  lcotest::LocalePtr no_layout = make(m);
  double value = 0;
  no_layout->error = 0;
  EXPECT_EQ(gl_mbspmon(no_layout.get(), U("$5"), U("%n"), &value), nullptr);
  EXPECT_EQ(no_layout->error, 0);
}

TEST_F(MoneyFormatting, ParenthesesParseAsNegative) {
  MonetaryToy m;
  // With n_sign_posn 0, an amount in parentheses is read as negative. The same locale still reads
  // "$12.00" as positive.
  m.n_sign_posn = 0;
  lcotest::LocalePtr r = make(m);
  double value = 0;
  ASSERT_NE(gl_mbspmon(r.get(), U("($12.00)"), U("%n"), &value), nullptr);
  EXPECT_DOUBLE_EQ(value, -12.0);
  ASSERT_NE(gl_mbspmon(r.get(), U("$12.00"), U("%n"), &value), nullptr);
  EXPECT_DOUBLE_EQ(value, 12.0);
}

TEST_F(MoneyFormatting, FormattedAmountsParseBack) {
  std::mt19937 random(5);
  for (int i = 0; i < 300; ++i) {
    // The modulo gives 0 to 2000000000, and shifting by one billion centres it, so amounts run
    // from -$10,000,000.00 to $10,000,000.00 in whole cents.
    double cents = static_cast<double>(static_cast<int>(random() % 2000000001) - 1000000000);
    std::string text = fmon(loc.get(), "%n", cents / 100);
    double back = 0;
    // %n writes group separators by default, so the amount is read back with %'n, which accepts
    // them.
    ASSERT_NE(gl_mbspmon(loc.get(), U(text), U("%'n"), &back), nullptr) << text;
    EXPECT_DOUBLE_EQ(back, cents / 100) << text;
  }
}

TEST_F(MoneyFormatting, ShortMemoryFailsCleanly) {
  // For each fail_at from 1 to 4, a call either succeeds in full or returns failure with error 3.
  // Either way, no allocation may be left outstanding afterwards.
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    unsigned char out[64];
    double value = 0;
    glstest::FailingAllocator allocator(fail_at);
    loc->error = 0;
    int n = gl_mbsfmon(loc.get(), out, sizeof out, U("%n"), 1234.5);
    EXPECT_TRUE(n == 9 || (n == -1 && loc->error == 3)) << fail_at << ": " << n;
    loc->error = 0;
    unsigned char *end = gl_mbspmon(loc.get(), U("$12"), U("%3n"), &value);
    EXPECT_TRUE(end != nullptr || loc->error == 3) << fail_at;
    EXPECT_EQ(allocator.outstanding(), 0) << fail_at;
  }
}

/* ---- Oracles ------------------------------------------------------------------ */

TEST(MoneyFormattingOracle, AgreesWithTheCLibraryOnNationalAmounts) {
  glstest::TableGetenv env;
  struct Peer {
    const char *file;
    const char *source;
  };
  // Each shipped table file is paired with the C library locale of the same country, opened in
  // ISO-8859-1.
  const Peer peers[] = {{"en_us/0333.lco", "en_US"}, {"de_de/0333.lco", "de_DE"}};
  std::mt19937 random(11);
  for (const Peer &p : peers) {
    lcotest::LocalePtr ours = numtest::shipped(env, p.file);
    locale_t peer = glstest::peer_locale(p.source, "ISO-8859-1");
    ASSERT_NE(peer, nullptr);
    for (int i = 0; i < 500; ++i) {
      /* Whole cents: the digit after the second is never a tie. */
      double value = static_cast<double>(static_cast<int64_t>(random()) - 2147483648LL) / 100;
      char expected[128];
      // strfmon_l's output for the peer locale is the expected text. A negative return would leave
      // it unset, so that aborts the test.
      ASSERT_GE(strfmon_l(expected, sizeof expected, peer, "%n", value), 0);
      EXPECT_EQ(fmon(ours.get(), "%n", value), expected) << p.source << " " << value;
    }
  }
}

TEST(MoneyFormattingOracle, RoundingAgreesWithDecimalHalfUp) {
  std::mt19937_64 random(3);
  std::ostringstream input;
  std::vector<std::pair<double, int>> cases;
  for (int i = 0; i < 2000; ++i) {
    double v;
    // The three kinds of value cycle with i. First come thousandths up to 99999.999, which tie at
    // two places. Next is a 53-bit integer scaled by 2^0 to 2^-59. Last are whole numbers plus one
    // half.
    switch (i % 3) {
      case 0: /* ties at some precision */
        v = static_cast<double>(random() % 100000000) / 1000.0;
        break;
      case 1:
        v = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60));
        break;
      default:
        v = static_cast<double>(random() % 1000000) + 0.5;
        break;
    }
    // The number of decimal places runs from 0 to 6.
    int r = static_cast<int>(random() % 7);
    cases.emplace_back(v, r);
    char line[64];
    // "%.17g" writes enough digits for Python to read back the same double.
    std::snprintf(line, sizeof line, "%.17g %d\n", v, r);
    input << line;
  }
  // Python first rounds the double to six places, then quantizes half-up at r places. round_dval
  // must match that two-step result, for example 2.5 at 0 places gives "3".
  std::string script =
      "import sys\n"
      "from decimal import Decimal, ROUND_HALF_UP\n"
      "for line in open(sys.argv[1]):\n"
      "    v, r = line.split()\n"
      "    d = Decimal(f'{float(v):.6f}')\n"
      "    print(d.quantize(Decimal(1).scaleb(-int(r)), rounding=ROUND_HALF_UP))\n";
  // The script prints one result per input line, in order, so the stream is read in step with
  // cases.
  std::istringstream out(numtest::run_python(script, input.str()));
  for (const auto &[v, r] : cases) {
    std::string expected;
    out >> expected;
    char whole[300], fraction[300];
    ASSERT_TRUE(glslib::round_dval(v, r, whole, fraction));
    std::string got = whole;
    // The point and fraction are appended only for r > 0, because Decimal prints no point at scale
    // 0.
    if (r > 0) got.append(".").append(fraction);
    EXPECT_EQ(got, expected) << v << " at " << r;
  }
}

}  // namespace
