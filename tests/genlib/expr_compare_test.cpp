/*
** expr_compare_test.cpp: the evaluator's comparisons (`excmp`). Random
** typed pairs come from the committed Python table (oracle/expr_cases.txt,
** written by expr_oracle.py with Decimal, float and int); the rest are
** fixtures for what only some types do: blank padding, single-precision
** rounding, common DATETIME and INTERVAL qualifiers, NULL and errors.
** Run by two programs: group UTF8 runs under a UTF-8 client locale, where
** an NCHAR operand can hold bytes that are no character (variant_cases.h).
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gen_expr.h"
#include "gen_types.h"
#include "os_gentcb.h"
#include "value_builders.h"
#include "variant_cases.h"

namespace {

using value_test::date_value;
using value_test::decimal_value;
using value_test::double_value;
using value_test::float_value;
using value_test::int8_value;
using value_test::int_value;
using value_test::null_value;
using value_test::text_value;
using value_test::time_value;

// The qualifier constants are passed unchanged to time_value. The fixtures expect YEAR TO DAY
// against YEAR TO SECOND, and DAY TO SECOND against HOUR TO MINUTE, to compare through a common
// qualifier. They expect YEAR TO MONTH against DAY TO SECOND to fail with -1266.
constexpr int qual_year_to_day = 0x0804;
constexpr int qual_year_to_second = 0x0E0A;
constexpr int qual_day_to_second = 0x0A4A;
constexpr int qual_hour_to_minute = 0x0468;
constexpr int qual_year_to_month = 0x0602;
constexpr int qual_month = 0x0422;

/* The six comparison outcomes as "=<><=<>=>" flags, or "E<error>", or
** "null" when the result is a NULL SMALLINT. */
std::string outcomes(value_t a, value_t b) {
  // Builds one character per operator from EX_EQ to EX_GT, so the six codes must be consecutive in
  // the order = <> <= < >= >. For example, equal operands give "101010" and a smaller left operand
  // gives "011100".
  std::string flags;
  for (int op = EX_EQ; op <= EX_GT; ++op) {
    // Each operator gets fresh copies of the operands, so a conversion that excmp makes in place
    // on one call cannot carry over into the next operator.
    value_t x = a;
    value_t y = b;
    value_t r {};
    // The indicator starts at 7, a value excmp is not expected to produce, so a result whose
    // indicator is never written is reported as "indicator 7" instead of passing as non-NULL.
    r.vind = 7;
    const int status = excmp(op, &x, &y, &r);
    // The first failing operator ends the whole string, e.g. "E-1266", which is the form the error
    // fixtures expect.
    if (status != 0) return "E" + std::to_string(status);
    if (r.vtype != sql_type_smallint) return "type " + std::to_string(r.vtype);
    // A NULL result must also have a zero value. The flags become "null", but the loop goes on, so
    // later operators are still checked for errors or a wrong type. A mix of NULL and non-NULL
    // results yields strings such as "null1", which match no expectation.
    if (r.vind == -1) {
      if (r.vint != 0) return "null with a value";
      flags = "null";
      continue;
    }
    if (r.vind != 0) return "indicator " + std::to_string(r.vind);
    // A value other than 0 or 1 becomes '?', so it fails against every expected string.
    flags += r.vint == 1 ? '1' : r.vint == 0 ? '0' : '?';
  }
  return flags;
}

/* A comparison operand of the table: TYPE:VALUE. text keeps a CHAR's
** bytes alive while the value points to them. */
value_t table_operand(const std::string &token, std::string &text) {
  // The token is split at its first colon. A token without a colon makes colon + 1 wrap to 0, so
  // type is the whole token and the "char" expectation below fails.
  const size_t colon = token.find(':');
  const std::string type = token.substr(0, colon);
  // text belongs to the caller because the CHAR value built at the end points into it. The caller
  // must keep text alive while the value is in use.
  text = token.substr(colon + 1);
  if (type == "int") return int_value(sql_type_integer, std::stoi(text));
  if (type == "smallint") return int_value(sql_type_smallint, std::stoi(text));
  if (type == "int8") return int8_value(sql_type_int8, std::stoll(text));
  if (type == "decimal") return decimal_value(sql_type_decimal, text.c_str());
  if (type == "money") return decimal_value(sql_type_money, text.c_str());
  if (type == "float") {
    // A float operand is written as the hexadecimal of the double's 64-bit pattern, and memcpy
    // puts those bits into d, so the value arrives exactly, with no decimal rounding.
    const uint64_t bits = std::stoull(text, nullptr, 16);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return double_value(d);
  }
  EXPECT_EQ(type, "char");
  // The table's fields are split on whitespace, so an underscore stands for a blank. For example,
  // "char:ab__" becomes "ab  ", which lets padding cases appear in the table.
  for (char &c : text)
    if (c == '_') c = ' ';
  return text_value(sql_type_char, text.data(), text.size());
}

using Excmp = ::testing::Test;

VARIANT_TEST_F(Excmp, RandomTypedPairsAgreeWithPython, nullptr) {
  // The macro gives the table's path, and the assertion message prints that path when the file
  // cannot be opened.
  std::ifstream table(DVZ_EXPR_CASES);
  ASSERT_TRUE(table.is_open()) << DVZ_EXPR_CASES;
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    // rfind at position 0 is a prefix test, so only rows beginning "cmp " are read and every other
    // line of the table is skipped.
    if (line.rfind("cmp ", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    std::string first, second, expected;
    // Each row holds two TYPE:VALUE operands and then the expected string in outcomes' format.
    ASSERT_TRUE(fields >> first >> second >> expected) << line;
    std::string text1, text2;
    const value_t a = table_operand(first, text1);
    const value_t b = table_operand(second, text2);
    EXPECT_EQ(outcomes(a, b), expected) << line;
    ++rows;
  }
  // This guards against a table with no cmp rows, which would otherwise let the test pass without
  // checking anything.
  EXPECT_GT(rows, 0);
}

struct fixture_case {
  const char *what;
  value_t a;
  value_t b;
  const char *expected; /* = <> <= < >= > */
};

VARIANT_TEST_F(Excmp, EachComparisonTypeOrdersItsOwnWay, nullptr) {
  // A blank (0x20) sorts above a tab (0x09). Padding "ab" with blanks therefore puts it above
  // "ab\t", which gives "010011".
  static char tab_text[] = "ab\t";
  // 16777217 is 2^24 + 1 and has no exact single-precision form, so it rounds to 16777216 and
  // compares equal. 9007199254740993 is 2^53 + 1, which a double cannot hold, so only an exact
  // INT8 comparison orders it above 2^53. MONEY 12.50 against DECIMAL 12.5 is equal by value.
  const fixture_case cases[] = {
      {"CHAR pads the shorter side with blanks", text_value(sql_type_char, "ab"),
       text_value(sql_type_char, "ab   "), "101010"},
      {"a blank sorts above a tab", text_value(sql_type_char, "ab"),
       text_value(sql_type_char, tab_text), "010011"},
      {"VARCHAR against CHAR is still blank-padded", text_value(sql_type_varchar, "ab "),
       text_value(sql_type_char, "ab"), "101010"},
      {"SMALLFLOAT rounds the FLOAT side to single precision", float_value(0.1f), double_value(0.1),
       "101010"},
      {"SMALLFLOAT against INTEGER in single precision", float_value(16777216.0f),
       int_value(sql_type_integer, 16777217), "101010"},
      {"FLOAT keeps double precision", double_value(0.1), double_value(static_cast<double>(0.1f)),
       "011100"},
      {"INT8 beyond the doubles' exact integers",
       int8_value(sql_type_int8, INT64_C(9007199254740993)),
       int8_value(sql_type_int8, INT64_C(9007199254740992)), "010011"},
      {"INT8 against INTEGER", int8_value(sql_type_serial8, INT64_C(-5000000000)),
       int_value(sql_type_integer, -2147483647), "011100"},
      {"MONEY against DECIMAL by value", decimal_value(sql_type_money, "12.50"),
       decimal_value(sql_type_decimal, "12.5"), "101010"},
      {"DATE against DATE", date_value(2, 29, 2024), date_value(3, 1, 2024), "011100"},
      {"DATE against DATE text", date_value(1, 2, 2026), text_value(sql_type_char, "01/02/2026"),
       "101010"},
      {"DATETIMEs of different qualifiers through the common one",
       time_value(sql_type_datetime, "2026-01-02", qual_year_to_day),
       time_value(sql_type_datetime, "2026-01-02 00:00:00", qual_year_to_second), "101010"},
      {"a later second", time_value(sql_type_datetime, "2026-01-02 00:00:01", qual_year_to_second),
       time_value(sql_type_datetime, "2026-01-02", qual_year_to_day), "010011"},
      {"DATETIME against DATE", time_value(sql_type_datetime, "2024-02-29", qual_year_to_day),
       date_value(2, 29, 2024), "101010"},
      {"INTERVAL DAY TO SECOND against HOUR TO MINUTE",
       time_value(sql_type_interval, "1 00:00:00", qual_day_to_second),
       time_value(sql_type_interval, "24:00", qual_hour_to_minute), "101010"},
      {"a negative INTERVAL is smaller",
       time_value(sql_type_interval, "-0 01:00:00", qual_day_to_second),
       time_value(sql_type_interval, "00:01", qual_hour_to_minute), "011100"},
      {"INTERVAL YEAR TO MONTH against MONTH",
       time_value(sql_type_interval, "1-01", qual_year_to_month),
       time_value(sql_type_interval, "12", qual_month), "010011"},
      {"two NULLs are unknown, not equal", null_value(sql_type_integer),
       null_value(sql_type_integer), "null"},
      {"a NULL against a value", int_value(sql_type_integer, 1), null_value(sql_type_decimal),
       "null"},
      {"INTERVAL YEAR TO MONTH has no order against DAY TO SECOND",
       time_value(sql_type_interval, "1-00", qual_year_to_month),
       time_value(sql_type_interval, "1 00:00:00", qual_day_to_second), "E-1266"},
      {"text that is no number", text_value(sql_type_char, "1x"), int_value(sql_type_integer, 1),
       "E-1213"},
      {"BOOLEAN has no number", text_value(sql_type_boolean, "\1", 1),
       int_value(sql_type_smallint, 1), "E-1260"},
  };
  // The case's what text labels any mismatch so that the failing fixture can be identified.
  for (const fixture_case &c : cases)
    EXPECT_EQ(outcomes(c.a, c.b), c.expected) << c.what;
}

// The conversion failure comes back as the status and is also left in the word that get_toerrno
// reads. The test requires the two to agree.
VARIANT_TEST_F(Excmp, ConversionErrorIsLeftInTheErrorWord, nullptr) {
  value_t a = text_value(sql_type_char, "1x");
  value_t b = int_value(sql_type_integer, 1);
  value_t r {};
  EXPECT_EQ(excmp(EX_EQ, &a, &b, &r), -1213);
  EXPECT_EQ(get_toerrno(), -1213);
}

// The result pointer may alias an operand. excmp must read both inputs before it writes, whether
// the result overwrites the left operand or overwrites the NULL right operand, in which case it
// becomes a NULL SMALLINT.
VARIANT_TEST_F(Excmp, ResultMayBeAnOperand, nullptr) {
  value_t a = int_value(sql_type_integer, 3);
  value_t b = decimal_value(sql_type_decimal, "2.5");
  ASSERT_EQ(excmp(EX_GT, &a, &b, &a), 0);
  EXPECT_EQ(a.vtype, sql_type_smallint);
  EXPECT_EQ(a.vind, 0);
  EXPECT_EQ(a.vint, 1);
  value_t c = int_value(sql_type_integer, 3);
  value_t d = null_value(sql_type_integer);
  ASSERT_EQ(excmp(EX_EQ, &c, &d, &d), 0);
  EXPECT_EQ(d.vtype, sql_type_smallint);
  EXPECT_EQ(d.vind, -1);
}

// The cases show that each operator keeps its own wildcards. '*' matches under MATCHES but is
// literal under LIKE, '%' matches under LIKE, and '_' does not match 'b' under MATCHES. The NOT
// forms give the opposite truth value.
VARIANT_TEST_F(Excmp, MatchesAndLikeGoToTheMatcher, nullptr) {
  const struct {
    int op;
    const char *pattern;
    int expected;
  } cases[] = {
      {EX_MATCHES, "a*c", 1}, {EX_NOTMATCHES, "a*c", 0}, {EX_LIKE, "a%c", 1},
      {EX_NOTLIKE, "a%c", 0}, {EX_LIKE, "a*c", 0},       {EX_MATCHES, "a_c", 0},
  };
  for (const auto &c : cases) {
    value_t v = text_value(sql_type_char, "abc");
    value_t p = text_value(sql_type_char, c.pattern);
    value_t r {};
    ASSERT_EQ(excmp(c.op, &v, &p, &r), 0) << c.pattern;
    EXPECT_EQ(r.vint, c.expected) << c.op << " " << c.pattern;
  }
  // An INTEGER left operand of LIKE is refused with -1203 instead of being converted to text.
  value_t n = int_value(sql_type_integer, 1);
  value_t p = text_value(sql_type_char, "1");
  value_t r {};
  EXPECT_EQ(excmp(EX_LIKE, &n, &p, &r), -1203);
}

// NCHAR against NVARCHAR is blank-padded like CHAR, and NCHAR against CHAR orders "abc" below
// "abd".
VARIANT_TEST_F(Excmp, NcharComparesByTheLocale, nullptr) {
  EXPECT_EQ(outcomes(text_value(sql_type_nchar, "abc  "), text_value(sql_type_nvarchar, "abc")),
            "101010");
  EXPECT_EQ(outcomes(text_value(sql_type_nchar, "abc"), text_value(sql_type_char, "abd")),
            "011100");
}

// In the UTF8 group, "ab\xC3" ends partway through a multibyte sequence. All six comparisons come
// back false, not NULL and not an error, and the error word stays 0. A complete two-byte character
// still orders above "e".
GROUP_TEST_F(Excmp, InvalidCharactersMakeEveryNcharComparisonFalse, "UTF8") {
  static char broken[] = "ab\xC3";
  EXPECT_EQ(outcomes(text_value(sql_type_nchar, broken), text_value(sql_type_nchar, "ab")),
            "000000");
  EXPECT_EQ(get_toerrno(), 0);
  EXPECT_EQ(outcomes(text_value(sql_type_nchar, "\xC3\xA9"), text_value(sql_type_nchar, "e")),
            "010011");
}

}  // namespace
