/*
** Rows fetched per second through sqli_curs_fetch from a 10,000-row table
** (name VARCHAR(64), value INTEGER: 69-byte rows, 59 to a 4096-byte batch;
** on the modern profile VARCHAR travels without its padding, 10 to 13
** bytes a row) on the minimal and the modern profile, each pass declaring,
** opening, fetching every row, closing and freeing on a connection made
** before the timing.
**
** The runtime faces the SQLI server double replaying a pass it recorded
** against the engine double (replay_session.h: two passes' request sizes
** checked alike, a replayed pass checked byte for byte both ways), so
** that the peer spends on a request what it spends on the baseline's; the
** engine double, which answers each request in Python with far more CPU,
** is timed too, apart. The baseline, in the same run: the same pass's
** bytes, every exchange of it (the FETCH round trips and the others),
** sent and received through ASF_Call to the replaying double. At the end
** it prints, per profile and peer,
**   rows per second / rows per second of the pass through ASF_Call,
** which is 1 when the runtime adds nothing to the exchanges it waits on,
** and the same ratio of CPU times. For information, also one batch round
** trip alone (a FETCH request and the first batch's reply through
** ASF_Call to a double replaying that one exchange). See RESULTS.md.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "double_server.h"
#include "probe_row.h"
#include "replay_session.h"
#include "runtime_bench_env.h"
#include "sqli_cursor.h"
#include "temp_dir.h"
#include "testbed_support.h"

namespace {

constexpr int table_rows = 10000;
const char *const select_text = "SELECT name, value FROM sysprofile";
const std::string scenario = R"({"tables": {"sysprofile": {"columns": [
    {"name": "name", "type": 13, "length": 64}, {"name": "value", "type": 2, "length": 4}],
    "generate": )" + std::to_string(table_rows) +
                             "}}}";

/* One profile: the recorded pass with its engine and replaying doubles
** and the direct side (bench), and the baseline's double replaying one
** batch exchange, with its association. */
struct Profile {
  explicit Profile(const char *profile) : name(profile), bench(profile) {}
  const char *name;
  sqli_bench::ReplayBench bench;
  std::unique_ptr<sqli_test::DoubleServer> batch_double;
  std::string batch_file;
  std::vector<sqli_bench::Exchange> batch; /* a batch request, the first batch's reply */
  void *assoc = nullptr;
  size_t batches = 0; /* FETCH round trips a pass */
};

Profile profiles[] = {Profile("minimal"), Profile("modern")};
std::unique_ptr<dvz_test::TempDir> work_dir;

/* One pass over the table through the runtime on the current connection:
** declare, open, fetch every row, close, free. Null, or what failed (the
** runtime's status on stderr). */
const char *runtime_pass(const char *profile) {
  void *h = sqli_curs_locate(1, "f1", SQLI_LOCATE_KEEP_CASE);
  const char *pieces[] = {select_text, nullptr};
  sqli_curs_decl_stat(1, h, "f1", pieces, nullptr, nullptr, 0, nullptr, nullptr, 2, 0, 0);
  sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0);
  sqli_test::ProbeRow row;
  sqli_fetchspec next {0, 1, 0};
  long rows = 0;
  while (SQLCODE == 0 && sqli_curs_fetch(1, h, nullptr, &row.da, nullptr, &next) == 0)
    ++rows;
  const int32_t end = SQLCODE;
  const bool closed = sqli_curs_close(1, h) == 0;
  const bool freed = sqli_curs_free(1, h) == 0;
  if (end != 100 || rows != table_rows) {
    std::fprintf(stderr, "FETCH %s after %ld rows: %d %s\n", profile, rows, end, sqlca.sqlerrm);
    return "FETCH";
  }
  if (!closed) return "CLOSE";
  return freed ? nullptr : "FREE";
}

/* The recorded pass's exchanges that carry a FETCH request: those whose
** request holds the bytes of the first FETCH message the engine double
** journaled. Empty unless they are as many as the FETCH messages it
** journaled over the two recorded passes halved: a batch is one round
** trip only when each request is an exchange of its own. */
std::vector<const sqli_bench::Exchange *> fetch_exchanges(const Profile &p) {
  const auto journaled = p.bench.engine().messages(9);
  if (journaled.empty() || journaled.size() % 2 != 0) return {};
  const std::string fetch = journaled.front().raw();
  std::vector<const sqli_bench::Exchange *> out;
  for (const sqli_bench::Exchange &e : p.bench.recorded())
    if (e.request.find(fetch) != std::string::npos) out.push_back(&e);
  if (out.size() != journaled.size() / 2) return {};
  return out;
}

/* After p.bench.prepare: counts p's batches, takes the baseline's
** exchange from the recorded pass (the request of the last batch, plain
** on both profiles where the first may carry more, and the first batch's
** reply), replays it on p.batch_double and checks one direct round trip
** of it byte for byte. False, the reason on stderr, when any fails. */
bool prepare_baseline(Profile &p) {
  const auto fetches = fetch_exchanges(p);
  if (fetches.size() < 2) {
    std::fprintf(stderr,
                 "refusing to run: %s: the recorded pass's batches (%zu) are not the "
                 "FETCH requests the engine journaled (%zu over two passes)\n",
                 p.name, fetches.size(), p.bench.engine().messages(9).size());
    return false;
  }
  p.batches = fetches.size();
  p.batch = {{fetches.back()->request, fetches.front()->reply, {}}};
  if (!testbed::replace_file(p.batch_file, sqli_bench::replay_text({}, p.batch))) {
    std::fprintf(stderr, "refusing to run: cannot write %s\n", p.batch_file.c_str());
    return false;
  }
  p.assoc = sqli_bench::direct_connect(p.batch_double->server());
  const char *failed =
      p.assoc == nullptr ? "connect" : sqli_bench::direct_round(p.assoc, p.batch, true);
  if (failed != nullptr) {
    std::fprintf(stderr, "refusing to run: baseline %s: %s\n", p.name, failed);
    return false;
  }
  return true;
}

void BM_AsfCallBatch(benchmark::State &state) {
  const Profile &p = profiles[state.range(0)];
  sqli_bench::time_rounds(state, [&p] { return sqli_bench::direct_round(p.assoc, p.batch); });
  state.SetLabel(p.name);
  state.counters["trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

/* Times whole passes, each one round of `pass`, labelled with the rows. */
void time_passes(benchmark::State &state, const Profile &p,
                 const std::function<const char *()> &pass) {
  sqli_bench::time_rounds(state, pass);
  state.SetLabel(p.name);
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * table_rows, benchmark::Counter::kIsRate);
}

/* The recorded pass's bytes through ASF_Call to the replaying double. */
void BM_AsfCallPass(benchmark::State &state) {
  const Profile &p = profiles[state.range(0)];
  time_passes(state, p, [&p] { return p.bench.direct(); });
}

/* Runtime passes against server, on a connection made outside the
** timing: the rate is the fetching's. */
void time_runtime_passes(benchmark::State &state, const std::string &server) {
  const Profile &p = profiles[state.range(0)];
  if (!sqli_bench::runtime_connect(server)) {
    state.SkipWithError("connect");
    return;
  }
  time_passes(state, p, [&p] { return runtime_pass(p.name); });
  sqli_bench::runtime_abort();
}

void BM_RuntimeFetch(benchmark::State &state) {
  time_runtime_passes(state, profiles[state.range(0)].bench.replay_server());
}

void BM_RuntimeFetchEngine(benchmark::State &state) {
  time_runtime_passes(state, profiles[state.range(0)].bench.engine_server());
}

BENCHMARK(BM_AsfCallBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsfCallPass)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeFetch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeFetchEngine)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/* The reporter's key of a benchmark run on profiles[i]. */
std::string run_key(const char *function, size_t i) {
  std::string key = function;
  key += '/';
  key += std::to_string(i);
  return key;
}

/* Prints rows per second of the runtime benchmark `runtime` over those of
** the same pass through ASF_Call (`pass`), wall and CPU, when both ran. */
void print_fetch_ratio(sqli_bench::RatioReporter &reporter, const Profile &p,
                       const std::string &peer, const std::string &runtime,
                       const std::string &pass) {
  if (reporter.wall.count(runtime) == 0 || reporter.wall.count(pass) == 0 ||
      reporter.wall[runtime] <= 0 || reporter.wall[pass] <= 0 || reporter.cpu[runtime] <= 0)
    return;
  const double rows = table_rows / reporter.wall[runtime];
  const double direct_rows = table_rows / reporter.wall[pass];
  std::printf(
      "%s, %s: %.0f rows/s, the pass through ASF_Call %.0f rows/s: ratio %.2f "
      "(CPU %.2f; target >= 0.9)\n",
      p.name, peer.c_str(), rows, direct_rows, rows / direct_rows,
      reporter.cpu[pass] / reporter.cpu[runtime]);
}

/* Prints one batch round trip's rate, for information. */
void print_batch_rate(sqli_bench::RatioReporter &reporter, const Profile &p,
                      const std::string &batch) {
  if (reporter.wall.count(batch) == 0 || reporter.wall[batch] <= 0) return;
  std::printf(
      "%s, one batch round trip through ASF_Call: %.0f round trips/s, %.1f rows a "
      "batch, %zu batches a pass\n",
      p.name, 1 / reporter.wall[batch],
      static_cast<double>(table_rows) / static_cast<double>(p.batches), p.batches);
}

}  // namespace

int main(int argc, char **argv) {
  isolate_runtime_environment(BENCH_DOVARIZADIR);
  work_dir = std::make_unique<dvz_test::TempDir>();
  /* The baseline's doubles before the benches': the sqlhosts file in the
  ** variables is the last double's, the modern bench's engine. */
  for (Profile &p : profiles) {
    p.batch_file = work_dir->write(std::string("batch.") + p.name, "2 000c\n");
    p.batch_double = std::make_unique<sqli_test::DoubleServer>(
        std::vector<std::string> {"--profile", p.name, "--replay", p.batch_file}, "{}",
        std::string(p.name) + "batch");
  }
  /* A bench leaves the runtime connected to its replaying double, which
  ** cannot answer what the runtime asks the current server before it
  ** connects anew (whether a transaction is open): that connection goes
  ** first. Each benchmark makes its own. */
  for (Profile &p : profiles) {
    if (!p.bench.prepare(scenario, [&p] { return runtime_pass(p.name); })) return 1;
    sqli_bench::runtime_abort();
  }
  sqli_bench::ReplayBench &hosts = profiles[1].bench;
  profiles[0].bench.name_servers_in(hosts);
  for (Profile &p : profiles)
    hosts.add_server(p.batch_double->server(), p.batch_double->port());
  for (Profile &p : profiles) {
    if (!prepare_baseline(p)) return 1;
    std::printf(
        "%s: one pass %zu exchanges (%zu batches), %zu request bytes, %zu reply "
        "bytes; the baseline's exchange %zu and %zu bytes\n",
        p.name, p.bench.recorded().size(), p.batches, p.bench.request_bytes(),
        p.bench.reply_bytes(), p.batch[0].request.size(), p.batch[0].reply.size());
  }

  ::benchmark::Initialize(&argc, argv);
  sqli_bench::RatioReporter reporter;
  ::benchmark::RunSpecifiedBenchmarks(&reporter);
  ::benchmark::Shutdown();
  for (size_t i = 0; i < std::size(profiles); ++i) {
    const Profile &p = profiles[i];
    print_fetch_ratio(reporter, p, "against the replaying double", run_key("BM_RuntimeFetch", i),
                      run_key("BM_AsfCallPass", i));
    print_fetch_ratio(reporter, p, "against the engine double (information)",
                      run_key("BM_RuntimeFetchEngine", i), run_key("BM_AsfCallPass", i));
    print_batch_rate(reporter, p, run_key("BM_AsfCallBatch", i));
  }
  for (Profile &p : profiles) {
    sqli_bench::direct_abort(p.assoc);
    p.bench.finish();
  }
  for (Profile &p : profiles)
    p.batch_double.reset();
  work_dir.reset();
  return 0;
}
