/*
** The DBMS log follower on files that look like others: a writer without
** O_APPEND under copytruncate (the file then begins with a hole, as it did
** after the cut before), a new file on the inode of a file let go and
** deleted or of the file seen at start-up (a file system gives a freed
** inode to the next file made), something that is no regular file at the
** name, and a line begun after a hole while a scan reads. Every case uses
** real files in a directory of its own and the fake clock.
*/
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include <sys/stat.h>

#include "../file_access_override.h"
#include "cycle_support.h"

namespace cycletest {
namespace {

using LogScannerLookalikeTest = CycleTest;

/* The non-empty lines of a scan's text (NUL bytes come as empty lines). */
std::vector<std::string> text_lines(const std::string &text) {
  std::vector<std::string> lines = montest::lines_of(text);
  std::erase(lines, std::string());
  return lines;
}

/* A new empty file in `dir` on inode `ino`, freed just before: files are
** made until the file system gives it (the others are removed). "" when
** none gets it. */
std::string file_on_inode(const dvz_test::TempDir &dir, ino_t ino) {
  std::string found;
  std::vector<std::string> others;
  for (int i = 0; i < 4096 && found.empty(); ++i) {
    const std::string candidate = dir.file("new." + std::to_string(i));
    dvz_test::write_file(candidate, "");
    struct stat status {};
    EXPECT_EQ(0, stat(candidate.c_str(), &status));
    (status.st_ino == ino ? found : others.emplace_back()) = candidate;
  }
  for (const std::string &other : others)
    unlink(other.c_str());
  return found;
}

/* The text of three scans a second apart: at the bound a new file of the
** name is taken up at the end of a scan and read at the next. */
std::string scan_all() {
  std::string all;
  for (int i = 0; i < 3; ++i) {
    fake_clock().now += 1;
    if (const char *text = scan_log_file()) all += text;
  }
  return all;
}

/* A writer that opened the log without O_APPEND, as many programs do: it
** writes at its own position, so after copytruncate its next write leaves
** zeros (a hole) before it. Each copytruncate is followed by one fault
** line: each comes once. From the second cut on the file begins with
** zeros as it did after the first, and it is read from its start all the
** same, the zeros passed over. */
TEST_F(LogScannerLookalikeTest, CopytruncateUnderAWriterWithoutAppendLosesNoLine) {
  for (const int cuts : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(cuts) + " copytruncates");
    montest::recorded().messages.clear();
    dvz_test::write_file(dbms_log(), "old text present at start-up\n");
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    const int writer = open(dbms_log().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_GE(lseek(writer, 0, SEEK_END), 0);
    std::string lines;
    for (int i = 0; i < 10; ++i)
      lines += "line " + std::to_string(i) + " of the text before any cut, some words more\n";
    ASSERT_TRUE(testbed::write_all(writer, lines));
    EXPECT_EQ(lines, std::string(scan_log_file()));
    for (int k = 1; k <= cuts; ++k) {
      SCOPED_TRACE("copytruncate " + std::to_string(k));
      dvz_test::write_file(dbms_log() + ".1", dvz_test::read_file(dbms_log()));
      ASSERT_EQ(0, truncate(dbms_log().c_str(), 0));
      const std::string fault = "Assert Failed: after copytruncate " + std::to_string(k) + "\n";
      ASSERT_TRUE(testbed::write_all(writer, fault));
      montest::recorded().messages.clear();
      const std::string text = scan_all();
      const std::vector<std::string> notes = montest::texts_with_id("2310");
      EXPECT_EQ(std::vector<std::string> {fault.substr(0, fault.size() - 1)}, text_lines(text))
          << "2310: " << (notes.empty() ? "none" : notes.back());
    }
    close(writer);
  }
  release_log_text();
}

/* A file let go at the bound with a name is remembered. The rotation's
** count then deletes it, and the file system gives its inode to the next
** file made in that directory: the new log. That is another file, born
** later: it is read from its start, its fault line once, and no 2310 says
** it is one read before, also when it begins as the old one did (a banner
** the database writes at the head of each log). */
TEST_F(LogScannerLookalikeTest, NewLogOnTheInodeOfARememberedFileIsReadFromItsStart) {
  const std::string banner =
      "Dovariza Database Server started; this banner heads every log the server opens, "
      "and it is as long as a constant banner of a server can be, some 160 bytes.\n";
  struct row {
    const char *name;
    std::string first_bytes; /* the new log's text before its fault line */
  };
  const row rows[] = {
      {"BeginsAsTheOldFileDid", banner},
      {"BeginsOtherwise", "a first line of another kind\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    dvz_test::TempDir dir;
    const std::string path = dir.file("dbms.log");
    const std::string first = path + ".1";
    dvz_test::write_file(path, banner);
    ASSERT_EQ(1, init_scan_log_file(path.c_str()));
    {
      const int database = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(database, 0);
      std::string lines;
      for (int i = 0; i < 20; ++i)
        lines += "line " + std::to_string(i) + " of the first file, read before it went\n";
      ASSERT_TRUE(testbed::write_all(database, lines));
      EXPECT_EQ(lines, std::string(scan_log_file()));
      close(database);
    }
    /* Every later file gets a line by name: the first, quiet since, goes
    ** at the bound. */
    for (int k = 1; k <= int {max_rotated_log_descriptors} + 1; ++k) {
      fake_clock().now += 3;
      ASSERT_EQ(0, rename(path.c_str(), (path + "." + std::to_string(k)).c_str()));
      dvz_test::write_file(path, "line by name " + std::to_string(k) + "\n");
      scan_log_file();
    }
    scan_log_file();
    struct stat old_file {};
    ASSERT_EQ(0, stat(first.c_str(), &old_file));
    const std::vector<std::string> notes = montest::texts_with_id("2320");
    ASSERT_EQ(1u, notes.size());
    ASSERT_NE(std::string::npos,
              notes[0].find("letting go of inode " + std::to_string(old_file.st_ino) + " "))
        << notes[0];

    /* The rotation's count deletes the file; the next file made in the
    ** directory gets its inode (files are made until one does). */
    ASSERT_EQ(0, unlink(first.c_str()));
    const std::string reused = file_on_inode(dir, old_file.st_ino);
    if (reused.empty()) GTEST_SKIP() << "the file system gave the inode to no new file";
    const std::string fault = "Assert Failed: in the new log\n";
    dvz_test::write_file(reused, r.first_bytes + fault);
    montest::recorded().messages.clear();
    ASSERT_EQ(0, rename(reused.c_str(), path.c_str()));

    const std::vector<std::string> lines = text_lines(scan_all());
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), fault.substr(0, fault.size() - 1)))
        << "the fault line of the new log";
    for (const std::string &note : montest::texts_with_id("2310"))
      EXPECT_EQ(std::string::npos, note.find("read before")) << note;
  }
  release_log_text();
}

/* A log that cannot be read at start-up is remembered with its size, to
** be read from that size once it can be. The operator deletes it and makes
** it again with a mode the monitor can read, and the new file gets the old
** inode. The database writes a fault line and more text than the old file
** held before the next scan: the new file is read from its start, the
** fault line once. */
TEST_F(LogScannerLookalikeTest, LogMadeAgainOnTheInodeSeenAtStartUpIsReadFromItsStart) {
  montest::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped());
  std::string before;
  for (int i = 0; i < 40; ++i)
    before += "line " + std::to_string(i) + " written before start-up\n";
  dvz_test::write_file(dbms_log(), before);
  ASSERT_EQ(0, chmod(dbms_log().c_str(), 0200));
  EXPECT_EQ(0, init_scan_log_file(dbms_log().c_str()));
  EXPECT_EQ(nullptr, scan_log_file());
  struct stat old_file {};
  ASSERT_EQ(0, stat(dbms_log().c_str(), &old_file));
  ASSERT_EQ(0, unlink(dbms_log().c_str()));
  const std::string reused = file_on_inode(dir_, old_file.st_ino);
  if (reused.empty()) GTEST_SKIP() << "the file system gave the inode to no new file";
  const std::string fault = "Assert Failed: first words of the log made again";
  std::string after = fault + "\n";
  for (int i = 0; after.size() <= before.size(); ++i)
    after += "line " + std::to_string(i) + " of the log made again\n";
  dvz_test::write_file(reused, after);
  ASSERT_EQ(0, rename(reused.c_str(), dbms_log().c_str()));
  const std::vector<std::string> lines = text_lines(scan_all());
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), fault));
  release_log_text();
}

/* Something at the name that is no regular file has no size to read up
** to: a FIFO, a directory. It is not followed: 4320 says so once, with
** the reason, and no scan has text; once a regular file takes its place,
** that file is read from its start (2310). */
TEST_F(LogScannerLookalikeTest, NoRegularFileAtTheNameIsNotFollowed) {
  struct row {
    const char *name;
    void (*make)(const std::string &path);
    const char *reason;
  };
  const row rows[] = {
      {"Fifo", [](const std::string &path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
       "Invalid argument"},
      {"Directory", [](const std::string &path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); },
       "Is a directory"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    unlink(dbms_log().c_str());
    r.make(dbms_log());
    EXPECT_EQ(0, init_scan_log_file(dbms_log().c_str()));
    EXPECT_EQ(nullptr, scan_log_file());
    EXPECT_EQ(nullptr, scan_log_file());
    EXPECT_EQ(
        std::vector<std::string> {"Could not open DBMS log file '" + dbms_log() + "': " + r.reason},
        montest::texts_with_id("4320"));
    EXPECT_TRUE(montest::texts_with_id("2310").empty());
    ASSERT_EQ(0, remove(dbms_log().c_str()));
    dvz_test::write_file(dbms_log(), "Assert Failed: in the regular file\n");
    EXPECT_STREQ("Assert Failed: in the regular file\n", scan_log_file());
    EXPECT_EQ(std::vector<std::string> {"DBMS log file '" + dbms_log() +
                                        "' was opened - reading it from its start"},
              montest::texts_with_id("2310"));
  }
  release_log_text();
}

/* A line written in two writes with no scan between its second write and
** the scan after the one that could see its first: it comes whole. The
** file grew by a hole before (a writer's ftruncate, or one without
** O_APPEND after a cut) and then stayed the same for a scan. A first half
** written after the scan's fstat, behind the hole, is the next scan's,
** which finds the line finished: a scan reads no further than the size
** its fstat gave, whatever holes lie before it. The first half lands at
** random moments of the scans, for 15 s a row. */
TEST_F(LogScannerLookalikeTest, ALineInTwoWritesWithNoScanBetweenComesWhole) {
  for (const bool hole : {false, true}) {
    SCOPED_TRACE(hole ? "AfterAHole" : "WithoutAHole");
    dvz_test::write_file(dbms_log(), "");
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    /* Older files with text to read at every scan widen the time between
    ** a file's fstat and its read. */
    std::deque<int> older;
    for (int k = 1; k <= 4; ++k) {
      older.push_back(open(dbms_log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      ASSERT_GE(older.back(), 0);
      ASSERT_EQ(0, rename(dbms_log().c_str(), (dbms_log() + "." + std::to_string(k)).c_str()));
      dvz_test::write_file(dbms_log(), "");
      scan_log_file();
    }
    const int writer = open(dbms_log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::atomic<bool> stop {false};
    std::atomic<long> scans {0};
    std::atomic<bool> half_written {false}; /* the scans wait for the rest */
    std::atomic<long> lines_written {0};
    std::thread database([&] {
      const std::string filler(60000, 'o');
      for (long n = 0; !stop; ++n) {
        struct stat status {};
        fstat(writer, &status);
        if (hole && ftruncate(writer, status.st_size + 256 * 1024) != 0) break;
        /* A scan sees the growth, the next one sees none. */
        long seen = scans;
        while (!stop && scans < seen + 2)
          std::this_thread::yield();
        for (int fd : older)
          testbed::write_all(fd, "older " + filler + "\n");
        usleep(static_cast<useconds_t>(n * 7919 % 3000));
        const std::string line = "LOGHIT line " + std::to_string(n) + " first half / second half\n";
        seen = scans;
        testbed::write_all(writer, line.substr(0, 27));
        half_written = true;
        /* The rest before the scan after the one under way. */
        while (!stop && scans < seen + 1)
          std::this_thread::yield();
        testbed::write_all(writer, line.substr(27));
        half_written = false;
        lines_written = n + 1;
      }
    });
    long split = 0;
    std::string first_split;
    const auto start = std::chrono::steady_clock::now();
    while (split == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
      fake_clock().now += 1;
      const char *text = scan_log_file();
      if (text)
        for (const std::string &line : text_lines(text))
          if (line.starts_with("LOGHIT") && !line.ends_with("second half") && split++ == 0)
            first_split = line;
      ++scans;
      while (half_written && std::chrono::steady_clock::now() - start < std::chrono::seconds(25))
        std::this_thread::yield();
      usleep(500);
    }
    stop = true;
    database.join();
    close(writer);
    for (int fd : older)
      close(fd);
    EXPECT_GT(lines_written, 20);
    EXPECT_EQ(0, split) << "after " << lines_written << " lines, one came in pieces: \""
                        << first_split << "\"";
  }
  release_log_text();
}

}  // namespace
}  // namespace cycletest
