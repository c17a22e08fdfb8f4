/*
** The DBMS log follower driven through random sequences of what happens
** to a log on a real file system: renames with and without a new file,
** deletions, a log missing for a while, the log's directory replaced, a
** symbolic link at the name flipped to a new file or to a file followed
** or let go before, a file renamed back, rotated files compressed away
** while still written, cuts to nothing, cuts short to a line's end and
** copytruncate, sparse files, NUL bytes; the database writing through its
** kept descriptor (now and then reopening its log at the name, writing a
** line in two writes with scans between, lines over the bound, bursts
** past it, or thousands of lines while a scan reads, beside a second
** writer thread) and a utility appending by name; storms of rotations
** past the descriptor bound; pauses from none to past the idle time; the
** wall clock stepped an hour either way (the follower reads it only to
** date the lines it logs: it measures time on the monotonic clock); the
** follower started again.
**
** After every sequence the invariant is checked: every line written to a
** file the follower follows reaches the scans' text exactly once, whole,
** and in its file's order. A line written in two parts with a scan
** between, one longer than the bound, or one a cut took while it was held
** back may come as its head and then its tail, each once. A line may be
** missing only where a stated limit applies (in the log before the
** follower opened it at its end or before it was started again, taken by
** a cut before it was read, written after a cut short and before a scan
** found the cut) or where 2320 named its file as let go or not opened; a
** line that does come, comes once and in order all the same. A file let
** go that comes back to the name is read on: what it got meanwhile comes.
**
** Every line names its file and its number at both ends
** (numbered_log_lines.h), so that a line or a piece of one can be checked
** by itself, also while writer threads are still adding lines. Each
** sequence runs from its own seed, in a directory of its own; a failure
** prints the seed. The short form runs the seeds from 1 on, a hundred or
** what 60 s allow once ten are done. DVZ_LOG_FOLLOWER_SECONDS=<n> runs
** fresh seeds for n seconds instead, DVZ_LOG_FOLLOWER_SEED=<seed> replays
** one, and DVZ_LOG_FOLLOWER_TRACE prints every step.
*/
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <map>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "cycle_support.h"
#include "numbered_log_lines.h"

namespace cycletest {
namespace {

/* Why a line need not come. */
enum class may_miss : uint8_t {
  no,
  before_start, /* in the log before the follower opened it at its end: never comes */
  forgotten, /* not read yet when the follower was started again */
  truncated, /* a cut took it before it was read */
  after_cut, /* written after a cut short, before a scan found the cut */
  named, /* 2320 named its file */
};

/* What became of one line. */
struct line_state {
  may_miss miss = may_miss::no;
  /* It may come as a head and a tail: written in two parts, longer than
  ** the bound, or held back when a cut took its file's text. */
  bool in_pieces = false;
  uint8_t whole = 0, heads = 0, tails = 0;
  size_t head_length = 0, tail_length = 0;
};

/* One file of the sequence. A descriptor of its own keeps its inode from
** being reused while the file is in the sequence, so that an identity
** names one file; a file dropped gives it up. */
struct model_file {
  int id = 0;
  int anchor = -1; /* appending descriptor of the test's own: a writer of its own too */
  dev_t dev = 0;
  ino_t ino = 0;
  bool gone = false; /* dropped: its inode may be another file's now */
  std::string path; /* where it is, "" once unlinked */
  std::atomic<long> written {0}; /* lines begun */
  std::vector<line_state> lines; /* filled in by the main thread before the writes */
  std::map<long, size_t> lengths; /* lines of a length of their own */
  long open_line = -1; /* a line whose first part is written, and not the rest */
  size_t open_written = 0;
  bool sealed = false; /* its last line has no newline: nobody writes to it again */
  bool seen = false; /* at the name at a scan (or opened at start-up) */
  bool retired = false; /* named by 2320 */
  bool cut_pending = false; /* cut short, and no scan has read it since */
  std::vector<std::pair<off_t, long>> boundaries; /* its size and lines at line ends */
  long last_seq = -1; /* the last line that came, for the order */
  bool last_was_head = false;
};

class LogFollowerRandomTest : public CycleTest {
 protected:
  /* Runs the sequence of one seed; false when it failed. */
  bool run_sequence(uint64_t seed);

 private:
  std::string logs() const { return dir_ + "/logs"; }
  std::string name() const { return logs() + "/dbms.log"; }

  model_file *create_file(const std::string &path);
  model_file *file_of(dev_t dev, ino_t ino);
  model_file *at_name();
  bool can_write(const model_file *f) const { return f && !f->sealed && !f->gone; }
  std::string expected(const model_file &f, long seq) const;
  line_state new_line(const model_file &f) const;
  void note_written(model_file *f, long lines, size_t length = 0);
  void note_boundary(model_file *f);
  void write_lines(model_file *f, int fd, long lines, bool last_without_newline = false,
                   long per_write = 1);
  void finish_open_line(model_file *f);
  void write_first_part(model_file *f, int fd);
  void cut(model_file *f, off_t size, long lines);
  bool scan(int seconds, long concurrent_lines);
  void take(const char *text);
  void take_piece(const std::string &piece);
  void take_notices();
  void drain();
  void restart_follower();
  void check_invariant(uint64_t seed);
  std::vector<model_file *> live_files(bool with_path);

  std::mt19937_64 random_;
  std::string dir_;
  std::vector<std::unique_ptr<model_file>> files_;
  int database_fd_ = -1;
  model_file *database_file_ = nullptr;
  int names_ = 0; /* names made so far, each new */
  size_t notices_read_ = 0;
  long broken_ = 0;
  bool last_scan_beside_writers_ = false;
  /* DVZ_LOG_FOLLOWER_TRACE set: every step and every line that comes is
  ** printed, to turn a failing seed into a fixed case. */
  const bool trace_ = getenv("DVZ_LOG_FOLLOWER_TRACE") != nullptr;

 public:
  /* What the sequences reached, printed at the end. */
  struct {
    long scans = 0, lines = 0, let_go = 0, not_opened = 0, at_the_bound = 0;
    long truncations = 0, cut_short = 0, bursts = 0, concurrent = 0, came_back = 0;
    long in_two_parts = 0, pieces = 0, long_lines = 0, unlinked = 0, directories = 0;
    long links_flipped = 0, sparse = 0, clock_steps = 0, restarts = 0, dropped = 0;
  } reached_;
};

/* A new empty file at `path` (what was there is replaced). */
model_file *LogFollowerRandomTest::create_file(const std::string &path) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
  if (fd < 0) return nullptr;
  struct stat status {};
  fstat(fd, &status);
  for (auto &other : files_)
    EXPECT_TRUE(other->gone || other->dev != status.st_dev || other->ino != status.st_ino)
        << "an inode of a file still held came again";
  auto f = std::make_unique<model_file>();
  f->id = static_cast<int>(files_.size());
  f->anchor = fd;
  f->dev = status.st_dev;
  f->ino = status.st_ino;
  f->path = path;
  f->boundaries.emplace_back(0, 0);
  files_.push_back(std::move(f));
  return files_.back().get();
}

model_file *LogFollowerRandomTest::file_of(dev_t dev, ino_t ino) {
  for (auto &f : files_)
    if (!f->gone && f->dev == dev && f->ino == ino) return f.get();
  return nullptr;
}

/* The file the name gives now (through a symbolic link too), or none. */
model_file *LogFollowerRandomTest::at_name() {
  struct stat status {};
  if (stat(name().c_str(), &status) != 0) return nullptr;
  return file_of(status.st_dev, status.st_ino);
}

/* The files the follower has seen and may still follow. */
std::vector<model_file *> LogFollowerRandomTest::live_files(bool with_path) {
  std::vector<model_file *> out;
  for (auto &f : files_)
    if (!f->retired && !f->gone && f->seen && (!with_path || !f->path.empty()))
      out.push_back(f.get());
  return out;
}

std::string LogFollowerRandomTest::expected(const model_file &f, long seq) const {
  const auto length = f.lengths.find(seq);
  return numbered_log_line(f.id, seq, length == f.lengths.end() ? 0 : length->second);
}

/* The state of a line written to f now. */
line_state LogFollowerRandomTest::new_line(const model_file &f) const {
  line_state line;
  if (f.retired) line.miss = may_miss::named;
  if (f.cut_pending) line.miss = may_miss::after_cut;
  return line;
}

/* Records `lines` lines about to be written to f (of `length` bytes each
** when given). */
void LogFollowerRandomTest::note_written(model_file *f, long lines, size_t length) {
  for (long i = 0; i < lines; ++i) {
    line_state line = new_line(*f);
    if (length > 0) {
      f->lengths[static_cast<long>(f->lines.size())] = length;
      line.in_pieces = length > max_log_burst;
    }
    f->lines.push_back(line);
  }
}

/* Notes f's size as one that ends at a line's end, for a later cut. */
void LogFollowerRandomTest::note_boundary(model_file *f) {
  struct stat status {};
  if (f->open_line >= 0 || fstat(f->anchor, &status) != 0) return;
  if (f->boundaries.back().first != status.st_size)
    f->boundaries.emplace_back(status.st_size, f->written.load());
}

/* Writes the next `lines` lines of f through fd, `per_write` lines to a
** write call. */
void LogFollowerRandomTest::write_lines(model_file *f, int fd, long lines,
                                        bool last_without_newline, long per_write) {
  for (long i = 0; i < lines;) {
    std::string text;
    const long first = i;
    for (; i < lines && i - first < per_write; ++i)
      text += expected(*f, f->written + (i - first));
    if (last_without_newline && i == lines) text.pop_back();
    ASSERT_TRUE(testbed::write_all(fd, text));
    f->written += i - first;
  }
}

/* Writes the rest of f's line begun in two parts, if any. */
void LogFollowerRandomTest::finish_open_line(model_file *f) {
  if (f->open_line < 0) return;
  const std::string line = expected(*f, f->open_line);
  ASSERT_TRUE(testbed::write_all(f->anchor, line.substr(f->open_written)));
  f->open_line = -1;
  note_boundary(f);
}

/* Writes the first part of a new line of f through fd: the rest comes at
** a later step, with or without scans between. */
void LogFollowerRandomTest::write_first_part(model_file *f, int fd) {
  note_written(f, 1);
  const long seq = f->written;
  f->lines[static_cast<size_t>(seq)].in_pieces = true;
  const std::string line = expected(*f, seq);
  const size_t name_length = numbered_line_name(0, 0).size();
  /* Both parts carry the line's name: the head at its start, the tail at
  ** its end. */
  const size_t part = name_length + 1 + random_() % (line.size() - 2 * name_length - 3);
  ASSERT_TRUE(testbed::write_all(fd, line.substr(0, part)));
  f->open_line = seq;
  f->open_written = part;
  ++f->written;
  ++reached_.in_two_parts;
}

/* Cuts f to `size` bytes, which held its first `lines` lines: what was not
** read of the rest is gone; a cut short keeps its start, and what comes
** until a scan finds the cut may not be read. */
void LogFollowerRandomTest::cut(model_file *f, off_t size, long lines) {
  if (trace_)
    printf("  F%d cut to %lld bytes, %ld lines\n", f->id, static_cast<long long>(size), lines);
  EXPECT_EQ(0, ftruncate(f->anchor, size));
  for (size_t i = static_cast<size_t>(lines); i < f->lines.size(); ++i) {
    line_state &line = f->lines[i];
    line.in_pieces = true; /* a head held back is handed out as it stood */
    if (line.whole == 0 && line.miss == may_miss::no) line.miss = may_miss::truncated;
  }
  std::erase_if(f->boundaries, [&](const auto &b) { return b.first > size; });
  if (f->boundaries.back().first != size) f->boundaries.emplace_back(size, lines);
  f->sealed = false;
  f->cut_pending = size > 0;
  ++(size > 0 ? reached_.cut_short : reached_.truncations);
}

/* Checks every line of a scan's text by itself, and notes it as come. No
** text at all only while no file is followed. */
void LogFollowerRandomTest::take(const char *text) {
  if (text == nullptr) {
    EXPECT_EQ(nullptr, at_name());
    EXPECT_EQ(0u, rotated_logs_followed());
    return;
  }
  ASSERT_LE(strlen(text), max_log_burst + max_rotated_log_descriptors);
  for (const std::string &line : montest::lines_of(text))
    if (!line.empty()) take_piece(line); /* NUL bytes and holes come as empty lines */
}

/* Notes one line of a scan's text: a whole line, or its head or tail. */
void LogFollowerRandomTest::take_piece(const std::string &piece) {
  int id = -1;
  long seq = -1;
  enum { whole, head, tail, broken } part = broken;
  auto known = [&] {
    return static_cast<size_t>(id) < files_.size() &&
           static_cast<size_t>(seq) < files_[static_cast<size_t>(id)]->lines.size();
  };
  if (numbered_piece_name(piece, false, &id, &seq) && known()) {
    const std::string line = expected(*files_[static_cast<size_t>(id)], seq);
    if (piece + "\n" == line)
      part = whole;
    else if (line.starts_with(piece))
      part = head;
  } else if (numbered_piece_name(piece, true, &id, &seq) && known()) {
    const std::string line = expected(*files_[static_cast<size_t>(id)], seq);
    if (std::string_view(line).substr(0, line.size() - 1).ends_with(piece)) part = tail;
  }
  if (part == broken) {
    if (trace_) printf("  came a broken line of %zu bytes\n", piece.size());
    if (++broken_ <= 3) ADD_FAILURE() << "not a numbered line: \"" << piece.substr(0, 80) << "\"";
    return;
  }
  model_file &f = *files_[static_cast<size_t>(id)];
  line_state &line = f.lines[static_cast<size_t>(seq)];
  if (trace_)
    printf("  came F%d L%ld %s (%zu bytes)\n", id, seq,
           part == whole  ? "whole"
           : part == head ? "head"
                          : "tail",
           piece.size());
  const bool after_head = seq == f.last_seq && f.last_was_head && part == tail;
  if (seq <= f.last_seq && !after_head)
    ADD_FAILURE() << "line " << seq << " of file " << id << " after line " << f.last_seq;
  f.last_seq = seq;
  f.last_was_head = part == head;
  if (part == whole) {
    if (line.whole++ > 0 || line.heads > 0 || line.tails > 0)
      ADD_FAILURE() << "line " << seq << " of file " << id << " twice";
    return;
  }
  ++reached_.pieces;
  if (!line.in_pieces)
    ADD_FAILURE() << "line " << seq << " of file " << id << " in pieces: \"" << piece.substr(0, 80)
                  << "\"";
  if (line.whole > 0 || (part == head ? line.heads++ : line.tails++) > 0)
    ADD_FAILURE() << "a piece of line " << seq << " of file " << id << " twice";
  (part == head ? line.head_length : line.tail_length) = piece.size();
}

/* Files that 2320 named: let go with what they get from now on, or never
** opened. Their lines not come yet may be missed. */
void LogFollowerRandomTest::take_notices() {
  const std::vector<std::string> notes = montest::texts_with_id("2320");
  for (; notices_read_ < notes.size(); ++notices_read_) {
    unsigned long long ino = 0, dev = 0;
    const char *at = strstr(notes[notices_read_].c_str(), "inode ");
    ASSERT_NE(nullptr, at) << notes[notices_read_];
    ASSERT_EQ(2, sscanf(at, "inode %llu on device %llu", &ino, &dev)) << notes[notices_read_];
    model_file *f = file_of(static_cast<dev_t>(dev), static_cast<ino_t>(ino));
    ASSERT_NE(nullptr, f) << notes[notices_read_];
    if (trace_) printf("  2320 names F%d: %s\n", f->id, notes[notices_read_].c_str());
    f->retired = true;
    ++(strstr(at, "before it could be opened") ? reached_.not_opened : reached_.let_go);
    for (line_state &line : f->lines)
      if (line.miss == may_miss::no && line.whole == 0) line.miss = may_miss::named;
  }
}

/* A scan `seconds` after the last; `concurrent_lines` lines are written
** meanwhile through the database's descriptor by a thread of their own,
** and a quarter as many to another file by a second thread. The follower
** reads the wall clock only to date its messages. True when the scan
** found nothing. */
bool LogFollowerRandomTest::scan(int seconds, long concurrent_lines) {
  fake_clock().now += seconds;
  if (model_file *f = at_name()) {
    f->seen = true;
    if (f->retired) {
      /* Back at the name: read on from where it stood, or from its start
      ** when it was never opened. */
      f->retired = false;
      for (line_state &line : f->lines)
        if (line.miss == may_miss::named) line.miss = may_miss::no;
    }
  }
  /* The wall clock dates the lines logged, and nothing else. */
  const long wall_reads = fake_clock().wall_reads;
  const size_t logged = montest::recorded().messages.size();
  last_scan_beside_writers_ = false;
  model_file *database = database_fd_ >= 0 && can_write(database_file_) ? database_file_ : nullptr;
  bool nothing = false;
  const auto take_scan = [&] {
    const char *text = scan_log_file();
    nothing = text == nullptr || *text == '\0';
    take(text);
  };
  if (concurrent_lines > 0 && database) {
    finish_open_line(database);
    model_file *other = nullptr;
    for (model_file *f : live_files(false))
      if (f != database && can_write(f) && random_() % 2 == 0) other = f;
    if (other) finish_open_line(other);
    ++reached_.concurrent;
    last_scan_beside_writers_ = true;
    const long before = database->written;
    note_written(database, concurrent_lines);
    if (other) note_written(other, concurrent_lines / 4);
    std::thread writer([&] { write_lines(database, database_fd_, concurrent_lines); });
    std::thread second([&] {
      if (other) write_lines(other, other->anchor, concurrent_lines / 4);
    });
    take_scan();
    writer.join();
    second.join();
    EXPECT_EQ(before + concurrent_lines, database->written.load());
    note_boundary(database);
    if (other) note_boundary(other);
  } else {
    take_scan();
  }
  EXPECT_EQ(wall_reads + static_cast<long>(montest::recorded().messages.size() - logged),
            fake_clock().wall_reads)
      << "the follower read the wall clock for more than the dates of its messages";
  EXPECT_LE(rotated_logs_followed(), max_rotated_log_descriptors);
  EXPECT_LE(scan_log_buffer_size(), max_log_burst + max_rotated_log_descriptors + 1);
  ++reached_.scans;
  reached_.at_the_bound += rotated_logs_followed() == max_rotated_log_descriptors;
  take_notices();
  for (auto &f : files_)
    if (f->seen && !f->retired && !f->gone) f->cut_pending = false;
  return nothing;
}

/* Scans a second apart until three in a row find nothing: an unfinished
** last line comes after a scan that finds its file unchanged. */
void LogFollowerRandomTest::drain() {
  for (auto &f : files_)
    if (!f->gone) finish_open_line(f.get());
  int empty = 0;
  for (int i = 0; i < 60 && empty < 3 && !HasFailure(); ++i)
    empty = scan(1, 0) ? empty + 1 : 0;
  EXPECT_EQ(3, empty) << "the scans did not run dry";
}

/* The follower started again, as a new monitor would be: it forgets every
** file and opens the name at its end. What was not read yet may never
** come; a file away from the name is one it never saw, read from its
** start should it come to the name. */
void LogFollowerRandomTest::restart_follower() {
  model_file *named = at_name();
  for (auto &f : files_) {
    for (line_state &line : f->lines) {
      if (line.whole > 0 || (line.heads > 0 && line.tails > 0) ||
          line.miss == may_miss::before_start)
        continue;
      /* Nothing of it came: it never will from the file opened at its end. */
      const bool none = line.heads == 0 && line.tails == 0;
      line.miss = f.get() == named && none ? may_miss::before_start : may_miss::forgotten;
    }
    if (f.get() == named) continue;
    f->seen = false;
    f->retired = false;
    f->cut_pending = false;
    f->last_seq = -1;
    f->last_was_head = false;
    for (line_state &line : f->lines)
      line = line_state {
          line.miss == may_miss::before_start ? may_miss::before_start : may_miss::forgotten,
          line.in_pieces};
  }
  if (named) {
    named->retired = false;
    named->cut_pending = false;
    /* Opened at its end, inside a line begun: its rest may come. */
    if (named->open_line >= 0)
      named->lines[static_cast<size_t>(named->open_line)].miss = may_miss::forgotten;
  }
  init_scan_log_file(name().c_str());
  ++reached_.restarts;
}

void LogFollowerRandomTest::check_invariant(uint64_t seed) {
  for (auto &fp : files_) {
    const model_file &f = *fp;
    if (!f.seen) continue; /* at the name at no scan: the follower never knew it */
    long missing = 0, first = -1;
    for (size_t i = 0; i < f.lines.size(); ++i) {
      const line_state &line = f.lines[i];
      const bool in_two =
          line.heads == 1 && line.tails == 1 &&
          line.head_length + line.tail_length + 1 == expected(f, static_cast<long>(i)).size();
      const bool came = line.whole == 1 || in_two;
      if (!came && line.miss == may_miss::no && missing++ == 0) first = static_cast<long>(i);
      if ((line.whole > 0 || line.heads > 0 || line.tails > 0) &&
          line.miss == may_miss::before_start)
        ADD_FAILURE() << "seed " << seed << ": file " << f.id << " line " << i
                      << " from before the follower started came";
    }
    EXPECT_EQ(0, missing) << "seed " << seed << ": file " << f.id << " lost " << missing
                          << " lines, the first line " << first << " of " << f.lines.size();
  }
}

bool LogFollowerRandomTest::run_sequence(uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const bool failed_before = HasFailure();
  random_.seed(seed);
  dvz_test::TempDir dir;
  dir_ = dir.path();
  EXPECT_EQ(0, mkdir(logs().c_str(), 0755));
  files_.clear();
  database_fd_ = -1;
  database_file_ = nullptr;
  names_ = 0;
  broken_ = 0;
  last_scan_beside_writers_ = false;
  montest::recorded().messages.clear();
  notices_read_ = 0;
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; };
  auto pick = [&](int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); };
  auto new_name = [&](const std::string &base) { return base + std::to_string(++names_); };

  /* The log at start-up: there with old lines, or missing. */
  if (chance(0.85)) {
    model_file *f = create_file(name());
    note_written(f, pick(5));
    for (line_state &line : f->lines)
      line.miss = may_miss::before_start;
    write_lines(f, f->anchor, static_cast<long>(f->lines.size()));
    note_boundary(f);
    f->seen = true;
    database_fd_ = open(name().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    database_file_ = f;
  }
  init_scan_log_file(name().c_str());

  auto reopen_database = [&] {
    if (database_file_) finish_open_line(database_file_);
    if (database_fd_ >= 0) close(database_fd_);
    database_fd_ = -1;
    database_file_ = at_name();
    if (!database_file_) {
      unlink(name().c_str()); /* a dangling symbolic link */
      database_file_ = create_file(name());
    }
    if (database_file_) database_fd_ = open(name().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  };
  /* The file at the name loses that name; one with no other has none. */
  auto name_goes = [&] {
    struct stat link {};
    if (lstat(name().c_str(), &link) != 0 || S_ISLNK(link.st_mode)) return;
    if (model_file *f = at_name(); f && f->path == name()) f->path.clear();
  };
  auto rotate = [&](bool create) {
    const std::string to = new_name(name() + ".");
    struct stat link {};
    if (lstat(name().c_str(), &link) != 0) return;
    model_file *f = S_ISLNK(link.st_mode) ? nullptr : at_name();
    ASSERT_EQ(0, rename(name().c_str(), to.c_str()));
    if (f) f->path = to;
    if (create) create_file(name());
  };
  /* Lines through the database's descriptor: whole, or a line begun in
  ** one write and finished at a later step. */
  auto write_by_database = [&](long lines, bool without_newline = false, size_t length = 0) {
    if (database_fd_ < 0 || !can_write(database_file_)) return;
    model_file *f = database_file_;
    finish_open_line(f);
    note_written(f, lines, length);
    /* A burst goes in writes of many lines. */
    write_lines(f, database_fd_, lines, without_newline, lines > 1000 ? 64 : 1);
    if (!without_newline) note_boundary(f);
    if (without_newline) {
      f->sealed = true;
      close(database_fd_);
      database_fd_ = -1;
      database_file_ = nullptr;
    }
  };
  /* A line to every file that may still be followed, each by a writer of
  ** its own. */
  auto write_to_every_file = [&] {
    for (model_file *f : live_files(false)) {
      if (!can_write(f)) continue;
      finish_open_line(f);
      note_written(f, 1);
      write_lines(f, f->anchor, 1);
      note_boundary(f);
    }
  };
  auto by_name = [&] {
    model_file *f = at_name();
    const int fd = open(name().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0 && can_write(f)) {
      finish_open_line(f);
      const long lines = 1 + pick(3);
      note_written(f, lines);
      write_lines(f, fd, lines);
      note_boundary(f);
    }
    if (fd >= 0) close(fd);
  };
  auto any_of = [&](const std::vector<model_file *> &candidates) {
    return candidates.empty()
               ? nullptr
               : candidates[static_cast<size_t>(pick(static_cast<int>(candidates.size())))];
  };
  const int seconds[] = {0, 1, 1, 2, 3, 5, 10, 30, 60, 120, 299, 301, 400};
  const int steps = 20 + pick(100);
  for (int step = 0; step < steps && !HasFailure(); ++step) {
    const int op = pick(1000);
    if (trace_) {
      const model_file *named = at_name();
      printf("step %d: op %d at %ld s; the name gives F%d, the database writes F%d (fd %d)\n", step,
             op, static_cast<long>(fake_clock().now), named ? named->id : -1,
             database_file_ ? database_file_->id : -1, database_fd_);
    }
    if (op < 250) {
      scan(seconds[pick(static_cast<int>(std::size(seconds)))], 0);
    } else if (op < 290) {
      scan(pick(3), 100 + pick(3000));
    } else if (op < 420) {
      write_by_database(1 + pick(chance(0.2) ? 400 : 20));
    } else if (op < 460) {
      /* The first part of a line, the rest at a later step. */
      if (database_fd_ >= 0 && can_write(database_file_)) {
        finish_open_line(database_file_);
        write_first_part(database_file_, database_fd_);
      }
    } else if (op < 510) {
      by_name();
    } else if (op < 580) {
      rotate(true);
    } else if (op < 595) {
      rotate(false);
    } else if (op < 615) {
      if (!at_name()) {
        unlink(name().c_str());
        create_file(name());
      }
    } else if (op < 630) {
      name_goes();
      unlink(name().c_str());
    } else if (op < 665) {
      reopen_database();
    } else if (op < 700) {
      /* A file followed or let go before, back at the name: renamed, or
      ** linked. */
      std::vector<model_file *> candidates;
      for (auto &f : files_)
        if (f->seen && !f->gone && !f->path.empty() && f->path != name())
          candidates.push_back(f.get());
      model_file *f = any_of(candidates);
      if (!f) continue;
      ++reached_.came_back;
      if (op < 685) {
        name_goes();
        EXPECT_EQ(0, rename(f->path.c_str(), name().c_str()));
        f->path = name();
      } else {
        name_goes();
        unlink(name().c_str());
        EXPECT_EQ(0, symlink(f->path.c_str(), name().c_str()));
      }
    } else if (op < 730) {
      /* A cut: to nothing, short to a line's end it had, or copytruncate.
      ** A scan beside writers may have held a line they were writing; a
      ** quiet scan first hands it out whole. */
      std::vector<model_file *> candidates;
      for (auto &f : files_)
        if (f->seen && !f->gone) candidates.push_back(f.get());
      model_file *f = chance(0.6) && at_name() ? at_name() : any_of(candidates);
      if (!f) continue;
      if (last_scan_beside_writers_) scan(0, 0);
      /* A cut short keeps the file's start, which tells it from one cut
      ** and written again; a start with NUL bytes (a hole) tells nothing,
      ** and such a file is read again from its start (a stated limit). */
      char start[log_head_bytes] = {};
      const bool start_is_text =
          pread(f->anchor, start, sizeof start, 0) == off_t {sizeof start} &&
          std::none_of(start, start + sizeof start, [](char c) { return !c; });
      std::vector<std::pair<off_t, long>> kept;
      for (const auto &b : f->boundaries)
        if (b.first >= off_t {log_head_bytes} && start_is_text) kept.push_back(b);
      if (!kept.empty() && chance(0.4)) {
        const auto &b = kept[static_cast<size_t>(pick(static_cast<int>(kept.size())))];
        cut(f, b.first, b.second);
      } else {
        if (chance(0.5)) {
          const std::string copy = new_name(logs() + "/copy.");
          dvz_test::write_file(copy,
                               dvz_test::read_file("/proc/self/fd/" + std::to_string(f->anchor)));
        }
        cut(f, 0, 0);
      }
    } else if (op < 740) {
      write_by_database(7000 + pick(7000)); /* 1.1 to 2.2 MiB */
      ++reached_.bursts;
    } else if (op < 745) {
      /* A line longer than the bound, in one write: its tail, past the
      ** bound, long enough to carry the line's name. */
      write_by_database(1, false, max_log_burst + 64 + static_cast<size_t>(pick(900000)));
      ++reached_.long_lines;
    } else if (op < 760) {
      write_by_database(1 + pick(3), true);
    } else if (op < 765) {
      /* Rotations faster than anything is let go, up to and past the bound. */
      for (int k = 0, n = 10 + pick(12); k < n; ++k) {
        rotate(true);
        if (chance(0.5)) by_name();
        write_by_database(chance(0.3) ? 1 : 0);
        scan(1, 0);
      }
      if (chance(0.5)) {
        /* Every file holds text not read when a rotation comes at the bound:
        ** the new file waits, and may be rotated away before it is opened. */
        write_by_database(7000 + pick(4000));
        write_to_every_file();
        rotate(true);
        write_to_every_file();
        scan(1, 0);
        if (chance(0.5)) rotate(true);
        write_to_every_file();
        scan(1, 0);
      }
    } else if (op < 790) {
      write_to_every_file();
    } else if (op < 810) {
      /* A rotated file compressed away while the database may still write
      ** to it: no name left. */
      std::vector<model_file *> candidates;
      for (auto &f : files_)
        if (!f->gone && !f->path.empty() && f->path != name()) candidates.push_back(f.get());
      if (model_file *f = any_of(candidates)) {
        EXPECT_EQ(0, unlink(f->path.c_str()));
        f->path.clear();
        ++reached_.unlinked;
      }
    } else if (op < 820) {
      /* The log's directory replaced: the files in it keep their names
      ** under the old one. */
      const std::string old = new_name(dir_ + "/logs.old.");
      EXPECT_EQ(0, rename(logs().c_str(), old.c_str()));
      EXPECT_EQ(0, mkdir(logs().c_str(), 0755));
      for (auto &f : files_)
        if (f->path.starts_with(logs() + "/")) f->path = old + f->path.substr(logs().size());
      if (chance(0.7)) create_file(name());
      ++reached_.directories;
    } else if (op < 835) {
      /* A symbolic link at the name flipped to a new file. */
      const std::string target = new_name(logs() + "/target.");
      create_file(target);
      const std::string link = name() + ".link";
      unlink(link.c_str());
      EXPECT_EQ(0, symlink(target.c_str(), link.c_str()));
      name_goes();
      EXPECT_EQ(0, rename(link.c_str(), name().c_str()));
      ++reached_.links_flipped;
    } else if (op < 845) {
      /* A sparse file: the database's file grows by a hole, then lines. */
      if (database_fd_ >= 0 && can_write(database_file_)) {
        model_file *f = database_file_;
        finish_open_line(f);
        struct stat status {};
        EXPECT_EQ(0, fstat(f->anchor, &status));
        EXPECT_EQ(0, ftruncate(f->anchor, status.st_size + (1 + pick(4)) * 65536));
        write_by_database(1 + pick(5));
        ++reached_.sparse;
      }
    } else if (op < 860) {
      /* NUL bytes between two lines, as a torn write leaves them. */
      if (database_fd_ >= 0 && can_write(database_file_)) {
        finish_open_line(database_file_);
        EXPECT_TRUE(testbed::write_all(database_fd_, std::string(1 + pick(40), '\0')));
        write_by_database(1);
      }
    } else if (op < 880) {
      /* The wall clock stepped an hour, forward or back. */
      fake_clock().wall_step += chance(0.5) ? 3600 : -3600;
      ++reached_.clock_steps;
    } else if (op < 885) {
      restart_follower();
    } else if (op < 895) {
      /* A file let go, deleted and given up: its inode may come again. */
      std::vector<model_file *> candidates;
      for (auto &f : files_)
        if (f->retired && !f->gone && f.get() != database_file_ && f->path != name())
          candidates.push_back(f.get());
      if (model_file *f = any_of(candidates)) {
        if (!f->path.empty()) {
          EXPECT_EQ(0, unlink(f->path.c_str()));
        }
        f->path.clear();
        close(f->anchor);
        f->anchor = -1;
        f->gone = true;
        ++reached_.dropped;
        if (chance(0.7)) {
          name_goes();
          create_file(name());
        }
      }
    } else {
      scan(1, 0);
    }
  }
  if (!HasFailure()) {
    drain();
    check_invariant(seed);
  }
  if (database_fd_ >= 0) close(database_fd_);
  for (auto &f : files_) {
    if (f->anchor >= 0) close(f->anchor);
    reached_.lines += f->written;
  }
  files_.clear();
  init_scan_log_file(""); /* the follower lets go of every file of the directory */
  release_log_text();
  return HasFailure() == failed_before;
}

uint64_t env_number(const char *name, uint64_t otherwise) {
  const char *value = getenv(name);
  return value && *value ? strtoull(value, nullptr, 10) : otherwise;
}

TEST_F(LogFollowerRandomTest, EveryLineOfAFollowedFileComesOnceWholeAndInOrder) {
  struct report {
    const LogFollowerRandomTest &test;
    ~report() {
      const auto &r = test.reached_;
      printf(
          "%ld scans, %ld lines; at the bound %ld times, 2320 let go %ld and not opened %ld; "
          "%ld cuts to nothing, %ld cuts short, %ld bursts, %ld lines longer than the bound, "
          "%ld lines in two parts, %ld pieces; %ld scans beside writers, %ld files back at the "
          "name, %ld compressed away, %ld directories replaced, %ld links flipped, %ld sparse, "
          "%ld clock steps, %ld restarts, %ld files dropped\n",
          r.scans, r.lines, r.at_the_bound, r.let_go, r.not_opened, r.truncations, r.cut_short,
          r.bursts, r.long_lines, r.in_two_parts, r.pieces, r.concurrent, r.came_back, r.unlinked,
          r.directories, r.links_flipped, r.sparse, r.clock_steps, r.restarts, r.dropped);
    }
  } at_end {*this};
  const uint64_t one = env_number("DVZ_LOG_FOLLOWER_SEED", 0);
  const uint64_t seconds = env_number("DVZ_LOG_FOLLOWER_SECONDS", 0);
  if (one != 0) {
    EXPECT_TRUE(run_sequence(one)) << "seed " << one;
    return;
  }
  if (seconds == 0) {
    /* The short form: the seeds from 1 on, a hundred of them, or as many as
    ** 60 s take once ten are done (a sequence takes forty times as long
    ** beside a parallel build). */
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t seed = 1; seed <= 100; ++seed) {
      if (seed > 10 && std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
      if (!run_sequence(seed)) {
        ADD_FAILURE() << "seed " << seed << " failed: DVZ_LOG_FOLLOWER_SEED=" << seed
                      << " replays it";
        return;
      }
    }
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  uint64_t seed = static_cast<uint64_t>(time(nullptr)) * 1000003u + static_cast<uint64_t>(getpid());
  long sequences = 0;
  printf("fresh seeds from %" PRIu64 "\n", seed + 1);
  while (std::chrono::steady_clock::now() < end) {
    ++seed;
    ++sequences;
    if (!run_sequence(seed)) {
      ADD_FAILURE() << "seed " << seed << " failed: DVZ_LOG_FOLLOWER_SEED=" << seed
                    << " replays it";
      return;
    }
  }
  printf("%ld sequences, seeds up to %" PRIu64 ", no failure\n", sequences, seed);
}

}  // namespace
}  // namespace cycletest
