/*
** The benchmark programs' shared reporter, peer locales and shipped-file
** loader (see bench_support.h).
*/
#include "bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

/* newlocale keeps its LOCPATH list for the life of the process: not a
** leak of ours, and a leak report would end a sanitizer build's run. */
extern "C" const char *__lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
// print_suppressions=0 keeps the leak checker from listing the suppressions it applied when the
// process exits.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }

namespace glsbench {

namespace {

// A function-local static, so the map exists on first use; it holds each compiled peer locale
// under its "peer_<source>_<charmap>" name until shut_down frees them.
std::map<std::string, locale_t> &compiled_peers() {
  static std::map<std::string, locale_t> peers;
  return peers;
}

/* The middle value (the mean of the two middle ones for an even count). */
double median(std::vector<double> values) {
  // values is taken by copy, so sorting leaves the caller's repetitions in run order; for {3, 1,
  // 2, 4} the sorted middle pair 2 and 3 gives 2.5.
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// The console options depend on whether stdout is a terminal: piped output gets plain OO_Tabular.
RatioReporter::RatioReporter(int label_width, int header_width)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
      label_width_(label_width),
      header_width_(header_width < 0 ? label_width : header_width) {}

void RatioReporter::ReportRuns(const std::vector<Run> &reports) {
  for (const Run &run : reports) {
    if (run.error_occurred) failed_ = true;
    // A failed run contributes no time; it only marks the reporter failed.
    if (run.error_occurred) continue;
    if (run.run_type == Run::RT_Iteration) {
      // Keyed by the full benchmark name, such as "retry_bytes/4000", which ratio() and time()
      // look up; the median is recomputed after every repetition.
      Times &t = times_[run.benchmark_name()];
      t.repetitions.push_back(run.GetAdjustedCPUTime());
      t.median = median(t.repetitions);
    } else if (run.aggregate_name == "median") {
      /* --benchmark_report_aggregates_only: the repetitions are not
      ** reported, only their median. */
      Times &t = times_[run.run_name.str()];
      // The reported median is used only when no repetition was kept, and repetitions stays empty,
      // so ratio() prints "-" for the spread.
      if (t.repetitions.empty()) t.median = run.GetAdjustedCPUTime();
    }
  }
  // The table still prints as usual.
  ConsoleReporter::ReportRuns(reports);
}

void RatioReporter::print_header() const {
  std::printf("\n%-*s %10s  %s\n", header_width_, "comparison", "ratio", "min-max");
}

void RatioReporter::ratio(const std::string &label, const std::string &ours,
                          const std::string &base) const {
  auto a = times_.find(ours);
  auto b = times_.find(base);
  // A missing run or a zero base median prints nothing rather than dividing by zero.
  if (a == times_.end() || b == times_.end() || b->second.median <= 0) return;
  const std::vector<double> &ra = a->second.repetitions;
  const std::vector<double> &rb = b->second.repetitions;
  double low = 0;
  double high = 0;
  bool any = false;
  // Repetition k of ours is paired with repetition k of base, up to the shorter count: ours {2, 3}
  // over base {1, 2} gives 2 and 1.5, so the spread is 1.50-2.00.
  for (size_t k = 0; k < ra.size() && k < rb.size(); ++k) {
    if (rb[k] <= 0) continue;
    const double r = ra[k] / rb[k];
    low = any ? std::min(low, r) : r;
    high = any ? std::max(high, r) : r;
    any = true;
  }
  const double median_ratio = a->second.median / b->second.median;
  if (any)
    std::printf("%-*s %10.2f  %.2f-%.2f\n", label_width_, label.c_str(), median_ratio, low, high);
  else
    std::printf("%-*s %10.2f  -\n", label_width_, label.c_str(), median_ratio);
}

const double *RatioReporter::time(const std::string &name) const {
  auto it = times_.find(name);
  return it == times_.end() ? nullptr : &it->second.median;
}

bool run_benchmarks(int &argc, char **argv, RatioReporter &reporter,
                    void (*print_ratios)(const RatioReporter &)) {
  benchmark::Initialize(&argc, argv);
  // An unknown argument stops here, before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  if (reporter.failed()) std::printf("a benchmark ended with an error: its figures are missing\n");
  std::fflush(stdout); /* before any exit-time report of a sanitizer build */
  return !reporter.failed();
}

const dvz_test::TempDir &scratch() {
  static const dvz_test::TempDir dir;
  return dir;
}

locale_t peer_locale(const std::string &source, const std::string &charmap) {
  const std::string name = "peer_" + source + "_" + charmap;
  auto it = compiled_peers().find(name);
  if (it != compiled_peers().end()) return it->second;
  const std::string cmd = "localedef -i " + source + " -f " + charmap + " '" +
                          scratch().file(name) + "' >/dev/null 2>&1";
  // The status only goes into the message; success is judged by newlocale.
  const int status = std::system(cmd.c_str());
  // LOCPATH points newlocale at the scratch directory just for this lookup, then is removed so
  // later lookups see the system's paths.
  setenv("LOCPATH", scratch().path().c_str(), 1);
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  unsetenv("LOCPATH");
  if (l == nullptr) {
    std::fprintf(stderr, "cannot compile %s %s (localedef status %d)\n", source.c_str(),
                 charmap.c_str(), status);
    std::exit(1);
  }
  compiled_peers().emplace(name, l);
  return l;
}

void shut_down() {
  for (const auto &[name, l] : compiled_peers())
    freelocale(l);
  // Clearing after freeing means a later peer_locale compiles afresh instead of returning a freed
  // handle.
  compiled_peers().clear();
  benchmark::Shutdown();
}

gl_locale *load_shipped(const char *file) {
  // Overwrites any GL_PATH, so the file comes from the source tree's lc11 data.
  setenv("GL_PATH", GLS_SOURCE_DATA "/lc11", 1);
  gl_locale *r = nullptr;
  if (gl_create_null_locale_4(&r) != 0) std::exit(1);
  char *query = gl_setlocale_4(r, GL_ALL, file);
  if (query == nullptr || r->error != 0) {
    std::fprintf(stderr, "%s does not load (error %d)\n", file, r->error);
    std::exit(1);
  }
  // Only the query string is released; the caller owns and unloads r.
  gl_destroystring(query);
  return r;
}

}  // namespace glsbench
