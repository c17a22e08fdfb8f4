/*
** The debug set-up: DOVARIZAASFDBG's letters, its dump file and header,
** and the refusals printed on the standard error stream.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "asf_al.h"
#include "ere.h"
#include "temp_dir.h"

namespace {

/* A global control block and DOVARIZAASFDBG for the test's life. */
class DebugSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    asfsvcreq req {};
    asfsvcctl ctl {};
    // A zeroed request and control are enough to define the global block that the checks below
    // read through asfglbctl.
    ASSERT_EQ(defineASFCtl(&req, &ctl), 0);
  }
  void TearDown() override {
    asfsvcctl ctl {};
    EXPECT_EQ(deleteASFCtl(&ctl), 0);
    // The block is deleted and the variable unset so that the next test starts with neither.
    unsetenv("DOVARIZAASFDBG");
  }
  static void set(const std::string &value) { setenv("DOVARIZAASFDBG", value.c_str(), 1); }
};

TEST_F(DebugSetup, LettersSelectCategoriesAndOptions) {
  struct row {
    const char *value; /* null: unset */
    uint32_t categories;
    uint32_t options;
  };
  // A turns on every category at once: 23 is E, C, O and S together (1|2|4|16). Options add up the
  // same way, so the 6 for Elt is l's 2 plus t's 4. A trailing colon with no name after it keeps
  // the dump on stderr.
  const row rows[] = {
      {nullptr, 0, 0}, {"", 0, 0},    {"A", 23, 0},  {"C", 2, 0}, {"E", 1, 0},  {"O", 4, 0},
      {"S", 16, 0},    {"CS", 18, 0}, {"Elt", 1, 6}, {"t", 0, 4}, {"C:", 2, 0}, {"AC:", 23, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.value != nullptr ? r.value : "(unset)");
    // The unset row must clear the variable itself, or the previous row's value would still be in
    // force.
    if (r.value != nullptr)
      set(r.value);
    else
      unsetenv("DOVARIZAASFDBG");
    EXPECT_EQ(asfDbgSetup(), 0);
    EXPECT_EQ(asfglbctl->dbgcat, r.categories);
    EXPECT_EQ(asfglbctl->dbgopt, r.options);
    EXPECT_EQ(asfglbctl->dbgfile, stderr);
  }
}

TEST_F(DebugSetup, FileGetsExactlyTheThreeHeaderLines) {
  dvz_test::TempDir dir;
  const std::string path = dir.file("dump");
  // Letters come before the colon and the file name after it, so C and t give category 2 and
  // option 4.
  const std::string value = "Ct:" + path;
  set(value);
  ASSERT_EQ(asfDbgSetup(), 0);
  EXPECT_EQ(asfglbctl->dbgcat, 2u);
  EXPECT_EQ(asfglbctl->dbgopt, 4u);
  ASSERT_NE(asfglbctl->dbgfile, stderr);
  const std::string text = dvz_test::read_file(path);
  /* Two header lines of this form, then exactly the variable's value. */
  const std::string last = "DOVARIZAASFDBG = " + value + "\n\n";
  // This guards the subtraction below, which would wrap on size_t if the file were shorter than
  // the expected last line.
  ASSERT_GT(text.size(), last.size()) << text;
  const size_t split = text.size() - last.size();
  EXPECT_EQ(text.substr(split), last) << text;
  // Everything before the value must be exactly the version line and a creation time: weekday,
  // month, day, clock time and year.
  EXPECT_TRUE(testbed::ere_search(text.substr(0, split),
                                  "^ASF Debug Dump  version 6\\.0\n"
                                  "Dump created on: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n$"))
      << text;
}

TEST_F(DebugSetup, RefusalsPrintTheirLineAndResetTheSettings) {
  dvz_test::TempDir dir;
  const std::string missing = dir.file("no/such/dir/dump");
  struct row {
    std::string value;
    std::string message;
  };
  const row rows[] = {
      {"X", "Error: invalid option or category - X \n"},
      {"CX:" + dir.file("never"), "Error: invalid option or category - X \n"},
      {"c", "Error: invalid option or category - c \n"},
      {"A:" + missing, "Error: can't open file - " + missing + "\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.value);
    set(r.value);
    ::testing::internal::CaptureStderr();
    // Each refusal returns -1 and resets categories, options and file, even when a valid letter
    // such as C came before the bad one.
    EXPECT_EQ(asfDbgSetup(), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.message);
    EXPECT_EQ(asfglbctl->dbgcat, 0u);
    EXPECT_EQ(asfglbctl->dbgopt, 0u);
    EXPECT_EQ(asfglbctl->dbgfile, stderr);
  }
  // The file named after the bad X in the second row is never written.
  EXPECT_TRUE(dvz_test::read_file(dir.file("never")).empty());
}

// A plain TEST has no fixture, so no global block is defined and the setup must fail.
TEST(DebugSetupWithoutGlobalBlock, Fails) {
  ASSERT_EQ(getASFGLBCTL(), nullptr);
  EXPECT_EQ(asfDbgSetup(), -1);
}

}  // namespace
