/*
** The random test's model of the files it follows (log_follower_model.h):
** the lines written, cut, written again and taken from the scans, and the
** checks of each line that comes and of what is missing at the end.
*/
#include "log_follower_model.h"

#include <thread>

#include "numbered_log_lines.h"

namespace cycletest {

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
    f->content.push_back(static_cast<long>(f->lines.size()));
    f->lines.push_back(line);
  }
}

/* Notes f's size as one that ends at a line's end, for a later cut. */
void LogFollowerRandomTest::note_boundary(model_file *f) {
  struct stat status {};
  if (f->open_line >= 0 || fstat(f->anchor, &status) != 0) return;
  if (f->boundaries.back().first != status.st_size)
    f->boundaries.emplace_back(status.st_size, f->content.size());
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
  /* After a cut that took its head, its tail stands alone in the file. */
  if (f->content.empty() || f->content.back() != f->open_line) f->content.push_back(f->open_line);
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

/* Cuts f to `size` bytes, which held its first `lines` lines of content:
** what was not read of the rest is gone. The file is read again from its
** start: what it kept may come once more. */
void LogFollowerRandomTest::cut(model_file *f, off_t size, size_t lines) {
  if (trace_)
    printf("  F%d cut to %lld bytes, %zu lines\n", f->id, static_cast<long long>(size), lines);
  struct stat status {};
  EXPECT_EQ(0, fstat(f->anchor, &status));
  reached_.small_cuts += size > 0 && status.st_size < 128;
  EXPECT_EQ(0, ftruncate(f->anchor, size));
  for (size_t i = 0; i < f->content.size(); ++i) {
    line_state &line = f->lines[static_cast<size_t>(f->content[i])];
    if (i < lines) {
      ++line.again;
      continue;
    }
    line.in_pieces = true; /* a head held back is handed out as it stood */
    /* Gone before it was read, also from a file let go: should that file
    ** come back, it is not there to be read. */
    if (line.whole == 0 && (line.miss == may_miss::no || line.miss == may_miss::named))
      line.miss = may_miss::truncated;
  }
  f->content.resize(lines);
  std::erase_if(f->boundaries, [&](const auto &b) { return b.first > size; });
  if (f->boundaries.back().first != size) f->boundaries.emplace_back(size, lines);
  f->sealed = false;
  f->may_start_again = true;
  reached_.let_go_rewritten += f->retired;
  ++(size > 0 ? reached_.cut_short : reached_.truncations);
}

/* Writes lines of f again, whole, after a cut: the same text as before,
** which must come (unless the follower need not read it at all). */
void LogFollowerRandomTest::write_again(model_file *f, const std::vector<long> &seqs) {
  std::string text;
  for (const long seq : seqs) {
    line_state &line = f->lines[static_cast<size_t>(seq)];
    ++line.again;
    if (line.miss == may_miss::truncated) line.miss = new_line(*f).miss;
    f->content.push_back(seq);
    text += expected(*f, seq);
  }
  if (trace_) printf("  F%d: %zu lines written again\n", f->id, seqs.size());
  ASSERT_TRUE(testbed::write_all(f->anchor, text));
  note_boundary(f);
}

/* The name `name` of f goes: its second name, if any, is then the one. */
void LogFollowerRandomTest::lose_name(model_file *f, const std::string &name) {
  if (f->link == name) {
    f->link.clear();
  } else if (f->path == name) {
    f->path = f->link;
    f->link.clear();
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
    /* The head of a line that a cut took while it was held back, too short
    ** to carry the line's name: the start of a line that may come in
    ** pieces and has not come whole. */
    for (const auto &file : files_)
      for (size_t i = 0; i < file->lines.size(); ++i)
        if (file->lines[i].in_pieces && file->lines[i].whole == 0 &&
            expected(*file, static_cast<long>(i)).starts_with(piece)) {
          if (trace_) printf("  came a head of F%d L%zu too short to name it\n", file->id, i);
          ++reached_.pieces;
          return;
        }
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
  if (seq <= f.last_seq && !after_head) {
    /* Read again from its start: once after a cut. */
    if (!f.may_start_again)
      ADD_FAILURE() << "line " << seq << " of file " << id << " after line " << f.last_seq;
    f.may_start_again = false;
  }
  f.last_seq = seq;
  f.last_was_head = part == head;
  const int before = line.comings();
  if (part == whole) {
    ++line.whole;
  } else {
    ++reached_.pieces;
    if (!line.in_pieces)
      ADD_FAILURE() << "line " << seq << " of file " << id << " in pieces: \""
                    << piece.substr(0, 80) << "\"";
    ++(part == head ? line.heads : line.tails);
    (part == head ? line.head_length : line.tail_length) = piece.size();
  }
  reached_.came_again += line.comings() > 1 && line.comings() > before;
  if (line.comings() > line.most())
    ADD_FAILURE() << (line.miss == may_miss::before_start && line.again == 0
                          ? "from before the follower started: "
                          : "")
                  << "line " << seq << " of file " << id << " came " << line.comings() << " times, "
                  << line.most() << " at most";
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
    /* One let go at the bound with a name is remembered, among the last
    ** remembered_let_go_files of them. */
    if (strstr(notes[notices_read_].c_str(), "the most - letting go") &&
        (!f->path.empty() || !f->link.empty()))
      f->let_go_at = let_go_with_name_++;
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
      ** when it was never opened or is no longer remembered. */
      f->retired = false;
      for (line_state &line : f->lines)
        if (line.miss == may_miss::named) line.miss = may_miss::no;
      /* Its place among the remembered is taken by the 256th let go after
      ** it, which may also come at the end of this scan, before the
      ** follower opens it (room made at the bound first). */
      if (f->let_go_at >= 0 && let_go_with_name_ - f->let_go_at >= long {remembered_let_go_files}) {
        for (const long seq : f->content)
          ++f->lines[static_cast<size_t>(seq)].again;
        f->may_start_again = true;
        ++reached_.forgotten_back;
      }
      f->let_go_at = -1;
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
      /* Nothing of it came: it never will from the file opened at its end,
      ** unless a later cut keeps it. */
      const bool none = line.heads == 0 && line.tails == 0;
      line.miss = f.get() == named && none ? may_miss::before_start : may_miss::forgotten;
      if (line.miss == may_miss::before_start) line.again = 0;
    }
    f->let_go_at = -1;
    if (f.get() == named) continue;
    f->seen = false;
    f->retired = false;
    f->last_seq = -1;
    f->last_was_head = false;
    for (line_state &line : f->lines)
      line = line_state {
          line.miss == may_miss::before_start ? may_miss::before_start : may_miss::forgotten,
          line.in_pieces};
  }
  let_go_with_name_ = 0;
  if (named) {
    named->retired = false;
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
      /* Its head and its tail; of one writing when each came once. */
      const bool in_two =
          line.heads > 0 && line.tails > 0 &&
          (line.heads > 1 || line.tails > 1 ||
           line.head_length + line.tail_length + 1 == expected(f, static_cast<long>(i)).size());
      const bool came = line.whole > 0 || in_two;
      if (!came && line.miss == may_miss::no && missing++ == 0) first = static_cast<long>(i);
    }
    EXPECT_EQ(0, missing) << "seed " << seed << ": file " << f.id << " lost " << missing
                          << " lines, the first line " << first << " of " << f.lines.size();
  }
}

}  // namespace cycletest
