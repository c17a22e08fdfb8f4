/*
** The DBMS message log reader on real files: only text appended after the
** log was opened, whole bursts up to 1 MiB and longer ones in pieces over
** the next scans with nothing skipped, "" when nothing is new, a log
** missing at start-up or deleted looked for at every scan and read from
** its start once there, a log followed through rotation, deletion,
** replacement and truncation, a rotated log read on through the writer's
** descriptor until it stays idle, and NUL bytes that do not end the text.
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

/* A log missing at start-up: 4320 once, no log text while it is missing;
** once created it is followed from its start, which 2310 says once. */
TEST_F(LogScannerTest, MissingLogIsLookedForAtEveryScanAndReadFromItsStart) {
  std::string path = dir_.file("absent.log");
  EXPECT_EQ(0, init_scan_log_file(path.c_str()));
  std::vector<std::string> errors = montest::texts_with_id("4320");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("Could not open DBMS log file '" + path + "': No such file or directory", errors[0]);
  EXPECT_EQ(nullptr, scan_log_file());
  fake_clock().now += 3;
  EXPECT_EQ(nullptr, scan_log_file());

  dvz_test::append_file(path, "first words of the server\nAssert Failed\n");
  EXPECT_STREQ("first words of the server\nAssert Failed\n", scan_log_file());
  EXPECT_STREQ("", scan_log_file());
  dvz_test::append_file(path, "next\n");
  EXPECT_STREQ("next\n", scan_log_file());
  EXPECT_EQ(1u, montest::texts_with_id("4320").size());
  EXPECT_EQ(std::vector<std::string> {"DBMS log file '" + path +
                                      "' was opened - reading it from its start"},
            montest::texts_with_id("2310"));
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
    /* A piece, a newline between two files' texts, the terminator. */
    EXPECT_LE(scan_log_buffer_size(), max_log_burst + max_rotated_logs + 1);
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

/* A log deleted and not yet back: 2310 says so, 4320 once that the name
** cannot be opened, not at every scan; what the writer still writes to
** the deleted file is read; a file of the name that appears later is read
** from its start (2310 once more). A second episode is reported again. */
TEST_F(LogScannerTest, DeletedLogIsLookedForAtEveryScanAndReadOnceBack) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  int writer = open(dbms_log().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(testbed::write_all(writer, "last words\n"));
  ASSERT_EQ(0, unlink(dbms_log().c_str()));
  EXPECT_STREQ("last words\n", scan_log_file());
  EXPECT_STREQ("", scan_log_file());
  ASSERT_TRUE(testbed::write_all(writer, "Assert Failed after the deletion\n"));
  EXPECT_STREQ("Assert Failed after the deletion\n", scan_log_file());
  close(writer);
  EXPECT_STREQ("", scan_log_file());
  dvz_test::write_file(dbms_log(), "born again\n");
  EXPECT_STREQ("born again\n", scan_log_file());
  EXPECT_STREQ("", scan_log_file());
  const std::string name = "DBMS log file '" + dbms_log() + "' was ";
  EXPECT_EQ((std::vector<std::string> {name + "deleted - reading the file of that name from its "
                                              "start",
                                       name + "opened - reading it from its start"}),
            montest::texts_with_id("2310"));
  EXPECT_EQ(std::vector<std::string> {"Could not open DBMS log file '" + dbms_log() +
                                      "': No such file or directory"},
            montest::texts_with_id("4320"));

  ASSERT_EQ(0, unlink(dbms_log().c_str()));
  scan_log_file();
  scan_log_file();
  EXPECT_EQ(2u, montest::texts_with_id("4320").size());
  release_log_text();
}

/* A log renamed while the writer keeps its descriptor, and a new file
** created at the name (a rotation that creates the new log): what the
** writer still writes to the renamed file and what comes to the new file
** are each read once, each file's text in its order. The renamed file is
** let go only once it has not grown for rotated_log_idle_seconds. */
TEST_F(LogScannerTest, RenamedLogIsReadThroughTheWritersDescriptorUntilIdle) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  int writer = open(dbms_log().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(testbed::write_all(writer, "before the rotation\n"));
  ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
  dvz_test::write_file(dbms_log(), "");
  EXPECT_STREQ("before the rotation\n", scan_log_file());
  EXPECT_EQ(1u, rotated_logs_followed());

  struct step {
    int seconds_later;
    const char *to_old; /* written through the kept descriptor */
    const char *to_new; /* appended to the file of the name */
    const char *text; /* the next scan's text */
  };
  const step steps[] = {
      {1, "Assert Failed: one second after\n", "", "Assert Failed: one second after\n"},
      {9, "Assert Failed: ten seconds after\n", "new file's first line\n",
       "Assert Failed: ten seconds after\nnew file's first line\n"},
      {0, "a line cut", "the new file's", "a line cut\nthe new file's"},
      {0, " in two\n", " own line\n", " in two\n own line\n"},
      {rotated_log_idle_seconds - 1, "", "", ""},
      {0, "still read\n", "", "still read\n"},
  };
  for (const step &s : steps) {
    SCOPED_TRACE(s.text);
    fake_clock().now += s.seconds_later;
    ASSERT_TRUE(testbed::write_all(writer, s.to_old));
    dvz_test::append_file(dbms_log(), s.to_new);
    EXPECT_STREQ(s.text, scan_log_file());
    EXPECT_EQ(1u, rotated_logs_followed());
  }
  /* Idle for the whole time beside the new file: let go. */
  fake_clock().now += rotated_log_idle_seconds;
  EXPECT_STREQ("", scan_log_file());
  EXPECT_EQ(0u, rotated_logs_followed());
  ASSERT_TRUE(testbed::write_all(writer, "after it was let go\n"));
  dvz_test::append_file(dbms_log(), "new\n");
  EXPECT_STREQ("new\n", scan_log_file());
  close(writer);
  EXPECT_EQ(1u, montest::texts_with_id("2310").size());
  EXPECT_TRUE(montest::texts_with_id("4320").empty());
}

/* A rotation with no new file: the renamed file is read for as long as no
** file of the name exists, however long; once one exists the idle time
** counts from then. A file renamed back to the name is taken up where its
** reading stood: nothing is read twice. */
TEST_F(LogScannerTest, RenamedLogIsKeptUntilTheNewFileExistsAndTakenBackWhenRenamedBack) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  int writer = open(dbms_log().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
  EXPECT_STREQ("", scan_log_file());
  fake_clock().now += 10 * rotated_log_idle_seconds;
  EXPECT_STREQ("", scan_log_file());
  ASSERT_TRUE(testbed::write_all(writer, "written long after\n"));
  EXPECT_STREQ("written long after\n", scan_log_file());
  EXPECT_EQ(1u, montest::texts_with_id("4320").size());

  /* Renamed back: the same file, read on from where it stood. */
  ASSERT_EQ(0, rename((dbms_log() + ".1").c_str(), dbms_log().c_str()));
  ASSERT_TRUE(testbed::write_all(writer, "back at the name\n"));
  EXPECT_STREQ("back at the name\n", scan_log_file());
  EXPECT_EQ(0u, rotated_logs_followed());

  /* Renamed again, a new file at once: the idle time counts from the scan
  ** that found the new file. */
  ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
  EXPECT_STREQ("", scan_log_file());
  fake_clock().now += 2 * rotated_log_idle_seconds;
  dvz_test::write_file(dbms_log(), "created late\n");
  EXPECT_STREQ("created late\n", scan_log_file());
  fake_clock().now += rotated_log_idle_seconds - 1;
  EXPECT_STREQ("", scan_log_file());
  EXPECT_EQ(1u, rotated_logs_followed());
  fake_clock().now += 1;
  EXPECT_STREQ("", scan_log_file());
  EXPECT_EQ(0u, rotated_logs_followed());
  close(writer);
  release_log_text();
}

/* The bound counts the text of every file a scan reads: a burst of 2.5
** MiB through the renamed file's descriptor comes in pieces ending at a
** newline, then the new file's text, nothing skipped or read twice. */
TEST_F(LogScannerTest, BurstInARenamedLogComesInPiecesBeforeTheNewFilesText) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  int writer = open(dbms_log().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
  dvz_test::write_file(dbms_log(), "");
  EXPECT_STREQ("", scan_log_file());
  const std::string burst = numbered_lines(5 * max_log_burst / 2);
  ASSERT_TRUE(testbed::write_all(writer, burst));
  close(writer);
  dvz_test::append_file(dbms_log(), "Assert Failed in the new file\n");
  int scans = 0;
  const std::string text = scan_until_empty(&scans);
  EXPECT_EQ("", first_difference(burst + "Assert Failed in the new file\n", text.c_str()));
  EXPECT_EQ(3, scans);
  release_log_text();
}

/* Rotations faster than the idle time: at most max_rotated_logs files are
** read on, the oldest let go first, and every line written before a file
** was let go is read once. */
TEST_F(LogScannerTest, RotationsBeyondTheMostKeptLetTheOldestGo) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  std::string want, got;
  for (size_t i = 0; i < max_rotated_logs + 2; ++i) {
    const std::string line = "line of file " + std::to_string(i) + "\n";
    dvz_test::append_file(dbms_log(), line);
    want += line;
    ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + "." + std::to_string(i)).c_str()));
    dvz_test::write_file(dbms_log(), "");
    const char *text = scan_log_file();
    ASSERT_NE(nullptr, text);
    got += text;
    EXPECT_LE(rotated_logs_followed(), max_rotated_logs);
  }
  EXPECT_EQ(want, got);
  EXPECT_EQ(max_rotated_logs, rotated_logs_followed());
  EXPECT_EQ(max_rotated_logs + 2, montest::texts_with_id("2310").size());
  release_log_text();
}

}  // namespace
}  // namespace cycletest
