/*
** The DBMS log follower driven through random sequences of what happens to
** a log on a real file system: renames with and without a new file,
** deletions, a log missing for a while, the log's directory replaced, a
** symbolic link at the name flipped to a new file or to a file followed or
** let go before, a file renamed back, rotated files compressed away while
** still written or kept by a second name (a hard link), cuts to nothing,
** cuts short to a line's end (of files under 128 bytes too) and
** copytruncate, also cuts landing inside a scan (at a read or pread of the
** file that the seed picks, or in the middle of a read, scan_read_hook.h),
** each followed by new text that may begin with the file's old first
** lines, by a held line written again whole, or by a writer without
** O_APPEND that leaves a hole; a file let go rewritten in place while
** away; more than 256 files let go in one sequence, one of them back at
** the name; sparse files, NUL bytes; the
** database writing through its kept descriptor (now and then reopening its
** log at the name, writing a line in two writes with scans between, lines
** over the bound, bursts past it, or thousands of lines while a scan
** reads, beside a second writer thread) and a utility appending by name;
** storms of rotations past the descriptor bound; pauses from none to past
** the idle time; the wall clock stepped an hour either way (the follower
** reads it only to date the lines it logs: it measures time on the
** monotonic clock); the follower started again.
**
** After every sequence the invariant is checked: every line written to a
** file the follower follows reaches the scans' text, whole, and in its
** file's order. A line written in two parts with a scan between, one
** longer than the bound, or one a cut took while it was held back may come
** as its head and then its tail. A line comes once, but for a line a cut
** kept or one written again after a cut: a cut file is read again from its
** start, so each cut may bring what it kept once more (and the order
** starts again). A line may be missing only where a stated limit applies
** (in the log before the follower opened it at its end or before it was
** started again, taken by a cut before it was read) or where 2320 named
** its file as let go or not opened; nothing written after a cut is missed.
** A file let go that comes back to the name is read on, or from its start
** when 256 others were let go since: what it got meanwhile comes.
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
#include <chrono>
#include <cinttypes>

#include "log_follower_model.h"
#include "scan_read_hook.h"

namespace cycletest {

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
  let_go_with_name_ = 0;
  broken_ = 0;
  last_scan_beside_writers_ = false;
  montest::recorded().messages.clear();
  notices_read_ = 0;
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; };
  auto pick = [&](int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); };
  /* The cuts inside scans draw from a stream of their own. */
  std::mt19937_64 inside(seed ^ 0x5ca1ab1e);
  auto inside_chance = [&](double p) {
    return std::uniform_real_distribution<double>(0, 1)(inside) < p;
  };
  auto inside_pick = [&](int n) { return static_cast<int>(inside() % static_cast<uint64_t>(n)); };
  /* Whether such a cut lands while a read runs, and after how many of its
  ** bytes: a stream of its own too, so that the other draws stay those
  ** that the seeds run first had. */
  std::mt19937_64 within(seed ^ 0x1d5ea7ed);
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
    if (model_file *f = at_name()) lose_name(f, name());
  };
  auto rotate = [&](bool create) {
    const std::string to = new_name(name() + ".");
    struct stat link {};
    if (lstat(name().c_str(), &link) != 0) return;
    model_file *f = S_ISLNK(link.st_mode) ? nullptr : at_name();
    ASSERT_EQ(0, rename(name().c_str(), to.c_str()));
    if (f) (f->link == name() ? f->link : f->path) = to;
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
  /* Lines to f through a writer of its own until it is longer than `size`. */
  auto write_past = [&](model_file *f, off_t size) {
    finish_open_line(f);
    struct stat now {};
    while (!HasFailure() && fstat(f->anchor, &now) == 0 && now.st_size <= size) {
      const long lines = 1 + static_cast<long>((size - now.st_size) / 175);
      note_written(f, lines);
      write_lines(f, f->anchor, lines, false, 64);
      note_boundary(f);
    }
  };
  /* A scan inside which a cut lands (scan_read_hook.h), at a read or pread
  ** of the file chosen from the seed: before the reading, during it or
  ** after it. The cut is to nothing or short to a line's end, now and then
  ** followed at once by lines past where the file ended; before the next
  ** scan the file is written past that point again. */
  auto cut_inside_a_scan = [&] {
    std::vector<model_file *> candidates = live_files(false);
    model_file *f = inside_chance(0.6) && at_name() ? at_name()
                    : candidates.empty()            ? nullptr
                                                    : candidates[inside() % candidates.size()];
    if (!f || f->retired || f->gone) return scan(1, 0);
    if (last_scan_beside_writers_) scan(0, 0);
    if (can_write(f) && inside_chance(0.8)) {
      finish_open_line(f);
      const long lines = 1 + inside_pick(inside_chance(0.2) ? 300 : 10);
      note_written(f, lines);
      write_lines(f, f->anchor, lines);
      note_boundary(f);
    }
    struct stat before {};
    EXPECT_EQ(0, fstat(f->anchor, &before));
    std::pair<off_t, size_t> to {0, 0};
    if (inside_chance(0.3) && f->open_line < 0) {
      std::vector<std::pair<off_t, size_t>> shorter;
      for (const auto &b : f->boundaries)
        if (b.first > 0 && b.first < before.st_size) shorter.push_back(b);
      if (!shorter.empty()) to = shorter[inside() % shorter.size()];
    }
    const bool written_at_once = inside_chance(0.5);
    read_hook() = scan_read_hook {f->dev, f->ino, inside_chance(0.5), inside_pick(3), [&, f, to] {
                                    if (trace_) printf("  a cut inside the scan:\n");
                                    cut(f, to.first, to.second);
                                    if (written_at_once) write_past(f, before.st_size);
                                  }};
    if (!read_hook().on_pread && within() % 2 == 0)
      read_hook().inside = 1 + static_cast<size_t>(within() % 512);
    const bool nothing = scan(1, 0);
    const bool landed = !read_hook().action;
    reached_.cuts_in_reads += read_hook().landed_inside;
    read_hook() = scan_read_hook {};
    if (!landed) return nothing;
    /* The scan's text, taken after the cut, may have been read before it,
    ** its order begun again for an earlier cut: the file may still be read
    ** from its start for this one. */
    f->may_start_again = true;
    ++reached_.cuts_in_scans;
    write_past(f, before.st_size);
    return nothing;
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
      /* A cut: to nothing, short to a line's end it had, or copytruncate;
      ** of a file followed, or of one let go (rewritten in place while
      ** away). A scan beside writers may have held a line they were
      ** writing; a quiet scan first hands it out whole. */
      std::vector<model_file *> candidates;
      for (auto &f : files_)
        if (f->seen && !f->gone) candidates.push_back(f.get());
      model_file *f = chance(0.6) && at_name() ? at_name() : any_of(candidates);
      if (!f) continue;
      if (last_scan_beside_writers_) scan(0, 0);
      if (f == database_file_ && database_fd_ >= 0 && can_write(f) && f->open_line < 0 &&
          chance(0.3)) {
        /* The database is inside a line, whose head a scan holds back. */
        write_first_part(f, database_fd_);
        scan(1, 0);
      }
      struct stat before {};
      EXPECT_EQ(0, fstat(f->anchor, &before));
      const std::vector<long> first_lines = f->content;
      std::vector<std::pair<off_t, size_t>> shorter;
      for (const auto &b : f->boundaries)
        if (b.first > 0 && b.first < before.st_size) shorter.push_back(b);
      if (!shorter.empty() && chance(0.4)) {
        const auto &b = shorter[static_cast<size_t>(pick(static_cast<int>(shorter.size())))];
        cut(f, b.first, b.second);
      } else {
        if (chance(0.5)) {
          const std::string copy = new_name(logs() + "/copy.");
          dvz_test::write_file(copy,
                               dvz_test::read_file("/proc/self/fd/" + std::to_string(f->anchor)));
        }
        cut(f, 0, 0);
        /* The writer begins the log again with its usual first lines: the
        ** same text as before, a line or several (not one it is still
        ** writing). */
        std::vector<long> again;
        for (size_t i = 0, n = 1 + static_cast<size_t>(pick(8));
             i < first_lines.size() && i < n && first_lines[i] != f->open_line; ++i)
          again.push_back(first_lines[i]);
        if (!again.empty() && chance(0.4)) {
          write_again(f, again);
          ++reached_.first_lines_again;
        }
      }
      if (f->open_line >= 0 && chance(0.4)) {
        /* The line the cut took the head of, written again whole. */
        const long seq = f->open_line;
        f->open_line = -1;
        write_again(f, {seq});
        ++reached_.rewritten_whole;
      } else if (f->open_line < 0 && chance(0.2)) {
        /* A writer without O_APPEND writes on at its own position, past a
        ** hole where the cut text was (past what was written since, which
        ** may be longer). */
        struct stat now {};
        EXPECT_EQ(0, fstat(f->anchor, &now));
        const off_t at = std::max(before.st_size, now.st_size);
        const int fd =
            open(("/proc/self/fd/" + std::to_string(f->anchor)).c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << strerror(errno);
        if (fd >= 0) {
          if (trace_)
            printf("  F%d written at %lld without O_APPEND\n", f->id, static_cast<long long>(at));
          EXPECT_EQ(at, lseek(fd, at, SEEK_SET));
          const long lines = 1 + pick(3);
          note_written(f, lines);
          write_lines(f, fd, lines);
          close(fd);
          note_boundary(f);
          ++reached_.without_append;
        }
      }
      if (chance(0.5)) write_to_every_file(); /* new text before the scan that finds the cut */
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
        lose_name(f, f->path);
        ++reached_.unlinked;
      }
    } else if (op < 820) {
      /* The log's directory replaced: the files in it keep their names
      ** under the old one. */
      const std::string old = new_name(dir_ + "/logs.old.");
      EXPECT_EQ(0, rename(logs().c_str(), old.c_str()));
      EXPECT_EQ(0, mkdir(logs().c_str(), 0755));
      for (auto &f : files_)
        for (std::string *path : {&f->path, &f->link})
          if (path->starts_with(logs() + "/")) *path = old + path->substr(logs().size());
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
        for (const std::string &path : {f->path, f->link})
          EXPECT_TRUE(path.empty() || unlink(path.c_str()) == 0) << path;
        f->path.clear();
        f->link.clear();
        close(f->anchor);
        f->anchor = -1;
        f->gone = true;
        ++reached_.dropped;
        if (chance(0.7)) {
          name_goes();
          create_file(name());
        }
      }
    } else if (op < 905) {
      /* A second name for a rotated file: it keeps a name when the first
      ** goes. */
      std::vector<model_file *> candidates;
      for (auto &f : files_)
        if (!f->gone && !f->path.empty() && f->path != name() && f->link.empty())
          candidates.push_back(f.get());
      if (model_file *f = any_of(candidates)) {
        f->link = new_name(logs() + "/hard.");
        EXPECT_EQ(0, link(f->path.c_str(), f->link.c_str())) << strerror(errno);
        ++reached_.hard_links;
      }
    } else if (op < 915) {
      /* A new log with a line or two, under 128 bytes, read, then cut short
      ** to its first line and written on. */
      rotate(true);
      if (model_file *f = at_name(); can_write(f)) {
        for (int k = 0; k < 2; ++k) {
          note_written(f, 1, 40 + static_cast<size_t>(pick(20)));
          write_lines(f, f->anchor, 1);
          note_boundary(f);
        }
        scan(1, 0);
        if (f->boundaries.size() >= 3 && f->open_line < 0) {
          cut(f, f->boundaries[1].first, f->boundaries[1].second);
          by_name();
        }
      }
    } else if (op < 917 && let_go_with_name_ == 0) {
      /* Rotations past the bound until more files were let go than are
      ** remembered, each new file with a line by name. */
      for (int k = 0, n = int {remembered_let_go_files} + 30 + pick(20); k < n; ++k) {
        rotate(true);
        by_name();
        scan(1, 0);
      }
      /* Back at the name: the last let go (remembered), rewritten in place
      ** while away with its first lines and a new one, or the first
      ** (forgotten, so read from its start). */
      model_file *last = nullptr, *first = nullptr;
      for (auto &f : files_) {
        if (f->gone || f->path.empty() || f->let_go_at < 0 || f->path == name()) continue;
        if (!last || f->let_go_at > last->let_go_at) last = f.get();
        if (!first || f->let_go_at < first->let_go_at) first = f.get();
      }
      model_file *back = chance(0.5) ? last : first;
      if (back && back == last && !back->content.empty()) {
        const std::vector<long> first_lines = back->content;
        cut(back, 0, 0);
        write_again(back, {first_lines.front()});
        note_written(back, 1);
        write_lines(back, back->anchor, 1);
        note_boundary(back);
      }
      if (back) {
        name_goes();
        EXPECT_EQ(0, rename(back->path.c_str(), name().c_str()));
        back->path = name();
        ++reached_.came_back;
        scan(1, 0);
      }
    } else if (cuts_in_scans_ && inside_chance(0.3)) {
      cut_inside_a_scan();
    } else {
      scan(1, 0);
    }
  }
  if (!HasFailure()) {
    drain();
    check_invariant(seed);
  }
  reached_.past_the_remembered += let_go_with_name_ > long {remembered_let_go_files};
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

namespace {

uint64_t env_number(const char *name, uint64_t otherwise) {
  const char *value = getenv(name);
  return value && *value ? strtoull(value, nullptr, 10) : otherwise;
}

}  // namespace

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
          "%ld clock steps, %ld restarts, %ld files dropped; %ld cuts followed by the old first "
          "lines, %ld held lines written again whole, %ld writers without O_APPEND, %ld cuts "
          "short of files under 128 bytes, %ld cuts of files let go, %ld hard links, %ld "
          "sequences past %zu let go, %ld forgotten files back, %ld lines that came again, %ld "
          "cuts inside scans, %ld of them inside a read\n",
          r.scans, r.lines, r.at_the_bound, r.let_go, r.not_opened, r.truncations, r.cut_short,
          r.bursts, r.long_lines, r.in_two_parts, r.pieces, r.concurrent, r.came_back, r.unlinked,
          r.directories, r.links_flipped, r.sparse, r.clock_steps, r.restarts, r.dropped,
          r.first_lines_again, r.rewritten_whole, r.without_append, r.small_cuts,
          r.let_go_rewritten, r.hard_links, r.past_the_remembered, remembered_let_go_files,
          r.forgotten_back, r.came_again, r.cuts_in_scans, r.cuts_in_reads);
    }
  } at_end {*this};
  const uint64_t one = env_number("DVZ_LOG_FOLLOWER_SEED", 0);
  const uint64_t seconds = env_number("DVZ_LOG_FOLLOWER_SECONDS", 0);
  if (one != 0) {
    EXPECT_TRUE(run_sequence(one)) << "seed " << one;
    return;
  }
  /* Runs one seed's sequence; false, saying how to replay it, when it failed. */
  const auto passes = [this](uint64_t seed) {
    if (run_sequence(seed)) return true;
    ADD_FAILURE() << "seed " << seed << " failed: DVZ_LOG_FOLLOWER_SEED=" << seed << " replays it";
    return false;
  };
  if (seconds == 0) {
    /* Seeds of longer runs that failed once, first, each replaying the
    ** sequence it failed in (the first three from before there were cuts
    ** inside scans): a writer without O_APPEND after a cut writing over the
    ** lines written again there; a file let go coming back as the 256th
    ** let-go after it makes room for it; a line written to a file let go,
    ** cut away before the file came back to a scan; two cuts inside a scan
    ** that came after the scan had read the file again from its start for
    ** a cut before it, each of which is then read from its start once more
    ** at a later scan; a head of 8 bytes held back, too short to name its
    ** line, handed out when a cut took the line. */
    const struct {
      uint64_t seed;
      bool cuts_in_scans;
    } failed_once[] = {{1797390932184686, false}, {1797390933183228, false},
                       {1797391872170741, false}, {1797398755196944, true},
                       {1797398757196651, true},  {1797404519209563, true}};
    for (const auto &f : failed_once) {
      cuts_in_scans_ = f.cuts_in_scans;
      if (!passes(f.seed)) return;
    }
    cuts_in_scans_ = true;
    /* The short form: the seeds from 1 on, a hundred of them, or as many as
    ** 60 s take once ten are done (a sequence takes forty times as long
    ** beside a parallel build). */
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t seed = 1; seed <= 100; ++seed) {
      if (seed > 10 && std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
      if (!passes(seed)) return;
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
    if (!passes(seed)) return;
  }
  printf("%ld sequences, seeds up to %" PRIu64 ", no failure\n", sequences, seed);
}

}  // namespace cycletest
