/*
** The source order of the DATETIME format in force, in processes that set
** DBTIME and GL_DATETIME (each program's group picks the format it must
** find, the text it writes and the value it reads back): the caller's
** format, then DBTIME, then GL_DATETIME, each normalised, come before the
** locale's own format.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gen_datetime.h"
#include "gen_dtformat.h"
#include "variant_cases.h"

namespace {

constexpr int year_to_second = TU_ENCODE(14, TU_YEAR, TU_SECOND);

/* What each program's environment puts in force (CMakeLists.txt): DBTIME
** "%Y/%m/%d %H" before GL_DATETIME "%H:%M"; GL_DATETIME "%d.%m.%Y %H:%M"
** alone. */
struct in_force {
  const char *group;
  const char *format; /* the format in force, normalised */
  const char *text; /* 2024-06-01 10:20:30 written through it */
  const char *read_back; /* that text read back */
};
constexpr in_force settings[] = {
    {"DBTIME", "%04Y/%02m/%02d %02H", "2024/06/01 10", "2024-06-01 10:00:00"},
    {"GL_DATETIME", "%02d.%02m.%04Y %02H:%02M", "01.06.2024 10:20", "2024-06-01 10:20:00"},
};

/* This program's setting; nullptr when its group names none. */
const in_force *setting() {
  for (const in_force &s : settings)
    if (genlib_test::runs_group(s.group)) return &s;
  return nullptr;
}

using FormatSources = ::testing::Test;

std::string take(char *text) {
  if (text == nullptr) return "(null)";
  std::string copy(text);
  std::free(text);
  return copy;
}

VARIANT_TEST_F(FormatSources, VariableComesBeforeTheLocale, nullptr) {
  ASSERT_NE(setting(), nullptr);
  char *format = nullptr;
  ASSERT_EQ(getdatetimefmt(&format), 0);
  EXPECT_EQ(take(format), setting()->format);
}

VARIANT_TEST_F(FormatSources, CallerFormatComesBeforeTheVariables, nullptr) {
  char *format = strdup("%M");
  ASSERT_EQ(validateglsfmt(&format, 1, 1), 0);
  EXPECT_EQ(take(format), "%02M");
}

VARIANT_TEST_F(FormatSources, WritesAndReadsThroughTheFormatInForce, nullptr) {
  ASSERT_NE(setting(), nullptr);
  dtime_t value {};
  value.dt_qual = year_to_second;
  ASSERT_EQ(dtcvasc("2024-06-01 10:20:30", &value), 0);
  char text[81];
  ASSERT_EQ(dttofmtasc(&value, text, 80, nullptr), 0);
  EXPECT_STREQ(text, setting()->text);
  dtime_t back {};
  back.dt_qual = year_to_second;
  ASSERT_EQ(dtcvfmtasc(text, nullptr, &back), 0);
  char fixed[81];
  ASSERT_EQ(dttofmtasc(&back, fixed, 80, "%Y-%m-%d %H:%M:%S"), 0);
  EXPECT_STREQ(fixed, setting()->read_back);
}

}  // namespace
