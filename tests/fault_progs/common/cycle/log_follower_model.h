/*
** The model behind the log follower's random test
** (log_follower_random_test.cpp): what each file of a sequence holds,
** line by line, and what may become of each line (why it need not come,
** how often it may come), kept by the test's own steps, never by the
** follower's code. The fixture writes the lines, cuts and scans, takes
** every line a scan hands out and checks it against the model, and checks
** at the end that nothing that must come is missing.
*/
#ifndef DVZ_TESTS_LOG_FOLLOWER_MODEL_H
#define DVZ_TESTS_LOG_FOLLOWER_MODEL_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cycle_support.h"

namespace cycletest {

/* Why a line need not come. */
enum class may_miss : uint8_t {
  no,
  before_start, /* in the log before the follower opened it at its end: never comes */
  forgotten, /* not read yet when the follower was started again */
  truncated, /* a cut took it before it was read */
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
  /* Times more it may come: a cut kept it, it was written again, or its
  ** file was read again from its start. */
  uint16_t again = 0;

  /* The times it came, a line in pieces counted once for each. */
  int comings() const { return whole + std::max(heads, tails); }
  /* The most it may come. */
  int most() const { return (miss == may_miss::before_start ? 0 : 1) + again; }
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
  std::string link; /* a second name (a hard link), or "" */
  std::atomic<long> written {0}; /* lines begun */
  std::vector<line_state> lines; /* filled in by the main thread before the writes */
  std::map<long, size_t> lengths; /* lines of a length of their own */
  long open_line = -1; /* a line whose first part is written, and not the rest */
  size_t open_written = 0;
  bool sealed = false; /* its last line has no newline: nobody writes to it again */
  bool seen = false; /* at the name at a scan (or opened at start-up) */
  bool retired = false; /* named by 2320 */
  long let_go_at = -1; /* let go with a name: the count of such let-gos then */
  /* The lines in the file, in its order (written again after a cut, a
  ** line stands there twice). */
  std::vector<long> content;
  /* Its size and the number of lines of content at line ends. */
  std::vector<std::pair<off_t, size_t>> boundaries;
  long last_seq = -1; /* the last line that came, for the order */
  bool last_was_head = false;
  bool may_start_again = false; /* cut or read from its start: its order may begin again */
};

/* The random test's fixture: the steps of a sequence (run_sequence, in
** the test's own source) and the model's bookkeeping and checks. */
class LogFollowerRandomTest : public CycleTest {
 protected:
  /* Runs the sequence of one seed; false when it failed. */
  bool run_sequence(uint64_t seed);
  bool cuts_in_scans_ = true; /* some scans get a cut that lands inside them */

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
  void cut(model_file *f, off_t size, size_t lines);
  void write_again(model_file *f, const std::vector<long> &seqs);
  void lose_name(model_file *f, const std::string &name);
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
  long let_go_with_name_ = 0; /* files let go at the bound with a name, this sequence */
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
    long first_lines_again = 0, rewritten_whole = 0, without_append = 0, small_cuts = 0;
    long let_go_rewritten = 0, hard_links = 0, past_the_remembered = 0, forgotten_back = 0;
    long came_again = 0, cuts_in_scans = 0, cuts_in_reads = 0;
  } reached_;
};

}  // namespace cycletest

#endif
