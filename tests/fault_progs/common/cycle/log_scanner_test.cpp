/*
** The DBMS message log reader on real files: only text appended after the
** log was opened, whole bursts up to 1 MiB and longer ones in pieces over
** the next scans with nothing skipped, "" when nothing is new, a log
** missing at start-up or deleted looked for at every scan and read from
** its start once there, a log followed through rotation, deletion,
** replacement and cuts, a rotated log read on through the writer's
** descriptor for as long as it has a name and let go once it has none and
** stays idle, and NUL bytes that do not end the text. The bound of a scan
** ends at a line's end in whichever file it falls; a log unreadable at
** start-up is read from where it ended then; a file read before that comes
** back at the name is read on where it stood; a cut log is read again from
** its start, a held line handed out first as it stood. Fast rotations and
** the bound of descriptors are in log_scanner_rotation_test.cpp.
*/
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include <sys/stat.h>

#include "../file_access_override.h"
#include "cycle_support.h"
#include "log_scanner_support.h"
#include "numbered_log_lines.h"

namespace cycletest {
namespace {

using LogScannerTest = CycleTest;

/* An unfinished last line waits while the file grows: finished by the
** next scan it comes whole; left as it is for a scan, it comes as it is. */
TEST_F(LogScannerTest, ReturnsOnlyTextAppendedSinceLastScan) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  const char *first = scan_log_file();
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("", first);

  dvz_test::append_file(dbms_log(), "line one\nhalf");
  EXPECT_STREQ("line one\n", scan_log_file());
  dvz_test::append_file(dbms_log(), " a line\n");
  EXPECT_STREQ("half a line\n", scan_log_file());

  dvz_test::append_file(dbms_log(), "partial");
  EXPECT_STREQ("", scan_log_file());
  EXPECT_STREQ("partial", scan_log_file());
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
       {row {"SmallerThanTheBound", 5008, 0, 1}, row {"ExactlyTheBound", max_log_burst, 0, 1},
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
      {"Truncated", truncate_and_write,
       "truncated - reading it again from its start: any text it kept comes a second time",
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
** kept however long it stays quiet while it has a name: a database never
** told to reopen its log writes there at any time. Once it has no name
** left (compressed), it is let go when it has not grown for
** rotated_log_idle_seconds, and 2320 names it. */
TEST_F(LogScannerTest, RenamedLogIsReadThroughTheWritersDescriptorWhileItHasAName) {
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
      {0, "a line cut", "the new file's", ""},
      {0, " in two\n", " own line\n", "a line cut in two\nthe new file's own line\n"},
      {rotated_log_idle_seconds + 10, "Assert Failed: 310 s later\n", "",
       "Assert Failed: 310 s later\n"},
      {10 * rotated_log_idle_seconds, "Assert Failed: an hour later\n", "",
       "Assert Failed: an hour later\n"},
  };
  for (const step &s : steps) {
    SCOPED_TRACE(s.text);
    fake_clock().now += s.seconds_later;
    ASSERT_TRUE(testbed::write_all(writer, s.to_old));
    dvz_test::append_file(dbms_log(), s.to_new);
    EXPECT_STREQ(s.text, scan_log_file());
    EXPECT_EQ(1u, rotated_logs_followed());
  }
  EXPECT_TRUE(montest::texts_with_id("2320").empty());

  /* Compressed: no name left. Still read while it is written; let go once
  ** idle for the whole time, which 2320 says. */
  struct stat status {};
  ASSERT_EQ(0, stat((dbms_log() + ".1").c_str(), &status));
  ASSERT_EQ(0, unlink((dbms_log() + ".1").c_str()));
  fake_clock().now += rotated_log_idle_seconds - 1;
  ASSERT_TRUE(testbed::write_all(writer, "written after the compression\n"));
  EXPECT_STREQ("written after the compression\n", scan_log_file());
  fake_clock().now += rotated_log_idle_seconds - 1;
  EXPECT_STREQ("", scan_log_file());
  EXPECT_EQ(1u, rotated_logs_followed());
  fake_clock().now += 1;
  EXPECT_STREQ("", scan_log_file());
  EXPECT_EQ(0u, rotated_logs_followed());
  const std::vector<std::string> notes = montest::texts_with_id("2320");
  ASSERT_EQ(1u, notes.size());
  EXPECT_EQ("DBMS log file '" + dbms_log() + "': a rotated file with no name left, quiet for " +
                std::to_string(rotated_log_idle_seconds) + " s - letting go of inode " +
                std::to_string(status.st_ino) + " on device " + std::to_string(status.st_dev) +
                ": what it gets from now on is not read",
            notes[0]);
  ASSERT_TRUE(testbed::write_all(writer, "after it was let go\n"));
  dvz_test::append_file(dbms_log(), "new\n");
  EXPECT_STREQ("new\n", scan_log_file());
  close(writer);
  EXPECT_EQ(1u, montest::texts_with_id("2310").size());
  EXPECT_TRUE(montest::texts_with_id("4320").empty());
}

/* A rotation with no new file: the renamed file is read for as long as no
** file of the name exists, however long. A file renamed back to the name
** is taken up where its reading stood: nothing is read twice. A renamed
** file with no name left is let go only once a file of the name exists,
** the idle time counting from the scan that found it. */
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

  /* Renamed again and compressed; a new file long after: the idle time
  ** counts from the scan that found the new file. */
  ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
  EXPECT_STREQ("", scan_log_file());
  ASSERT_EQ(0, unlink((dbms_log() + ".1").c_str()));
  fake_clock().now += 2 * rotated_log_idle_seconds;
  EXPECT_STREQ("", scan_log_file());
  EXPECT_EQ(1u, rotated_logs_followed());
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

/* A log cut under the follower: in place, copied and cut (copytruncate),
** or cut short keeping the lines before the cut, with or without a line
** the database had begun and not finished, held back at the scan before;
** or begun again with its own first lines. The held head is handed out as
** it stood, then the file is read again from its start, whatever it
** begins with: what the cut kept comes a second time, and what is written
** after the cut comes, each line once, also after first lines that are
** those read before. 2310 says what happened. */
TEST_F(LogScannerTest, CutLogIsReadAgainFromItsStartAndAHeldLineIsHandedOutAsItStood) {
  const std::string lines = numbered_lines(4000);
  const std::string head = "LOGHIT Assert Failed: first half";
  const std::string rewritten =
      "Assert Failed: a new first line after the cut, not the old one\n"
      "and a second line of the new text\n";
  const auto in_place = [](const std::string &path, off_t keep) {
    ASSERT_EQ(0, truncate(path.c_str(), keep));
  };
  const auto copy_and_cut = [](const std::string &path, off_t) {
    dvz_test::write_file(path + ".1", dvz_test::read_file(path));
    ASSERT_EQ(0, truncate(path.c_str(), 0));
  };
  const std::string from_start = "reading it again from its start";
  const std::string kept_again = from_start + ": any text it kept comes a second time";
  const std::string fault = "Assert Failed: written after the cut\n";
  const std::string first_lines = lines.substr(0, 1600);
  const std::string other_lines = new_lines(lines.size() + 1); /* more than was read */
  struct row {
    const char *name;
    bool held; /* the head of a line waits when the cut comes */
    void (*cut)(const std::string &path, off_t keep);
    off_t keep;
    std::string before_scan; /* written after the cut, before the scan that finds it */
    std::string text; /* that scan's */
    std::string how; /* 2310, after "was truncated - " */
  };
  const row rows[] = {
      {"HeldLineThenTruncatedInPlace", true, in_place, 0, " second half\n",
       head + "\n second half\n", kept_again},
      {"HeldLineThenCopyTruncate", true, copy_and_cut, 0, " second half\n",
       head + "\n second half\n", kept_again},
      {"HeldLineThenCutShort", true, in_place, 1600, " second half\n",
       head + "\n" + first_lines + " second half\n", kept_again},
      {"CutShortKeepingItsText", false, in_place, 1600, "", first_lines, kept_again},
      {"CutShortThenAFaultLine", false, in_place, 1600, fault, first_lines + fault, kept_again},
      {"CutAndFoundEmpty", false, in_place, 0, "", "", from_start},
      {"CutAndWrittenAgain", false, in_place, 0, rewritten, rewritten, kept_again},
      {"CopyTruncateThenItsOwnFirstLines", false, copy_and_cut, 0, first_lines + fault,
       first_lines + fault, kept_again},
      {"BegunAgainAsBeforeAndLonger", false, in_place, 0, first_lines + other_lines + fault,
       first_lines + other_lines + fault, kept_again},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    dvz_test::write_file(dbms_log(), "");
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    database_log database(dbms_log());
    ASSERT_TRUE(database.write(lines));
    EXPECT_EQ(lines, std::string(scan_log_file()));
    if (r.held) {
      ASSERT_TRUE(database.write(head));
      EXPECT_STREQ("", scan_log_file());
    }
    r.cut(dbms_log(), r.keep);
    ASSERT_TRUE(database.write(r.before_scan));
    EXPECT_EQ(r.text, std::string(scan_log_file()));
    ASSERT_TRUE(database.write("Assert Failed: after the cut\n"));
    EXPECT_STREQ("Assert Failed: after the cut\n", scan_log_file());
    EXPECT_STREQ("", scan_log_file());
    EXPECT_EQ(
        std::vector<std::string> {"DBMS log file '" + dbms_log() + "' was truncated - " + r.how},
        montest::texts_with_id("2310"));
  }
  release_log_text();
}

/* A database writing 5,000 lines a second, each with one write call, for
** 20 s, its log renamed and created again a second in; it keeps writing
** to the renamed file, or reopens its log at the name. Scans come every
** 20 ms meanwhile, while files grow under them: every line is handed out
** whole, once, and in its file's order. */
TEST_F(LogScannerTest, LinesOfAFastWriterComeWholeAcrossARename) {
  for (const bool reopens : {false, true}) {
    SCOPED_TRACE(reopens ? "DatabaseReopensItsLog" : "DatabaseKeepsItsDescriptor");
    dvz_test::write_file(dbms_log(), "");
    unlink((dbms_log() + ".1").c_str());
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    std::atomic<bool> renamed {false};
    std::atomic<long> written {0};
    std::atomic<long> first_in_new_file {-1};
    std::atomic<bool> finished {false};
    constexpr auto lasting = std::chrono::seconds(20);
    constexpr long lines_a_second = 5000;
    std::thread database([&] {
      database_log log(dbms_log());
      bool reopened = false;
      const auto start = std::chrono::steady_clock::now();
      for (auto now = start; now - start < lasting; now = std::chrono::steady_clock::now()) {
        const long due =
            std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() *
            lines_a_second / 1000000;
        for (long n = written; n < due; ++n) {
          if (reopens && renamed && !reopened) {
            log.reopen();
            reopened = true;
            first_in_new_file = n;
          }
          if (!log.write(numbered_log_line(0, n))) break;
          written = n + 1;
        }
        usleep(500);
      }
      finished = true;
    });
    std::vector<int> seen;
    long last[2] = {-1, -1}; /* the last number read from the old and the new file */
    bool in_order = true;
    long broken = 0;
    auto take = [&](const char *text) {
      ASSERT_NE(nullptr, text);
      for (const std::string &line : montest::lines_of(text)) {
        int file = -1;
        long n = -1;
        if (!whole_numbered_line(line, &file, &n) || file != 0) {
          if (++broken <= 5) ADD_FAILURE() << "not a whole line: \"" << line << "\"";
          continue;
        }
        if (static_cast<size_t>(n) >= seen.size()) seen.resize(static_cast<size_t>(n) + 1);
        ++seen[static_cast<size_t>(n)];
        const long boundary = first_in_new_file;
        long &before = last[boundary >= 0 && n >= boundary ? 1 : 0];
        in_order = in_order && n > before;
        before = n;
      }
    };
    const auto start = std::chrono::steady_clock::now();
    while (!finished) {
      if (!renamed && std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
        ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
        dvz_test::write_file(dbms_log(), "");
        renamed = true;
      }
      fake_clock().now += 1;
      take(scan_log_file());
      usleep(20000);
    }
    database.join();
    int scans = 0;
    take(scan_until_empty(&scans).c_str());
    /* A loaded machine gives the writer less than its rate, never this little. */
    EXPECT_GT(written, lines_a_second * 2);
    EXPECT_EQ(0, broken);
    EXPECT_TRUE(in_order);
    ASSERT_EQ(static_cast<size_t>(written.load()), seen.size());
    EXPECT_EQ(seen.size(), static_cast<size_t>(std::count(seen.begin(), seen.end(), 1)));
    EXPECT_EQ(reopens, first_in_new_file >= 0);
  }
  release_log_text();
}

/* The bound of a scan ends its text at the last newline, in whichever
** file's text it falls: a line is never handed out in two pieces. Only a
** line longer than the whole bound is, so that reading goes on. A file's
** unfinished last line waits for the scan after, and comes then as it is,
** apart from the next file's text. */
TEST_F(LogScannerTest, BoundEndsTheTextAtALineEndInWhicheverFileItFalls) {
  const std::string fault = "Assert Failed: in the buffer pool, said in one line\n";
  /* `size` bytes of lines, the last ending with a newline unless `open`. */
  auto lines = [](size_t size, bool open = false) {
    std::string text = numbered_lines(size);
    text.back() = open ? 'x' : '\n';
    return text;
  };
  struct row {
    const char *name;
    std::vector<std::string> texts; /* per file, the first first; the last at the name */
    std::vector<std::string> pieces; /* the scans' texts */
  };
  const std::string old_text = lines(max_log_burst - 30);
  const std::string unfinished = lines(max_log_burst - 30, true);
  const std::string half = lines(max_log_burst / 2);
  const std::string rest = lines(max_log_burst / 2 - 30);
  const std::string long_line(max_log_burst + 100, 'y');
  const row rows[] = {
      {"InTheNewFilesFirstLine", {old_text, fault}, {old_text, fault}},
      {"InAThirdFile", {half, rest, fault}, {half + rest, fault}},
      {"AfterAnUnfinishedLine",
       {unfinished, fault},
       {unfinished.substr(0, unfinished.rfind('\n') + 1),
        unfinished.substr(unfinished.rfind('\n') + 1) + "\n" + fault}},
      {"InALineLongerThanTheBound",
       {long_line + "\n" + fault},
       {long_line.substr(0, max_log_burst), std::string(100, 'y') + "\n" + fault}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    dvz_test::write_file(dbms_log(), "");
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    std::deque<database_log> files;
    files.emplace_back(dbms_log());
    for (size_t i = 1; i < r.texts.size(); ++i) {
      rotate_log(dbms_log(), static_cast<int>(i));
      EXPECT_STREQ("", scan_log_file());
      files.emplace_back(dbms_log());
    }
    for (size_t i = 0; i < r.texts.size(); ++i)
      ASSERT_TRUE(files[i].write(r.texts[i]));
    std::vector<std::string> pieces;
    for (const char *text = scan_log_file(); text != nullptr && *text != '\0';
         text = scan_log_file())
      pieces.push_back(text);
    ASSERT_EQ(r.pieces.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
      EXPECT_EQ("", first_difference(r.pieces[i], pieces[i].c_str())) << "piece " << i;
  }
  release_log_text();
}

/* A line the bound cuts that goes on across a hole of a sparse file comes
** whole at the next scan: the reading goes back to where the line began,
** not by the count of its bytes, which would land in the hole and lose
** the part before it. The parts lie on 64 KiB boundaries, so that the
** hole holds no zeros of a partly written block. */
TEST_F(LogScannerTest, ALineCutByTheBoundAcrossAHoleComesWholeNextTime) {
  dvz_test::write_file(dbms_log(), "");
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  std::string lines = numbered_lines(256 * 1024);
  lines.back() = '\n';
  const std::string before_hole(512 * 1024, 'a');
  const std::string after_hole = std::string(300 * 1024, 'b') + "\n";
  const off_t hole = 1024 * 1024;
  const int fd = open(dbms_log().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(lines.size()), pwrite(fd, lines.data(), lines.size(), 0));
  const auto at = static_cast<off_t>(lines.size());
  ASSERT_EQ(static_cast<ssize_t>(before_hole.size()),
            pwrite(fd, before_hole.data(), before_hole.size(), at));
  const off_t beyond = at + static_cast<off_t>(before_hole.size()) + hole;
  ASSERT_EQ(static_cast<ssize_t>(after_hole.size()),
            pwrite(fd, after_hole.data(), after_hole.size(), beyond));
  close(fd);
  const char *first = scan_log_file();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("", first_difference(lines, first));
  const char *second = scan_log_file();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ("", first_difference(before_hole + after_hole, second));
  EXPECT_STREQ("", scan_log_file());
  release_log_text();
}

/* A log that exists at start-up but cannot be opened (mode 0200: the
** database writes, the monitor cannot read) is followed, once it can be
** opened, from the size it had at start-up, as a log opened then is: its
** text from before start-up is not read, what came after is. A file that
** replaced it, or one shorter than it was, is read from its start. */
TEST_F(LogScannerTest, LogUnreadableAtStartUpIsReadFromItsSizeAtStartUp) {
  montest::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped());
  struct row {
    const char *name;
    void (*meanwhile)(const std::string &path); /* while it cannot be read */
    const char *text; /* the scan's once it can be */
    const char *how; /* 2310, after "was opened - " */
  };
  const row rows[] = {
      {"MadeReadable",
       [](const std::string &path) {
         dvz_test::append_file(path, "written while it could not be read\n");
       },
       "written while it could not be read\n", "reading it from where it ended at start-up"},
      {"ReplacedMeanwhile",
       [](const std::string &path) {
         dvz_test::write_file(path + ".new", "the new file's first line\n");
         ASSERT_EQ(0, chmod((path + ".new").c_str(), 0200));
         ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
       },
       "the new file's first line\n", "reading it from its start"},
      {"TruncatedMeanwhile",
       [](const std::string &path) {
         ASSERT_EQ(0, truncate(path.c_str(), 0));
         dvz_test::append_file(path, "after the truncation\n");
       },
       "after the truncation\n", "reading it from its start"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    dvz_test::write_file(dbms_log(), "Assert Failed: before start-up\n");
    ASSERT_EQ(0, chmod(dbms_log().c_str(), 0200));
    EXPECT_EQ(0, init_scan_log_file(dbms_log().c_str()));
    EXPECT_EQ(std::vector<std::string> {"Could not open DBMS log file '" + dbms_log() +
                                        "': Permission denied"},
              montest::texts_with_id("4320"));
    EXPECT_EQ(nullptr, scan_log_file());
    r.meanwhile(dbms_log());
    EXPECT_EQ(nullptr, scan_log_file());
    ASSERT_EQ(0, chmod(dbms_log().c_str(), 0600));
    EXPECT_STREQ(r.text, scan_log_file());
    dvz_test::append_file(dbms_log(), "Assert Failed: later\n");
    EXPECT_STREQ("Assert Failed: later\n", scan_log_file());
    EXPECT_EQ(std::vector<std::string> {"DBMS log file '" + dbms_log() + "' was opened - " + r.how},
              montest::texts_with_id("2310"));
    EXPECT_EQ(1u, montest::texts_with_id("4320").size());
  }
  release_log_text();
}

/* A file read before that comes back at the name, renamed back over the
** new log or through a symbolic link put there, is read on from where its
** reading stood (nothing twice), and 2310 says so. */
TEST_F(LogScannerTest, FileReadBeforeBackAtTheNameIsReadOnFromWhereItStood) {
  struct row {
    const char *name;
    bool new_log; /* a new log is created at the name after the rename */
    void (*back)(const std::string &path); /* puts the renamed file back at the name */
    std::string note; /* the second 2310, after "DBMS log file '<path>' was " */
  };
  const row rows[] = {
      {"RenamedBackOverTheNewLog", true,
       [](const std::string &path) { ASSERT_EQ(0, rename((path + ".1").c_str(), path.c_str())); },
       "replaced by a file read before - read on from where it stood"},
      {"SymbolicLinkInPlaceOfTheNewLog", true,
       [](const std::string &path) {
         ASSERT_EQ(0, unlink(path.c_str()));
         ASSERT_EQ(0, symlink((path + ".1").c_str(), path.c_str()));
       },
       "replaced by a file read before - read on from where it stood"},
      {"SymbolicLinkWhereNoLogWas", false,
       [](const std::string &path) { ASSERT_EQ(0, symlink((path + ".1").c_str(), path.c_str())); },
       "opened - it is a file read before, read on from where it stood"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    unlink(dbms_log().c_str());
    dvz_test::write_file(dbms_log(), "old text\n");
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    database_log database(dbms_log());
    ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
    if (r.new_log) dvz_test::write_file(dbms_log(), "the new log's line\n");
    ASSERT_TRUE(database.write("before it came back\n"));
    EXPECT_STREQ(r.new_log ? "before it came back\nthe new log's line\n" : "before it came back\n",
                 scan_log_file());
    r.back(dbms_log());
    ASSERT_TRUE(database.write("after it came back\n"));
    EXPECT_STREQ("after it came back\n", scan_log_file());
    EXPECT_STREQ("", scan_log_file());
    const std::vector<std::string> notes = montest::texts_with_id("2310");
    ASSERT_EQ(2u, notes.size());
    EXPECT_EQ("DBMS log file '" + dbms_log() + "' was " + r.note, notes[1]);
    unlink((dbms_log() + ".1").c_str());
  }
  release_log_text();
}

/* A file read before that comes back at the name, having been truncated
** and written past where its reading stood while it was away, is read
** again from its start: what is there now is new text. 2310 says once
** that the log was truncated and is read again from its start, not that
** it is read on from where it stood. */
TEST_F(LogScannerTest, FileReadBeforeThatComesBackTruncatedIsReadFromItsStart) {
  struct row {
    const char *name;
    bool new_log; /* a new log is created at the name after the rename */
    void (*back)(const std::string &path);
  };
  const row rows[] = {
      {"SymbolicLinkWhereNoLogWas", false,
       [](const std::string &path) { ASSERT_EQ(0, symlink((path + ".1").c_str(), path.c_str())); }},
      {"RenamedBackOverTheNewLog", true,
       [](const std::string &path) { ASSERT_EQ(0, rename((path + ".1").c_str(), path.c_str())); }},
  };
  const std::string again =
      "Assert Failed: written again after the truncation, longer than what was read before\n"
      "and a second line\n";
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    unlink(dbms_log().c_str());
    dvz_test::write_file(dbms_log(), "old text\n");
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    database_log database(dbms_log());
    ASSERT_TRUE(database.write("read before it went away\n"));
    EXPECT_STREQ("read before it went away\n", scan_log_file());
    ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + ".1").c_str()));
    if (r.new_log) dvz_test::write_file(dbms_log(), "");
    EXPECT_STREQ("", scan_log_file());
    ASSERT_EQ(0, truncate((dbms_log() + ".1").c_str(), 0));
    ASSERT_TRUE(database.write(again));
    r.back(dbms_log());
    EXPECT_STREQ(again.c_str(), scan_log_file());
    EXPECT_STREQ("", scan_log_file());
    const std::vector<std::string> notes = montest::texts_with_id("2310");
    for (const std::string &note : notes)
      EXPECT_EQ(std::string::npos, note.find("read on from where it stood")) << note;
    EXPECT_EQ(1, std::count(notes.begin(), notes.end(),
                            "DBMS log file '" + dbms_log() +
                                "' was truncated - reading it again from its start: any text it "
                                "kept comes a second time"));
    unlink((dbms_log() + ".1").c_str());
  }
  release_log_text();
}

}  // namespace
}  // namespace cycletest
