/*
** The DBMS log follower driven through random sequences of what happens
** to a log on a real file system: renames with and without a new file,
** deletions, a file renamed back or put back through a symbolic link,
** truncations, a log missing for a while; the database writing through
** its kept descriptor (now and then reopening its log at the name, now
** and then writing thousands of lines while a scan reads, or bursts past
** the bound) and a utility appending by name; pauses from none to past
** the idle time, and lines with and without a final newline.
**
** After every sequence the invariant is checked: every line written to a
** file the follower follows reaches the scans' text exactly once, whole,
** and in its file's order. A line may be missing only where a stated
** limit applies (the file came and went between two scans, it had been
** idle for the idle time when written, a truncation took it before it
** was read) or where 2320 named its file as let go or not read; a line
** that does come, comes once, whole and in order all the same.
**
** Every line names its file and its number (numbered_log_lines.h), so
** that a line can be checked by itself, also while a writer thread is
** still adding lines. Each sequence runs from its own seed, in
** a directory of its own; a failure prints the seed. The short form runs
** the seeds from 1 on, a hundred or what 60 s allow once ten are done.
** DVZ_LOG_FOLLOWER_SECONDS=<n> runs fresh seeds for n seconds instead,
** and DVZ_LOG_FOLLOWER_SEED=<seed> replays one.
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
  idle, /* written to a file idle for the idle time, away from the name */
  truncated, /* a truncation took it before it was read */
  named, /* 2320 named its file */
};

/* One file of the sequence. A descriptor of its own keeps its inode from
** being reused while the sequence runs, so that an identity names one
** file. */
struct model_file {
  int id = 0;
  int anchor = -1; /* appending descriptor of the test's own: a writer of its own too */
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path; /* where it is, "" once unlinked */
  std::atomic<long> written {0}; /* lines written */
  std::vector<may_miss> misses; /* per line, filled in by the main thread */
  bool sealed = false; /* its last line has no newline: nobody writes to it again */
  bool seen = false; /* at the name at a scan (or opened at start-up) */
  bool retired = false; /* idle away from the name, or named by 2320 */
  time_t last_active = 0; /* fake time of its last write or of a scan that found it at the name */
  long last_received = -1;
  std::vector<uint8_t> received; /* per line, how often it came */
};

class LogFollowerRandomTest : public CycleTest {
 protected:
  /* Runs the sequence of one seed; false when it failed. */
  bool run_sequence(uint64_t seed);

 private:
  std::string name() const { return dir_ + "/dbms.log"; }

  model_file *create_file(const std::string &path);
  model_file *file_of(dev_t dev, ino_t ino);
  model_file *at_name();
  bool can_write(const model_file *f) const { return f && !f->sealed; }
  void note_written(model_file *f, long lines, time_t now);
  void write_lines(model_file *f, int fd, long lines, bool last_without_newline = false,
                   long per_write = 1);
  void scan(int seconds, long concurrent_lines);
  void take(const char *text);
  void take_notices();
  void drain();
  void check_invariant(uint64_t seed);
  std::vector<model_file *> live_files(bool with_path);

  std::mt19937_64 random_;
  std::string dir_;
  std::vector<std::unique_ptr<model_file>> files_;
  int database_fd_ = -1;
  model_file *database_file_ = nullptr;
  int rotations_ = 0;
  size_t notices_read_ = 0;
  long broken_ = 0;
  /* DVZ_LOG_FOLLOWER_TRACE set: every step and every line that comes is
  ** printed, to turn a failing seed into a fixed case. */
  const bool trace_ = getenv("DVZ_LOG_FOLLOWER_TRACE") != nullptr;

 public:
  /* What the sequences reached, printed at the end. */
  struct {
    long scans = 0, lines = 0, let_go = 0, not_opened = 0, at_the_bound = 0;
    long truncations = 0, bursts = 0, concurrent = 0, came_back = 0;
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
  auto f = std::make_unique<model_file>();
  f->id = static_cast<int>(files_.size());
  f->anchor = fd;
  f->dev = status.st_dev;
  f->ino = status.st_ino;
  f->path = path;
  f->last_active = fake_clock().now;
  files_.push_back(std::move(f));
  return files_.back().get();
}

model_file *LogFollowerRandomTest::file_of(dev_t dev, ino_t ino) {
  for (auto &f : files_)
    if (f->dev == dev && f->ino == ino) return f.get();
  return nullptr;
}

/* The file the name gives now (through a symbolic link too), or none. */
model_file *LogFollowerRandomTest::at_name() {
  struct stat status {};
  if (stat(name().c_str(), &status) != 0) return nullptr;
  return file_of(status.st_dev, status.st_ino);
}

/* The files the follower has seen and may still follow: not idle away
** from the name for the idle time (it may have let go of those, and would
** read one from its start if it came back), not named by 2320. */
std::vector<model_file *> LogFollowerRandomTest::live_files(bool with_path) {
  std::vector<model_file *> out;
  const model_file *named = at_name();
  for (auto &f : files_) {
    if (f.get() != named && fake_clock().now - f->last_active >= rotated_log_idle_seconds)
      f->retired = true;
    if (!f->retired && f->seen && (!with_path || !f->path.empty())) out.push_back(f.get());
  }
  return out;
}

/* Records `lines` lines just written to f: whether each may be missed. */
void LogFollowerRandomTest::note_written(model_file *f, long lines, time_t now) {
  if (f != at_name() && now - f->last_active >= rotated_log_idle_seconds) f->retired = true;
  f->misses.insert(f->misses.end(), static_cast<size_t>(lines),
                   f->retired ? may_miss::idle : may_miss::no);
  f->last_active = now;
}

/* Writes the next `lines` lines of f through fd, `per_write` lines to a
** write call. */
void LogFollowerRandomTest::write_lines(model_file *f, int fd, long lines,
                                        bool last_without_newline, long per_write) {
  for (long i = 0; i < lines;) {
    std::string text;
    const long first = i;
    for (; i < lines && i - first < per_write; ++i)
      text += numbered_log_line(f->id, f->written + (i - first));
    if (last_without_newline && i == lines) text.pop_back();
    ASSERT_TRUE(testbed::write_all(fd, text));
    f->written += i - first;
  }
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
  for (const std::string &line : montest::lines_of(text)) {
    int id = -1;
    long seq = -1;
    const bool whole = whole_numbered_line(line, &id, &seq) &&
                       static_cast<size_t>(id) < files_.size() &&
                       static_cast<size_t>(seq) < files_[static_cast<size_t>(id)]->misses.size();
    if (!whole) {
      if (trace_) printf("  came a broken line of %zu bytes\n", line.size());
      if (++broken_ <= 3) ADD_FAILURE() << "not a whole line: \"" << line.substr(0, 80) << "\"";
      continue;
    }
    model_file &f = *files_[static_cast<size_t>(id)];
    if (trace_) printf("  came F%d L%ld (%zu bytes)\n", id, seq, line.size());
    if (f.received.size() <= static_cast<size_t>(seq)) f.received.resize(seq + 1);
    if (f.received[seq]++ > 0) ADD_FAILURE() << "line " << seq << " of file " << id << " twice";
    if (seq <= f.last_received)
      ADD_FAILURE() << "line " << seq << " of file " << id << " after line " << f.last_received;
    f.last_received = seq;
  }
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
    f->retired = true;
    ++(strstr(at, "before it could be opened") ? reached_.not_opened : reached_.let_go);
    for (size_t i = 0; i < f->misses.size(); ++i)
      if (f->misses[i] == may_miss::no && (i >= f->received.size() || f->received[i] == 0))
        f->misses[i] = may_miss::named;
  }
}

/* A scan `seconds` after the last; `concurrent_lines` lines are written
** meanwhile through the database's descriptor by a thread of their own. */
void LogFollowerRandomTest::scan(int seconds, long concurrent_lines) {
  fake_clock().now += seconds;
  const time_t now = fake_clock().now;
  if (model_file *f = at_name()) {
    f->seen = true;
    f->last_active = now;
  }
  if (concurrent_lines > 0 && database_fd_ >= 0 && can_write(database_file_)) {
    model_file *f = database_file_;
    const long before = f->written;
    ++reached_.concurrent;
    note_written(f, concurrent_lines, now);
    std::thread writer([&] { write_lines(f, database_fd_, concurrent_lines); });
    take(scan_log_file());
    writer.join();
    EXPECT_EQ(before + concurrent_lines, f->written.load());
  } else {
    take(scan_log_file());
  }
  EXPECT_LE(rotated_logs_followed(), max_rotated_log_descriptors);
  EXPECT_LE(scan_log_buffer_size(), max_log_burst + max_rotated_log_descriptors + 1);
  ++reached_.scans;
  reached_.at_the_bound += rotated_logs_followed() == max_rotated_log_descriptors;
  take_notices();
}

/* Scans a second apart until three in a row find nothing: an unfinished
** last line comes after a scan that finds its file unchanged. */
void LogFollowerRandomTest::drain() {
  int empty = 0;
  for (int i = 0; i < 60 && empty < 3; ++i) {
    fake_clock().now += 1;
    if (model_file *f = at_name()) {
      f->seen = true;
      f->last_active = fake_clock().now;
    }
    const char *text = scan_log_file();
    const bool nothing = text == nullptr || *text == '\0';
    take(text);
    take_notices();
    empty = nothing ? empty + 1 : 0;
  }
  EXPECT_EQ(3, empty) << "the scans did not run dry";
}

void LogFollowerRandomTest::check_invariant(uint64_t seed) {
  for (auto &fp : files_) {
    const model_file &f = *fp;
    if (!f.seen) continue; /* at the name at no scan: the follower never knew it */
    long missing = 0, first = -1;
    for (size_t i = 0; i < f.misses.size(); ++i) {
      const bool came = i < f.received.size() && f.received[i] > 0;
      if (!came && f.misses[i] == may_miss::no) {
        if (missing++ == 0) first = static_cast<long>(i);
      }
      if (came && f.misses[i] == may_miss::before_start)
        ADD_FAILURE() << "file " << f.id << " line " << i << " from before start-up came";
    }
    EXPECT_EQ(0, missing) << "seed " << seed << ": file " << f.id << " lost " << missing
                          << " lines, the first line " << first << " of " << f.misses.size();
  }
}

bool LogFollowerRandomTest::run_sequence(uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const bool failed_before = HasFailure();
  random_.seed(seed);
  dvz_test::TempDir dir;
  dir_ = dir.path();
  files_.clear();
  database_fd_ = -1;
  database_file_ = nullptr;
  rotations_ = 0;
  broken_ = 0;
  montest::recorded().messages.clear();
  notices_read_ = 0;
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; };
  auto pick = [&](int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); };

  /* The log at start-up: there with old lines, or missing. */
  if (chance(0.85)) {
    model_file *f = create_file(name());
    write_lines(f, f->anchor, pick(5));
    f->misses.assign(static_cast<size_t>(f->written.load()), may_miss::before_start);
    f->seen = true;
    database_fd_ = open(name().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    database_file_ = f;
  }
  init_scan_log_file(name().c_str());

  auto reopen_database = [&] {
    if (database_fd_ >= 0) close(database_fd_);
    database_fd_ = -1;
    database_file_ = at_name();
    if (!database_file_) {
      unlink(name().c_str()); /* a dangling symbolic link */
      database_file_ = create_file(name());
    }
    if (database_file_) database_fd_ = open(name().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  };
  auto rotate = [&](bool create) {
    const std::string to = name() + "." + std::to_string(++rotations_);
    struct stat link {};
    if (lstat(name().c_str(), &link) != 0) return;
    model_file *f = S_ISLNK(link.st_mode) ? nullptr : at_name();
    ASSERT_EQ(0, rename(name().c_str(), to.c_str()));
    if (f) f->path = to;
    if (create) create_file(name());
  };
  auto write_by_database = [&](long lines, bool without_newline = false) {
    if (database_fd_ < 0 || !can_write(database_file_)) return;
    note_written(database_file_, lines, fake_clock().now);
    /* A burst goes in writes of many lines. */
    write_lines(database_file_, database_fd_, lines, without_newline, lines > 1000 ? 64 : 1);
    if (without_newline) {
      database_file_->sealed = true;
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
      note_written(f, 1, fake_clock().now);
      write_lines(f, f->anchor, 1);
    }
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
    if (op < 300) {
      scan(seconds[pick(static_cast<int>(std::size(seconds)))], 0);
    } else if (op < 340) {
      scan(pick(3), 100 + pick(3000));
    } else if (op < 520) {
      write_by_database(1 + pick(chance(0.2) ? 400 : 20));
    } else if (op < 590) {
      model_file *f = at_name();
      const int fd = open(name().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd >= 0 && can_write(f)) {
        const long lines = 1 + pick(3);
        note_written(f, lines, fake_clock().now);
        write_lines(f, fd, lines);
      }
      if (fd >= 0) close(fd);
    } else if (op < 680) {
      rotate(true);
    } else if (op < 700) {
      rotate(false);
    } else if (op < 730) {
      if (!at_name()) {
        unlink(name().c_str());
        create_file(name());
      }
    } else if (op < 750) {
      if (model_file *f = at_name(); f && f->path == name()) f->path.clear();
      unlink(name().c_str());
    } else if (op < 810) {
      reopen_database();
    } else if (op < 850) {
      /* A file followed before, back at the name: renamed, or linked. */
      std::vector<model_file *> candidates = live_files(true);
      std::erase_if(candidates, [&](model_file *f) { return f->path == name(); });
      if (candidates.empty()) continue;
      model_file *f = candidates[static_cast<size_t>(pick(static_cast<int>(candidates.size())))];
      if (model_file *there = at_name(); there && there->path == name()) there->path.clear();
      ++reached_.came_back;
      if (op < 830) {
        EXPECT_EQ(0, rename(f->path.c_str(), name().c_str()));
        f->path = name();
      } else {
        unlink(name().c_str());
        EXPECT_EQ(0, symlink(f->path.c_str(), name().c_str()));
      }
    } else if (op < 870) {
      /* Truncation: what was not read of it is gone. */
      std::vector<model_file *> candidates = live_files(false);
      if (candidates.empty()) continue;
      model_file *f =
          chance(0.7) && at_name()
              ? at_name()
              : candidates[static_cast<size_t>(pick(static_cast<int>(candidates.size())))];
      if (f->retired) continue;
      EXPECT_EQ(0, ftruncate(f->anchor, 0));
      ++reached_.truncations;
      for (size_t i = 0; i < f->misses.size(); ++i)
        if (i >= f->received.size() || f->received[i] == 0) f->misses[i] = may_miss::truncated;
      f->sealed = false;
    } else if (op < 880) {
      write_by_database(7000 + pick(7000)); /* 1.1 to 2.2 MiB */
      ++reached_.bursts;
    } else if (op < 900) {
      write_by_database(1 + pick(3), true);
    } else if (op < 905) {
      /* Rotations faster than anything is let go, up to and past the bound. */
      for (int k = 0, n = 10 + pick(12); k < n; ++k) {
        rotate(true);
        if (model_file *f = at_name(); f && chance(0.5)) {
          const int fd = open(name().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          note_written(f, 1, fake_clock().now);
          write_lines(f, fd, 1);
          close(fd);
        }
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
    } else if (op < 930) {
      write_to_every_file();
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
    close(f->anchor);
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
          "%ld truncations, %ld bursts, %ld scans beside a writer, %ld files back at the name\n",
          r.scans, r.lines, r.at_the_bound, r.let_go, r.not_opened, r.truncations, r.bursts,
          r.concurrent, r.came_back);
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
