/*
** The DBMS message log reader on real files: only text appended after the
** log was opened, whole bursts up to 1 MiB and longer ones in pieces over
** the next scans with nothing skipped, "" when nothing is new, no text at
** all for a log that was missing at start-up, a log followed through
** rotation, deletion, replacement and truncation, and NUL bytes that do
** not end the text.
*/
#include "cycle_support.h"

namespace cycletest {
namespace {

using LogScannerTest = CycleTest;

TEST_F(LogScannerTest, ReturnsOnlyTextAppendedSinceLastScan) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  const char *first = scan_log_file();
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("", first);

  dvz_test::append_file(dbms_log(), "line one\npartial");
  EXPECT_STREQ("line one\npartial", scan_log_file());
  EXPECT_STREQ("", scan_log_file());
  dvz_test::append_file(dbms_log(), " rest\n");
  EXPECT_STREQ(" rest\n", scan_log_file());
}

/* Bursts of many lengths come back whole, and only once. */
TEST_F(LogScannerTest, LongBurstsComeBackWholeAndOnlyOnce) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  for (size_t length : {255u, 256u, 511u, 1000u, 3000u}) {
    std::string burst;
    for (size_t i = 0; i < length; ++i)
      burst += static_cast<char>('a' + i % 26);
    burst.back() = '\n';
    dvz_test::append_file(dbms_log(), burst);
    const char *text = scan_log_file();
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(burst, std::string(text)) << length;
    dvz_test::append_file(dbms_log(), "after\n");
    EXPECT_STREQ("after\n", scan_log_file()) << length;
  }
}

TEST_F(LogScannerTest, MissingLogGivesNoTextForTheWholeRun) {
  std::string path = dir_.file("absent.log");
  EXPECT_EQ(0, init_scan_log_file(path.c_str()));
  std::vector<std::string> errors = montest::texts_with_id("4320");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("Could not open DBMS log file '" + path + "': No such file or directory", errors[0]);
  EXPECT_EQ(nullptr, scan_log_file());

  dvz_test::append_file(path, "appeared later\n");
  EXPECT_EQ(nullptr, scan_log_file());
  EXPECT_EQ(nullptr, scan_log_file());
}

/* `length` bytes of numbered lines: every offset holds distinct text. */
std::string numbered_lines(size_t length) {
  std::string text;
  char line[32];
  for (size_t i = 0; text.size() < length; ++i) {
    snprintf(line, sizeof line, "line %010zu\n", i);
    text += line;
  }
  text.resize(length);
  return text;
}

/* Offset of the first difference between want and got ("" when none). */
std::string first_difference(const std::string &want, const char *got) {
  size_t n = strlen(got);
  for (size_t i = 0; i < want.size() && i < n; ++i)
    if (want[i] != got[i]) return "differs at " + std::to_string(i);
  if (want.size() != n)
    return "length " + std::to_string(n) + ", want " + std::to_string(want.size());
  return "";
}

/* Every piece a run of scans hands out, joined, until a scan finds
** nothing; the pieces' count in *scans. */
std::string scan_until_empty(int *scans) {
  std::string all;
  *scans = 0;
  for (const char *text = scan_log_file(); text != nullptr && *text != '\0';
       text = scan_log_file()) {
    ++*scans;
    EXPECT_LE(strlen(text), max_log_burst);
    EXPECT_LE(scan_log_buffer_size(), max_log_burst + 1);
    const std::string piece(text);
    /* A piece cut by the bound ends at a newline. */
    if (piece.size() > max_log_burst - 100) {
      EXPECT_EQ('\n', piece.back()) << "piece " << *scans;
    }
    all += piece;
  }
  return all;
}

/* A burst up to the bound comes back whole; a longer one in pieces of at
** most max_log_burst bytes over the next scans, each ending at a newline,
** with nothing skipped; a hole of a sparse file (64 GiB here, which would
** take minutes to read) is passed over. The buffer holds no more than a
** piece and its terminator, and is gone after release_log_text. */
TEST_F(LogScannerTest, BurstsBeyondTheBoundComeInPiecesWithNothingSkipped) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  constexpr off_t hole = off_t {64} << 30;
  struct row {
    const char *name;
    size_t length;
    off_t hole_before; /* a sparse gap ahead of the burst */
    int scans;
  };
  for (const row &r :
       {row {"SmallerThanTheBound", 5000, 0, 1}, row {"ExactlyTheBound", max_log_burst, 0, 1},
        row {"OneByteAbove", max_log_burst + 1, 0, 2},
        row {"ThreeTimesTheBound", 3 * max_log_burst + 12345, 0, 4},
        row {"AfterAHole", max_log_burst / 2, hole, 1}}) {
    SCOPED_TRACE(r.name);
    std::string burst = numbered_lines(r.length);
    if (r.hole_before > 0) {
      int fd = open(dbms_log().c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      off_t end = lseek(fd, 0, SEEK_END);
      ASSERT_EQ(static_cast<ssize_t>(burst.size()),
                pwrite(fd, burst.data(), burst.size(), end + r.hole_before));
      close(fd);
    } else {
      dvz_test::append_file(dbms_log(), burst);
    }
    int scans = 0;
    std::string text = scan_until_empty(&scans);
    /* The zeros of the page where the hole begins are data to the file
    ** system: they come as newlines, a page at most. */
    const size_t zeros = std::min(text.find_first_not_of('\n'), text.size());
    EXPECT_LT(zeros, r.hole_before > 0 ? size_t {65536} : size_t {1});
    EXPECT_EQ("", first_difference(burst, text.c_str() + zeros));
    EXPECT_EQ(r.scans, scans);
    release_log_text();
    EXPECT_EQ(0u, scan_log_buffer_size());

    dvz_test::append_file(dbms_log(), "after\n");
    EXPECT_STREQ("after\n", scan_log_file());
  }
  release_log_text();
}

/* A followed log that changes between two scans: `change` acts on the
** path after "before\n" was appended to the old file; the next scans give
** the old file's rest, then the new file's text from its start, and
** 2310 says once what happened. */
struct log_change_case {
  const char *name;
  void (*change)(const std::string &path);
  std::string message; /* after "DBMS log file '<path>' was " */
  std::string text; /* the scans' text, joined */
};

void rename_and_create(const std::string &path) {
  ASSERT_EQ(0, rename(path.c_str(), (path + ".1").c_str()));
  dvz_test::write_file(path, "Assert Failed in the new file\n");
}
void delete_and_create(const std::string &path) {
  ASSERT_EQ(0, unlink(path.c_str()));
  dvz_test::write_file(path, "Assert Failed in the new file\n");
}
void replace_by_another(const std::string &path) {
  dvz_test::write_file(path + ".new", "Assert Failed in the new file\n");
  ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
}
void truncate_and_write(const std::string &path) {
  ASSERT_EQ(0, truncate(path.c_str(), 0));
  dvz_test::append_file(path, "Assert Failed after the truncation\n");
}
void write_nul_before_fault(const std::string &path) {
  dvz_test::append_file(path, std::string("garbage\0\0Assert Failed after NULs\n", 34));
}

TEST_F(LogScannerTest, ChangedLogIsLoggedOnceAndReadFromTheStartOfTheNewFile) {
  const std::string from_start = "reading the file of that name from its start";
  const log_change_case cases[] = {
      {"Renamed", rename_and_create, "renamed - " + from_start,
       "before\nAssert Failed in the new file\n"},
      {"DeletedAndCreated", delete_and_create,
       "replaced by another file - reading the new file from its start",
       "before\nAssert Failed in the new file\n"},
      {"Replaced", replace_by_another,
       "replaced by another file - reading the new file from its start",
       "before\nAssert Failed in the new file\n"},
      {"Truncated", truncate_and_write, "truncated - reading it again from its start",
       "Assert Failed after the truncation\n"},
      {"NulBeforeTheFaultLine", write_nul_before_fault, "",
       "before\ngarbage\n\nAssert Failed after NULs\n"},
  };
  for (const log_change_case &c : cases) {
    SCOPED_TRACE(c.name);
    montest::recorded().messages.clear();
    dvz_test::write_file(dbms_log(), "old text\n");
    unlink((dbms_log() + ".1").c_str());
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    EXPECT_STREQ("", scan_log_file());
    dvz_test::append_file(dbms_log(), "before\n");
    if (c.change != truncate_and_write) {
      c.change(dbms_log());
    } else {
      EXPECT_STREQ("before\n", scan_log_file());
      c.change(dbms_log());
    }
    int scans = 0;
    const std::string text = scan_until_empty(&scans);
    EXPECT_EQ(c.text, text);
    std::vector<std::string> notes = montest::texts_with_id("2310");
    if (c.message.empty()) {
      EXPECT_TRUE(notes.empty());
    } else {
      EXPECT_EQ(std::vector<std::string> {"DBMS log file '" + dbms_log() + "' was " + c.message},
                notes);
    }
    /* Followed on: the next text of the file of that name. */
    dvz_test::append_file(dbms_log(), "next\n");
    EXPECT_STREQ("next\n", scan_log_file());
    EXPECT_EQ(notes.size(), montest::texts_with_id("2310").size());
  }
  release_log_text();
}

/* A log deleted and not yet back gives no text and no further message; a
** file of the name that appears later is read from its start. */
TEST_F(LogScannerTest, DeletedLogIsLookedForAtEveryScanAndReadOnceBack) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  dvz_test::append_file(dbms_log(), "last words\n");
  ASSERT_EQ(0, unlink(dbms_log().c_str()));
  EXPECT_STREQ("last words\n", scan_log_file());
  EXPECT_EQ(nullptr, scan_log_file());
  EXPECT_EQ(nullptr, scan_log_file());
  dvz_test::write_file(dbms_log(), "born again\n");
  EXPECT_STREQ("born again\n", scan_log_file());
  EXPECT_STREQ("", scan_log_file());
  EXPECT_EQ(std::vector<std::string> {"DBMS log file '" + dbms_log() +
                                      "' was deleted - reading the file of that name from its "
                                      "start"},
            montest::texts_with_id("2310"));
  EXPECT_TRUE(montest::texts_with_id("4320").empty());
}

}  // namespace
}  // namespace cycletest
