/*
** The DBMS message log reader on real files through fast rotations: every
** file is kept while it has a name, a database that pauses among growing
** files loses no line, a rotated file with text not read stays until it is
** read to its end and one waiting behind a burst is not let go for being
** idle; at the bound of descriptors the quietest file goes, one that never
** grew first, and 2320 names what is missed; a file let go that comes back
** to the name is read on from where it stood.
*/
#include <algorithm>
#include <deque>

#include <sys/stat.h>

#include "cycle_support.h"
#include "log_scanner_support.h"

namespace cycletest {
namespace {

using LogScannerTest = CycleTest;

/* Rotations faster than the idle time. A database never told to reopen
** its log writes to its first file only: now and then, at every rotation,
** once and then not until after the last rotation, or never before then;
** a utility may append a line by name to each new file meanwhile. A
** database that reopens its log at each rotation leaves old files that
** stop growing. No file with a name is let go, however quiet: every line
** is read once, the last ones through the first file after the last
** rotation, and again past the idle time. */
TEST_F(LogScannerTest, FastRotationsKeepEveryFileWhileItHasAName) {
  struct row {
    const char *name;
    int rotations;
    int seconds_apart;
    bool reopens; /* the database reopens its log after each rotation */
    bool line_by_name; /* a line appended by name to each new file */
    std::vector<int> writes; /* after which rotations it writes (0: before the first) */
  };
  const row rows[] = {
      {"QuietFirstFileBesideLinesByName", 5, 3, false, true, {0}},
      {"FirstFileNeverWrittenBesideLinesByName", 5, 3, false, true, {}},
      {"FirstFileWrittenNowAndThen", 6, 4, false, false, {0, 3, 5, 6}},
      {"FirstFileWrittenAtEveryRotation", 6, 4, false, false, {0, 1, 2, 3, 4, 5, 6}},
      {"DatabaseReopensItsLog", 6, 4, true, false, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    montest::recorded().messages.clear();
    dvz_test::write_file(dbms_log(), "old text\n");
    ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
    database_log database(dbms_log());
    std::string want, got;
    for (int k = 0; k <= r.rotations; ++k) {
      if (k > 0) {
        fake_clock().now += r.seconds_apart;
        rotate_log(dbms_log(), k);
        if (r.reopens) database.reopen();
        if (r.line_by_name) {
          const std::string line =
              "a utility's line by name after rotation " + std::to_string(k) + "\n";
          dvz_test::append_file(dbms_log(), line);
          want += line;
        }
      }
      if (std::find(r.writes.begin(), r.writes.end(), k) != r.writes.end()) {
        const std::string line = "Assert Failed: after rotation " + std::to_string(k) + "\n";
        ASSERT_TRUE(database.write(line));
        want += line;
      }
      const char *text = scan_log_file();
      ASSERT_NE(nullptr, text);
      got += text;
      EXPECT_EQ(size_t(k), rotated_logs_followed()) << "rotation " << k;
    }
    /* Still followed: the database's next line is read. */
    fake_clock().now += r.seconds_apart;
    ASSERT_TRUE(database.write("Assert Failed: later still\n"));
    want += "Assert Failed: later still\n";
    got += scan_log_file();
    EXPECT_EQ(sorted_lines(want), sorted_lines(got));
    EXPECT_EQ(size_t(r.rotations), montest::texts_with_id("2310").size());
    /* Quiet past the idle time: all are kept, and still read. */
    fake_clock().now += rotated_log_idle_seconds + 10;
    EXPECT_STREQ("", scan_log_file());
    EXPECT_EQ(size_t(r.rotations), rotated_logs_followed());
    ASSERT_TRUE(database.write("Assert Failed: 310 s later\n"));
    EXPECT_STREQ("Assert Failed: 310 s later\n", scan_log_file());
    EXPECT_TRUE(montest::texts_with_id("2320").empty());
  }
  release_log_text();
}

/* Five rotated files and the file of the name, each written at every scan
** a second apart; one pauses for two scans, then writes on: no file is let
** go for a pause, and every line is read once. */
TEST_F(LogScannerTest, AFileThatPausesAmongGrowingOnesLosesNoLine) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  std::deque<database_log> files;
  files.emplace_back(dbms_log());
  std::string want, got;
  for (int k = 1; k <= 5; ++k) {
    fake_clock().now += 1;
    rotate_log(dbms_log(), k);
    files.emplace_back(dbms_log());
    EXPECT_STREQ("", scan_log_file());
  }
  constexpr size_t paused = 2;
  for (int scan = 0; scan < 12; ++scan) {
    fake_clock().now += 1;
    for (size_t i = 0; i < files.size(); ++i) {
      if (i == paused && (scan == 4 || scan == 5)) continue;
      const std::string line = (scan == 11 ? "Assert Failed: " : "") + std::string("scan ") +
                               std::to_string(scan) + ", file " + std::to_string(i) + "\n";
      ASSERT_TRUE(files[i].write(line));
      want += line;
    }
    const char *text = scan_log_file();
    ASSERT_NE(nullptr, text);
    got += text;
    EXPECT_EQ(5u, rotated_logs_followed()) << "scan " << scan;
  }
  EXPECT_EQ(sorted_lines(want), sorted_lines(got));
  EXPECT_TRUE(montest::texts_with_id("2320").empty());
  release_log_text();
}

/* 15,000 lines (1.5 MiB) in the oldest kept file, not read yet when the
** fifth rotation comes: the file stays until the scans after it have read
** them all, each once. */
TEST_F(LogScannerTest, RotatedFileWithUnreadTextStaysUntilReadToItsEnd) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  database_log database(dbms_log());
  for (int k = 1; k < 5; ++k) {
    fake_clock().now += 4;
    rotate_log(dbms_log(), k);
    EXPECT_STREQ("", scan_log_file());
  }
  std::string burst;
  char line[128];
  for (size_t i = 0; i < 15000; ++i) {
    snprintf(line, sizeof line, "%-104s\n",
             ("line " + std::to_string(i) + " of a burst not read yet").c_str());
    burst += line;
  }
  ASSERT_TRUE(database.write(burst));
  fake_clock().now += 4;
  rotate_log(dbms_log(), 5);
  int scans = 0;
  const std::string text = scan_until_empty(&scans);
  EXPECT_EQ("", first_difference(burst, text.c_str()));
  EXPECT_EQ(2, scans);
  EXPECT_EQ(5u, rotated_logs_followed());
  ASSERT_TRUE(database.write("after\n"));
  EXPECT_STREQ("after\n", scan_log_file());
  release_log_text();
}

/* A younger rotated file whose text waits behind a 3 MiB burst in an older
** one, scan after scan, past the idle time: it is not let go for being
** idle while it holds text not read yet. */
TEST_F(LogScannerTest, RotatedFileWaitingBehindABurstIsNotLetGoForBeingIdle) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  database_log first(dbms_log());
  rotate_log(dbms_log(), 1);
  EXPECT_STREQ("", scan_log_file());
  database_log second(dbms_log());
  rotate_log(dbms_log(), 2);
  EXPECT_STREQ("", scan_log_file());
  ASSERT_EQ(2u, rotated_logs_followed());
  const std::string burst = numbered_lines(3 * max_log_burst);
  ASSERT_TRUE(first.write(burst));
  ASSERT_TRUE(second.write("Assert Failed: behind the burst\n"));
  std::string text = scan_log_file();
  fake_clock().now += 2 * rotated_log_idle_seconds;
  int scans = 0;
  text += scan_until_empty(&scans);
  EXPECT_EQ("", first_difference(burst + "Assert Failed: behind the burst\n", text.c_str()));
  release_log_text();
}

/* Files read on up to max_rotated_log_descriptors. At that bound a
** rotation lets go the one read to its end that has been quiet longest,
** and 2320 names it; when every kept file still holds text not read, the
** new file of the name waits and is read from its start once one has been
** read to its end; a waiting file that leaves the name before that is
** named by 2320 as not read. Every other line written to a file while it
** is followed is read once. */
TEST_F(LogScannerTest, AtTheDescriptorBoundTheQuietestFileGoesAndWhatIsMissedIsNamed) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  std::deque<database_log> files; /* a writer of every file, the first first */
  std::vector<std::string> inodes; /* "inode <n> " of every file */
  auto add_file = [&] {
    files.emplace_back(dbms_log());
    struct stat status {};
    EXPECT_EQ(0, stat(dbms_log().c_str(), &status));
    inodes.push_back("inode " + std::to_string(status.st_ino) + " ");
  };
  add_file();
  std::vector<size_t> followed = {0}; /* the files written, by their index in files */
  std::string want, got;
  auto write_to = [&](size_t i, const std::string &line) {
    ASSERT_TRUE(files[i].write(line));
    want += line;
  };
  /* The files let go so far are written no more. */
  auto forget_let_go = [&] {
    for (const std::string &note : montest::texts_with_id("2320"))
      for (size_t i = 0; i < files.size(); ++i)
        if (note.find("letting go of " + inodes[i]) != std::string::npos) std::erase(followed, i);
  };
  /* A line to every file written, then a scan. */
  auto write_and_scan = [&](const std::string &when) {
    for (size_t i : followed)
      write_to(i, when + ", file " + std::to_string(i) + "\n");
    const char *text = scan_log_file();
    ASSERT_NE(nullptr, text);
    got += text;
  };
  auto rotate = [&](int k) {
    fake_clock().now += 4;
    rotate_log(dbms_log(), k);
    add_file();
    followed.push_back(files.size() - 1);
  };
  /* File 5 stops being written at the eighth rotation. */
  constexpr size_t quiet = 5;
  int k = 1;
  for (; k <= int {max_rotated_log_descriptors}; ++k) {
    rotate(k);
    if (k == 8) followed.erase(std::find(followed.begin(), followed.end(), quiet));
    write_and_scan("rotation " + std::to_string(k));
    ASSERT_EQ(size_t(k), rotated_logs_followed());
  }
  EXPECT_TRUE(montest::texts_with_id("2320").empty());

  /* At the bound: the quiet file goes, and the new file is taken up at the
  ** end of the scan. */
  rotate(k);
  write_and_scan("rotation " + std::to_string(k));
  EXPECT_EQ(max_rotated_log_descriptors, rotated_logs_followed());
  std::vector<std::string> notes = montest::texts_with_id("2320");
  ASSERT_EQ(1u, notes.size());
  EXPECT_NE(std::string::npos, notes[0].find("'" + dbms_log() + "'")) << notes[0];
  EXPECT_NE(std::string::npos, notes[0].find("letting go of " + inodes[quiet])) << notes[0];
  EXPECT_NE(std::string::npos, notes[0].find("quiet for 40 s")) << notes[0];
  write_and_scan("after rotation " + std::to_string(k));
  EXPECT_EQ(sorted_lines(want), sorted_lines(got));

  /* 1.5 MiB in the oldest file and a line in every other, then a rotation:
  ** none can go before the scans have read them; the new file's line
  ** comes once one could. */
  const std::string burst = numbered_lines(3 * max_log_burst / 2);
  auto burst_and_lines = [&](const std::string &when) {
    forget_let_go();
    write_to(followed[0], burst);
    for (size_t i : followed)
      if (i != followed[0]) write_to(i, when + ", file " + std::to_string(i) + "\n");
  };
  burst_and_lines("first burst");
  rotate(++k);
  write_to(files.size() - 1, "in the file that waited\n");
  int scans = 0;
  got += scan_until_empty(&scans);
  EXPECT_EQ(sorted_lines(want), sorted_lines(got));
  EXPECT_EQ(3, scans);
  EXPECT_EQ(max_rotated_log_descriptors, rotated_logs_followed());
  EXPECT_EQ(2u, montest::texts_with_id("2320").size());

  /* The same, and the file that waits is rotated away before it could be
  ** opened: 2320 names it, and the file after it is read. */
  burst_and_lines("second burst");
  rotate(++k);
  const size_t waited = files.size() - 1;
  ASSERT_TRUE(files.back().write("never read: it left the name first\n"));
  got += scan_log_file();
  rotate(++k);
  write_to(files.size() - 1, "in the file after the one that waited\n");
  got += scan_until_empty(&scans);
  EXPECT_EQ(sorted_lines(want), sorted_lines(got));
  notes = montest::texts_with_id("2320");
  ASSERT_EQ(4u, notes.size());
  EXPECT_NE(std::string::npos, notes[2].find(inodes[waited])) << notes[2];
  EXPECT_NE(std::string::npos,
            notes[2].find("waited at the name and left it before it could be opened"))
      << notes[2];
  EXPECT_EQ(size_t(k) - 1, montest::texts_with_id("2310").size());
  release_log_text();
}

/* Seventeen rotations in create mode with the database quiet, one more
** than the descriptors kept: at the bound one of the empty files that
** nobody writes goes, the last set aside, never the database's own first
** file, which never grew either; a fault line written there later is read
** once. */
TEST_F(LogScannerTest, AtTheBoundAFileThatNeverGrewGoesFirstTheLastSetAside) {
  ASSERT_EQ(1, init_scan_log_file(dbms_log().c_str()));
  database_log database(dbms_log());
  std::string last_set_aside;
  for (int k = 1; k <= int {max_rotated_log_descriptors} + 1; ++k) {
    fake_clock().now += 3;
    struct stat status {};
    ASSERT_EQ(0, stat(dbms_log().c_str(), &status));
    if (k == int {max_rotated_log_descriptors})
      last_set_aside = "letting go of inode " + std::to_string(status.st_ino) + " ";
    rotate_log(dbms_log(), k);
    EXPECT_STREQ("", scan_log_file());
  }
  EXPECT_EQ(max_rotated_log_descriptors, rotated_logs_followed());
  const std::vector<std::string> notes = montest::texts_with_id("2320");
  ASSERT_EQ(1u, notes.size());
  EXPECT_NE(std::string::npos, notes[0].find(last_set_aside)) << notes[0];
  fake_clock().now += 60;
  ASSERT_TRUE(database.write("Assert Failed: through the first file\n"));
  EXPECT_STREQ("Assert Failed: through the first file\n", scan_log_file());
  EXPECT_STREQ("", scan_log_file());
  release_log_text();
}

/* A file let go at the bound, written meanwhile, that comes back to the
** name (renamed back, or a symbolic link to it) is read on from where its
** reading stood: what it got while let go comes, nothing twice, and 2310
** says so. Cut and written again while away, it is read from its start,
** and 2310 says that it was truncated; written again to the very size
** read, inside a line, that line waits for its end, as in a file that
** grew (the cut is taken at the end of a scan, with no read after it). */
TEST_F(LogScannerTest, FileLetGoThatComesBackToTheNameIsReadOnFromWhereItStood) {
  struct row {
    const char *name;
    void (*back)(const std::string &path, const std::string &first);
    bool cut_away; /* cut while let go */
    std::string while_away; /* written while let go */
    std::string text; /* the scans' after it came back */
  };
  const std::string away = "Assert Failed: while it was let go\n";
  const std::string again = "Assert Failed: written again after a cut, longer than before\n";
  const auto rename_back = [](const std::string &path, const std::string &first) {
    ASSERT_EQ(0, rename(first.c_str(), path.c_str()));
  };
  const auto link_back = [](const std::string &path, const std::string &first) {
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, symlink(first.c_str(), path.c_str()));
  };
  const row rows[] = {
      {"RenamedBack", rename_back, false, away, away + "after it came back\n"},
      {"SymbolicLink", link_back, false, away, away + "after it came back\n"},
      {"CutAwayAndRenamedBack", rename_back, true, again, again + "after it came back\n"},
      /* As long as "read before it went away\n". */
      {"CutAwayToTheSizeReadInsideALine", rename_back, true, "Assert Failed: cut away, ",
       "Assert Failed: cut away, after it came back\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    dvz_test::TempDir dir;
    const std::string path = dir.file("dbms.log");
    const std::string first = path + ".1";
    montest::recorded().messages.clear();
    dvz_test::write_file(path, "");
    ASSERT_EQ(1, init_scan_log_file(path.c_str()));
    database_log database(path);
    ASSERT_TRUE(database.write("read before it went away\n"));
    EXPECT_STREQ("read before it went away\n", scan_log_file());
    /* Every later file gets a line by name, so that the first, quiet
    ** since, is the one that goes at the bound, where the new file is
    ** taken up at the end of the scan and read at the next. */
    for (int k = 1; k <= int {max_rotated_log_descriptors} + 1; ++k) {
      fake_clock().now += 3;
      rotate_log(path, k);
      dvz_test::append_file(path, "line by name " + std::to_string(k) + "\n");
      std::string text = scan_log_file();
      if (k > int {max_rotated_log_descriptors}) text += scan_log_file();
      EXPECT_EQ("line by name " + std::to_string(k) + "\n", text);
    }
    const std::vector<std::string> notes = montest::texts_with_id("2320");
    ASSERT_EQ(1u, notes.size());
    struct stat status {};
    ASSERT_EQ(0, stat(first.c_str(), &status));
    EXPECT_NE(std::string::npos,
              notes[0].find("letting go of inode " + std::to_string(status.st_ino) + " "))
        << notes[0];
    if (r.cut_away) {
      ASSERT_EQ(0, truncate(first.c_str(), 0));
    }
    ASSERT_TRUE(database.write(r.while_away));
    EXPECT_STREQ("", scan_log_file());
    /* Back at the bound: the file of the name is set aside at the end of
    ** the scan, and the one back is read from the next. */
    r.back(path, first);
    const bool inside_a_line = r.while_away.back() != '\n';
    if (!inside_a_line) {
      ASSERT_TRUE(database.write("after it came back\n"));
    }
    std::string text = scan_log_file();
    text += scan_log_file();
    if (inside_a_line) {
      EXPECT_EQ("", text) << "the line was handed out unfinished";
      ASSERT_TRUE(database.write("after it came back\n"));
      text = scan_log_file();
    }
    EXPECT_EQ(r.text, text);
    EXPECT_STREQ("", scan_log_file());
    /* Cut while away, it is not said to be read on where it stood. */
    const std::vector<std::string> changes = montest::texts_with_id("2310");
    const std::string read_on =
        "' was replaced by a file read before - read on from where it stood";
    const std::string cut_note =
        "' was truncated - reading it again from its start: any text it "
        "kept comes a second time";
    EXPECT_NE(changes.end(),
              std::find(changes.begin(), changes.end(),
                        "DBMS log file '" + path + (r.cut_away ? cut_note : read_on)));
    for (const std::string &note : changes)
      EXPECT_TRUE(!r.cut_away || note.find(read_on) == std::string::npos) << note;
  }
  release_log_text();
}

}  // namespace
}  // namespace cycletest
