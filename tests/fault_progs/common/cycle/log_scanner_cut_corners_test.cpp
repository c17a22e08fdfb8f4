/*
** The DBMS log follower at the corners of a cut: a cut that lands while a
** scan reads the log (scan_read_hook.h cuts the file at an exact point of
** a scan, as a writer racing the scan may), a cut found between the check
** of the name and the reading, and a file cut and written again to the
** very size read before, while a line is unfinished or late in the idle
** time of a rotated file. Every case: real files in a directory of its
** own, the fake clock.
*/
#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cycle_support.h"
#include "log_scanner_support.h"
#include "scan_read_hook.h"

namespace cycletest {
namespace {

class LogScannerCutCornersTest : public CycleTest {
 protected:
  void TearDown() override {
    read_hook() = scan_read_hook {};
    database_.reset();
    release_log_text();
    CycleTest::TearDown();
  }
  /* Hooks the file now at the log's name. */
  void hook_the_log() const {
    struct stat status {};
    ASSERT_EQ(0, stat(dbms_log().c_str(), &status));
    read_hook().dev = status.st_dev;
    read_hook().ino = status.st_ino;
  }
  /* Follows a new empty log, into which the database writes `bytes` of
  ** numbered lines through its descriptor; those lines. */
  std::string lines_written(size_t bytes) {
    dvz_test::write_file(dbms_log(), "");
    EXPECT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    database_.emplace(dbms_log());
    const std::string lines = numbered_lines(bytes);
    EXPECT_TRUE(database_->write(lines));
    return lines;
  }
  /* The same, and reads them. */
  std::string lines_read(size_t bytes) {
    const std::string lines = lines_written(bytes);
    EXPECT_EQ(lines, std::string(scan_log_file()));
    return lines;
  }
  /* Every 2310 text logged so far. */
  std::vector<std::string> notes() const { return montest::texts_with_id("2310"); }
  /* The 2310 text of a cut, as far as a log found empty and one found
  ** holding text share it. */
  std::string truncated() const {
    return "DBMS log file '" + dbms_log() + "' was truncated - reading it again from its start";
  }
  std::string truncated_note() const {
    return truncated() + ": any text it kept comes a second time";
  }

  std::optional<database_log> database_; /* the database's descriptor of its log */
};

const std::string fault_line = "Assert Failed: written after the cut\n";

/* The log is cut (copytruncate's truncation) at an exact point of a scan
** that reads new text: before the reading, once its checks found nothing
** cut; just after the reading; after the look at the file that follows
** the reading; or in the middle of the first read of a log, which has no
** bytes read before it to look at. The database then writes a fault line
** and more than was read, before the next scan, or at once, so that the
** reading finds new text where it stood (or gets old text, then new). The
** cut is found (by that scan, or the next) and
** the file read from its start: the fault line comes, no piece of what
** was written after the cut comes from the middle of it, and 2310 says
** once that the log was truncated. */
TEST_F(LogScannerCutCornersTest, ACutDuringAScanIsFoundAndNothingWrittenAfterItIsSkipped) {
  struct row {
    const char *name;
    bool on_pread; /* the cut comes after a pread of the log, else after its read */
    int skip; /* of those that come first */
    bool written_at_once; /* the database writes on before the scan reads */
    size_t inside; /* else the cut comes after this many bytes of the log's first read */
  };
  /* The preads of a scan: the check of the name's, then the reading's. */
  const row rows[] = {
      {"AfterTheChecksBeforeTheRead", true, 1, false, 0},
      {"AfterTheChecksWrittenPastWhereTheReadingStood", true, 1, true, 0},
      {"RightAfterTheRead", false, 0, false, 0},
      {"AfterTheLookThatFollowsTheRead", true, 2, false, 0},
      {"InsideTheFirstReadWrittenPastItsEnd", false, 0, true, 2000},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    const std::string lines = r.inside > 0 ? lines_written(4000) : lines_read(4000);
    database_log &database = *database_;
    if (r.inside == 0) {
      ASSERT_TRUE(database.write("more text, read or taken by the cut\n"));
    }
    hook_the_log();
    read_hook().on_pread = r.on_pread;
    read_hook().skip = r.skip;
    read_hook().inside = r.inside;
    const std::string after = fault_line + new_lines(2 * lines.size());
    read_hook().action = [&] {
      ASSERT_EQ(0, truncate(dbms_log().c_str(), 0));
      if (r.written_at_once) {
        ASSERT_TRUE(database.write(after));
      }
    };
    const std::string during = scan_log_file();
    ASSERT_FALSE(read_hook().action) << "the cut did not land";
    EXPECT_EQ(r.inside > 0, read_hook().landed_inside);
    EXPECT_EQ(std::string::npos, during.find("after the cut")) << during;

    if (!r.written_at_once) {
      ASSERT_TRUE(database.write(after));
    }
    int scans = 0;
    const std::string text = scan_until_empty(&scans);
    EXPECT_EQ(0u, text.find(fault_line))
        << "the fault line is not the first: " << text.substr(0, 80);
    EXPECT_EQ("", first_difference(after, text.c_str()));
    /* Found empty, or holding the text written since. */
    const std::vector<std::string> said = notes();
    EXPECT_EQ(1u, said.size());
    for (const std::string &note : said)
      EXPECT_EQ(0u, note.find(truncated())) << note;
  }
}

/* The log is cut and written again between the scan's check of the name
** and its reading: the text is read from its start, and 2310 says once that
** the log was truncated, as it does for a cut found at the check. */
TEST_F(LogScannerCutCornersTest, ACutJustAfterTheCheckOfTheNameIsLoggedOnce) {
  lines_read(4000);
  database_log &database = *database_;
  hook_the_log();
  /* The first pread of the next scan is the check of the name. */
  read_hook().on_pread = true;
  read_hook().action = [&] {
    ASSERT_EQ(0, truncate(dbms_log().c_str(), 0));
    ASSERT_TRUE(database.write(fault_line));
  };
  EXPECT_EQ(fault_line, std::string(scan_log_file()));
  EXPECT_FALSE(read_hook().action) << "the cut did not land";
  EXPECT_EQ(std::vector<std::string> {truncated_note()}, notes());
}

/* The log cut and written again to the very size that was read, its last
** line unfinished (its writer is in the middle of it): the line waits,
** and comes whole once finished, as an unfinished line of a file that
** grew does. A file that changed size is no different from one that kept
** it here: the text in it is new. */
TEST_F(LogScannerCutCornersTest, AnUnfinishedLineAfterACutToTheSameSizeComesWhole) {
  const std::string lines = lines_read(400);
  database_log &database = *database_;

  ASSERT_EQ(0, truncate(dbms_log().c_str(), 0));
  std::string again = new_lines(300);
  const std::string head = "Assert Fa";
  again = again.substr(0, again.rfind('\n', lines.size() - head.size() - 1) + 1);
  again.resize(lines.size() - head.size(), '=');
  again.back() = '\n';
  ASSERT_TRUE(database.write(again + head));
  ASSERT_EQ(lines.size(), dvz_test::read_file(dbms_log()).size());
  EXPECT_EQ(again, std::string(scan_log_file()));
  ASSERT_TRUE(database.write("iled: the rest of the line\n"));
  EXPECT_EQ("Assert Failed: the rest of the line\n", std::string(scan_log_file()));
}

/* A rotated file with no name left that its writer cuts and writes again
** to the very size read, late in its idle time: the cut counts as growth,
** so its idle time starts again there, and a line it gets after the time
** it had left still comes. */
TEST_F(LogScannerCutCornersTest, ACutToTheSameSizeStartsTheIdleTimeOfARotatedFileAgain) {
  const std::string lines = lines_read(400);
  const std::string first = dbms_log() + ".1";
  rotate_log(dbms_log(), 1);
  const int writer = open(first.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(0, unlink(first.c_str()));
  EXPECT_STREQ("", scan_log_file());
  ASSERT_EQ(1u, rotated_logs_followed());

  fake_clock().now += rotated_log_idle_seconds - 10;
  ASSERT_EQ(0, ftruncate(writer, 0));
  const std::string again = new_lines(lines.size()).substr(0, lines.size() - 1) + "\n";
  ASSERT_TRUE(testbed::write_all(writer, again));
  close(writer);
  EXPECT_EQ(again, std::string(scan_log_file()));
  fake_clock().now += 20;
  EXPECT_STREQ("", scan_log_file());
  ASSERT_EQ(1u, rotated_logs_followed());
  ASSERT_TRUE(database_->write(fault_line));
  EXPECT_EQ(fault_line, std::string(scan_log_file()));
  EXPECT_TRUE(montest::texts_with_id("2320").empty());
}

}  // namespace
}  // namespace cycletest
