/*
** DATETIME and INTERVAL text in the fixed layout: the oracle's generated
** texts parse to their values and are written back in the layout, the
** parser's errors, the INTERVAL sign and alignment, the whole-value entry
** points and the two-digit year under the default century rule (today
** pinned to 2024-06-15).
*/
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dec_repr.h"
#include "gen_date.h"
#include "gen_datetime.h"
#include "gen_decimal.h"
#include "gen_dtarith.h"

namespace datetime_text_test {
namespace {

using dec_test::repr;

// Qualifier codes named by the range they cover, shared by the parse and write calls below; the
// tests take them by name and never build them from parts.
constexpr int year_to_second = 0x0E0A;
constexpr int year_to_day = 0x0804;
constexpr int year_to_month = 0x0602;
constexpr int year_to_year = 0x0400;
constexpr int hour_to_fraction3 = 0x096D;
constexpr int hour_to_minute = 0x0468;
constexpr int fraction_to_fraction1 = 0x01CB;
constexpr int day_to_second = 0x084A;
constexpr int day5_to_second = 0x0B4A;
constexpr int hour3_to_minute = 0x0568;

/* Today and the current time fixed to 2024-06-15 12:00:00 for the case. */
class PinnedToday : public ::testing::Test {
 protected:
  // Pins both clocks before every case: today_ gets the Julian day of 2024-06-15, and now_ is
  // packed from ten unit bytes whose leading pairs 20 and 24 give the year, followed by month 6,
  // day 15 and hour 12.
  void SetUp() override {
    const int16_t mdy[3] = {6, 15, 2024};
    ASSERT_EQ(rmdyjul(mdy, &today_), 0);
    rsettoday(&today_);
    const unsigned char now[10] = {20, 24, 6, 15, 12, 0, 0, 0, 0, 0};
    ASSERT_EQ(dtpack(&now_, 0x130F, const_cast<unsigned char *>(now), 1), 0);
    rdtsetcurr(&now_);
  }
  void TearDown() override { rsettoday(nullptr); }

 private:
  int32_t today_ = 0;
  // Static, so the packed current time handed to rdtsetcurr outlives each fixture object.
  static inline dec_t now_ {};
};

// One row of the oracle file: whether the text is a DATETIME or an INTERVAL, its qualifier, the
// input text, the expected status, and on success the expected dec_repr form and the text written
// back.
struct OracleCase {
  bool datetime;
  int qualifier;
  std::string text;
  int status;
  std::string value, written;
};

// Reads DVZ_DATETIME_TEXT_CASES line by line, skipping blank lines and lines starting with '#',
// and splits each on '|'. EXPECT_TRUE is used because ASSERT cannot return from a function with a
// value; an unreadable file yields an empty vector, which the size check in the caller then fails.
std::vector<OracleCase> oracle_cases() {
  std::ifstream in(DVZ_DATETIME_TEXT_CASES);
  EXPECT_TRUE(in.good()) << DVZ_DATETIME_TEXT_CASES;
  std::vector<OracleCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '|'))
      fields.push_back(field);
    // getline drops a trailing empty field, so "interval|0x084A|x|-1263||" yields only four
    // fields; padding to six keeps fields[4] and fields[5] valid for rows that expect an error.
    while (fields.size() < 6)
      fields.emplace_back();
    // Any first field other than "datetime" is an INTERVAL row; the qualifier column is parsed as
    // hexadecimal, and a malformed number makes std::stoi throw.
    cases.push_back({fields[0] == "datetime", std::stoi(fields[1], nullptr, 16), fields[2],
                     std::stoi(fields[3]), fields[4], fields[5]});
  }
  return cases;
}

TEST(FixedLayoutText, GeneratedTextsParseAndWriteBackInTheLayout) {
  const std::vector<OracleCase> cases = oracle_cases();
  // Guards against a truncated or wrong file passing trivially with few or no rows.
  ASSERT_GT(cases.size(), 300u);
  for (const OracleCase &c : cases) {
    dec_t value {};
    // The parser is chosen by the row's kind, and on success the matching writer turns the value
    // back into text in an 81-byte buffer, which must equal the written column, not the input
    // text.
    const int status = c.datetime ? rstrdtime(c.text.c_str(), &value, c.qualifier)
                                  : rstrinv(c.text.c_str(), &value, c.qualifier);
    ASSERT_EQ(status, c.status) << c.text;
    if (c.status != 0) continue;
    EXPECT_EQ(repr(value), c.value) << c.text;
    char buffer[81];
    ASSERT_EQ(
        c.datetime ? rdtimestr(&value, c.qualifier, buffer) : rinvstr(&value, c.qualifier, buffer),
        0);
    EXPECT_EQ(std::string(buffer), c.written) << c.text;
  }
}

struct ParseCase {
  const char *text;
  int qualifier;
  int status;
  const char *value; /* dec_repr form, checked when status is 0 */
};

TEST(FixedLayoutText, ParsesAndRejectsByTheLayoutsRules) {
  // The layout's rules as seen here: fields may have fewer digits ("2024-2-3") and blanks may
  // follow a separator or end the text, but not precede a separator; a leading minus is refused
  // for a DATETIME, and empty or all-blank text parses to the null value.
  const ParseCase cases[] = {
      {"2024-02-30", year_to_day, -1263, nullptr},
      {"2024-2-3", year_to_day, 0, "+20240203@7"},
      {"2024-01-015", year_to_day, -1264, nullptr},
      {"2024-01", year_to_day, -1262, nullptr},
      {"12345-01-01", year_to_day, -1261, nullptr},
      {"024-06-01", year_to_day, 0, "+240601@6"},
      {"0001-01-01", year_to_day, 0, "+010101@6"},
      {"0000-01-01", year_to_day, -1263, nullptr},
      {"2024-0101", year_to_day, -1263, nullptr},
      {"2024/01/01", year_to_day, -1262, nullptr},
      {"2024-01-01x", year_to_day, -1264, nullptr},
      {"2024-01-01 ", year_to_day, 0, "+20240101@7"},
      {"2024- 01-  01", year_to_day, 0, "+20240101@7"},
      {"2024 -01-01", year_to_day, -1262, nullptr},
      {"-2024-01-01", year_to_day, -1262, nullptr},
      {"2024-13-01", year_to_day, -1263, nullptr},
      {"", year_to_day, 0, "null"},
      {"   ", year_to_second, 0, "null"},
      {"10:20:30.12345", hour_to_fraction3, -1264, nullptr},
      {"10:20:30.1", hour_to_fraction3, 0, "+10203010@3"},
      {"10:20:30", hour_to_fraction3, -1262, nullptr},
      {"10:20:30.", hour_to_fraction3, 0, "+102030@3"},
      {".5", fraction_to_fraction1, 0, "+50@0"},
      {"0.5", fraction_to_fraction1, 0, "+50@0"},
      {"000.57", fraction_to_fraction1, -1264, nullptr},
      {"1.5", fraction_to_fraction1, -1263, nullptr},
      {"5", fraction_to_fraction1, -1263, nullptr},
      {"x", fraction_to_fraction1, -1271, nullptr},
      {"10:60", hour_to_minute, -1263, nullptr},
      {"24:00", hour_to_minute, -1263, nullptr},
      {"23:59", hour_to_minute, 0, "+2359@3"},
      {"2024-06-15 25:00:00", year_to_second, -1263, nullptr},
      {"2024-06-15 10:00:61", year_to_second, -1263, nullptr},
      {"2024-06-15 10:00", year_to_second, -1262, nullptr},
  };
  for (const ParseCase &c : cases) {
    dec_t value {};
    ASSERT_EQ(rstrdtime(c.text, &value, c.qualifier), c.status) << '"' << c.text << '"';
    if (c.status == 0) {
      EXPECT_EQ(repr(value), c.value) << '"' << c.text << '"';
    }
  }
  dec_t value {};
  // Cleared first so the check below sees the code set by this call, not one left over from an
  // earlier case.
  set_toerrno(0);
  // A qualifier that is no valid DATETIME range is refused with -1268, and the same code is left
  // in get_toerrno.
  EXPECT_EQ(rstrdtime("2024", &value, 0x0040), -1268);
  EXPECT_EQ(get_toerrno(), -1268);
}

TEST(FixedLayoutText, IntervalsTakeASignAndAnUnboundedFirstField) {
  // An INTERVAL may carry a minus, even with blanks before it or between it and the digits, and a
  // lone "-" is null. The first field is bounded by the qualifier's width: HOUR(3) takes "100" but
  // refuses "1000".
  const ParseCase cases[] = {
      {"-3 04:00:00", day_to_second, 0, "-0304@4"},
      {"  - 3 04:00:00", day_to_second, 0, "-0304@4"},
      {"100:30", hour3_to_minute, 0, "+010030@4"},
      {"1000:30", hour3_to_minute, -1261, nullptr},
      {"10:60", hour_to_minute, -1263, nullptr},
      {"99 23:59:59", day_to_second, 0, "+99235959@4"},
      {"-", day_to_second, 0, "null"},
      {"1-12", year_to_month, -1263, nullptr},
      {"-0.5", 0x01CB, 0, "-50@0"},
  };
  for (const ParseCase &c : cases) {
    dec_t value {};
    ASSERT_EQ(rstrinv(c.text, &value, c.qualifier), c.status) << '"' << c.text << '"';
    if (c.status == 0) {
      EXPECT_EQ(repr(value), c.value) << '"' << c.text << '"';
    }
  }
  dec_t value {};
  // A DATETIME range passed to the INTERVAL parser is refused, not read as an interval.
  EXPECT_EQ(rstrinv("1 00:00:00", &value, 0x0804), -1268) << "YEAR TO DAY is no INTERVAL";
}

TEST(FixedLayoutText, WritersAlignTheFirstFieldAndPlaceTheSign) {
  struct WriteCase {
    bool datetime;
    int qualifier;
    const char *text, *written;
  };
  // Each text is parsed and rewritten. An INTERVAL's first field is right-aligned to its width
  // with the sign placed just before the digits, for example "-3" under DAY(5) TO SECOND becoming
  // "    -3 04:00:00". DATETIME fields are zero-padded, and a YEAR TO YEAR value keeps four
  // digits.
  const WriteCase cases[] = {
      {false, day5_to_second, "-3 04:00:00", "    -3 04:00:00"},
      {false, day5_to_second, "0 00:00:01", "     0 00:00:01"},
      {false, day_to_second, "7 00:00:00", "  7 00:00:00"},
      {false, hour3_to_minute, "100:30", " 100:30"},
      {false, fraction_to_fraction1, "-.5", "-.5"},
      {true, year_to_second, "2024-3-5 7:8:9", "2024-03-05 07:08:09"},
      {true, hour_to_fraction3, "7:8:9.123", "07:08:09.123"},
      {true, fraction_to_fraction1, ".5", ".5"},
      {true, 0x0B6F, "7:8:9.12345", "07:08:09.12345"},
      {true, year_to_year, "0024", "0024"},
  };
  for (const WriteCase &c : cases) {
    dec_t value {};
    ASSERT_EQ(
        c.datetime ? rstrdtime(c.text, &value, c.qualifier) : rstrinv(c.text, &value, c.qualifier),
        0)
        << c.text;
    char buffer[81];
    // Filling with '#' lets the check below prove that the writer stops at the NUL and leaves the
    // following byte alone.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(
        c.datetime ? rdtimestr(&value, c.qualifier, buffer) : rinvstr(&value, c.qualifier, buffer),
        0);
    EXPECT_STREQ(buffer, c.written);
    EXPECT_EQ(buffer[std::strlen(c.written) + 1], '#') << "nothing after the NUL";
  }
  // A DECIMAL with sign -1 is the null value; both writers turn it into the empty text, but a
  // qualifier that is not valid for the writer is still refused with -1268 even for null.
  dec_t null_value {};
  null_value.sign = -1;
  char buffer[81] = "x";
  EXPECT_EQ(rdtimestr(&null_value, year_to_second, buffer), 0);
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "x");
  EXPECT_EQ(rinvstr(&null_value, day_to_second, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(rdtimestr(&null_value, 0x0040, buffer), -1268);
  EXPECT_EQ(rinvstr(&null_value, year_to_day, buffer), -1268);
}

// The whole-value entry points take the qualifier from dt_qual or in_qual instead of a parameter;
// DAY(5) TO SECOND holds the five-digit day 12345, and date text given to incvasc is refused.
TEST(FixedLayoutText, WholeValueEntryPointsUseTheValuesQualifier) {
  dtime_t instant {};
  instant.dt_qual = year_to_second;
  ASSERT_EQ(dtcvasc("2024-12-25 10:11:12", &instant), 0);
  EXPECT_EQ(repr(instant.dt_dec), "+20241225101112@7");
  char buffer[81];
  ASSERT_EQ(dttoasc(&instant, buffer), 0);
  EXPECT_STREQ(buffer, "2024-12-25 10:11:12");

  intrvl_t span {};
  span.in_qual = day5_to_second;
  ASSERT_EQ(incvasc("-12345 01:02:03", &span), 0);
  EXPECT_EQ(repr(span.in_dec), "-012345010203@6");
  ASSERT_EQ(intoasc(&span, buffer), 0);
  EXPECT_STREQ(buffer, "-12345 01:02:03");
  EXPECT_EQ(incvasc("2024-12-25", &span), -1262);
}

/* A length that cannot be a qualifier (a byte count as sizeof(dtime_t), no
** digits, a start after the end) is refused by every whole-value entry point, never read as an empty
** value; the value is left as it was. */
TEST(FixedLayoutText, WholeValueEntryPointsRefuseALengthThatIsNoQualifier) {
  const struct {
    const char *what;
    int qualifier;
  } cases[] = {
      {"sizeof(dtime_t)", static_cast<int>(sizeof(dtime_t))},
      {"YEAR TO SECOND of no digits", TU_ENCODE(0, TU_YEAR, TU_SECOND)},
      {"DAY TO SECOND of no digits", TU_ENCODE(0, TU_DAY, TU_SECOND)},
      {"DAY TO YEAR", TU_ENCODE(8, TU_DAY, TU_YEAR)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dtime_t instant {};
    instant.dt_qual = static_cast<uint16_t>(c.qualifier);
    // Sign 1 serves as a marker, so that a refused call can be seen to have left the value as it
    // was.
    instant.dt_dec.sign = 1;
    set_toerrno(0);
    EXPECT_EQ(dtcvasc("2024-12-25 10:11:12", &instant), -1268);
    EXPECT_EQ(get_toerrno(), -1268);
    EXPECT_EQ(instant.dt_dec.sign, 1) << "left as it was";
    // Preset text, checked after each refused write to show that nothing was written; the INTERVAL
    // writer reuses the same buffer.
    char buffer[81] = "untouched";
    EXPECT_EQ(dttoasc(&instant, buffer), -1268);
    EXPECT_STREQ(buffer, "untouched");

    intrvl_t span {};
    span.in_qual = static_cast<uint16_t>(c.qualifier);
    EXPECT_EQ(incvasc("3 04:00:00", &span), -1268);
    EXPECT_EQ(intoasc(&span, buffer), -1268);
    EXPECT_STREQ(buffer, "untouched");
  }
}

using DatetimeTwoDigitYear = PinnedToday;

// With today pinned to 2024, a one- or two-digit year takes the century 20: "99" gives 2099 and
// "5" gives 2005. Dates invalid in that year, such as February 30, are still refused.
TEST_F(DatetimeTwoDigitYear, TakesTheCurrentCenturyUnderTheDefaultRule) {
  const ParseCase cases[] = {
      {"24-06-01", year_to_day, 0, "+20240601@7"}, {"99-12-31", year_to_day, 0, "+20991231@7"},
      {"5-1-1", year_to_day, 0, "+20050101@7"},    {"24", year_to_year, 0, "+2024@7"},
      {"24-2", year_to_month, 0, "+202402@7"},     {"24-02-30", year_to_day, -1263, nullptr},
      {"24-13-01", year_to_day, -1263, nullptr},
  };
  for (const ParseCase &c : cases) {
    dec_t value {};
    ASSERT_EQ(rstrdtime(c.text, &value, c.qualifier), c.status) << c.text;
    if (c.status == 0) {
      EXPECT_EQ(repr(value), c.value) << c.text;
    }
  }
}

// The same "30" becomes 1930 under 'P' and 2030 under the default, and "10" becomes 2110 under
// 'F'; the later default call and getdbcentury still returning 'R' show that the per-call rule is
// not kept.
TEST_F(DatetimeTwoDigitYear, ACallersCenturyRuleHoldsForThatCallOnly) {
  dtime_t value {};
  value.dt_qual = year_to_day;
  ASSERT_EQ(dvz_dtcvasc("30-01-01", &value, 'P'), 0);
  EXPECT_EQ(repr(value.dt_dec), "+19300101@7");
  ASSERT_EQ(dvz_rstrdtime("10-01-01", &value.dt_dec, year_to_day, 'F'), 0);
  EXPECT_EQ(repr(value.dt_dec), "+21100101@7");
  ASSERT_EQ(dtcvasc("30-01-01", &value), 0);
  EXPECT_EQ(repr(value.dt_dec), "+20300101@7");
  EXPECT_EQ(getdbcentury(), 'R');
}

}  // namespace
}  // namespace datetime_text_test
