/*
** The SQLI server double as a test's child process (sqli_double_process.h).
** Linked by the GoogleTest suites through dvz_testbed_support.
**
** The double is a Python program, run from its modules the build compiled
** (DVZ_SQLI_DOUBLE_SCRIPT) by the Python 3 interpreter the build resolved
** (DVZ_PYTHON3; "python3" from PATH when it found none) without the site
** module, with every descriptor above 2 closed in the child: a test's own
** sockets must not live on in the double, or closing them would never
** reach the peer.
*/
#include "sqli_double_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "testbed_support.h"

// The double is spawned with this environment unchanged, so variables a test sets in its own
// process reach it.
extern char **environ;

namespace testbed {

namespace {

/* The value of one journal field: "" is empty, \xNN is one byte. */
std::string unescape(std::string_view text) {
  // The two-character value "" stands for an empty field; any other text is copied byte by byte
  // with \xNN escapes decoded, so a\x20b gives "a b".
  if (text == "\"\"") return {};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Index i + 3 must exist so that both hex digits are there; a trailing "\x4" fails the test
    // and is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out +=
          static_cast<char>(std::strtol(std::string(text.substr(i + 2, 2)).c_str(), nullptr, 16));
      // With the loop's ++i this steps over the backslash, the x and both digits.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

/* Kills and reaps `pid` at once. */
void kill_and_reap(pid_t pid) {
  // SIGKILL cannot be caught, so the blocking waitpid returns once the child is gone; retrying on
  // EINTR keeps a signal to the test from leaving it unreaped.
  kill(pid, SIGKILL);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
}

}  // namespace

/* ---- SqliJournalEntry ---- */

std::string SqliJournalEntry::get(std::string_view key) const {
  auto it = fields.find(std::string(key));
  // A missing key gives "", the same as a field written as ""; use has to tell them apart.
  return it == fields.end() ? std::string() : it->second;
}

std::vector<std::string> SqliJournalEntry::all(std::string_view key) const {
  std::vector<std::string> out;
  auto [first, last] = fields.equal_range(std::string(key));
  for (auto it = first; it != last; ++it)
    out.push_back(it->second);
  return out;
}

bool SqliJournalEntry::has(std::string_view key) const {
  return fields.count(std::string(key)) > 0;
}

long SqliJournalEntry::number(std::string_view key, long fallback) const {
  if (!has(key)) return fallback;
  std::string v = get(key);
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  // A missing, empty, partly numeric or out-of-range value gives fallback: "12x" and a value past
  // the range of long fall back, "-7" gives -7.
  if (v.empty() || *end != '\0' || errno != 0) return fallback;
  return n;
}

std::string SqliJournalEntry::raw() const {
  std::string hex = get("raw");
  std::string out;
  // Each pair of hex digits becomes one byte ("4142" gives "AB"); an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

SqliJournalEntry parse_sqli_journal_line(std::string_view line) {
  SqliJournalEntry e;
  e.line = std::string(line);
  std::istringstream words {e.line};
  // Words are split on whitespace and each at its first '=', so "a=b=c" gives key a with value
  // "b=c"; a word without '=' is skipped.
  for (std::string word; words >> word;) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    e.fields.emplace(word.substr(0, eq), unescape(std::string_view(word).substr(eq + 1)));
  }
  return e;
}

/* ---- SqliDouble ---- */

SqliDouble::SqliDouble(std::vector<std::string> options, double ready_seconds) {
  const std::string ready = dir_.file("ready");
  const std::string log = dir_.file("double.log");
  // -S skips the site module and -B keeps the interpreter from writing bytecode files.
  std::vector<std::string> args {DVZ_PYTHON3, "-S",  "-B",        DVZ_SQLI_DOUBLE_SCRIPT,
                                 "--ready",   ready, "--journal", journal_path()};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Stderr goes to the same append-mode log as stdout, so both streams land in double.log in the
  // order written.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  // posix_spawnp reports failure by its return value, not errno, hence strerror(rc).
  int rc = posix_spawnp(&pid, DVZ_PYTHON3, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    throw std::runtime_error(std::string("cannot start " DVZ_PYTHON3 ": ") + std::strerror(rc));
  pid_ = pid;

  std::optional<int> exited;
  bool up = wait_until(
      [&] {
        // A zero bound only polls: a double that exits early ends the wait at once, and exited
        // then keeps the code below from killing a reaped pid.
        exited = wait_bounded(pid_, 0);
        if (exited) return true;
        std::string text = dvz_test::read_file(ready);
        // The file counts as written only once it ends in a newline, so a half-written port is
        // never read.
        return !text.empty() && text.back() == '\n';
      },
      ready_seconds);
  if (up && !exited) {
    const std::string text = dvz_test::read_file(ready);
    port_ = std::atoi(text.c_str());
    /* With --replay, the raw replay port is the second line. */
    if (size_t nl = text.find('\n'); nl != std::string::npos && nl + 1 < text.size())
      raw_port_ = std::atoi(text.c_str() + nl + 1);
    // A first line that does not parse as a positive port falls through to the failure path, which
    // kills the double and throws.
    if (port_ > 0) return;
  }
  if (!exited) kill_and_reap(pid_);
  pid_ = -1;
  // The error carries the double's own log, which holds why it failed.
  throw std::runtime_error("the SQLI double did not get ready: " + output());
}

SqliDouble::~SqliDouble() { stop(10); }

std::string SqliDouble::journal_path() const { return dir_.file("journal"); }

std::string SqliDouble::output() const { return dvz_test::read_file(dir_.file("double.log")); }

std::vector<std::string> SqliDouble::journal_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(dvz_test::read_file(journal_path()));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<SqliJournalEntry> SqliDouble::journal() const {
  std::vector<SqliJournalEntry> out;
  for (const auto &line : journal_lines())
    out.push_back(parse_sqli_journal_line(line));
  return out;
}

std::vector<SqliJournalEntry> SqliDouble::entries(std::string_view what) const {
  std::vector<SqliJournalEntry> out;
  for (auto &e : journal())
    if (e.get("what") == what) out.push_back(std::move(e));
  return out;
}

bool SqliDouble::wait_for(const std::function<bool(const SqliJournalEntry &)> &pred,
                          double timeout_seconds) const {
  // Each poll rereads and reparses the whole journal, so pred also sees entries written after the
  // call.
  return wait_until(
      [&] {
        for (const auto &e : journal())
          if (pred(e)) return true;
        return false;
      },
      timeout_seconds);
}

bool SqliDouble::wait_for_what(std::string_view what, double timeout_seconds) const {
  return wait_for([&](const SqliJournalEntry &e) { return e.get("what") == what; },
                  timeout_seconds);
}

int SqliDouble::stop(double timeout_seconds) {
  // Stopping twice, or after a failed start, returns -1 without touching any process.
  if (pid_ <= 0) return -1;
  const int status = stop_child(pid_, timeout_seconds);
  pid_ = -1;
  return status;
}

}  // namespace testbed
