/*
** The DBMS log follower at the corners of a cut: a cut that lands while a
** scan reads the log (scan_read_hook.h cuts the file at an exact point of
** a scan, as a writer racing the scan may), a cut found between the check
** of the name and the reading, and a file cut and written again to the
** very size seen before, while a line is unfinished (wherever the cut is
** found, also in a scan that did not reach it) or late in the idle time
** of a rotated file, and a rotated file cut to nothing. Every case: real
** files in a directory of its own, the fake clock.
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
  void hook_the_log() const { hook_the_file(dbms_log()); }
  /* Hooks the file now at `path`. */
  static void hook_the_file(const std::string &path) {
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    read_hook().dev = status.st_dev;
    read_hook().ino = status.st_ino;
  }
  /* Hooks the file `fd` is open on. */
  static void hook_the_descriptor(int fd) {
    struct stat status {};
    ASSERT_EQ(0, fstat(fd, &status));
    read_hook().dev = status.st_dev;
    read_hook().ino = status.st_ino;
  }
  /* A rotated file with no name left: a new log followed and its `bytes`
  ** of lines read (into *lines), rotated, and its new name taken away,
  ** found by a scan. The database writes on through database_ and through
  ** the descriptor returned (-1 on failure), which the test closes. */
  int rotated_file_without_name(size_t bytes, std::string *lines) {
    *lines = lines_read(bytes);
    const std::string first = dbms_log() + ".1";
    rotate_log(dbms_log(), 1);
    const int writer = open(first.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    EXPECT_EQ(0, unlink(first.c_str()));
    EXPECT_STREQ("", scan_log_file());
    EXPECT_EQ(1u, rotated_logs_followed());
    return writer;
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

/* A file cut and written again to the very size seen before the cut, its
** last line unfinished (its writer is in the middle of it): the line
** waits, and comes whole once finished, as an unfinished line of a file
** that grew does. A file that kept its size is no different from one that
** changed it here: the text in it is new. So it is wherever the cut is
** found: at the check of the name or when the scan takes the file's size,
** before that scan reads it, or by the look that follows a read, after
** which the file is read again only at the next scan; of the log, and of
** a rotated file the database still writes. */
TEST_F(LogScannerCutCornersTest, AnUnfinishedLineAfterACutToTheSameSizeComesWhole) {
  enum class found { between_scans, after_the_check_of_the_name, right_after_the_read };
  struct row {
    const char *name;
    bool rotated; /* the file cut is the log set aside by a rotation */
    found when;
  };
  const row rows[] = {
      {"TheLogCutBetweenScans", false, found::between_scans},
      {"TheLogCutJustAfterTheCheckOfTheName", false, found::after_the_check_of_the_name},
      {"TheLogCutRightAfterTheRead", false, found::right_after_the_read},
      {"ARotatedFileCutBetweenScans", true, found::between_scans},
      {"ARotatedFileCutRightAfterTheRead", true, found::right_after_the_read},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    const std::string lines = lines_written(400);
    if (r.rotated) rotate_log(dbms_log(), 1);
    const std::string cut_file = r.rotated ? dbms_log() + ".1" : dbms_log();
    std::string again = new_lines(300);
    const std::string head = "Assert Fa";
    again = again.substr(0, again.rfind('\n', lines.size() - head.size() - 1) + 1);
    again.resize(lines.size() - head.size(), '=');
    again.back() = '\n';
    const auto cut_and_write_again = [&] {
      ASSERT_EQ(0, truncate(cut_file.c_str(), 0));
      ASSERT_TRUE(database_->write(again + head));
      ASSERT_EQ(lines.size(), dvz_test::read_file(cut_file).size());
    };

    if (r.when == found::right_after_the_read) {
      /* What the scan read is dropped: the file is read again at the next. */
      hook_the_file(cut_file);
      read_hook().action = cut_and_write_again;
      EXPECT_STREQ("", scan_log_file());
    } else {
      EXPECT_EQ(lines, std::string(scan_log_file()));
      if (r.when == found::between_scans) {
        cut_and_write_again();
      } else {
        /* The first pread of the next scan is the check of the name. */
        hook_the_file(cut_file);
        read_hook().on_pread = true;
        read_hook().action = cut_and_write_again;
      }
    }
    EXPECT_EQ(again, std::string(scan_log_file()));
    EXPECT_FALSE(read_hook().action) << "the cut did not land";
    ASSERT_TRUE(database_->write("iled: the rest of the line\n"));
    EXPECT_EQ("Assert Failed: the rest of the line\n", std::string(scan_log_file()));
    EXPECT_STREQ("", scan_log_file());
    /* The log's cut is logged once; a rotated file's is not logged. */
    const std::vector<std::string> said = notes();
    EXPECT_EQ(r.rotated ? 0 : 1, std::count_if(said.begin(), said.end(), [&](const auto &note) {
                return note.find(truncated()) == 0;
              }));
    read_hook() = scan_read_hook {};
  }
}

/* A rotated file with no name left that its writer cuts and writes again
** to the very size read, late in its idle time: the cut counts as growth,
** so its idle time starts again there, and a line it gets after the time
** it had left still comes. */
TEST_F(LogScannerCutCornersTest, ACutToTheSameSizeStartsTheIdleTimeOfARotatedFileAgain) {
  std::string lines;
  const int writer = rotated_file_without_name(400, &lines);
  ASSERT_GE(writer, 0);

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

/* A log whose text no scan has read yet since it was cut, or since it was
** opened from its start (a scan that took its size but handed out a
** rotated file's burst first, up to the bound), cut and written again to
** that very size, its last line unfinished: the follower has no bytes of
** it to tell the new text from the old by, but the line is new text all
** the same. It waits, and comes whole once finished. */
TEST_F(LogScannerCutCornersTest, AnUnfinishedLineCutToTheSizeSeenBeforeAnyOfItWasReadComesWhole) {
  struct row {
    const char *name;
    bool cut_first; /* the file of the name had text read, then was cut */
  };
  const row rows[] = {
      {"ACutFoundInAScanThatDidNotReachTheFile", true},
      {"ANewFileAtTheNameNotReachedByItsFirstScan", false},
  };
  const std::string head = "Assert Fa";
  const std::string first = "a line after the first cut\n" + head;
  const std::string second = "A LINE AFTER THE 2ND CUT!!\n" + head;
  ASSERT_EQ(first.size(), second.size());
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    const std::string path = dbms_log();
    lines_read(400);
    rotate_log(path, 1);
    database_log by_name(path); /* the database reopened its log */
    /* A burst to the rotated file, more than a scan hands out, in whole
    ** lines. */
    const std::string burst = numbered_lines(max_log_burst + max_log_burst / 2);
    if (r.cut_first) {
      EXPECT_STREQ("", scan_log_file());
      ASSERT_TRUE(by_name.write("read before the cuts\n"));
      EXPECT_STREQ("read before the cuts\n", scan_log_file());
      ASSERT_TRUE(database_->write(burst));
      ASSERT_EQ(0, truncate(path.c_str(), 0));
    } else {
      ASSERT_TRUE(database_->write(burst));
    }
    ASSERT_TRUE(by_name.write(first));
    std::string text = scan_log_file();
    ASSERT_EQ(max_log_burst, text.size()) << "the scan did not stop at the bound";
    /* Cut again and written again to the size that scan took. */
    ASSERT_EQ(0, truncate(path.c_str(), 0));
    ASSERT_TRUE(by_name.write(second));
    text += scan_log_file();
    EXPECT_EQ("", first_difference(burst + "A LINE AFTER THE 2ND CUT!!\n", text.c_str()))
        << "last bytes: " << text.substr(text.size() - std::min<size_t>(text.size(), 40));
    ASSERT_TRUE(by_name.write("iled: the rest of the line\n"));
    EXPECT_EQ("Assert Failed: the rest of the line\n", std::string(scan_log_file()));
    EXPECT_STREQ("", scan_log_file());
    database_.reset();
  }
}

/* The log of the name, none of whose text was read since it was opened
** from its start or cut, cut to nothing after the scan took its size and
** before that scan read it (while it read a rotated file first), then
** written again to that very size, its last line unfinished: the line is
** new text the follower has no bytes to tell from the old; it waits, and
** comes whole once finished. */
TEST_F(LogScannerCutCornersTest,
       AnUnfinishedLineCutToTheSizeTakenBeforeTheReadGotAnyOfItComesWhole) {
  struct row {
    const char *name;
    bool cut_first; /* the file of the name had text read, then was cut */
  };
  const row rows[] = {
      {"ANewFileAtTheName", false},
      {"ACutFoundByTheScan", true},
  };
  const std::string head = "Assert Fa";
  const std::string first = "a line after the first cut\n" + head;
  const std::string second = "A LINE AFTER THE 2ND CUT!!\n" + head;
  ASSERT_EQ(first.size(), second.size());
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    const std::string path = dbms_log();
    lines_read(400);
    rotate_log(path, 1);
    database_log by_name(path);
    EXPECT_STREQ("", scan_log_file());
    if (r.cut_first) {
      ASSERT_TRUE(by_name.write("read before the cuts\n"));
      EXPECT_STREQ("read before the cuts\n", scan_log_file());
      ASSERT_EQ(0, truncate(path.c_str(), 0));
    }
    ASSERT_TRUE(database_->write("to the rotated file\n"));
    ASSERT_TRUE(by_name.write(first));
    hook_the_file(path + ".1");
    read_hook().action = [&] { ASSERT_EQ(0, truncate(path.c_str(), 0)); };
    EXPECT_EQ("to the rotated file\n", std::string(scan_log_file()));
    ASSERT_FALSE(read_hook().action) << "the cut did not land";
    ASSERT_TRUE(by_name.write(second));
    EXPECT_EQ("A LINE AFTER THE 2ND CUT!!\n", std::string(scan_log_file()));
    ASSERT_TRUE(by_name.write("iled: the rest of the line\n"));
    EXPECT_EQ("Assert Failed: the rest of the line\n", std::string(scan_log_file()));
    EXPECT_STREQ("", scan_log_file());
    database_.reset();
    read_hook() = scan_read_hook {};
  }
}

/* A rotated file with no name left, idle past its time, that its writer
** cuts and writes again to the very size read while the scan that would
** let it go runs (after that scan took its size): what it got is text not
** read yet, so it is not let go with it; the text comes. */
TEST_F(LogScannerCutCornersTest, ARotatedFileCutToTheSizeReadInTheScanThatLetsItGoIsReadFirst) {
  std::string lines;
  const int writer = rotated_file_without_name(400, &lines);
  ASSERT_GE(writer, 0);

  fake_clock().now += rotated_log_idle_seconds + 10;
  std::string again = fault_line + new_lines(lines.size());
  again.resize(lines.size() - 1);
  again += "\n";
  hook_the_descriptor(writer);
  /* Its one pread in the scan: the look for a cut before its size is taken. */
  read_hook().on_pread = true;
  read_hook().action = [&] {
    ASSERT_EQ(0, ftruncate(writer, 0));
    ASSERT_EQ(static_cast<ssize_t>(again.size()), pwrite(writer, again.data(), again.size(), 0));
  };
  std::string text = scan_log_file();
  EXPECT_FALSE(read_hook().action) << "the cut did not land";
  int scans = 0;
  text += scan_until_empty(&scans);
  close(writer);
  EXPECT_EQ(again, text);
  EXPECT_TRUE(montest::texts_with_id("2320").empty()) << montest::texts_with_id("2320")[0];
}

/* A rotated file with no name left, cut to nothing by its writer and never
** written again, wherever the cut is found: it is let go once idle for its
** time after the cut (2320), its descriptor freed; no text comes twice. */
TEST_F(LogScannerCutCornersTest, ARotatedFileCutToNothingIsLetGoInItsTime) {
  for (const bool during_the_read : {false, true}) {
    SCOPED_TRACE(during_the_read ? "CutRightAfterTheRead" : "CutBetweenScans");
    montest::recorded().messages.clear();
    std::string lines;
    const int writer = rotated_file_without_name(400, &lines);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(database_->write("one more line\n"));
    if (during_the_read) {
      hook_the_descriptor(writer);
      read_hook().action = [&] { ASSERT_EQ(0, ftruncate(writer, 0)); };
      EXPECT_STREQ("", scan_log_file());
      EXPECT_FALSE(read_hook().action) << "the cut did not land";
    } else {
      EXPECT_STREQ("one more line\n", scan_log_file());
      ASSERT_EQ(0, ftruncate(writer, 0));
    }
    close(writer);
    ASSERT_EQ(1u, rotated_logs_followed());
    for (int s = 0; s < 4; ++s) {
      fake_clock().now += rotated_log_idle_seconds / 2;
      EXPECT_STREQ("", scan_log_file());
    }
    EXPECT_EQ(0u, rotated_logs_followed());
    EXPECT_EQ(1u, montest::texts_with_id("2320").size());
    database_.reset();
    read_hook() = scan_read_hook {};
  }
}

/* The log cut between scans and written again shorter than, as long as
** or longer than before, once or twice (two cuts before the scan), ending
** inside a line, with or without a line held back before the cut: the
** held line comes first, ended, then the text written after the cut up to
** its last line's start; that line comes whole once finished. */
TEST_F(LogScannerCutCornersTest, AnUnfinishedLineAfterACutOfAnySizeComesWhole) {
  struct row {
    const char *name;
    long change; /* the size written again, against the size before */
    bool held; /* a line was held back before the cut */
    bool twice;
  };
  const row rows[] = {
      {"Shorter", -40, false, false},
      {"AsLong", 0, false, false},
      {"Longer", 40, false, false},
      {"ShorterAfterAHeldLine", -40, true, false},
      {"AsLongAfterAHeldLine", 0, true, false},
      {"LongerAfterAHeldLine", 40, true, false},
      {"AsLongCutTwice", 0, false, true},
      {"AsLongAfterAHeldLineCutTwice", 0, true, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    const std::string lines = lines_written(400);
    std::string before = lines;
    if (r.held) {
      ASSERT_TRUE(database_->write("Held Li"));
      before += "Held Li";
    }
    EXPECT_EQ(lines, std::string(scan_log_file()));
    const std::string head = "Err Hea";
    std::string again = new_lines(2 * before.size());
    const size_t size = static_cast<size_t>(static_cast<long>(before.size()) + r.change);
    again = again.substr(0, again.rfind('\n', size - head.size() - 1) + 1);
    again.resize(size - head.size(), '=');
    again.back() = '\n';
    if (r.twice) {
      ASSERT_EQ(0, truncate(dbms_log().c_str(), 0));
      ASSERT_TRUE(database_->write(new_lines(3 * before.size())));
    }
    ASSERT_EQ(0, truncate(dbms_log().c_str(), 0));
    ASSERT_TRUE(database_->write(again + head));
    ASSERT_EQ(size, dvz_test::read_file(dbms_log()).size());
    EXPECT_EQ((r.held ? "Held Li\n" : "") + again, std::string(scan_log_file()));
    ASSERT_TRUE(database_->write("d: the rest\n"));
    EXPECT_EQ("Err Head: the rest\n", std::string(scan_log_file()));
    EXPECT_STREQ("", scan_log_file());
    database_.reset();
  }
}

}  // namespace
}  // namespace cycletest
