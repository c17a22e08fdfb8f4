/*
** Cases of a test source shared by several programs (program_variant.h).
** A case registers at start-up, as TEST_F's do, but only in the programs
** whose variant runs its group, and under the suite name the program
** gives it:
**
**   VARIANT_TEST_F(Fixture, Case, group)  suite = the program's suite name
**   GROUP_TEST_F(Fixture, Case, group)    suite = Fixture's name
**
** group is a name from the variant's groups, or nullptr for a case every
** program of the source runs. A case without a fixture of its own names a
** fixture that is ::testing::Test (using Suite = ::testing::Test).
*/
#ifndef GENLIB_TEST_VARIANT_CASES_H
#define GENLIB_TEST_VARIANT_CASES_H

#include <gtest/gtest.h>

#include <string_view>

#include "program_variant.h"

namespace genlib_test {

/* True when group is one of the program's groups. */
inline bool runs_group(std::string_view group) {
  std::string_view groups = variant.groups;
  for (size_t at = 0; at <= groups.size();) {
    size_t end = groups.find(' ', at);
    if (end == std::string_view::npos) end = groups.size();
    if (groups.substr(at, end - at) == group) return true;
    at = end + 1;
  }
  return false;
}

/* Registers Case (a Fixture) as suite.name when the program runs group. */
template <class Fixture, class Case>
bool register_case(const char *suite, const char *name, const char *group, const char *file,
                   int line) {
  if (group != nullptr && !runs_group(group)) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                          []() -> Fixture * { return new Case; });
  return true;
}

}  // namespace genlib_test

#define GENLIB_CASE_(Fixture, Case, suite, group)                                                 \
  class Fixture##_##Case##_Test : public Fixture {                                                \
   public:                                                                                        \
    void TestBody() override;                                                                     \
  };                                                                                              \
  [[maybe_unused]] const bool Fixture##_##Case##_registered =                                     \
      genlib_test::register_case<Fixture, Fixture##_##Case##_Test>(suite, #Case, group, __FILE__, \
                                                                   __LINE__);                     \
  void Fixture##_##Case##_Test::TestBody()

#define VARIANT_TEST_F(Fixture, Case, group) \
  GENLIB_CASE_(Fixture, Case, genlib_test::variant.suite, group)
#define GROUP_TEST_F(Fixture, Case, group) GENLIB_CASE_(Fixture, Case, #Fixture, group)

#endif
